#pragma once
// Avatars of other writers: drawn only from the backend's own public storage addresses; any
// other address gets the letter disc, so no writer makes others' pages load an outside address.
#include <optional>
#include <string>

#include "platform/render/element.hpp"

namespace mirelo::social {

// The address when it is a public storage address of our backend, else nothing.
std::optional<std::string> safeAvatarUrl(const std::optional<std::string>& address);
// The first letter of the name (or "?") upper-cased.
std::string avatarLetter(const std::optional<std::string>& name);
// A round avatar of `size` pixels: the picture, or the letter on a grey disc.
ui::Element avatarDisc(const std::optional<std::string>& address, const std::optional<std::string>& name, int size);

}  // namespace mirelo::social
