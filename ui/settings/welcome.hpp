#pragma once
// The welcome dialog shown after a sign-in, with its colours per theme.
#include <optional>
#include <string>

#include "platform/render/element.hpp"
#include "platform/store/theme.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

struct WelcomeColors {
  std::string backdrop, panelBg, panelBorder, title, body, shadow;
  std::string closeBorder, closeBg, closeInk;
  std::string primaryBg, primaryInk;
  bool operator==(const WelcomeColors&) const = default;
};
// The accent palette wins over dark; navy counts as dark.
WelcomeColors welcomeColors(bool darkUi, std::optional<theme::ThemeName> accent);

ui::Element WelcomeModal(const shell::WelcomeModalProps& props);

}  // namespace mirelo::settings
