#pragma once
// How the window first appears: at the window preset the interface stored (so the interface,
// applying it again once loaded, changes nothing on screen) and in the stored theme's page
// colour, so no frame shows another size or colour before the interface's first one.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::host {

struct StartWindow {
  enum class Mode { Configured, Sized, Maximized, Fullscreen };
  Mode mode = Mode::Configured;  // Configured: the configuration's own size (nothing to apply)
  int width = 0;                 // for Sized
  int height = 0;
  std::string background;        // "#rrggbb", the page's background in the stored theme
};

// From the interface's stored values: "mirelo-window-preferences" ({"state": {"windowPreset"},
// "version"}) and "mirelo_theme", each absent when not stored. The preset is read as the
// interface reads it at start: nothing stored gives "maximized", an unreadable record applies
// nothing, an older version is migrated.
StartWindow startWindowFor(const std::optional<std::string>& preferences, const std::optional<std::string>& theme);

// The stored theme's root class and attribute, set on the page's root element before anything
// is drawn (the interface sets the same once it runs).
std::string earlyThemeScript();

// Whether the web view should draw through the GPU. Without one (no render node in driDir,
// normally /dev/dri, or Mesa told to draw in software: `alwaysSoftware` is the value of
// LIBGL_ALWAYS_SOFTWARE) WebKit's GPU path runs on Mesa's software rasteriser, which compiles its
// shaders with LLVM in the web process: drawing without compositing is then several times faster
// to open a book and holds about a third less memory.
bool gpuDrawing(const std::filesystem::path& driDir, const char* alwaysSoftware);

// The local-storage keys those come from.
inline constexpr std::string_view kWindowPreferencesKey = "mirelo-window-preferences";
inline constexpr std::string_view kThemeKey = "mirelo_theme";

}  // namespace mirelo::host
