// The editor's layout: the device copy and its defaults, default places, the project's copy,
// reset, dragging and resizing, the sheet flags, and when the project's row is written.
#include <gtest/gtest.h>

#include <string>

#include "manuscript/layout.hpp"
#include "platform/render/ui.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::manuscript {
namespace {

using store::Json;
using Pos = std::optional<PanelPosition>;

// The layout functions take no storage or window argument. They work on the same scripted storage
// and DOM that the fixture exposes, which is why the tests can prepare and inspect both through
// the screen.
class LayoutTest : public shell::testing::BackendScreenTest {};

TEST_F(LayoutTest, ReadsTheDeviceCopyWithDefaultsForWhatIsMissingOrMalformed) {
  struct Case {
    const char* stored;  // nullptr: nothing stored
    Pos chapters;
    bool notesVisible;
    PanelSize chaptersSize;
    PanelSize notesSize;
  };
  const PanelSize chaptersDefault{300, 420}, notesDefault{300, 280};
  // A place needs both x and y as numbers or numeric text, or it counts as unset. A missing switch
  // means shown, but a present one shows the panel just for true or "true", so null, 1 and "yes"
  // hide it. A size needs both sides and is then raised to the smallest one: 100 by 50 becomes 260
  // by 200.
  const Case cases[] = {
      {nullptr, std::nullopt, true, chaptersDefault, notesDefault},
      {"", std::nullopt, true, chaptersDefault, notesDefault},
      {"{not json", std::nullopt, true, chaptersDefault, notesDefault},
      {"[1,2]", std::nullopt, true, chaptersDefault, notesDefault},
      {R"({"chaptersPosition":{"x":10,"y":20}})", PanelPosition{10, 20}, true, chaptersDefault, notesDefault},
      {R"({"chaptersPosition":{"x":"12","y":"5.5"}})", PanelPosition{12, 5.5}, true, chaptersDefault, notesDefault},
      {R"({"chaptersPosition":{"x":10}})", std::nullopt, true, chaptersDefault, notesDefault},
      {R"({"chaptersPosition":{"x":"abc","y":1}})", std::nullopt, true, chaptersDefault, notesDefault},
      {R"({"chaptersPosition":[10,20]})", std::nullopt, true, chaptersDefault, notesDefault},
      {R"({"notesVisible":false})", std::nullopt, false, chaptersDefault, notesDefault},
      {R"({"notesVisible":"true"})", std::nullopt, true, chaptersDefault, notesDefault},
      {R"({"notesVisible":"yes"})", std::nullopt, false, chaptersDefault, notesDefault},
      {R"({"notesVisible":1})", std::nullopt, false, chaptersDefault, notesDefault},
      {R"({"notesVisible":null})", std::nullopt, false, chaptersDefault, notesDefault},
      {R"({"chaptersFloatingSize":{"width":100,"height":50}})", std::nullopt, true, {260, 200}, notesDefault},
      {R"({"chaptersFloatingSize":{"width":"400","height":500}})", std::nullopt, true, {400, 500}, notesDefault},
      {R"({"chaptersFloatingSize":{"width":400}})", std::nullopt, true, chaptersDefault, notesDefault},
      {R"({"notesFloatingSize":{"width":320,"height":240}})", std::nullopt, true, chaptersDefault, {320, 240}},
  };
  for (const auto& c : cases) {
    // The key is removed for the case with nothing stored, because the storage is shared by the
    // whole loop and would still hold the previous case's text.
    if (c.stored) screen.storage().setItem(kEditorLayoutKey, c.stored);
    else screen.storage().removeItem(kEditorLayoutKey);
    const EditorLayout l = readEditorLayout();
    const std::string what = c.stored ? c.stored : "(nothing)";
    EXPECT_EQ(l.chaptersPosition, c.chapters) << what;
    EXPECT_EQ(l.notesVisible, c.notesVisible) << what;
    EXPECT_EQ(l.chaptersFloatingSize, c.chaptersSize) << what;
    EXPECT_EQ(l.notesFloatingSize, c.notesSize) << what;
    // No case stores these two, so they must keep their defaults whatever happens to the fields
    // beside them.
    EXPECT_EQ(l.chapterNotesFloatingSize, (PanelSize{300, 260})) << what;
    EXPECT_FALSE(l.toolbarPosition.has_value()) << what;
  }
}

TEST_F(LayoutTest, WritesTheStoredShapeWithReservedFieldsAndReadsItBack) {
  EditorLayout l;
  l.chaptersPosition = PanelPosition{40, 90.5};
  l.toolbarPosition = PanelPosition{300, 10};
  l.chapterNotesVisible = false;
  l.notesFloatingSize = {280, 330};
  writeEditorLayout(l);
  Json stored = Json::parse(*screen.storage().getItem(kEditorLayoutKey));
  EXPECT_EQ(stored["chaptersPosition"], Json::parse(R"({"x":40,"y":90.5})"));
  // Nothing above sets the canvasConfig keys, yet they are written with fixed values: no place,
  // hidden, and 300 by 420.
  EXPECT_TRUE(stored["canvasConfigPosition"].is_null());
  EXPECT_EQ(stored["canvasConfigVisible"], false);
  EXPECT_EQ(stored["canvasConfigFloatingSize"], Json::parse(R"({"width":300,"height":420})"));
  EXPECT_TRUE(stored["controlIslandPosition"].is_null());
  // Every size read from the device is raised to the smallest one, the toolbar's too (it is
  // kept, never drawn).
  EditorLayout back = l;
  back.toolbarFloatingSize = {320, 200};
  EXPECT_EQ(readEditorLayout(), back);
}

TEST_F(LayoutTest, DefaultPlacesFollowTheWindowWidthAndTheShownPanels) {
  // The right-hand panels are 300 wide and stand 20 from the edge: 1440 - 300 - 20 = 1120. Chapter
  // notes go under the notes at 88 + 280 + 16 = 384. The toolbar and the control island stay
  // without a place, which is their normal state until moved.
  EditorLayout l = placeShownPanels(defaultEditorLayout(), 1440);
  EXPECT_EQ(l.chaptersPosition, (PanelPosition{20, 88}));
  EXPECT_EQ(l.notesPosition, (PanelPosition{1120, 88}));
  EXPECT_EQ(l.chapterNotesPosition, (PanelPosition{1120, 384}));
  EXPECT_FALSE(l.toolbarPosition.has_value());
  EXPECT_FALSE(l.controlIslandPosition.has_value());

  EditorLayout hiddenNotes;
  // With the notes hidden there is nothing to stand under, so the chapter notes take the top place
  // at 88 instead of 384.
  hiddenNotes.notesVisible = false;
  hiddenNotes = placeShownPanels(hiddenNotes, 1440);
  EXPECT_FALSE(hiddenNotes.notesPosition.has_value());
  EXPECT_EQ(hiddenNotes.chapterNotesPosition, (PanelPosition{1120, 88}));

  // A narrow window keeps the right-hand panels 20 px in; a placed panel stays where it is.
  EditorLayout narrow;
  // At a width of 200 the sum gives 200 - 300 - 20 = -120, which is raised to 20. The place set
  // here lies far outside the window and is still kept, as only panels without a place get one.
  narrow.chaptersPosition = PanelPosition{-500, 3000};
  narrow = placeShownPanels(narrow, 200);
  EXPECT_EQ(narrow.notesPosition, (PanelPosition{20, 88}));
  EXPECT_EQ(narrow.chaptersPosition, (PanelPosition{-500, 3000}));

  // Without a window width the page counts 1,280 px.
  EXPECT_EQ(windowWidth(), 1280);
  screen.dom().setProperty(dom::kWindow, "innerWidth", 1440.0);
  EXPECT_EQ(windowWidth(), 1440);
}

TEST_F(LayoutTest, TheProjectsCopyIsTakenAsStored) {
  // The project's copy is read by other rules than the device's. Sizes are not raised to a
  // minimum, so 100 by 50 stays, and a switch must be a real boolean: the text "false" is ignored
  // and the default, shown, applies.
  const EditorLayout l = layoutFromProject(Json::parse(
      R"({"chaptersFloatingSize":{"width":100,"height":50},"notesVisible":"false","chapterNotesVisible":false,
          "notesPosition":null,"toolbarPosition":{"x":5,"y":6}})"));
  EXPECT_EQ(l.chaptersFloatingSize, (PanelSize{100, 50}));
  EXPECT_TRUE(l.notesVisible);  // not a boolean: the default
  EXPECT_FALSE(l.chapterNotesVisible);
  EXPECT_FALSE(l.notesPosition.has_value());
  EXPECT_EQ(l.toolbarPosition, (PanelPosition{5, 6}));
  EXPECT_EQ(l.notesFloatingSize, (PanelSize{300, 280}));
}

TEST_F(LayoutTest, ResetBringsShownPanelsHomeAndKeepsHiddenOnesHidden) {
  EditorLayout l;
  l.chaptersPosition = PanelPosition{-900, -900};
  l.notesPosition = PanelPosition{5000, 10};
  l.chapterNotesVisible = false;
  l.chapterNotesPosition = PanelPosition{400, 400};
  l.toolbarPosition = PanelPosition{600, 500};
  l.controlIslandPosition = PanelPosition{1, 1};
  l.notesFloatingSize = {500, 400};
  l.chaptersFloatingSize = {700, 700};
  const EditorLayout r = resetEditorLayout(l, 1440);
  EXPECT_EQ(r.chaptersPosition, (PanelPosition{20, 88}));
  EXPECT_EQ(r.notesPosition, (PanelPosition{1440 - 500 - 20, 88}));  // with the size before the reset
  // A hidden panel loses its old place and gets no new one. It is left for placeShownPanels to
  // place once the panel is shown.
  EXPECT_FALSE(r.chapterNotesPosition.has_value());
  EXPECT_FALSE(r.chapterNotesVisible);
  EXPECT_FALSE(r.toolbarPosition.has_value());
  EXPECT_FALSE(r.controlIslandPosition.has_value());
  EXPECT_EQ(r.notesFloatingSize, (PanelSize{300, 280}));
  EXPECT_EQ(r.chaptersFloatingSize, (PanelSize{300, 420}));

  l.chapterNotesVisible = true;
  // Here too the size from before the reset counts: the notes were 400 high, so the chapter notes
  // land at 504, not at the 384 that the default height of 280 would give.
  EXPECT_EQ(resetEditorLayout(l, 1440).chapterNotesPosition, (PanelPosition{1120, 88 + 400 + 16}));
}

// A panel with a drag handle and a resize grip, as the editor draws them.
struct DragProps {
  // The layout is shared between the test, the component and its handlers. The comparison below
  // looks at the pointer and not at the layout behind it, so a change made through it leaves the
  // props equal and does not by itself call for a redraw.
  std::shared_ptr<EditorLayout> layout;
  bool operator==(const DragProps&) const = default;
};
// A drag reports each new place to its callback, which stores it and forces a redraw. The resize
// handler instead asks for the current size through one callback and stores the new one through
// another, so it needs no redraw here.
ui::Element DragBox(const DragProps& p) {
  using namespace ui;
  auto& node = useRef<dom::NodeId>();
  auto redraw = useForceUpdate();
  // The flag lives in a ref so that a resize in progress keeps the same flag when the box is drawn
  // again.
  auto resizing = useRef<std::shared_ptr<bool>>(std::make_shared<bool>(false)).current;
  auto layout = p.layout;
  return div({ref(node), cls("box")},
             {div({cls("handle"), onMouseDown(panelDragHandler(
                                      layout->chaptersPosition,
                                      [layout, redraw](PanelPosition at) {
                                        // The redraw also builds the drag handler again from the
                                        // stored place, so the next mouse-down starts from where
                                        // the panel is now.
                                        layout->chaptersPosition = at;
                                        redraw();
                                      },
                                      node))},
                  {input({cls("field")})}),
              div({cls("grip"), onMouseDown(panelResizeHandler(
                                    resizing, [layout] { return layout->chaptersFloatingSize; },
                                    [layout](PanelSize s) { layout->chaptersFloatingSize = s; }, kPanelMinWidth,
                                    kChaptersMinHeight))})});
}

TEST_F(LayoutTest, DragFloatsFromWhereItStoodAndResizeStopsAtTheSmallestSize) {
  auto layout = std::make_shared<EditorLayout>();
  screen.render(ui::component(DragBox, DragProps{layout}));
  // The test DOM computes no geometry, so the box gets its rectangle by hand. A panel without a
  // place takes its starting point from here.
  screen.dom().setRect(screen.byClass("box"), {100, 200, 300, 420});

  // A mouse-down in a field is left alone.
  screen.pointer(screen.byClass("field"), "mousedown", 110, 210);
  // Moves and releases are sent to the window, not to the element pressed, because a drag has to
  // go on when the pointer leaves the panel.
  screen.pointer(dom::kWindow, "mousemove", 500, 500);
  EXPECT_FALSE(layout->chaptersPosition.has_value());
  screen.pointer(dom::kWindow, "mouseup", 500, 500);

  screen.pointer(screen.byClass("handle"), "mousedown", 130, 210);
  // Pressing the handle already gives the panel the place where it stood. The pointer is then 130
  // - 100 = 30 and 210 - 200 = 10 inside it, and this offset is kept during the drag.
  EXPECT_EQ(layout->chaptersPosition, (PanelPosition{100, 200}));
  screen.pointer(dom::kWindow, "mousemove", -400, 2010);  // no bounds
  // The offset is taken off the pointer: -400 - 30 = -430 and 2010 - 10 = 2000.
  EXPECT_EQ(layout->chaptersPosition, (PanelPosition{-430, 2000}));
  screen.pointer(dom::kWindow, "mouseup", -400, 2010);
  // A move after the release must not reach the panel, or it would follow the pointer for good.
  screen.pointer(dom::kWindow, "mousemove", 0, 0);
  EXPECT_EQ(layout->chaptersPosition, (PanelPosition{-430, 2000}));

  struct Step {
    double dx, dy;
    PanelSize expected;
  };
  // Each step starts from 300 by 420. Taking 100 off both sides gives 200 by 320, and the width is
  // raised to 260. Taking 500 off both ends at 260 by 300, the smallest size the grip allows for
  // this panel.
  const Step steps[] = {{50, 30, {350, 450}}, {-100, -100, {260, 320}}, {-500, -500, {260, 300}}};
  for (const auto& s : steps) {
    layout->chaptersFloatingSize = {300, 420};
    screen.pointer(screen.byClass("grip"), "mousedown", 400, 600);
    screen.pointer(dom::kWindow, "mousemove", 400 + s.dx, 600 + s.dy);
    EXPECT_EQ(layout->chaptersFloatingSize, s.expected) << s.dx << "," << s.dy;
    // The release ends this resize before the next step starts. Its coordinates are far from the
    // grip, but the size was already checked above.
    screen.pointer(dom::kWindow, "mouseup", 0, 0);
  }
  // The grip never starts a drag of the panel.
  EXPECT_EQ(layout->chaptersPosition, (PanelPosition{-430, 2000}));
}

TEST_F(LayoutTest, SheetFlagsAreOnOnlyForTheirExactValue) {
  struct Case {
    theme::ThemeName theme;
    std::optional<std::string> stored;
    bool on;
  };
  // The stored text must match exactly: other capitals, another theme's colour or a value wrapped
  // in quotes leave the flag off.
  const Case cases[] = {
      {theme::ThemeName::Coral, "pink", true},      {theme::ThemeName::Coral, "white", false},
      {theme::ThemeName::Coral, "Pink", false},     {theme::ThemeName::Coral, std::nullopt, false},
      {theme::ThemeName::Sky, "blue", true},        {theme::ThemeName::Sky, "pink", false},
      {theme::ThemeName::Mint, "green", true},      {theme::ThemeName::Sun, "yellow", true},
      {theme::ThemeName::Sun, "\"yellow\"", false},
  };
  for (const auto& c : cases) {
    const SheetColour* sheet = sheetColourFor(c.theme);
    // A theme without a sheet colour yields a null pointer, so this has to stop the test before
    // the pointer is used.
    ASSERT_NE(sheet, nullptr);
    if (c.stored) screen.storage().setItem(sheet->key, *c.stored);
    else screen.storage().removeItem(sheet->key);
    EXPECT_EQ(readSheetFlag(*sheet), c.on) << sheet->key << " " << c.stored.value_or("(none)");
  }
  screen.storage().setItem("mirelo_coral_editor_sheet", "pink");
  EXPECT_TRUE(readCoralSheetFlag());
  // The sky key still holds "pink" from the table above, which turns on coral but not sky.
  EXPECT_FALSE(readSkySheetFlag());
  for (auto t : {theme::ThemeName::Light, theme::ThemeName::Dark, theme::ThemeName::Navy})
    EXPECT_EQ(sheetColourFor(t), nullptr);

  const SheetColour& sun = *sheetColourFor(theme::ThemeName::Sun);
  writeSheetFlag(sun, true);
  EXPECT_EQ(screen.storage().getItem("mirelo_sun_editor_sheet"), "yellow");
  // Turning the flag off stores "white" and does not remove the key.
  writeSheetFlag(sun, false);
  EXPECT_EQ(screen.storage().getItem("mirelo_sun_editor_sheet"), "white");
  EXPECT_EQ(sheetColourFor(theme::ThemeName::Coral)->pageClass, "editor-page--coral-pink");
}

// --- the project's copy

class LayoutSyncTest : public LayoutTest {
 protected:
  // Looks at the pending requests without taking them, so a test can count first and then answer
  // the write with takeLayoutWrite().
  std::size_t layoutWrites() const {
    std::size_t n = 0;
    for (const auto& r : transport->pending)
      n += r.request.method == "PATCH" && r.request.body.find("layout_settings") != std::string::npos;
    return n;
  }
  // Takes the write out of the pending list, checks that it goes to the expected project and
  // returns the layout it carried. The answer must contain a row, because an empty list is treated
  // as a refused write.
  Json takeLayoutWrite(const std::string& project) {
    auto r = takeRequest("/rest/v1/projects?");
    EXPECT_EQ(r.request.method, "PATCH");
    EXPECT_NE(r.request.url.find("id=eq." + project), std::string::npos) << r.request.url;
    Json body = Json::parse(r.request.body);
    reply(r, 200, R"([{"id":")" + project + R"("}])");
    return body["layout_settings"];
  }
  // The layout is pasted in as JSON text, so it must be valid JSON by itself. The id is fixed to
  // p1, and tests with other projects build their rows themselves.
  static Json row(const char* layout) {
    return Json::parse(std::string(R"({"id":"p1","title":"T","layout_settings":)") + layout + "}");
  }
};

TEST_F(LayoutSyncTest, NothingReachesTheProjectBeforeItsRowWasRead) {
  EditorLayout device;
  device.chaptersPosition = PanelPosition{500, 500};
  writeEditorLayout(device);
  auto state = EditorLayoutState::create("p1");
  // restore() loads the device copy and places the shown panels that have no place yet. No window
  // width is set here, so 1280 counts: 1280 - 300 - 20 = 960 for the notes.
  state->restore();
  EXPECT_EQ(state->layout().chaptersPosition, (PanelPosition{500, 500}));
  EXPECT_EQ(state->layout().notesPosition, (PanelPosition{960, 88}));  // placed, and stored on the device
  EXPECT_EQ(readEditorLayout(), state->layout());
  // The change comes before applyProjectRow(), so neither the timer nor the leave may send it.
  // Otherwise a device's layout could overwrite a project layout that was never read.
  state->toggleNotes();
  settle(3000);
  EXPECT_EQ(layoutWrites(), 0u);
  state->leave();
  settle(10);
  EXPECT_EQ(layoutWrites(), 0u);
  EXPECT_FALSE(readEditorLayout().notesVisible);  // the device keeps the change
}

TEST_F(LayoutSyncTest, TheProjectsLayoutWinsAndChangesAreWrittenToItOnceASecondAfterTheLast) {
  auto state = EditorLayoutState::create("p1");
  state->restore();
  state->applyProjectRow(
      row(R"({"chaptersPosition":{"x":33,"y":44},"chaptersFloatingSize":{"width":100,"height":50}})"));
  EXPECT_EQ(state->layout().chaptersPosition, (PanelPosition{33, 44}));
  EXPECT_EQ(state->layout().chaptersFloatingSize, (PanelSize{100, 50}));
  // Applying the row also replaces the device copy, so both hold the project's layout afterwards.
  EXPECT_EQ(readEditorLayout().chaptersPosition, (PanelPosition{33, 44}));
  settle(2000);
  EXPECT_EQ(layoutWrites(), 0u);  // applying is no change

  // A drag: many moves, one write.
  for (int i = 0; i < 20; ++i) {
    // change() takes a whole layout, so the current one is copied and edited to keep the other
    // fields.
    EditorLayout l = state->layout();
    l.chaptersPosition = PanelPosition{33.0 + i, 44};
    state->change(l);
    // Moves 50 ms apart keep restarting the one-second delay, so nothing is sent during the drag.
    // The last of the twenty has i = 19, which gives x = 52.
    settle(50);
  }
  EXPECT_EQ(readEditorLayout().chaptersPosition, (PanelPosition{52, 44}));
  // With the 50 ms after the last move this makes 1049 ms, just past the delay.
  settle(999);
  ASSERT_EQ(layoutWrites(), 1u);
  Json written = takeLayoutWrite("p1");
  EXPECT_EQ(written["chaptersPosition"], Json::parse(R"({"x":52,"y":44})"));
  EXPECT_TRUE(written["canvasConfigPosition"].is_null());

  // The leave writes nothing the project already holds.
  state->leave();
  settle(10);
  EXPECT_EQ(layoutWrites(), 0u);
}

TEST_F(LayoutSyncTest, TheLeaveWritesAPendingChangeToItsOwnProject) {
  auto a = EditorLayoutState::create("pa");
  a->restore();
  // A row with a null layout still counts as read, which is what allows the change below to be
  // written.
  a->applyProjectRow(Json::parse(R"({"id":"pa","layout_settings":null})"));
  settle(2000);
  EXPECT_EQ(layoutWrites(), 0u);  // a project without a layout gets none just by opening it
  a->toggleChapters();
  // No time passes between the change and the leave, so leave() itself has to send what the timer
  // had not yet sent.
  a->leave();
  settle(1);
  Json written = takeLayoutWrite("pa");
  EXPECT_EQ(written["chaptersVisible"], false);

  // The next project starts from the device copy, but its own row replaces it.
  auto b = EditorLayoutState::create("pb");
  b->restore();
  // The device copy belongs to no single project, so the panel hidden in the first one starts out
  // hidden here as well.
  EXPECT_FALSE(b->layout().chaptersVisible);
  b->applyProjectRow(Json::parse(R"({"id":"pb","layout_settings":{"chaptersVisible":true}})"));
  EXPECT_TRUE(b->layout().chaptersVisible);
  // The row brings no places, so the shown panel stands at its default one.
  EXPECT_EQ(b->layout().chaptersPosition, (PanelPosition{20, 88}));
  b->leave();
  settle(2000);
  EXPECT_EQ(layoutWrites(), 0u);
  // A row answered after the screen went changes nothing.
  const EditorLayout device = readEditorLayout();
  a->applyProjectRow(Json::parse(R"({"id":"pa","layout_settings":{"chaptersVisible":false,"notesVisible":false}})"));
  EXPECT_EQ(readEditorLayout(), device);
}

TEST_F(LayoutSyncTest, AReadersChangesStayOnTheDeviceAndResetIsForEditors) {
  auto state = EditorLayoutState::create("p1");
  // The right is withdrawn before the row arrives, so the changes below are a reader's from the
  // start.
  state->setCanEdit(false);
  state->restore();
  state->applyProjectRow(row(R"({"chaptersPosition":{"x":1,"y":2}})"));
  state->toggleChapterNotes();
  EditorLayout moved = state->layout();
  moved.notesPosition = PanelPosition{7, 7};
  state->change(moved);
  state->reset();
  EXPECT_EQ(state->layout().notesPosition, (PanelPosition{7, 7}));  // reset does nothing
  settle(2000);
  state->leave();
  settle(10);
  EXPECT_EQ(layoutWrites(), 0u);
  EXPECT_EQ(readEditorLayout().notesPosition, (PanelPosition{7, 7}));

  // A right withdrawn before the timer fires stops the write.
  auto editor = EditorLayoutState::create("p2");
  editor->restore();
  editor->applyProjectRow(Json::parse(R"({"id":"p2","layout_settings":{}})"));
  editor->reset();
  editor->toggleNotes();
  // Both changes were made with the right to edit and the timer is already running, so the right
  // has to be checked again when it fires.
  editor->setCanEdit(false);
  settle(1500);
  EXPECT_EQ(layoutWrites(), 0u);
}

TEST_F(LayoutSyncTest, AChangeNotYetWrittenIsNotUndoneByARowReadAgain) {
  auto state = EditorLayoutState::create("p1");
  state->restore();
  state->applyProjectRow(row(R"({"notesVisible":true})"));
  state->toggleNotes();
  // This row still says shown, because the project has not received the toggle. Taking it over
  // would undo the user's change and leave nothing to send, so the unsent change stands and is
  // written a second later.
  state->applyProjectRow(row(R"({"notesVisible":true})"));  // a second load run
  EXPECT_FALSE(state->layout().notesVisible);
  settle(1000);
  EXPECT_EQ(takeLayoutWrite("p1")["notesVisible"], false);
}

TEST_F(LayoutSyncTest, AFailedWriteIsLogged) {
  auto state = EditorLayoutState::create("p1");
  state->restore();
  // An empty layout is enough to mark the row as read. Without this call the toggle would stay on
  // the device and there would be no write to fail.
  state->applyProjectRow(row("{}"));
  state->toggleNotes();
  settle(1000);
  auto r = takeRequest("/rest/v1/projects?");
  reply(r, 200, "[]");  // refused: no row back
  settle(1);
  // The check has to stop the test here, since calling back() on an empty list is undefined
  // behaviour.
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("Error guardando layout_settings:"), std::string::npos) << logs.back();
}

}  // namespace
}  // namespace mirelo::manuscript
