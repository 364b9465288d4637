#include "social/avatars.hpp"

#include "platform/backend/client.hpp"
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
  if (expected.empty() || originOf(*address) != expected) return std::nullopt;
  return address;
}

std::string avatarLetter(const std::optional<std::string>& name) {
  if (!name || name->empty()) return "?";
  const auto c = static_cast<unsigned char>((*name)[0]);
  if (c < 0x80) return std::string(1, static_cast<char>(std::toupper(c)));
  // A letter beyond ASCII: its whole UTF-8 sequence (the page's own upper-casing is not needed
  // for the disc to be recognisable).
  std::size_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (n > name->size()) n = 1;
  std::string letter = name->substr(0, n);
  if (letter == "\xC3\xB1") return "\xC3\x91";  // ñ -> Ñ
  if (n == 2 && c == 0xC3) {
    const auto d = static_cast<unsigned char>(letter[1]);
    if (d >= 0xA0 && d <= 0xBE && d != 0xB7) letter[1] = static_cast<char>(d - 0x20);  // à..þ -> À..Þ
  }
  return letter;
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
