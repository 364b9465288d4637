#include "social/avatars.hpp"

#include "platform/backend/client.hpp"
#include "platform/backend/storage.hpp"
#include "common/utf8.hpp"
#include "platform/dom/env.hpp"
#include "platform/render/ui.hpp"
#include "shell/helpers.hpp"

namespace mirelo::social {
namespace {

std::string originOf(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const auto path = url.find('/', scheme + 3);
  return url.substr(0, path);
}

std::string pageOrigin() {
  dom::PropValue origin = dom::document().property(dom::kWindow, "origin");
  return origin.type == dom::PropValue::Type::String ? origin.string : std::string();
}

}  // namespace

std::optional<std::string> safeAvatarUrl(const std::optional<std::string>& address) {
  if (!address || address->empty() || !shell::parseStoragePublicUrl(*address)) return std::nullopt;
  std::string backend = backend::backendClient().config().url;
  while (!backend.empty() && backend.back() == '/') backend.pop_back();
  const std::string expected = backend.empty() ? pageOrigin() : originOf(backend);
  // A file of the desktop program's own server from a run on another port is shown at today's.
  std::string shown = backend::shownFileAddress(*address, backend);
  if (expected.empty() || originOf(shown) != expected) return std::nullopt;
  return shown;
}

std::string avatarLetter(const std::optional<std::string>& name) {
  if (!name || name->empty()) return "?";
  return utf8::firstCharacterUpper(*name);
}

ui::Element avatarDisc(const std::optional<std::string>& address, const std::optional<std::string>& name, int size) {
  using namespace ui;
  const std::string px = std::to_string(size) + "px";
  if (auto safe = safeAvatarUrl(address))
    return img({src(*safe), alt(""), cls("rounded-full object-cover shrink-0"), style("width", px), style("height", px),
                attr("referrerpolicy", "no-referrer")});
  return span({cls("social-avatar-letter rounded-full shrink-0 inline-flex items-center justify-center font-semibold"),
               style("width", px), style("height", px), style("background", "#d4d4d8"), style("color", "#3f3f46"),
               aria("hidden", "true")},
              {avatarLetter(name)});
}

}  // namespace mirelo::social
