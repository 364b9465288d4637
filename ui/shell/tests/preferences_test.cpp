// The persisted preference stores: what a stored record of each version becomes, and what is
// written back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/dom/memory_storage.hpp"
#include "platform/testing/screen.hpp"
#include "shell/page.hpp"
#include "shell/preferences.hpp"
#include "shell/window_preset.hpp"
#include "tests/fake_host.hpp"

namespace mirelo::shell {
namespace {

using store::Json;

Json stored(const dom::MemoryStorage& storage, const char* key) {
  auto it = storage.items().find(key);
  return it == storage.items().end() ? Json() : Json::parse(it->second);
}

struct MenuPreferenceCase {
  const char* name;
  std::optional<std::string> stored;
  MenuVisibility expected;
  std::optional<Json> writtenBack;  // nothing: storage keeps what it had
};
void PrintTo(const MenuPreferenceCase& c, std::ostream* os) { *os << c.name; }

MenuVisibility defaultsWith(std::initializer_list<std::pair<const char*, bool>> changes) {
  MenuVisibility v = defaultMenuVisibility();
  for (auto [k, on] : changes) v[k] = on;
  return v;
}

class MenuPreferencesLoad : public ::testing::TestWithParam<MenuPreferenceCase> {};

TEST_P(MenuPreferencesLoad, Reads) {
  dom::MemoryStorage storage;
  if (GetParam().stored) storage.setItem(kMenuPreferencesKey, *GetParam().stored);
  MenuPreferencesStore store(storage);
  EXPECT_EQ(store.state().visibility, GetParam().expected);
  if (GetParam().writtenBack) {
    EXPECT_EQ(stored(storage, kMenuPreferencesKey), *GetParam().writtenBack);
  } else if (GetParam().stored) {
    EXPECT_EQ(storage.getItem(kMenuPreferencesKey), GetParam().stored);
  } else {
    EXPECT_FALSE(storage.getItem(kMenuPreferencesKey));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuPreferencesLoad,
    ::testing::Values(
        MenuPreferenceCase{"nothing_stored", std::nullopt, defaultMenuVisibility(), std::nullopt},
        MenuPreferenceCase{"not_json", "{oops", defaultMenuVisibility(), std::nullopt},
        // Own version: the stored map replaces the defaults; a missing key is off.
        MenuPreferenceCase{"v3_map_without_pomodoro",
                           R"({"state":{"visibility":{"wiki":true,"esquema":false}},"version":3})",
                           MenuVisibility{{"wiki", true}, {"esquema", false}}, std::nullopt},
        MenuPreferenceCase{
            "v2_drops_avatars", R"({"state":{"visibility":{"avatars":true,"wiki":false}},"version":2})",
            defaultsWith({{"wiki", false}}),
            Json::parse(
                R"({"state":{"visibility":{"wiki":false,"esquema":true,"timeline":false,"heightComparator":true,"nameGenerator":true,"pomodoro":true,"music":false}},"version":3})")},
        MenuPreferenceCase{
            "v1_without_map", R"({"state":{},"version":1})", defaultMenuVisibility(),
            Json::parse(
                R"({"state":{"visibility":{"wiki":true,"esquema":true,"timeline":false,"heightComparator":true,"nameGenerator":true,"pomodoro":true,"music":false}},"version":3})")},
        MenuPreferenceCase{"non_boolean_values_ignored",
                           R"({"state":{"visibility":{"wiki":"yes","pomodoro":true}},"version":3})",
                           MenuVisibility{{"pomodoro", true}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MenuPreferences, LockedKeysNeverToggleAndNeverShow) {
  dom::MemoryStorage storage;
  storage.setItem(kMenuPreferencesKey, R"({"state":{"visibility":{"timeline":true,"music":true}},"version":3})");
  MenuPreferencesStore store(storage);
  std::string before = *storage.getItem(kMenuPreferencesKey);
  store.toggleTimeline();
  store.toggleMusic();
  EXPECT_EQ(*storage.getItem(kMenuPreferencesKey), before);
  EXPECT_FALSE(menuVisible(store.state().visibility, "timeline"));
  EXPECT_FALSE(menuVisible(store.state().visibility, "music"));
}

TEST(MenuPreferences, ToggleAndResetWriteTheWholeState) {
  dom::MemoryStorage storage;
  MenuPreferencesStore store(storage);
  store.toggleWiki();
  EXPECT_EQ(stored(storage, kMenuPreferencesKey)["state"]["visibility"]["wiki"], false);
  EXPECT_EQ(stored(storage, kMenuPreferencesKey)["version"], 3);
  store.reset();
  EXPECT_EQ(store.state().visibility, defaultMenuVisibility());
  EXPECT_EQ(stored(storage, kMenuPreferencesKey)["state"]["visibility"]["wiki"], true);
}

TEST(MenuPreferences, FailingStorageKeepsTheStoreWorking) {
  dom::MemoryStorage storage;
  storage.setFailWrites(true);
  MenuPreferencesStore store(storage);
  store.togglePomodoro();
  EXPECT_FALSE(menuVisible(store.state().visibility, "pomodoro"));
}

struct NotificationCase {
  const char* name;
  std::optional<std::string> stored;
  bool sounds;
};
void PrintTo(const NotificationCase& c, std::ostream* os) { *os << c.name; }

class NotificationPreferencesLoad : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(NotificationPreferencesLoad, Reads) {
  dom::MemoryStorage storage;
  if (GetParam().stored) storage.setItem(kNotificationPreferencesKey, *GetParam().stored);
  NotificationPreferencesStore store(storage);
  EXPECT_EQ(store.state().notificationSoundsEnabled, GetParam().sounds);
  // Reading never writes: another version's record stays as it was.
  EXPECT_EQ(storage.getItem(kNotificationPreferencesKey), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NotificationPreferencesLoad,
    ::testing::Values(
        NotificationCase{"nothing", std::nullopt, true},
        NotificationCase{"v1_off", R"({"state":{"notificationSoundsEnabled":false},"version":1})", false},
        NotificationCase{"v0_ignored", R"({"state":{"notificationSoundsEnabled":false},"version":0})", true},
        NotificationCase{"v2_ignored", R"({"state":{"notificationSoundsEnabled":false},"version":2})", true},
        NotificationCase{"wrong_type", R"({"state":{"notificationSoundsEnabled":"no"},"version":1})", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct PresetCase {
  Json value;
  std::string preset;
};
void PrintTo(const PresetCase& c, std::ostream* os) { *os << c.value.dump(); }

class NormalizeWindowPreset : public ::testing::TestWithParam<PresetCase> {};

TEST_P(NormalizeWindowPreset, Normalises) { EXPECT_EQ(normalizeWindowPreset(GetParam().value), GetParam().preset); }

INSTANTIATE_TEST_SUITE_P(Table, NormalizeWindowPreset,
                         ::testing::Values(PresetCase{"maximized", "maximized"}, PresetCase{"1280x720", "1280x720"},
                                           PresetCase{"1600x900", "1600x900"}, PresetCase{"fullscreen", "fullscreen"},
                                           PresetCase{"1920x1080", "fullscreen"}, PresetCase{"default", "maximized"},
                                           PresetCase{"", "maximized"}, PresetCase{"FULLSCREEN", "maximized"},
                                           PresetCase{5, "maximized"}, PresetCase{nullptr, "maximized"}));

// Start-up with a stored preset, inside a recording host.
struct StartCase {
  const char* name;
  std::optional<std::string> stored;
  std::string preset;
  std::optional<Json> writtenBack;  // nothing: storage keeps what it had
  std::vector<std::string> commands;
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class WindowPresetAtStart : public ::testing::TestWithParam<StartCase> {
 protected:
  void SetUp() override {
    page::setSink(
        [this](std::string_view kind, const std::string& line) { lines.push_back(std::string(kind) + ": " + line); });
    resetWindowPreferencesStore();
  }
  void TearDown() override {
    page::setSink(nullptr);
    resetWindowPreferencesStore();
  }
  testkit::Screen screen;
  testing::FakeHost host;
  std::vector<std::string> lines;
};

const std::vector<std::string> kMaximize{"plugin:window|set_fullscreen", "plugin:window|is_maximized",
                                         "plugin:window|maximize"};
const std::vector<std::string> kFullscreen{"plugin:window|set_fullscreen", "plugin:window|is_maximized",
                                           "plugin:window|set_fullscreen"};

TEST_P(WindowPresetAtStart, LoadsWritesAndApplies) {
  if (GetParam().stored) screen.storage().setItem(kWindowPreferencesKey, *GetParam().stored);
  WindowPreferencesStore& store = loadWindowPreferences();
  EXPECT_TRUE(host.calls.empty()) << "applied in a microtask, not during loading";
  screen.clock().runMicrotasks();
  EXPECT_EQ(store.state().windowPreset, GetParam().preset);
  EXPECT_EQ(host.calls, GetParam().commands);
  if (GetParam().writtenBack) {
    EXPECT_EQ(Json::parse(*screen.storage().getItem(kWindowPreferencesKey)), *GetParam().writtenBack);
  } else {
    EXPECT_EQ(screen.storage().getItem(kWindowPreferencesKey), GetParam().stored);
  }
  EXPECT_TRUE(lines.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WindowPresetAtStart,
    ::testing::Values(
        StartCase{"nothing_stored_maximizes_without_writing", std::nullopt, "maximized", std::nullopt, kMaximize},
        StartCase{"v1_1920_becomes_fullscreen", R"({"state":{"windowPreset":"1920x1080"},"version":1})", "fullscreen",
                  Json::parse(R"({"state":{"windowPreset":"fullscreen"},"version":2})"), kFullscreen},
        StartCase{"v1_default_becomes_maximized", R"({"state":{"windowPreset":"default"},"version":1})", "maximized",
                  Json::parse(R"({"state":{"windowPreset":"maximized"},"version":2})"), kMaximize},
        StartCase{"v0_without_state", R"({"version":0})", "maximized",
                  Json::parse(R"({"state":{"windowPreset":"maximized"},"version":2})"), kMaximize},
        StartCase{"v2_unknown_normalised_and_written", R"({"state":{"windowPreset":"huge"},"version":2})", "maximized",
                  Json::parse(R"({"state":{"windowPreset":"maximized"},"version":2})"), kMaximize},
        StartCase{"v2_kept", R"({"state":{"windowPreset":"fullscreen"},"version":2})", "fullscreen", std::nullopt,
                  kFullscreen},
        StartCase{"not_json_applies_nothing", "{broken", "maximized", std::nullopt, {}}),
    [](const auto& info) { return std::string(info.param.name); });

class WindowPresetApply : public ::testing::Test {
 protected:
  void SetUp() override {
    page::setSink(
        [this](std::string_view kind, const std::string& line) { lines.push_back(std::string(kind) + ": " + line); });
  }
  void TearDown() override { page::setSink(nullptr); }
  testkit::Screen screen;
  testing::FakeHost host;
  std::vector<std::string> lines;
};

TEST_F(WindowPresetApply, FromMaximizedToASizeUnmaximizesSizesAndCentres) {
  host.answers["plugin:window|is_maximized"] = true;
  applyWindowPreset("1600x900");
  EXPECT_EQ(host.calls,
            (std::vector<std::string>{"plugin:window|set_fullscreen", "plugin:window|is_maximized",
                                      "plugin:window|unmaximize", "plugin:window|set_size", "plugin:window|center"}));
  EXPECT_EQ(host.lastArgs["plugin:window|set_fullscreen"]["value"], false);
  EXPECT_EQ(host.lastArgs["plugin:window|set_size"]["value"]["Logical"]["width"], 1600);
}

TEST_F(WindowPresetApply, ARefusedCommandEndsTheSequenceWithOneLogLine) {
  host.failures["plugin:window|is_maximized"] = "not allowed";
  applyWindowPreset("1280x720");
  EXPECT_EQ(host.calls, (std::vector<std::string>{"plugin:window|set_fullscreen", "plugin:window|is_maximized"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"error: [window] applyWindowPreset failed not allowed"}));
}

TEST_F(WindowPresetApply, SetWindowPresetStoresThenApplies) {
  WindowPreferencesStore store(screen.storage());
  store.setWindowPreset("1280x720");
  EXPECT_EQ(Json::parse(*screen.storage().getItem(kWindowPreferencesKey)),
            Json::parse(R"({"state":{"windowPreset":"1280x720"},"version":2})"));
  EXPECT_EQ(host.calls.back(), "plugin:window|center");
}

TEST(WindowPresetOutsideHost, NothingIsSentAndNothingLogged) {
  testkit::Screen screen;
  std::vector<std::string> lines;
  page::setSink([&](std::string_view, const std::string& line) { lines.push_back(line); });
  auto done = applyWindowPreset("fullscreen");
  EXPECT_TRUE(done.settled());
  EXPECT_FALSE(isDesktopHost());
  EXPECT_TRUE(lines.empty());
  page::setSink(nullptr);
}

class UpdatePrompt : public WindowPresetApply {};

TEST_F(UpdatePrompt, NoOfferAsksNothing) {
  checkForAppUpdate();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"plugin:updater|check"}));
  EXPECT_TRUE(lines.empty());
}

TEST_F(UpdatePrompt, OfferAsksInSpanishAndLaterLeavesEverything) {
  host.answers["plugin:updater|check"] = Json{{"rid", 7}, {"currentVersion", "0.2.1"}, {"version", "0.3.0"}};
  host.answers["plugin:dialog|ask"] = false;
  checkForAppUpdate();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"plugin:updater|check", "plugin:dialog|ask"}));
  const Json& ask = host.lastArgs["plugin:dialog|ask"];
  EXPECT_EQ(ask["message"],
            "\xC2\xA1Hay una nueva versi\xC3\xB3n de Mirelo Studio (0.3.0)!\n\n\xC2\xBFQuieres actualizar ahora?");
  EXPECT_EQ(ask["title"], "Actualizaci\xC3\xB3n disponible");
  EXPECT_EQ(ask["yesButtonLabel"], "S\xC3\xAD, actualizar");
  EXPECT_EQ(ask["noButtonLabel"], "M\xC3\xA1s tarde");
}

TEST_F(UpdatePrompt, ConsentInstallsThenRestartsWhereInstallingReturns) {
  host.answers["plugin:updater|check"] = Json{{"rid", 7}, {"currentVersion", "0.2.1"}, {"version", "0.3.0"}};
  host.answers["plugin:dialog|ask"] = true;
  checkForAppUpdate();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"plugin:updater|check", "plugin:dialog|ask",
                                                  "plugin:updater|download_and_install", "plugin:process|restart"}));
  EXPECT_EQ(host.lastArgs["plugin:updater|download_and_install"]["rid"], 7);
}

TEST_F(UpdatePrompt, AFailedDownloadIsLoggedAndNothingRestarts) {
  host.answers["plugin:updater|check"] = Json{{"rid", 7}, {"currentVersion", "0.2.1"}, {"version", "0.3.0"}};
  host.answers["plugin:dialog|ask"] = true;
  host.failures["plugin:updater|download_and_install"] = "bad signature";
  checkForAppUpdate();
  EXPECT_EQ(host.calls.back(), "plugin:updater|download_and_install");
  EXPECT_EQ(lines, (std::vector<std::string>{"error: Error comprobando actualizaciones: bad signature"}));
}

TEST(UpdatePromptOutsideHost, LogsOneError) {
  testkit::Screen screen;
  std::vector<std::string> lines;
  page::setSink([&](std::string_view, const std::string& line) { lines.push_back(line); });
  checkForAppUpdate();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("Error comprobando actualizaciones:", 0), 0u);
  page::setSink(nullptr);
}

}  // namespace
}  // namespace mirelo::shell
