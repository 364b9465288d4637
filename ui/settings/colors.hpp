#pragma once
// The settings dialog's colours for each theme, and the per-theme style rules that repaint the dialog in navy and the
// accent themes.
#include <string>
#include <string_view>

#include "platform/store/theme.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

// The sections other areas draw get them in their shell::SettingsSectionContext.
using SettingsModalColors = shell::SettingsColors;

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
