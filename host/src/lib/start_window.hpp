#pragma once
// How the window first appears: at the window preset the interface stored (so the interface,
// applying it again once loaded, changes nothing on screen) and in the stored theme's page
// colour, so no frame shows another size or colour before the interface's first one.
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::host {

struct StartWindow {
  enum class Mode { Configured, Sized, Maximized, Fullscreen };
  Mode mode = Mode::Configured;  // Configured: the configuration's own size (nothing to apply)
  int width = 0;                 // for Sized
  int height = 0;
  std::string background;  // "#rrggbb", the page's background in the stored theme
};

// From the interface's stored values: "mirelo-window-preferences" ({"state": {"windowPreset"},
// "version"}) and "mirelo_theme", each absent when not stored. The preset is read as the
// interface reads it at start: nothing stored gives "maximized", an unreadable record applies
// nothing, an older version is migrated.
StartWindow startWindowFor(const std::optional<std::string>& preferences, const std::optional<std::string>& theme);

// The stored theme's root class and attribute, set on the page's root element before anything
// is drawn (the interface sets the same once it runs).
std::string earlyThemeScript();

// The local-storage keys those come from.
inline constexpr std::string_view kWindowPreferencesKey = "mirelo-window-preferences";
inline constexpr std::string_view kThemeKey = "mirelo_theme";

}  // namespace mirelo::host
