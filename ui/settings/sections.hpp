#pragma once
// The settings dialog's own sections, in the shape of the other areas' (shell::SettingsSection):
// each is a view beside the component that owns its state (the account's avatar and password
// form, the contact form). The dialog is the frame: it holds the theme, the toast and the
// switching, and hands each section its context.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/render/element.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "settings/colors.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

// The user name and avatar read from the account's metadata.
struct AccountMetadata {
  std::string username;
  std::optional<std::string> avatarUrl;
  bool avatarImgFailed = false;
  bool operator==(const AccountMetadata&) const = default;
};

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

// --- the sections as the dialog holds them
// The seam's context with what only the dialog's own sections need: the theme it holds, the
// way to change it, and the dialog's close (signing out closes it).
struct OwnSectionContext {
  shell::SettingsSectionContext shared;
  theme::ThemeName theme = theme::ThemeName::Light;
  std::function<void(theme::ThemeName)> setTheme;
  std::function<void()> onClose;
};
struct OwnSection {
  std::string id;  // the section code ("temas", "usuario", ...)
  std::function<ui::Element(const OwnSectionContext&)> render;
  // As shell::SettingsSection::keepsState: mounted from the dialog's opening to its closing.
  bool keepsState = false;
};
OwnSection themesSettingsSection();   // "temas"
OwnSection generalSettingsSection();  // "preferencias"
OwnSection roadmapSettingsSection();  // "roadmap"
// "usuario": the name and picture (read at opening and on each entry), the avatar upload, the
// password form and signing out; keeps what is typed and running while another section shows.
OwnSection accountSettingsSection();
// "contacto": the support form; what is typed and attached stays while another section shows.
OwnSection contactSettingsSection();

}  // namespace mirelo::settings
