/*
 * Turns the two stored page settings into the window's first mode, size and background, and
 * supplies the script that themes the page before it is drawn. A preferences record passes through
 * storedPreset, which settles versions and missing fields, then normalisedPreset, which reduces
 * the value to one of four presets. startWindowFor maps that preset to a mode. Nothing is kept
 * between calls.
 */
#include "start_window.hpp"

#include <nlohmann/json.hpp>

namespace mirelo::host {
namespace {

using Mode = StartWindow::Mode;

// A preset as the interface normalises it.
std::string normalisedPreset(const nlohmann::json& value) {
  // A value that is not text counts as an unknown preset, so a number or null ends as "maximized".
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  if (text == "maximized" || text == "1280x720" || text == "1600x900" || text == "fullscreen") return text;
  if (text == "1920x1080") return "fullscreen";
  return "maximized";
}

// The preset applied at start, or none (the record is unreadable or holds no preset).
std::optional<std::string> storedPreset(const std::optional<std::string>& record) {
  if (!record) return "maximized";
  const auto doc = nlohmann::json::parse(*record, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  if (!doc.is_object()) return "maximized";
  const auto version = doc.find("version");
  const auto state = doc.find("state");
  // Under a numeric version other than 2, a null or missing preset becomes "maximized"; below, an
  // explicit null means that no preset is applied.
  if (version != doc.end() && version->is_number() && *version != 2) {
    if (state == doc.end() || !state->is_object()) return "maximized";
    return normalisedPreset(state->value("windowPreset", nlohmann::json()));
  }
  // Version 2 (or none): the state laid over the default one.
  if (state == doc.end() || !state->is_object() || !state->contains("windowPreset")) return "maximized";
  const auto& preset = (*state)["windowPreset"];
  if (preset.is_null()) return std::nullopt;
  return normalisedPreset(preset);
}

}  // namespace

StartWindow startWindowFor(const std::optional<std::string>& preferences, const std::optional<std::string>& theme) {
  StartWindow w;
  // Without a preset the mode stays Configured and the size stays 0 by 0.
  if (auto preset = storedPreset(preferences)) {
    if (*preset == "maximized") {
      w.mode = Mode::Maximized;
    } else if (*preset == "fullscreen") {
      w.mode = Mode::Fullscreen;
    } else {
      w.mode = Mode::Sized;
      // Only two sized presets reach this branch, so whatever is not 1280x720 is 1600x900.
      w.width = *preset == "1280x720" ? 1280 : 1600;
      w.height = *preset == "1280x720" ? 720 : 900;
    }
  }
  // The page's own background in each theme (the stylesheet's base block).
  const std::string t = theme.value_or("light");
  // Themes other than dark and navy, "coral" for instance, share the light colour.
  w.background = t == "dark" ? "#09090b" : t == "navy" ? "#020617" : "#f8fafc";
  return w;
}

std::string earlyThemeScript() {
  return R"JS((() => {
  // The interface applies the stored theme once it runs; until then the page's first frames
  // are drawn in it too.
  let theme = null;
  try { theme = localStorage.getItem("mirelo_theme"); } catch (e) { return; }
  const root = document.documentElement;
  if (!root) return;
  const dark = theme === "dark" || theme === "navy";
  const attributed = ["navy", "coral", "sky", "mint", "sun"].includes(theme);
  root.classList.toggle("dark", dark);
  if (attributed) root.setAttribute("data-theme", theme);
})();
)JS";
}

}  // namespace mirelo::host
