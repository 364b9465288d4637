#pragma once
// The settings dialog's "social" section: find writers by user name, answer friend requests,
// see friends and who of them is online.
#include <optional>
#include <string>

#include "platform/async/future.hpp"
#include "platform/render/element.hpp"
#include "platform/render/hooks.hpp"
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
// Asks the backend who is signed in and puts the user's id in `userId` (both sections wait for it).
async::Future<void> readSignedInUserId(ui::State<std::optional<std::string>> userId);
// The small busy mark beside a list's loading text (social and collaborators sections).
ui::Element socialSpinner();

}  // namespace mirelo::social
