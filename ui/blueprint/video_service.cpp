/*
 * Decides which addresses the video links and the player use. The build's macros are applied first
 * and, in a browser build, the values on the page's window object second, so the page wins where
 * both are well formed. Each value is trimmed and checked by itself: a refused one leaves its
 * field as the step before set it, and a bad player base does not discard a good domain.
 */
#include "blueprint/video_service.hpp"

#include <algorithm>
#include <cctype>

#include "common/text.hpp"
#include "blueprint/document.hpp"
#include "blueprint/model.hpp"

#ifdef __EMSCRIPTEN__
#include "platform/core/js.hpp"
#endif

// Build settings; empty keeps the public service.
#ifndef MIRELO_VIDEO_MAIN_DOMAIN
#define MIRELO_VIDEO_MAIN_DOMAIN ""
#endif
#ifndef MIRELO_VIDEO_SHORT_DOMAIN
#define MIRELO_VIDEO_SHORT_DOMAIN ""
#endif
#ifndef MIRELO_VIDEO_PLAYER_BASE
#define MIRELO_VIDEO_PLAYER_BASE ""
#endif

namespace mirelo::blueprint {

bool isVideoDomain(std::string_view text) {
  // The emptiness test comes first because front() on an empty view is undefined. It also makes an
  // unset macro, "", count as malformed, which is how the default survives.
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.front() == '-') return false;
  // The unsigned char parameter is needed: std::isalnum is undefined for the negative values a
  // plain char can hold.
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == ':'; });
}

bool isPlayerBase(std::string_view text) {
  if (!isWebAddress(text) || text.back() != '/') return false;
  // Only an address prefix: nothing that ends the path or starts a query in it.
  return std::none_of(text.begin(), text.end(), [](unsigned char c) {
    return c <= ' ' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '?' || c == '#' || c == 0x7f;
  });
}

void applyVideoServiceSettings(VideoService& service, std::string_view mainDomain, std::string_view shortDomain,
                               std::string_view playerBase) {
  std::string main = trimText(mainDomain, SpaceSet::AsciiAndNoBreak),
              shortForm = trimText(shortDomain, SpaceSet::AsciiAndNoBreak),
              base = trimText(playerBase, SpaceSet::AsciiAndNoBreak);
  if (isVideoDomain(main)) service.mainDomain = main;
  if (isVideoDomain(shortForm)) service.shortDomain = shortForm;
  if (isPlayerBase(base)) service.playerBase = base;
}

void configureVideoService() {
  VideoService& service = videoService();
  applyVideoServiceSettings(service, MIRELO_VIDEO_MAIN_DOMAIN, MIRELO_VIDEO_SHORT_DOMAIN, MIRELO_VIDEO_PLAYER_BASE);
#ifdef __EMSCRIPTEN__
  // What the page sets before the interface's script (the desktop host, a test's stand-in).
  js::Value handed = js::Value::global("window")["__MIRELO_VIDEO_SERVICE__"];
  if (handed.isUndefined() || handed.isNull()) return;
  applyVideoServiceSettings(service, js::toString(handed["mainDomain"]), js::toString(handed["shortDomain"]),
                            js::toString(handed["playerBase"]));
#endif
}

}  // namespace mirelo::blueprint
