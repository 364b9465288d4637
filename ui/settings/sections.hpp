#pragma once
// The settings dialog's own sections. They are views: the dialog holds their state and hands
// it down with the handlers that change it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/render/ui.hpp"

namespace mirelo::settings {

// The user name and avatar read from the account's metadata.
struct AccountMetadata {
  std::string username;
  std::optional<std::string> avatarUrl;
  bool avatarImgFailed = false;
  bool operator==(const AccountMetadata&) const = default;
};

}  // namespace mirelo::settings

#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/element.hpp"
#include "platform/store/theme.hpp"
#include "settings/colors.hpp"

namespace mirelo::settings {

// --- general preferences
struct GeneralSectionProps {
  bool isAccentTheme = false;
  bool hideMenuVisibility = false;
};
ui::Element GeneralSection(const GeneralSectionProps& props);

// --- themes
struct ThemesSectionProps {
  theme::ThemeName theme = theme::ThemeName::Light;
  std::function<void(theme::ThemeName)> setTheme;
  bool isDarkUi = false;
};
ui::Element ThemesSection(const ThemesSectionProps& props);
// Choosing a theme card: the dialog's theme, "mirelo_theme" (failures ignored), the root marks.
void chooseTheme(theme::ThemeName name, const std::function<void(theme::ThemeName)>& setTheme);

// --- roadmap and release notes
struct ReleaseChange {
  std::string type;  // "feature", "deleted", "fix", "improvement"
  std::string text;
  bool operator==(const ReleaseChange&) const = default;
};
struct ReleaseNote {
  std::string version;
  std::string date;
  std::vector<ReleaseChange> changes;
  bool operator==(const ReleaseNote&) const = default;
};
struct RoadmapBlock {
  std::string id;  // "in_dev", "soon", "future"
  std::string phase;
  std::vector<std::string> items;
  bool operator==(const RoadmapBlock&) const = default;
};
// The catalog's release notes newest first; empty when the value is not an array.
std::vector<ReleaseNote> patchnotesSorted(const nlohmann::json& catalogValue);
std::vector<RoadmapBlock> roadmapBlocks(const nlohmann::json& catalogValue);
// feature 0, deleted 1, fix 2, anything else 3.
int changeRank(std::string_view type);
// The changes by rank, equal ranks in catalog order.
std::vector<ReleaseChange> changesByRank(std::vector<ReleaseChange> changes);

struct RoadmapSectionProps {
  std::vector<RoadmapBlock> roadmapBlocks;
  std::vector<ReleaseNote> patchnotesSorted;
  SettingsModalColors c;
  bool isDark = false;
  bool isAccentTheme = false;
  std::string panelThemeAttr;
  bool patchnotesButtonPastel = false;
};
ui::Element RoadmapSection(const RoadmapSectionProps& props);

struct ReleaseNotesTimelineProps {
  std::vector<ReleaseNote> patchnotesSorted;
  SettingsModalColors c;
  bool isDark = false;
};
ui::Element ReleaseNotesTimeline(const ReleaseNotesTimelineProps& props);

// --- account
struct Feedback {
  std::string type;  // "", "success" or "error"
  std::string text;
  bool operator==(const Feedback&) const = default;
};
struct AccountSectionProps {
  std::string displayUsername;
  std::string avatarInitial;
  std::optional<std::string> userEmail;
  std::optional<std::string> profileAvatarUrl;
  bool isUploadingAvatar = false;
  bool signingOut = false;
  bool avatarImgFailed = false;
  std::function<void()> onAvatarImgError;
  std::optional<Feedback> avatarFeedback;
  std::function<void(dom::Event&)> onUploadAvatar;
  bool isAccentTheme = false;
  bool showPasswordForm = false;
  std::function<void()> onOpenPasswordForm;
  std::function<void(bool)> setShowPasswordForm;
  std::string newPassword;
  std::function<void(std::string)> setNewPassword;
  std::string confirmPassword;
  std::function<void(std::string)> setConfirmPassword;
  Feedback feedbackMsg;
  std::function<void()> onUpdatePassword;
  bool isLoadingSecurity = false;
  std::function<void()> onLogout;
};
ui::Element AccountSection(const AccountSectionProps& props);

// --- contact
struct ContactAttachment {
  std::uint32_t handle = 0;
  std::string name;
  std::string type;
  double size = 0;
  bool operator==(const ContactAttachment&) const = default;
};
struct ContactSectionProps {
  std::string contactSubject;
  std::function<void(std::string)> setContactSubject;
  std::string contactBody;
  std::function<void(std::string)> setContactBody;
  std::optional<ContactAttachment> contactAttachment;
  std::function<void(dom::Event&)> onChooseAttachment;
  ui::NodeRef* contactFileInputRef = nullptr;
  bool contactSubmitting = false;
  std::function<void(dom::Event&)> onSubmit;
  bool isAccentTheme = false;
};
ui::Element ContactSection(const ContactSectionProps& props);

}  // namespace mirelo::settings
