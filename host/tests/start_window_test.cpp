// How the window first appears, from what the interface stored: the preset read as the
// interface reads it, and the stored theme's page colour.
#include <gtest/gtest.h>

#include "start_window.hpp"

namespace mirelo::host {
namespace {

using Mode = StartWindow::Mode;

// Each row pairs the two stored strings with the window that startWindowFor should derive from
// them, and a single parameterised test runs the table. Preferences decide mode and size while the
// theme decides the background, so a bad value in one must leave the other's result intact. An
// absent string is std::nullopt, which is a different case from text that cannot be parsed.
struct StartCase {
  const char* name;
  std::optional<std::string> preferences;
  std::optional<std::string> theme;
  Mode mode;
  int width, height;
  const char* background;
};

// GoogleTest finds this by argument type, so it has to stay in StartCase's namespace; failures
// then print the row's name instead of raw bytes.
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartWindowTable : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartWindowTable, FollowsTheStoredPresetAndTheme) {
  const auto& c = GetParam();
  const StartWindow w = startWindowFor(c.preferences, c.theme);
  EXPECT_EQ(w.mode, c.mode);
  // Only Sized promises dimensions. The zeros in other rows are fillers and are not compared.
  if (c.mode == Mode::Sized) {
    EXPECT_EQ(w.width, c.width);
    EXPECT_EQ(w.height, c.height);
  }
  EXPECT_EQ(w.background, c.background);
}

// Absent preferences give Maximized, but "{not json" gives Configured. Among version 1 records,
// "1920x1080" becomes Fullscreen and carries no size. Row names become test names, so they must be
// unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Stored, StartWindowTable,
    ::testing::Values(
        StartCase{"nothing_stored_maximizes", std::nullopt, std::nullopt, Mode::Maximized, 0, 0, "#f8fafc"},
        StartCase{"hd", R"({"state":{"windowPreset":"1280x720"},"version":2})", "light", Mode::Sized, 1280, 720,
                  "#f8fafc"},
        StartCase{"hd_plus", R"({"state":{"windowPreset":"1600x900"},"version":2})", "navy", Mode::Sized, 1600, 900,
                  "#020617"},
        StartCase{"fullscreen", R"({"state":{"windowPreset":"fullscreen"},"version":2})", "dark", Mode::Fullscreen, 0,
                  0, "#09090b"},
        StartCase{"older_full_hd_becomes_fullscreen", R"({"state":{"windowPreset":"1920x1080"},"version":1})", "coral",
                  Mode::Fullscreen, 0, 0, "#f8fafc"},
        StartCase{"older_default_maximizes", R"({"state":{"windowPreset":"default"},"version":1})", std::nullopt,
                  Mode::Maximized, 0, 0, "#f8fafc"},
        StartCase{"older_without_state_maximizes", R"({"version":1})", std::nullopt, Mode::Maximized, 0, 0, "#f8fafc"},
        StartCase{"unknown_preset_maximizes", R"({"state":{"windowPreset":"4k"},"version":2})", std::nullopt,
                  Mode::Maximized, 0, 0, "#f8fafc"},
        StartCase{"state_without_preset_takes_the_default", R"({"state":{},"version":2})", std::nullopt,
                  Mode::Maximized, 0, 0, "#f8fafc"},
        StartCase{"unreadable_record_applies_nothing", "{not json", "sun", Mode::Configured, 0, 0, "#f8fafc"},
        StartCase{"unknown_theme_is_light", R"({"state":{"windowPreset":"1280x720"},"version":2})", "purple",
                  Mode::Sized, 1280, 720, "#f8fafc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo::host
