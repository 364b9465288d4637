#pragma once
// The settings dialog's own sections. They are views: the dialog holds their state and hands
// it down with the handlers that change it.
#include <functional>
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

}  // namespace mirelo::settings
