// The chapter editor's furniture on the scripted backend: panels drawn where the layout puts
// them, the control island's switches and titles in both languages, the page tint of the accent
// themes, and the project's layout arriving with its row and written when leaving.
#include <gtest/gtest.h>

#include <string>

#include "manuscript/chapter_editor.hpp"
#include "manuscript/chapters_store.hpp"
#include "manuscript/format.hpp"
#include "manuscript/layout.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::manuscript {
namespace {

using namespace ui;
using dom::NodeId;
using shell::ProjectAccess;
using shell::testing::PendingRequest;

// One chapter is enough, and it keeps a lookup by class for a row's title or menu button
// unambiguous.
const char* kChapters = R"([{"id":"c1","project_id":"p1","title":"One","content":"<p>text</p>","order_index":0}])";

// A test mounts the editor with show(), which leaves the first requests pending, and then answers
// them with load(). Between the two calls only the device's layout is known, a gap the project
// layout test uses. Anything a test wants in storage or in the window must be set before show().
class LayoutScreen : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    // Both stores are reached through global accessors and outlive a screen, so chapters or
    // formats from an earlier test would otherwise show up here.
    projectChaptersStore().clear();
    canvasSessionStore().clearAll();
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    transport->pending.clear();
    // Language and theme are global too. Most tests compare English titles and start from the
    // light theme, so a test that changes either must not pass it on.
    i18n::i18n().changeLanguage(i18n::Language::En);
    theme::applyTheme(theme::rootElement(), theme::ThemeName::Light);
  }
  void show(ProjectAccess access = ProjectAccess::Owner) {
    screen.render(component(ChapterEditor, ChapterEditorProps{"p1", "u1", access}).keyed("project:p1"));
    settle();
  }
  // Taking a request removes it from the pending list, so a request that was answered is no longer
  // counted by layoutWrites().
  void answer(const std::string& part, const std::string& body) {
    auto r = takeRequest(part);
    reply(r, 200, body);
    settle();
  }
  void load(const std::string& projectRow = R"({"id":"p1","title":"Novel"})") {
    answer("/rest/v1/chapters", kChapters);
    answer("/rest/v1/projects", projectRow);
  }
  // A missing title becomes an empty string, so the comparison fails with a readable message
  // instead of reading an empty optional.
  std::string titleOf(const std::string& cls) { return screen.attribute(screen.byClass(cls), "title").value_or(""); }
  // Counts without answering: a request qualifies if it is a PATCH whose body mentions
  // layout_settings, which leaves other pending requests out.
  std::size_t layoutWrites() const {
    std::size_t n = 0;
    for (const auto& r : transport->pending)
      n += r.request.method == "PATCH" && r.request.body.find("layout_settings") != std::string::npos;
    return n;
  }
};

TEST_F(LayoutScreen, PanelsStandAtTheirPlacesAndTheSwitchesShowAndHideThem) {
  // The width must be set before the first draw, because the right-hand panels get their default
  // places from it.
  screen.dom().setProperty(dom::kWindow, "innerWidth", 1440.0);
  show();
  load();
  NodeId chapters = screen.byClass("editor-chapters-panel");
  ASSERT_NE(chapters, dom::kNoNode);
  EXPECT_EQ(screen.style(chapters, "left"), "20px");
  EXPECT_EQ(screen.style(chapters, "top"), "88px");
  EXPECT_EQ(screen.style(chapters, "width"), "300px");
  EXPECT_EQ(screen.style(chapters, "z-index"), "9998");
  // The notes panel is 300 px wide and stands 20 px from the edge: 1440 - 300 - 20 = 1120. The
  // chapter notes stand below it: 88 + 280 of height + 16 of gap = 384.
  EXPECT_EQ(screen.style(screen.byClass("editor-notes-panel"), "left"), "1120px");
  EXPECT_EQ(screen.style(screen.byClass("editor-chapter-notes-panel"), "top"), "384px");
  EXPECT_EQ(screen.text(screen.byClass("editor-floating-kicker")), "Chapters");
  EXPECT_EQ(screen.text(screen.byClass("editor-chapters-project")), "Novel");
  NodeId island = screen.byClass("editor-control-island");
  EXPECT_EQ(screen.style(island, "right"), "20px");
  EXPECT_EQ(screen.style(island, "bottom"), "20px");

  EXPECT_EQ(titleOf("editor-island-notes"), "Hide notes");
  EXPECT_EQ(screen.attribute(screen.byClass("editor-island-notes"), "aria-pressed"), "true");
  EXPECT_EQ(screen.style(screen.byClass("editor-island-notes"), "background"), "#e2e8f0");
  screen.click(screen.byClass("editor-island-notes"));
  EXPECT_EQ(screen.byClass("editor-notes-panel"), dom::kNoNode);
  EXPECT_EQ(titleOf("editor-island-notes"), "Show notes");
  EXPECT_EQ(screen.style(screen.byClass("editor-island-notes"), "background"), "transparent");
  screen.click(screen.byClass("editor-island-chapters"));
  EXPECT_EQ(screen.byClass("editor-chapters-panel"), dom::kNoNode);
  EXPECT_EQ(titleOf("editor-island-chapters"), "Show chapters");
  screen.click(screen.byClass("editor-island-chapters"));
  EXPECT_EQ(screen.style(screen.byClass("editor-chapters-panel"), "left"), "20px");
  // The switch also stores its state on the device, with no wait needed before reading it back.
  EXPECT_FALSE(readEditorLayout().notesVisible);
  // The reader's toolbar is absent; an editor's stands in the strip until dragged.
  EXPECT_NE(screen.byClass("editor-toolbar-handle"), dom::kNoNode);
  EXPECT_EQ(screen.byClass("editor-toolbar-portal"), dom::kNoNode);
}

TEST_F(LayoutScreen, SwitchAndMenuTitlesComeFromTheCatalogInBothLanguages) {
  struct Case {
    i18n::Language language;
    const char* reset;
    const char* chapters;
    const char* chapterNotes;
    const char* bold;
    const char* alignLeft;
    const char* resize;
  };
  const Case cases[] = {
      {i18n::Language::En, "Reset layout", "Hide chapters", "Hide chapter notes", "Bold", "Align left", "Resize panel"},
      {i18n::Language::Es, "Restablecer la disposición", "Ocultar capítulos", "Ocultar notas del capítulo", "Negrita",
       "Alinear a la izquierda", "Cambiar el tamaño del panel"},
  };
  for (const auto& c : cases) {
    i18n::i18n().changeLanguage(c.language);
    show();
    load();
    EXPECT_EQ(titleOf("editor-island-reset"), c.reset);
    EXPECT_EQ(titleOf("editor-island-chapters"), c.chapters);
    EXPECT_EQ(titleOf("editor-island-chapter-notes"), c.chapterNotes);
    EXPECT_EQ(titleOf("editor-panel-resize"), c.resize);
    auto buttons = screen.allByClass("editor-menubar-btn");
    // The indices 0 and 5 below rely on this count and on the order of the buttons, so adding or
    // moving a button means revisiting them.
    ASSERT_EQ(buttons.size(), 9u);
    EXPECT_EQ(screen.attribute(buttons[0], "title"), c.bold);
    EXPECT_EQ(screen.attribute(buttons[5], "title"), c.alignLeft);
    // The screen and its leftover requests have to go before the next language, or load() could
    // answer a request of the old screen.
    screen.unmount();
    transport->pending.clear();
  }
}

TEST_F(LayoutScreen, TheAccentThemesTintThePageWhileTheirFlagIsOn) {
  show();
  load();
  NodeId page = screen.byClass("editor-page");
  EXPECT_EQ(screen.byClass("editor-coral-sheet-toggle"), dom::kNoNode);  // light theme

  // The theme is applied to the root element, outside the screen, so settle() has to run before
  // the new toggle can be looked up.
  theme::applyTheme(theme::rootElement(), theme::ThemeName::Coral);
  settle();
  NodeId toggle = screen.byClass("editor-coral-sheet-toggle");
  ASSERT_NE(toggle, dom::kNoNode);
  EXPECT_TRUE(screen.hasClass(toggle, "editor-coral-sheet-toggle--in-island"));
  EXPECT_EQ(screen.attribute(toggle, "title"), "Pink page background (like cards)");
  EXPECT_FALSE(screen.hasClass(page, "editor-page--coral-pink"));
  screen.click(toggle);
  EXPECT_TRUE(screen.hasClass(screen.byClass("editor-page"), "editor-page--coral-pink"));
  EXPECT_EQ(screen.storage().getItem("mirelo_coral_editor_sheet"), "pink");
  // The title names what the next click will do, so it offers white once the page is pink.
  EXPECT_EQ(titleOf("editor-coral-sheet-toggle"), "White page background");
  EXPECT_EQ(screen.attribute(screen.byClass("editor-coral-sheet-toggle"), "aria-pressed"), "true");

  // Sky has its own flag: a white page until it is on.
  theme::applyTheme(theme::rootElement(), theme::ThemeName::Sky);
  settle();
  EXPECT_FALSE(screen.hasClass(screen.byClass("editor-page"), "editor-page--coral-pink"));
  EXPECT_EQ(screen.byClass("editor-coral-sheet-toggle"), dom::kNoNode);
  EXPECT_EQ(titleOf("editor-sky-sheet-toggle"), "Light blue page background (like cards)");
  // Another window turns the sky flag on.
  screen.storage().externalChange("mirelo_sky_editor_sheet", "blue");
  settle();
  EXPECT_TRUE(screen.hasClass(screen.byClass("editor-page"), "editor-page--sky-blue"));

  // Coral's flag was left on while Sky was shown, so the page is pink again without a click. A
  // "white" written from outside then turns it off.
  theme::applyTheme(theme::rootElement(), theme::ThemeName::Coral);
  settle();
  EXPECT_TRUE(screen.hasClass(screen.byClass("editor-page"), "editor-page--coral-pink"));
  screen.storage().externalChange("mirelo_coral_editor_sheet", "white");
  settle();
  EXPECT_FALSE(screen.hasClass(screen.byClass("editor-page"), "editor-page--coral-pink"));

  for (auto t : {theme::ThemeName::Dark, theme::ThemeName::Navy}) {
    theme::applyTheme(theme::rootElement(), t);
    settle();
    for (const char* c : {"editor-coral-sheet-toggle", "editor-sky-sheet-toggle", "editor-mint-sheet-toggle",
                          "editor-sun-sheet-toggle"})
      EXPECT_EQ(screen.byClass(c), dom::kNoNode) << c;
  }
}

TEST_F(LayoutScreen, TheProjectsLayoutArrivesWithItsRowAndAChangeIsWrittenWhenLeaving) {
  // The device copy has to be stored before show(), since the panel is drawn from it while the
  // requests are still pending. The row then moves the panel from 400 to 50.
  EditorLayout device;
  device.chaptersPosition = PanelPosition{400, 400};
  writeEditorLayout(device);
  show();
  EXPECT_EQ(screen.style(screen.byClass("editor-chapters-panel"), "left"), "400px");
  load(R"({"id":"p1","title":"Novel","layout_settings":{"chaptersPosition":{"x":50,"y":60},"notesVisible":false}})");
  EXPECT_EQ(screen.style(screen.byClass("editor-chapters-panel"), "left"), "50px");
  EXPECT_EQ(screen.byClass("editor-notes-panel"), dom::kNoNode);
  // Two seconds is longer than the delay before a write, so a count of zero shows that applying
  // the row does not count as a change.
  settle(2000);
  EXPECT_EQ(layoutWrites(), 0u);

  screen.click(screen.byClass("editor-island-chapter-notes"));
  // Leaving after 300 ms falls inside the write delay, so the one write found below comes from the
  // unmount and not from the timer.
  settle(300);
  screen.unmount();
  settle(1);
  ASSERT_EQ(layoutWrites(), 1u);
  auto r = takeRequest("/rest/v1/projects?");
  EXPECT_NE(r.request.url.find("id=eq.p1"), std::string::npos);
  Json sent = Json::parse(r.request.body)["layout_settings"];
  EXPECT_EQ(sent["chapterNotesVisible"], false);
  // The whole layout is sent, not just the switch that changed: the place that came with the row
  // goes back with it.
  EXPECT_EQ(sent["chaptersPosition"], Json::parse(R"({"x":50,"y":60})"));
  reply(r, 200, R"([{"id":"p1"}])");
}

TEST_F(LayoutScreen, ChapterRowsRenameOnDoubleClickAndTheirMenuFloatsBelowItsButton) {
  show();
  load();
  dom::MemoryDom::EventInit dbl;
  dbl.type = "dblclick";
  screen.fire(screen.byClass("editor-chapter-title"), dbl);
  NodeId field = screen.byClass("editor-chapter-rename");
  ASSERT_NE(field, dom::kNoNode);
  screen.press(field, "Escape");
  EXPECT_EQ(screen.byClass("editor-chapter-rename"), dom::kNoNode);

  NodeId button = screen.byClass("editor-chapter-menu-btn");
  // The rectangle is left, top, width and height. The menu opens at the button's lower right
  // corner: 180 + 20 = 200 from the top and 250 + 24 = 274 from the left.
  screen.dom().setRect(button, {250, 180, 24, 20});
  screen.click(button);
  NodeId menu = screen.byClass("editor-chapter-dropdown");
  ASSERT_NE(menu, dom::kNoNode);
  EXPECT_EQ(screen.style(menu, "top"), "200px");
  EXPECT_EQ(screen.style(menu, "left"), "274px");
  dom::MemoryDom::EventInit leave;
  leave.type = "mouseleave";
  // A real mouseleave does not bubble, so the event is built that way and fired at the menu
  // itself.
  leave.bubbles = false;
  screen.fire(menu, leave);
  EXPECT_EQ(screen.byClass("editor-chapter-dropdown"), dom::kNoNode);
}

TEST_F(LayoutScreen, AReaderMovesPanelsOnTheDeviceOnly) {
  show(ProjectAccess::Viewer);
  load(R"({"id":"p1","layout_settings":{}})");
  EXPECT_EQ(screen.byClass("editor-toolbar-handle"), dom::kNoNode);
  EXPECT_NE(screen.byClass("editor-control-island"), dom::kNoNode);
  screen.click(screen.byClass("editor-island-notes"));
  EXPECT_EQ(screen.byClass("editor-notes-panel"), dom::kNoNode);
  dom::MemoryDom::EventInit dbl;
  dbl.type = "dblclick";
  screen.fire(screen.byClass("editor-chapter-title"), dbl);
  EXPECT_EQ(screen.byClass("editor-chapter-rename"), dom::kNoNode);
  // Both ways to a write are tried for a reader: first the delay runs out, then the screen is
  // unmounted. Neither may send anything, while the device still keeps the hidden notes panel.
  settle(2000);
  screen.unmount();
  settle(1);
  EXPECT_EQ(layoutWrites(), 0u);
  EXPECT_FALSE(readEditorLayout().notesVisible);
}

}  // namespace
}  // namespace mirelo::manuscript
