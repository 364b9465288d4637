// The general, themes and roadmap sections inside the dialog: controls bound to the stores,
// theme marks on the root, release-note order and the release-notes overlay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "settings/sections.hpp"
#include "settings/settings_modal.hpp"
#include "shell/ports.hpp"
#include "shell/preferences.hpp"
#include "shell/window_preset.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::settings {
namespace {

using namespace ui;
using nlohmann::json;

// Checks the release notes and roadmap of the built-in catalogue in both languages, then works the
// general, themes and roadmap sections through the rendered dialog. The data tests read the
// catalogue trees directly and need no screen. The dialog tests share a fixture whose open renders
// the dialog and whose go switches section; they act on a control and then look at what it should
// have changed: a store, the browser storage, the root element or the page body. Language,
// preferences and theme root are shared by the process, so the fixture resets them around each
// test.
TEST(ReleaseNotes, NewestFirstAndChangesByRank) {
  const auto& tree = i18n::Catalog::builtIn().tree(i18n::Language::En);
  auto notes = patchnotesSorted(tree["settings"]["patchnotes_data"]);
  ASSERT_EQ(notes.size(), 7u);
  EXPECT_EQ(notes.front().version, "v0.2.1");
  EXPECT_EQ(notes.back().version, "v0.1.1");
  std::vector<std::string> texts;
  for (const auto& c : changesByRank(notes.front().changes)) texts.push_back(c.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"Friends system.", "Co-working system (reader and editor modes).",
                                             "Blueprint improvements.", "Canvas bug fix.", "UI improvements.",
                                             "More variety in the name generator.", "Dashboard redesigned."}));
  // Lower ranks come first. An empty type shares rank 3 with improvement, so an entry without a
  // type sorts among the last instead of failing.
  const std::pair<const char*, int> ranks[] = {{"feature", 0}, {"deleted", 1}, {"fix", 2}, {"improvement", 3}, {"", 3}};
  for (const auto& [type, rank] : ranks) EXPECT_EQ(changeRank(type), rank) << type;
  // A plain string in place of the data, such as a bare key, gives no notes, and so does an empty
  // object.
  EXPECT_TRUE(patchnotesSorted(json("settings.patchnotes_data")).empty());
  EXPECT_TRUE(patchnotesSorted(json::object()).empty());
}

// The texts may differ between languages, but versions, change types and block ids must match
// position by position. A note added to one language only, or listed with its changes in another
// order of types, fails here.
TEST(ReleaseNotes, BothLanguagesCarryTheSameVersionsTypesAndIds) {
  const auto& en = i18n::Catalog::builtIn().tree(i18n::Language::En)["settings"];
  const auto& es = i18n::Catalog::builtIn().tree(i18n::Language::Es)["settings"];
  auto enNotes = patchnotesSorted(en["patchnotes_data"]), esNotes = patchnotesSorted(es["patchnotes_data"]);
  // The size checks are ASSERTs because the loops below index both lists by the same counter;
  // going on after a mismatch could read past the shorter one.
  ASSERT_EQ(enNotes.size(), esNotes.size());
  for (std::size_t i = 0; i < enNotes.size(); ++i) {
    EXPECT_EQ(enNotes[i].version, esNotes[i].version);
    ASSERT_EQ(enNotes[i].changes.size(), esNotes[i].changes.size()) << enNotes[i].version;
    for (std::size_t k = 0; k < enNotes[i].changes.size(); ++k)
      EXPECT_EQ(enNotes[i].changes[k].type, esNotes[i].changes[k].type) << enNotes[i].version;
  }
  auto enBlocks = roadmapBlocks(en["roadmap_blocks"]), esBlocks = roadmapBlocks(es["roadmap_blocks"]);
  ASSERT_EQ(enBlocks.size(), 3u);
  ASSERT_EQ(esBlocks.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(enBlocks[i].id, esBlocks[i].id);
}

// Renders the dialog without a stored session or an installed client; these tests answer no
// requests and look only at local state.
class SectionsInDialog : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    shell::resetShellPorts();
    // The stores outlive a single test, so a toggle made in one would otherwise change the
    // starting values of the next.
    shell::resetPreferenceStores();
    shell::resetWindowPreferencesStore();
    theme::setRootElement(&root);
    i18n::i18n().changeLanguage(i18n::Language::En);
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    // A test may stop while Spanish is active, and the texts looked up by later tests are English.
    i18n::i18n().changeLanguage(i18n::Language::En);
    shell::resetShellPorts();
    shell::resetPreferenceStores();
    shell::resetWindowPreferencesStore();
    // Drops the pointer to the fixture's own root element before that member is destroyed.
    theme::setRootElement(nullptr);
  }
  // By default there is no project and the user is not a reader; passing both arguments gives the
  // view of someone who only reads a project.
  void open(bool reader = false, std::optional<std::string> project = std::nullopt) {
    SettingsModalProps p;
    p.onClose = [] {};
    p.projectId = std::move(project);
    p.currentUserId = "u1";
    p.readerProjectSettings = reader;
    screen.render(component(SettingsModal, std::move(p)));
    settle();
  }
  // Does not settle, so the checks that follow rely on what the click itself renders.
  void go(const char* label) { screen.click(screen.byText(label)); }

  theme::MemoryRootElement root;
};

TEST_F(SectionsInDialog, ThemeCardsSetTheDialogStorageAndRootMarks) {
  struct Case {
    const char* card;
    bool darkClass;
    std::optional<std::string> dataTheme;
    std::optional<std::string> panelAttr;
  };
  // The order is part of the test. Navy sets both the dark class and data-theme, so Dark right
  // after it shows that the mark is removed while the class stays. Coral then has to drop the
  // class and set a mark, and Light has to clear both and be the last choice stored.
  const Case cases[] = {
      {"Navy", true, "navy", "navy"},
      {"Dark", true, std::nullopt, std::nullopt},  // dark after navy keeps "dark", drops data-theme
      {"Coral", false, "coral", "coral"},
      {"Light", false, std::nullopt, std::nullopt},
  };
  open();
  go("Themes");
  for (const auto& c : cases) {
    screen.click(screen.byRole("button", c.card));
    EXPECT_EQ(root.hasClass("dark"), c.darkClass) << c.card;
    EXPECT_EQ(root.attribute("data-theme"), c.dataTheme) << c.card;
    // The dialog panel carries its own theme mark, which must follow the one on the root element.
    EXPECT_EQ(screen.attribute(screen.byClass("settings-modal-panel"), "data-mirelo-theme"), c.panelAttr) << c.card;
    EXPECT_NE(screen.byClass("settings-theme-card--active"), dom::kNoNode);
    EXPECT_EQ(screen.text(screen.byClass("settings-theme-card--active")), c.card);
  }
  EXPECT_EQ(screen.storage().getItem("mirelo_theme"), std::optional<std::string>("light"));
  // The navy dialog injects its rules; light has none.
  screen.click(screen.byRole("button", "Navy"));
  EXPECT_NE(screen.byClass("settings-modal-backdrop"), dom::kNoNode);
  EXPECT_EQ(screen.dom().style(screen.byClass("settings-modal-panel"), "background"), "#020617");
}

TEST_F(SectionsInDialog, GeneralControls) {
  open();
  dom::NodeId lang = screen.byLabel("Application Language");
  EXPECT_EQ(screen.value(lang), "en");
  // The change takes effect at once, so the same control has to be found by its Spanish label from
  // here on.
  screen.changeValue(lang, "es");
  EXPECT_EQ(i18n::i18n().language(), i18n::Language::Es);
  EXPECT_EQ(screen.storage().getItem("mirelo_language"), std::optional<std::string>("es"));
  EXPECT_NE(screen.byText("Preferencias generales"), dom::kNoNode);
  // French is not offered; the value is ignored and the language stays Spanish.
  screen.changeValue(screen.byLabel("Idioma de la aplicación"), "fr");
  EXPECT_EQ(i18n::i18n().language(), i18n::Language::Es);
  // Back to English, because the remaining lookups use English labels.
  screen.changeValue(screen.byLabel("Idioma de la aplicación"), "en");

  // Outside the desktop host the window preset is disabled, with the hint.
  EXPECT_NE(screen.byText("This option is only available in the installed Windows app."), dom::kNoNode);
  EXPECT_EQ(screen.dom().property(screen.byLabel("Window size"), "disabled"), dom::PropValue(true));

  // Sounds.
  dom::NodeId sound = screen.byLabel("Play sound for notifications");
  // Sounds are on after a reset, so a single click must turn them off in the store.
  EXPECT_TRUE(screen.checked(sound));
  screen.click(sound);
  EXPECT_FALSE(shell::notificationPreferencesStore().state().notificationSoundsEnabled);

  // Menu entries: locked ones stay off whatever the store holds; others toggle.
  shell::menuPreferencesStore().update([](shell::MenuPreferences& m) { m.visibility["music"] = true; });
  // The store was changed from outside the dialog; settling lets the section render the new value
  // before it is checked.
  settle();
  dom::NodeId music = screen.byLabel("Music");
  EXPECT_FALSE(screen.checked(music));
  EXPECT_EQ(screen.dom().property(music, "disabled"), dom::PropValue(true));
  // The starting value is read, not assumed, so the check holds whichever way the default stands.
  const bool wikiBefore = shell::menuVisible(shell::menuPreferencesStore().state().visibility, "wiki");
  screen.click(screen.byLabel("Wiki"));
  EXPECT_NE(shell::menuVisible(shell::menuPreferencesStore().state().visibility, "wiki"), wikiBefore);
}

TEST_F(SectionsInDialog, ViewerHasNoMenuVisibilityCard) {
  open(true, "p1");
  // Goes to the section by name, since the one shown first depends on the project and reader
  // rules.
  go("General Preferences");
  EXPECT_EQ(screen.byText("Menu visibility"), dom::kNoNode);
  // Proves that the section is on screen, so the missing card is not just the sign of an empty
  // page.
  EXPECT_NE(screen.byText("Window size"), dom::kNoNode);
}

TEST_F(SectionsInDialog, ReleaseNotesOverlay) {
  // Gives the body a value of its own first. The overlay must put back this auto when it closes;
  // simply clearing the style would not pass.
  screen.dom().setStyle(dom::kBody, "overflow", "auto");
  open();
  go("Roadmap");
  EXPECT_NE(screen.byText("In Development"), dom::kNoNode);
  screen.click(screen.byRole("button", "Patchnotes"));
  // While the overlay is open the page behind it must not scroll.
  EXPECT_EQ(screen.dom().style(dom::kBody, "overflow"), "hidden");
  auto versions = screen.allByClass("settings-release");
  ASSERT_EQ(versions.size(), 7u);
  EXPECT_EQ(screen.attribute(versions.front(), "data-version"), std::optional<std::string>("v0.2.1"));
  // The newest note is fully opaque and the oldest is faded to 0.78.
  EXPECT_EQ(screen.style(versions.front(), "opacity"), "1");
  EXPECT_EQ(screen.style(versions.back(), "opacity"), "0.78");

  // Escape closes only the overlay.
  screen.press(screen.byRole("button", "Close patchnotes"), "Escape");
  EXPECT_EQ(screen.byRole("dialog", "Release notes"), dom::kNoNode);
  EXPECT_NE(screen.byClass("settings-modal-panel"), dom::kNoNode);
  EXPECT_EQ(screen.dom().style(dom::kBody, "overflow"), "auto");

  // A press inside the panel keeps it; on the backdrop closes it; leaving the section restores.
  screen.click(screen.byRole("button", "Patchnotes"));
  // The title lies inside the panel, so a press there must not count as one on the backdrop around
  // it.
  screen.pointer(screen.byText("Release notes"), "mousedown", 10, 10);
  EXPECT_NE(screen.byRole("dialog", "Release notes"), dom::kNoNode);
  screen.pointer(screen.byClass("settings-patchnotes-backdrop"), "mousedown", 1, 1);
  EXPECT_EQ(screen.byRole("dialog", "Release notes"), dom::kNoNode);
  screen.click(screen.byRole("button", "Patchnotes"));
  // The overlay is still open when the section goes away, so the body style has to be restored by
  // the section's removal and not by a close button. Otherwise the page would stay locked.
  go("Themes");
  EXPECT_EQ(screen.dom().style(dom::kBody, "overflow"), "auto");
}

}  // namespace
}  // namespace mirelo::settings
