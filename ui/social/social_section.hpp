#pragma once
// The settings dialog's "social" section: find writers by user name, answer friend requests,
// see friends and who of them is online.
#include "platform/render/element.hpp"
#include "shell/ports.hpp"

namespace mirelo::social {

inline constexpr double userSearchDebounce = 320;
inline constexpr double kBannerMs = 4200;

struct SocialSectionProps {
  shell::SettingsColors c;
  bool isAccentTheme = false;
  bool operator==(const SocialSectionProps&) const = default;
};

ui::Element SocialSection(const SocialSectionProps& props);

// The text a failed action shows: its code or message, "settings.social.error_not_allowed" and
// "settings.social.error_already_related" for those two codes, the generic text when empty.
std::string socialErrorText(const std::string& error);
// The small busy mark beside a list's loading text (social and collaborators sections).
ui::Element socialSpinner();

}  // namespace mirelo::social
