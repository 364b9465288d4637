#include <gtest/gtest.h>

#include "platform/store/tests/test_storage.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::theme {
namespace {

// What a stored value gives: the theme, the accent reading, the root marks once applied, and
// what the root-reading functions then answer.
struct StoredThemeCase {
  const char* name;
  std::optional<std::string> stored;
  ThemeName theme;
  std::optional<ThemeName> accent;
  bool darkClass;
  std::optional<std::string> dataTheme;
};

class StoredTheme : public ::testing::TestWithParam<StoredThemeCase> {};

TEST_P(StoredTheme, ReadApplyAndReadBack) {
  const StoredThemeCase& c = GetParam();
  store::testing::TestStorage storage;
  if (c.stored) storage.setItem(kThemeStorageKey, *c.stored);
  EXPECT_EQ(readStoredTheme(storage), c.theme);
  EXPECT_EQ(readStoredAccentTheme(storage), c.accent);
  MemoryRootElement root;
  // Start from other marks so that applying must also remove them.
  root.setClass("dark", !c.darkClass);
  root.setAttribute("data-theme", "sun");
  applyTheme(root, readStoredTheme(storage));
  EXPECT_EQ(root.hasClass("dark"), c.darkClass);
  EXPECT_EQ(root.attribute("data-theme"), c.dataTheme);
  EXPECT_EQ(readRootTheme(root), c.theme);
  EXPECT_EQ(isDarkUi(root), c.darkClass);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoredTheme,
    ::testing::Values(StoredThemeCase{"nothing", std::nullopt, ThemeName::Light, std::nullopt, false, std::nullopt},
                      StoredThemeCase{"light", "light", ThemeName::Light, std::nullopt, false, std::nullopt},
                      StoredThemeCase{"dark", "dark", ThemeName::Dark, std::nullopt, true, std::nullopt},
                      StoredThemeCase{"navy", "navy", ThemeName::Navy, std::nullopt, true, "navy"},
                      StoredThemeCase{"coral", "coral", ThemeName::Coral, ThemeName::Coral, false, "coral"},
                      StoredThemeCase{"sky", "sky", ThemeName::Sky, ThemeName::Sky, false, "sky"},
                      StoredThemeCase{"mint", "mint", ThemeName::Mint, ThemeName::Mint, false, "mint"},
                      StoredThemeCase{"sun", "sun", ThemeName::Sun, ThemeName::Sun, false, "sun"},
                      StoredThemeCase{"purple", "purple", ThemeName::Light, std::nullopt, false, std::nullopt},
                      StoredThemeCase{"upper_case", "Dark", ThemeName::Light, std::nullopt, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Theme, UnreadableStorageAndMissingDocument) {
  store::testing::TestStorage storage;
  storage.setItem(kThemeStorageKey, "navy");
  storage.failReads = true;
  EXPECT_EQ(readStoredTheme(storage), ThemeName::Light);
  EXPECT_EQ(readStoredAccentTheme(storage), std::nullopt);
  MemoryRootElement root;
  root.present = false;
  EXPECT_EQ(readRootTheme(root), ThemeName::Light);
  EXPECT_FALSE(isDarkUi(root));
}

TEST(Theme, RootWithUnknownDataThemeFallsBackToClass) {
  MemoryRootElement root;
  root.setAttribute("data-theme", "dark");  // not a value data-theme carries
  root.setClass("dark", true);
  EXPECT_EQ(readRootTheme(root), ThemeName::Dark);
}

TEST(Theme, WatchersRedrawOnlyWhenTheirValueChanges) {
  MemoryRootElement root;
  std::vector<ThemeName> names;
  std::vector<bool> darks;
  ThemeNameWatcher nameWatcher(root, [&](ThemeName t) { names.push_back(t); });
  DarkUiWatcher darkWatcher(root, [&](bool d) { darks.push_back(d); });
  applyTheme(root, ThemeName::Coral);
  applyTheme(root, ThemeName::Sky);  // between accents: the dark flag does not change
  applyTheme(root, ThemeName::Navy);
  applyTheme(root, ThemeName::Dark);
  applyTheme(root, ThemeName::Dark);
  applyTheme(root, ThemeName::Light);
  EXPECT_EQ(names, (std::vector<ThemeName>{ThemeName::Coral, ThemeName::Sky, ThemeName::Navy, ThemeName::Dark,
                                           ThemeName::Light}));
  EXPECT_EQ(darks, (std::vector<bool>{true, false}));
}

TEST(Theme, FollowsChangesFromAnotherWindow) {
  store::testing::TestStorage storage;
  storage.setItem(kThemeStorageKey, "mint");
  MemoryRootElement root;
  {
    Subscription follow = followStoredTheme(storage, root);
    EXPECT_EQ(readRootTheme(root), ThemeName::Mint);
    storage.externalChange("mirelo_language", "es");
    EXPECT_EQ(readRootTheme(root), ThemeName::Mint);
    storage.externalChange(std::string(kThemeStorageKey), "navy");
    EXPECT_EQ(readRootTheme(root), ThemeName::Navy);
    EXPECT_TRUE(root.hasClass("dark"));
  }
  storage.externalChange(std::string(kThemeStorageKey), "sun");
  EXPECT_EQ(readRootTheme(root), ThemeName::Navy);  // no longer followed
}

TEST(Theme, Palettes) {
  EXPECT_EQ(paletteFor(ThemeName::Light), nullptr);
  EXPECT_EQ(paletteFor(ThemeName::Dark), nullptr);
  EXPECT_EQ(paletteFor(ThemeName::Coral)->powder, "#FFE5EC");
  EXPECT_EQ(paletteFor(ThemeName::Navy)->modalChrome, "dark");
  EXPECT_EQ(paletteFor(ThemeName::Navy)->navMutedInk, "#cbd5e1");
  EXPECT_EQ(paletteFor(ThemeName::Sun)->navItemShadow, "rgba(202, 138, 4, 0.22)");
}

}  // namespace
}  // namespace mirelo::theme
