/*
 * Keeps the editor's panel layout in step between memory, the device's localStorage and the
 * project's layout_settings. Stored JSON is read field by field with fallbacks, and shown panels
 * without a position are then placed. The drag and resize handlers report through callbacks, while
 * EditorLayoutState takes changes through change(), which saves on the device, redraws and
 * schedules a debounced project write. Those writes are scheduled only once applyProjectRow has
 * run, and leave() comes last, since it blocks later changes and flushes the waiting write. The
 * sheet colours are separate flags on the device.
 */
#include "manuscript/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "shell/page.hpp"

namespace mirelo::manuscript {

using store::Json;

namespace {

// Whole numbers are stored as JSON integers, as the page's JSON.stringify writes them.
Json number(double v) {
  // Below 9e15 a double holds whole numbers exactly, so the cast loses nothing: 300.0 becomes 300,
  // while 300.5 stays a double. NaN and infinity fail the test and pass through as they are.
  if (v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

// A stored value turned into a number: numbers, and texts that are wholly one; else none.
std::optional<double> toNumber(const Json& v) {
  double d;
  if (v.is_number()) {
    d = v.get<double>();
  } else if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    d = std::strtod(s.c_str(), &end);
    while (end && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
    // Anything but trailing white space after the number rejects the text: "12 " is 12, but "12px"
    // is none, unlike readAsNumber in the format code.
    if (!end || *end) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // strtod also accepts "inf" and "nan", which must not become a coordinate or a size.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

Json positionJson(const std::optional<PanelPosition>& p) {
  // An unplaced panel is written as null, which readPosition turns back into "no position".
  if (!p) return nullptr;
  return Json{{"x", number(p->x)}, {"y", number(p->y)}};
}
Json sizeJson(const PanelSize& s) { return Json{{"width", number(s.width)}, {"height", number(s.height)}}; }

// All or nothing: one missing or unreadable coordinate drops the whole position, so the panel can
// be placed afresh instead of landing at half a position.
std::optional<PanelPosition> readPosition(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object() || !it->contains("x") || !it->contains("y")) return std::nullopt;
  auto x = toNumber((*it)["x"]), y = toNumber((*it)["y"]);
  if (!x || !y) return std::nullopt;
  return PanelPosition{*x, *y};
}

std::optional<PanelSize> readSize(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_object() || !it->contains("width") || !it->contains("height")) return std::nullopt;
  auto w = toNumber((*it)["width"]), h = toNumber((*it)["height"]);
  if (!w || !h) return std::nullopt;
  return PanelSize{*w, *h};
}

// Each side is raised on its own; a side already at or above its minimum is kept.
PanelSize raised(PanelSize s) { return {std::max(s.width, kPanelMinWidth), std::max(s.height, kPanelMinHeight)}; }

// The order matters: the four read functions for single themes pick their entry by index, 0 for
// Coral to 3 for Sun. onValue is the text stored when the coloured sheet is on.
constexpr SheetColour kSheets[] = {
    {theme::ThemeName::Coral, "mirelo_coral_editor_sheet", "pink", "editor-page--coral-pink",
     "editor.coral_sheet_to_pink", "editor.coral_sheet_to_white", "editor-coral-sheet-toggle"},
    {theme::ThemeName::Sky, "mirelo_sky_editor_sheet", "blue", "editor-page--sky-blue", "editor.sky_sheet_to_blue",
     "editor.sky_sheet_to_white", "editor-sky-sheet-toggle"},
    {theme::ThemeName::Mint, "mirelo_mint_editor_sheet", "green", "editor-page--mint-green",
     "editor.mint_sheet_to_green", "editor.mint_sheet_to_white", "editor-mint-sheet-toggle"},
    {theme::ThemeName::Sun, "mirelo_sun_editor_sheet", "yellow", "editor-page--sun-yellow",
     "editor.sun_sheet_to_yellow", "editor.sun_sheet_to_white", "editor-sun-sheet-toggle"},
};

}  // namespace

EditorLayout defaultEditorLayout() { return EditorLayout{}; }

// The shape stored both on the device and in the project. Its dumped text also serves to tell
// whether a layout differs from the one last written, so equal layouts must give equal JSON. The
// canvasConfig entries are constants and are not read back by the parsers here.
Json editorLayoutJson(const EditorLayout& l) {
  const EditorLayout d;
  return Json{{"chaptersPosition", positionJson(l.chaptersPosition)},
              {"notesPosition", positionJson(l.notesPosition)},
              {"chapterNotesPosition", positionJson(l.chapterNotesPosition)},
              {"toolbarPosition", positionJson(l.toolbarPosition)},
              {"controlIslandPosition", positionJson(l.controlIslandPosition)},
              {"canvasConfigPosition", nullptr},
              {"chaptersVisible", l.chaptersVisible},
              {"notesVisible", l.notesVisible},
              {"chapterNotesVisible", l.chapterNotesVisible},
              {"canvasConfigVisible", false},
              {"chaptersFloatingSize", sizeJson(l.chaptersFloatingSize)},
              {"notesFloatingSize", sizeJson(l.notesFloatingSize)},
              {"chapterNotesFloatingSize", sizeJson(l.chapterNotesFloatingSize)},
              {"canvasConfigFloatingSize", sizeJson(PanelSize{300, 420})},
              {"toolbarFloatingSize", sizeJson(l.toolbarFloatingSize)}};
}

// Reads the device copy. Positions that cannot be read stay unset, and a value that is not an
// object gives the plain defaults.
EditorLayout parseDeviceLayout(const Json& stored) {
  EditorLayout l;
  if (!stored.is_object()) return l;
  l.chaptersPosition = readPosition(stored, "chaptersPosition");
  l.notesPosition = readPosition(stored, "notesPosition");
  l.chapterNotesPosition = readPosition(stored, "chapterNotesPosition");
  l.toolbarPosition = readPosition(stored, "toolbarPosition");
  l.controlIslandPosition = readPosition(stored, "controlIslandPosition");
  auto flag = [&](const char* key, bool fallback) {
    auto it = stored.find(key);
    if (it == stored.end()) return fallback;
    // A missing key keeps the fallback, but a present one must be true or "true" to count: null, 1
    // or "yes" hide the panel.
    return (it->is_boolean() && it->get<bool>()) || (it->is_string() && it->get_ref<const std::string&>() == "true");
  };
  l.chaptersVisible = flag("chaptersVisible", true);
  l.notesVisible = flag("notesVisible", true);
  l.chapterNotesVisible = flag("chapterNotesVisible", true);
  auto size = [&](const char* key, PanelSize fallback) {
    auto s = readSize(stored, key);
    // Stored sizes are raised to the panel minimum; the fallback is used as it stands.
    return s ? raised(*s) : fallback;
  };
  l.chaptersFloatingSize = size("chaptersFloatingSize", l.chaptersFloatingSize);
  l.notesFloatingSize = size("notesFloatingSize", l.notesFloatingSize);
  l.chapterNotesFloatingSize = size("chapterNotesFloatingSize", l.chapterNotesFloatingSize);
  l.toolbarFloatingSize = size("toolbarFloatingSize", l.toolbarFloatingSize);
  return l;
}

EditorLayout readEditorLayout() {
  auto stored = dom::localStorage().getItem(kEditorLayoutKey);
  // Missing, empty and unparsable text all lead to the default layout, so a damaged entry does not
  // stop the editor from opening.
  if (!stored || stored->empty()) return defaultEditorLayout();
  Json parsed = store::parseJson(*stored);
  if (parsed.is_discarded()) return defaultEditorLayout();
  return parseDeviceLayout(parsed);
}

void writeEditorLayout(const EditorLayout& layout) {
  dom::localStorage().setItem(kEditorLayoutKey, store::dumpJson(editorLayoutJson(layout)));
}

// Reads the project's copy, with rules that differ from the device's: a flag that is not a boolean
// falls back to visible, even the text "false", and sizes are taken without raising them to the
// minimum.
EditorLayout layoutFromProject(const Json& s) {
  EditorLayout l;
  if (!s.is_object()) return l;
  auto position = [&](const char* key) {
    auto it = s.find(key);
    return it == s.end() || it->is_null() ? std::nullopt : readPosition(s, key);
  };
  l.chaptersPosition = position("chaptersPosition");
  l.notesPosition = position("notesPosition");
  l.chapterNotesPosition = position("chapterNotesPosition");
  l.toolbarPosition = position("toolbarPosition");
  l.controlIslandPosition = position("controlIslandPosition");
  auto flag = [&](const char* key, bool fallback) {
    auto it = s.find(key);
    return it != s.end() && it->is_boolean() ? it->get<bool>() : fallback;
  };
  l.chaptersVisible = flag("chaptersVisible", true);
  l.notesVisible = flag("notesVisible", true);
  l.chapterNotesVisible = flag("chapterNotesVisible", true);
  auto size = [&](const char* key, PanelSize fallback) { return readSize(s, key).value_or(fallback); };
  l.chaptersFloatingSize = size("chaptersFloatingSize", l.chaptersFloatingSize);
  l.notesFloatingSize = size("notesFloatingSize", l.notesFloatingSize);
  l.chapterNotesFloatingSize = size("chapterNotesFloatingSize", l.chapterNotesFloatingSize);
  l.toolbarFloatingSize = size("toolbarFloatingSize", l.toolbarFloatingSize);
  return l;
}

double windowWidth() {
  if (!dom::env().dom) return kNoWindowWidth;
  dom::PropValue w = dom::document().property(dom::kWindow, "innerWidth");
  // A width that is missing, not a number or not positive gives way to kNoWindowWidth, so the
  // placement below always has a usable figure.
  return w.type == dom::PropValue::Type::Number && w.number > 0 ? w.number : kNoWindowWidth;
}

PanelPosition defaultChaptersPosition() { return {kPanelEdgeMargin, kPanelTopOffset}; }

// Puts the panel against the right edge: in a 1000 px window a 300 px panel gets x = 700 minus the
// margin. In a window too narrow for that, x stops at the left margin instead of going negative.
PanelPosition defaultNotesPosition(double windowW, const PanelSize& notesSize) {
  return {std::round(std::max(kPanelEdgeMargin, windowW - notesSize.width - kPanelEdgeMargin)), kPanelTopOffset};
}

PanelPosition defaultChapterNotesPosition(double windowW, const EditorLayout& l) {
  const double x =
      std::round(std::max(kPanelEdgeMargin, windowW - l.chapterNotesFloatingSize.width - kPanelEdgeMargin));
  // Stacks below the notes panel's default place, using its height but not its real position, so a
  // notes panel that was dragged away does not move this one. With the notes hidden, it takes
  // their place at the top.
  const double y = l.notesVisible ? kPanelTopOffset + l.notesFloatingSize.height + kNotesPanelsGap : kPanelTopOffset;
  return {x, y};
}

// Fills in only what is missing: a position already set is kept, and a hidden panel stays unplaced
// until it is shown. The toolbar and the control island are not placed here and may remain without
// a position.
EditorLayout placeShownPanels(EditorLayout l, double windowW) {
  if (l.chaptersVisible && !l.chaptersPosition) l.chaptersPosition = defaultChaptersPosition();
  if (l.notesVisible && !l.notesPosition) l.notesPosition = defaultNotesPosition(windowW, l.notesFloatingSize);
  if (l.chapterNotesVisible && !l.chapterNotesPosition)
    l.chapterNotesPosition = defaultChapterNotesPosition(windowW, l);
  return l;
}

// Keeps which panels are visible and drops the other settings, including the positions of the
// toolbar and control island. A hidden panel gets no position now; placeShownPanels gives it one
// when it is next shown.
EditorLayout resetEditorLayout(const EditorLayout& before, double windowW) {
  EditorLayout l;
  l.chaptersVisible = before.chaptersVisible;
  l.notesVisible = before.notesVisible;
  l.chapterNotesVisible = before.chapterNotesVisible;
  if (before.chaptersVisible) l.chaptersPosition = defaultChaptersPosition();
  if (before.notesVisible) l.notesPosition = defaultNotesPosition(windowW, before.notesFloatingSize);
  if (before.chapterNotesVisible) l.chapterNotesPosition = defaultChapterNotesPosition(windowW, before);
  return l;
}

// --- sheet colours

const SheetColour* sheetColourFor(theme::ThemeName t) {
  // The pointer refers to the constant table, so it stays valid and the caller must not free it.
  for (const auto& s : kSheets)
    if (s.theme == t) return &s;
  // Null means the theme has no coloured sheet; callers must check before using the result.
  return nullptr;
}

bool readSheetFlag(const SheetColour& sheet) {
  if (!dom::env().storage) return false;
  auto v = dom::localStorage().getItem(sheet.key);
  // Any other stored value, or none, reads as the white sheet.
  return v && *v == sheet.onValue;
}

void writeSheetFlag(const SheetColour& sheet, bool on) {
  // Turning the colour off stores "white" rather than removing the key.
  dom::localStorage().setItem(sheet.key, on ? sheet.onValue : std::string_view("white"));
}

bool readCoralSheetFlag() { return readSheetFlag(kSheets[0]); }
bool readSkySheetFlag() { return readSheetFlag(kSheets[1]); }
bool readMintSheetFlag() { return readSheetFlag(kSheets[2]); }
bool readSunSheetFlag() { return readSheetFlag(kSheets[3]); }

// --- drag and resize

namespace {

// Window listeners of one gesture, removed when the button is released.
struct Gesture {
  // 0 stands for "no listener". end() swaps each id for 0 before removing it, so calling it again
  // does nothing.
  dom::ListenerId move = 0;
  dom::ListenerId up = 0;
  void end() {
    auto& d = dom::document();
    if (move) d.removeListener(std::exchange(move, 0));
    if (up) d.removeListener(std::exchange(up, 0));
  }
};

// Listens on the window, so the gesture goes on when the pointer outruns the panel. Releasing the
// button removes both listeners and then calls onEnd.
template <typename OnMove, typename OnEnd>
void follow(OnMove onMove, OnEnd onEnd) {
  // Shared because the mouseup callback needs both ids, and its own is known only after it has
  // been added.
  auto gesture = std::make_shared<Gesture>();
  auto& d = dom::document();
  gesture->move = d.addListener(dom::kWindow, "mousemove", false, [onMove](dom::Event& e) { onMove(e); });
  gesture->up = d.addListener(dom::kWindow, "mouseup", false, [gesture, onEnd](dom::Event&) {
    gesture->end();
    onEnd();
  });
}

}  // namespace

ui::Handler panelDragHandler(std::optional<PanelPosition> current, std::function<void(PanelPosition)> setPosition,
                             const ui::NodeRef& element, std::string ignored) {
  // Only the address is kept, so the NodeRef must outlive the handler. In return, the node is
  // looked up at each press and may be mounted after the handler is made.
  const ui::NodeRef* ref = &element;
  return [current, setPosition = std::move(setPosition), ref, ignored = std::move(ignored)](dom::Event& e) {
    auto& d = dom::document();
    const dom::NodeId node = ref->current;
    if (!node || e.button() != 0) return;
    // A press inside an element matching the ignored selector, such as a control in the panel's
    // header, keeps its normal effect.
    if (!ignored.empty() && d.closest(e.target(), ignored) != dom::kNoNode) return;
    e.preventDefault();  // no text selection while dragging
    const dom::Rect rect = d.boundingRect(node);
    // The grip point inside the panel stays under the pointer: pressing at x 410 on a panel at 400
    // gives offset 10, and moving to 500 puts the panel at 490.
    const double offsetX = e.clientX() - rect.x, offsetY = e.clientY() - rect.y;
    // A panel without a stored position first gets the one it is drawn at, before any movement.
    if (!current) setPosition({rect.x, rect.y});
    follow(
        [setPosition, offsetX, offsetY](dom::Event& m) {
          setPosition({m.clientX() - offsetX, m.clientY() - offsetY});
        },
        [] {});
  };
}

ui::Handler panelResizeHandler(std::shared_ptr<bool> resizing, std::function<PanelSize()> size,
                               std::function<void(PanelSize)> setSize, double minWidth, double minHeight) {
  return [resizing, size = std::move(size), setSize = std::move(setSize), minWidth, minHeight](dom::Event& e) {
    e.preventDefault();
    // Keeps the press from reaching a drag handler on an enclosing element, which would move the
    // panel during the resize.
    e.stopPropagation();
    // The flag is shared with the caller and cleared on release, so a second press cannot start
    // another resize alongside the first.
    if (*resizing) return;
    *resizing = true;
    const PanelSize start = size();
    const double startX = e.clientX(), startY = e.clientY();
    follow(
        [setSize, start, startX, startY, minWidth, minHeight](dom::Event& m) {
          // Measured from the size and pointer at the press, not from the last move. With start
          // width 300 and minimum 280, moving 50 left gives max(280, 250) = 280, and the panel
          // grows again only once the pointer is back within 20 of the start.
          setSize({std::max(minWidth, start.width + m.clientX() - startX),
                   std::max(minHeight, start.height + m.clientY() - startY)});
        },
        [resizing] { *resizing = false; });
  };
}

// --- the screen's layout

// Reported, not retried: the next change writes the layout again.
async::Future<Result<void>> EditorLayoutState::writeProjectLayout(std::weak_ptr<Markers> markers, ProjectWrite w) {
  // Static, with its arguments held by value, so the write can finish after the screen's state is
  // gone. If the markers have expired, the check below is skipped and the layout is sent.
  const std::string text = store::dumpJson(w.layout);
  // A reader's layout stays on the device; an unchanged one is not written again.
  if (auto m = markers.lock(); m && (!m->canEdit || m->written == text)) co_return Result<void>();
  // Built outside the co_await: the compiler mishandles braced temporaries inside one.
  auto written = backend::backendClient()
                     .from("projects")
                     .update(Json{{"layout_settings", w.layout}})
                     .eq("id", w.projectId)
                     .select("id")
                     .execRequiringRows();
  Result<Json> r = co_await written;
  // A failure is logged but still returned as success. The marker stays as it was, so the same
  // layout is not mistaken for a stored one next time.
  if (!r) {
    // Locked again because the state may have been destroyed during the wait; no strong reference
    // is held across it.
    shell::page::consoleError("Error guardando layout_settings:", r.error().message);
  } else if (auto m = markers.lock()) {
    m->written = text;
  }
  co_return Result<void>();
}

std::shared_ptr<EditorLayoutState> EditorLayoutState::create(std::string projectId) {
  return std::make_shared<EditorLayoutState>(std::move(projectId));
}

EditorLayoutState::EditorLayoutState(std::string projectId) : m_projectId(std::move(projectId)) {
  // The callback captures the markers weakly and not this, so a late write cannot reach into a
  // destroyed state.
  std::weak_ptr<Markers> markers = m_markers;
  m_projectWrite = std::make_unique<async::DebouncedWriter<ProjectWrite>>(
      "layout:" + m_projectId, kLayoutSyncDelayMs,
      [markers](const ProjectWrite& w) { return writeProjectLayout(markers, w); });
}

// Meant to run before applyProjectRow: until a row has been read, change() saves only on the
// device, so the restored copy is not sent to the project.
void EditorLayoutState::restore() { change(readEditorLayout()); }

void EditorLayoutState::applyProjectRow(const Json& row) {
  if (m_left) return;  // a late answer never touches the device copy another screen now uses
  const bool first = !m_rowRead;
  m_rowRead = true;
  auto it = row.find("layout_settings");
  if (it != row.end() && it->is_object()) {
    // A change not yet written is newer than what the row holds.
    if (m_projectWrite->pending()) return;
    m_layout = placeShownPanels(layoutFromProject(*it), windowWidth());
    writeEditorLayout(m_layout);
    // Marks the layout as placed, not as received, so positions filled in here do not count as a
    // change to write back.
    m_markers->written = store::dumpJson(editorLayoutJson(m_layout));
    if (redraw) redraw();
  } else if (first) {
    // A project without a layout of its own gets one only when the writer changes it here.
    m_markers->written = store::dumpJson(editorLayoutJson(m_layout));
  }
}

// The one way in for user changes. Placement comes before the comparison, so a change that ends in
// the same layout causes no save, redraw or write.
void EditorLayoutState::change(EditorLayout next) {
  if (m_left) return;
  next = placeShownPanels(std::move(next), windowWidth());
  if (next == m_layout) return;
  m_layout = std::move(next);
  writeEditorLayout(m_layout);
  // m_layout is already the new layout here, so a redraw that reads it shows the current state.
  if (redraw) redraw();
  // Before the row is read, the project may hold a layout this screen has not seen, and a write
  // would replace it. Readers are scheduled too; writeProjectLayout stops them.
  if (!m_projectId.empty() && m_rowRead)
    m_projectWrite->schedule(ProjectWrite{m_projectId, editorLayoutJson(m_layout)});
}

void EditorLayoutState::reset() {
  if (!m_markers->canEdit) return;
  change(resetEditorLayout(m_layout, windowWidth()));
}

// The toggles flip a copy: flipping m_layout itself would make change() see no difference and drop
// it. A panel's position survives hiding, so it comes back where it was.
void EditorLayoutState::toggleChapters() {
  EditorLayout l = m_layout;
  l.chaptersVisible = !l.chaptersVisible;
  change(std::move(l));
}
void EditorLayoutState::toggleNotes() {
  EditorLayout l = m_layout;
  l.notesVisible = !l.notesVisible;
  change(std::move(l));
}
// When first shown without a position, the panel is placed by change() according to whether the
// notes are visible at that moment.
void EditorLayoutState::toggleChapterNotes() {
  EditorLayout l = m_layout;
  l.chapterNotesVisible = !l.chapterNotesVisible;
  change(std::move(l));
}

void EditorLayoutState::leave() {
  // Set before the flush, so neither a late row nor another change can alter the layout or the
  // device copy afterwards.
  m_left = true;
  redraw = nullptr;
  // The pending write goes out now, to its own project (only if the project lacks it).
  m_projectWrite->flush();
}

}  // namespace mirelo::manuscript
