#pragma once
// The settings dialog's colours for each theme, public for the sections other areas draw inside
// the dialog, and the per-theme style rules that repaint the dialog in navy and the accent themes.
#include <string>
#include <string_view>

#include "platform/store/theme.hpp"

namespace mirelo::settings {

struct SettingsModalColors {
  std::string ink;             // main text
  std::string muted;           // secondary text
  std::string body;            // running text of lists
  std::string border;          // card and panel borders
  std::string borderHairline;  // dividers, panel border
  std::string card;            // card background
  std::string panelBg;         // dialog background
  std::string backdrop;        // screen behind the dialog
  std::string shadow;          // dialog shadow
  std::string timeline;        // bar of the release timeline
  bool operator==(const SettingsModalColors&) const = default;
};

SettingsModalColors settingsModalColors(theme::ThemeName theme);
// A theme code as the seam hands it to other areas' sections ("coral"); light when unknown.
SettingsModalColors settingsModalColors(std::string_view themeCode);

// Coral, sky, mint, sun and navy.
bool isAccentTheme(theme::ThemeName theme);
bool isAccentTheme(std::string_view themeCode);

// The theme's value of the panel's data-mirelo-theme; empty for light and dark.
std::string_view panelThemeAttr(theme::ThemeName theme);

// The rules scoped to `.settings-modal-panel[data-mirelo-theme="<theme>"]`, built only from the
// theme's own palette; empty for light and dark.
std::string settingsThemeStyleRules(theme::ThemeName theme);

}  // namespace mirelo::settings
