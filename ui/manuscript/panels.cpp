/*
 * Draws the floating furniture of the chapter editor from the layout state and the editor core.
 * One helper builds the three panels, while the control island and the toolbar are put together on
 * their own. Each draw reads the current EditorLayout; a drag or resize copies that layout,
 * changes one field and hands the copy to change(), so the next draw shows the result. The drag,
 * resize and notes handlers reach the state or the core through weak pointers, so an event that
 * comes after the screen has gone does nothing. A panel must have a position in the layout before
 * it is drawn.
 */
#include "manuscript/panels.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/i18n/use_translation.hpp"
#include "platform/locale/locale.hpp"
#include "platform/render/icon.hpp"

namespace mirelo::manuscript {

using namespace ui;

namespace {

// Rounds to hundredths of a pixel and lets %g drop trailing zeros: 123.456 gives "123.46px" and
// 300 gives "300px". %g keeps six significant digits, so 12345.67 comes out as "12345.7px".
std::string px(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%gpx", std::round(v * 100) / 100);
  return buf;
}

Element icon(std::initializer_list<std::string_view> paths) { return lineIcon(paths, {.size = 16}); }

// SVG path data, one string per part of a drawing. The grip pair is drawn by floatingPanel in its
// own 24 by 24 view box; the others go through icon() for the island's buttons.
constexpr std::string_view kGripA = "M5 9h14", kGripB = "M5 15h14";
constexpr std::string_view kResetA = "M3 12a9 9 0 1 0 3-6.7L3 8", kResetB = "M3 3v5h5";
constexpr std::string_view kBookA = "M2 4h6a4 4 0 0 1 4 4v12a3 3 0 0 0-3-3H2z",
                           kBookB = "M22 4h-6a4 4 0 0 0-4 4v12a3 3 0 0 1 3-3h7z";
constexpr std::string_view kNoteA = "M15 3H5a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h9l7-7V5a2 2 0 0 0-2-2z",
                           kNoteB = "M14 21v-7h7";
constexpr std::string_view kFilePenA = "M12 22H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h8l6 6v4", kFilePenB = "M14 2v6h6",
                           kFilePenC = "M18.4 13.6a2 2 0 1 1 2.8 2.8L16 21.6l-3.6.8.8-3.6z";
constexpr std::string_view kPaletteA = "M12 22a10 10 0 1 1 10-10c0 2.8-2.2 4-4 4h-2a2 2 0 0 0-1.5 3.3A2 2 0 0 1 12 22z",
                           kPaletteB = "M7.5 10.5h.01 M11.5 7.5h.01 M16.5 10.5h.01";

// Makes the callback that stores a dragged position in the layout field named by the member
// pointer, so panels, toolbar and island share one setter.
std::function<void(PanelPosition)> positionSetter(const std::shared_ptr<EditorLayoutState>& state,
                                                  std::optional<PanelPosition> EditorLayout::*field) {
  std::weak_ptr<EditorLayoutState> w = state;
  return [w, field](PanelPosition p) {
    auto s = w.lock();
    if (!s) return;
    // The layout is copied when the callback runs, not when the handler is made. A copy from
    // drawing time would undo whatever changed in between, such as a panel hidden meanwhile.
    EditorLayout l = s->layout();
    l.*field = p;
    s->change(std::move(l));
  };
}

// A floating panel: its header drags it, its bottom-right grip resizes it.
Element floatingPanel(const FurnitureProps& p, const i18n::Translator& t, std::string classes, NodeRef& node,
                      std::optional<PanelPosition> EditorLayout::*position, PanelSize EditorLayout::*size,
                      double minHeight, Element header, Children body) {
  const EditorLayout& l = p.layout->layout();
  // The position is dereferenced unchecked, so the caller must have placed the panel first
  // (placeShownPanels does this for shown panels). An empty optional here is undefined behaviour.
  const PanelPosition at = *(l.*position);
  const PanelSize is = l.*size;
  std::weak_ptr<EditorLayoutState> w = p.layout;
  Handler drag = panelDragHandler(l.*position, positionSetter(p.layout, position), node);
  // The resizing flag is the same shared one for the three panels, which is what keeps a second
  // resize from starting during the first. Width has one lower limit, 260, for them all; the
  // height limit comes from the caller, 300 for chapters and 200 for notes.
  Handler resize = panelResizeHandler(
      p.refs.resizing,
      [w, size] {
        // Asks the state for the size at the time of the call, so a resize does not start from the
        // size captured at the last draw. With the state gone it answers 0 by 0.
        auto s = w.lock();
        return s ? s->layout().*size : PanelSize{};
      },
      [w, size](PanelSize next) {
        auto s = w.lock();
        if (!s) return;
        // Copies the whole current layout and replaces one size, so the other panels keep what
        // they have now.
        EditorLayout changed = s->layout();
        changed.*size = next;
        s->change(std::move(changed));
      },
      kPanelMinWidth, minHeight);
  Children children;
  // The drag handler sits on the header alone: selecting text in a notes field or clicking a
  // chapter row must not move the panel.
  children.push_back(div({cls("editor-floating-header"), onMouseDown(std::move(drag))}, {std::move(header)}));
  for (auto& c : body) children.push_back(std::move(c));
  const std::string label = t("editor.panel_resize");
  // The grip is two horizontal strokes turned by 45 degrees, so they run diagonally across the
  // corner. The svg is hidden from assistive tools because the surrounding div already carries the
  // label.
  children.push_back(
      div({cls("editor-panel-resize"), title(label), aria("label", label), role("separator"),
           onMouseDown(std::move(resize))},
          {svgEl("svg",
                 {attr("width", "14"), attr("height", "14"), attr("viewBox", "0 0 24 24"), attr("fill", "none"),
                  attr("stroke", "currentColor"), attr("stroke-width", "2"), attr("stroke-linecap", "round"),
                  attr("aria-hidden", "true"), style("transform", "rotate(-45deg)")},
                 {svgEl("path", {attr("d", std::string(kGripA))}), svgEl("path", {attr("d", std::string(kGripB))})})}));
  // The ref set here is the one given to the drag handler above, which needs the element to learn
  // where it stands.
  return aside({cls("editor-floating-panel " + classes), ref(node), style("left", px(at.x)), style("top", px(at.y)),
                style("width", px(is.width)), style("height", px(is.height)), zIndex(kFloatingLevel)},
               std::move(children));
}

// extraClass is appended directly to the base class, so it must begin with a space or be empty.
// isSwitch is false for a plain action such as the reset: it then gets no aria-pressed, which
// would announce it as a toggle.
Element islandButton(std::string label, bool pressed, std::string extraClass, Element inner, std::function<void()> act,
                     bool isSwitch = true) {
  return button({type("button"), cls("editor-island-btn" + extraClass), title(label), aria("label", label),
                 when(isSwitch, attr("aria-pressed", pressed ? "true" : "false")),
                 style("background", pressed ? "#e2e8f0" : "transparent"),
                 style("color", pressed ? "#0f172a" : "#475569"), onClick([act] { act(); })},
                {std::move(inner)});
}

// Equality compares core by pointer, not by its counts. A changed count therefore leaves the props
// equal, and the redraw has to come through countsChanged.
struct WordCountsProps {
  std::shared_ptr<EditorCore> core;
  std::string localeName;
  bool operator==(const WordCountsProps&) const = default;
};

// The chapter's live count and the manuscript's total. The live count is drawn here alone, so
// its ticks while the writer types leave the rest of the screen (and every chapter row) be.
Element WordCounts(const WordCountsProps& p) {
  auto t = i18n::useTranslation();
  auto redraw = useForceUpdate();
  const auto& core = p.core;
  useEffect(
      [core, redraw] {
        // countsChanged holds one callback, so a second WordCounts on the same core would replace
        // the first one's. The cleanup empties it, otherwise the core would go on calling the
        // redraw of a component that has left the screen.
        core->countsChanged = redraw;
        return Cleanup([core] { core->countsChanged = nullptr; });
      },
      deps());
  return div(
      {cls("editor-chapters-footer")},
      {div({cls("editor-chapters-words")},
           {text(t("editor.words") + ": " + locale::formatNumber(static_cast<double>(core->liveCount), p.localeName))}),
       div({cls("editor-chapters-total")},
           {text(t("editor.total_words") + ": " +
                 locale::formatNumber(static_cast<double>(core->totalWords()), p.localeName))})});
}

}  // namespace

// Stacks the chapter rows, the new-chapter button for editors and the word counts, under a header
// with the project's title or a translated substitute when the title is empty.
Element ChaptersPanel(const FurnitureProps& p, const i18n::Translator& t) {
  const auto& core = p.core;
  Children rows;
  // Rows are keyed by chapter id rather than by place, so a row stays tied to its chapter when
  // others are added, removed or moved. What a row shows must come through chapterRowProps, since
  // memo compares those props to decide whether to draw it again.
  for (const auto& entry : core->chapters)
    rows.push_back(memo(ChapterRow, chapterRowProps(core, p.menus, entry)).keyed(entry.chapter.id));
  Children body{div({cls("editor-chapters-list")}, std::move(rows))};
  if (p.canEdit) {
    std::weak_ptr<EditorCore> w = core;
    body.push_back(button({type("button"), cls("editor-chapters-new"), onClick([w] {
                             if (auto c = w.lock()) c->createChapter();
                           })},
                          {text(t("editor.new_chapter"))}));
  }
  body.push_back(component(WordCounts, WordCountsProps{core, p.localeName}));
  Element header =
      fragment({div({cls("editor-chapters-project")},
                    {text(core->projectTitle.empty() ? t("editor.untitled_project") : core->projectTitle)}),
                div({cls("editor-floating-kicker")}, {text(t("editor.panel_chapters"))})});
  return floatingPanel(p, t, "editor-chapters-panel", *p.refs.chapters, &EditorLayout::chaptersPosition,
                       &EditorLayout::chaptersFloatingSize, kChaptersMinHeight, std::move(header), std::move(body));
}

Element ProjectNotesPanel(const FurnitureProps& p, const i18n::Translator& t) {
  const auto& core = p.core;
  std::weak_ptr<EditorCore> w = core;
  // Editors too get a read-only field until the project's row has been read; otherwise they could
  // type over notes that have not arrived yet.
  const bool editable = p.canEdit && core->projectRowRead;
  Children body{textarea({cls("editor-notes-textarea"), value(core->projectNotes),
                          placeholder(t("editor.project_notes_placeholder")), when(!editable, attr("readonly", "")),
                          onInput([w](dom::Event& e) {
                            if (auto c = w.lock()) c->projectNotesChanged(targetValue(e));
                          }),
                          onBlur([w] {
                            if (auto c = w.lock()) c->projectNotesLeft();
                          })})};
  return floatingPanel(
      p, t, "editor-notes-panel", *p.refs.notes, &EditorLayout::notesPosition, &EditorLayout::notesFloatingSize,
      kPanelMinHeight,
      div({cls("editor-floating-kicker editor-notes-heading")}, {text(t("editor.project_notes_heading"))}),
      std::move(body));
}

// Gives an empty element while no chapter is current. The text shown belongs to the current
// chapter, so switching chapters changes the field's value as well as its target.
Element ChapterNotesPanel(const FurnitureProps& p, const i18n::Translator& t) {
  const auto& core = p.core;
  const Chapter* c = core->currentChapter();
  if (!c) return Element();
  // The handlers capture the core and not c, which points at a chapter owned elsewhere and is good
  // for this draw alone.
  std::weak_ptr<EditorCore> w = core;
  Children body{textarea({cls("editor-notes-textarea editor-chapter-notes-textarea"), value(c->notes),
                          placeholder(t("editor.chapter_notes_placeholder")), when(!p.canEdit, attr("readonly", "")),
                          onInput([w](dom::Event& e) {
                            if (auto core = w.lock()) core->chapterNotesChanged(targetValue(e));
                          }),
                          onBlur([w] {
                            if (auto core = w.lock()) core->chapterNotesLeft();
                          })})};
  return floatingPanel(
      p, t, "editor-chapter-notes-panel", *p.refs.chapterNotes, &EditorLayout::chapterNotesPosition,
      &EditorLayout::chapterNotesFloatingSize, kPanelMinHeight,
      div({cls("editor-floating-kicker editor-notes-heading")}, {text(t("editor.chapter_notes_heading"))}),
      std::move(body));
}

Element ControlIsland(const FurnitureProps& p, const SheetState& sheet, const i18n::Translator& t) {
  const EditorLayout& l = p.layout->layout();
  std::weak_ptr<EditorLayoutState> w = p.layout;
  // Turns a member function of the layout state into a click action. The raw pointer is taken
  // because shared_ptr has no ->* operator; s keeps the state alive during the call.
  auto act = [w](void (EditorLayoutState::*fn)()) {
    return [w, fn] {
      if (auto s = w.lock()) (s.get()->*fn)();
    };
  };
  // A switch's label names what a click will do, while its pressed look tells the present state: a
  // shown panel reads "hide" and is pressed.
  Children items{
      islandButton(t("editor.reset_layout"), false, " editor-island-reset", icon({kResetA, kResetB}),
                   act(&EditorLayoutState::reset), false),
      span({cls("editor-chrome-separator"), attr("aria-hidden", "true")}),
      islandButton(t(l.chaptersVisible ? "editor.toggle_chapters_hide" : "editor.toggle_chapters_show"),
                   l.chaptersVisible, " editor-island-chapters", icon({kBookA, kBookB}),
                   act(&EditorLayoutState::toggleChapters)),
      islandButton(t(l.notesVisible ? "editor.toggle_notes_hide" : "editor.toggle_notes_show"), l.notesVisible,
                   " editor-island-notes", icon({kNoteA, kNoteB}), act(&EditorLayoutState::toggleNotes)),
      islandButton(t(l.chapterNotesVisible ? "editor.toggle_chapter_notes_hide" : "editor.toggle_chapter_notes_show"),
                   l.chapterNotesVisible, " editor-island-chapter-notes", icon({kFilePenA, kFilePenB, kFilePenC}),
                   act(&EditorLayoutState::toggleChapterNotes))};
  // Themes without a page tint leave sheet null and get no switch. Where sheet is set, toggle must
  // be set too, as calling an empty std::function throws.
  if (sheet.sheet) {
    const std::string switchClass(sheet.sheet->switchClass);
    items.push_back(span({cls("editor-chrome-separator"), attr("aria-hidden", "true")}));
    items.push_back(islandButton(t(std::string(sheet.on ? sheet.sheet->toWhiteKey : sheet.sheet->toTintKey)), sheet.on,
                                 " " + switchClass + " " + switchClass + "--in-island", icon({kPaletteA, kPaletteB}),
                                 sheet.toggle));
  }
  // The default ignored list of panelDragHandler contains button, so pressing a switch does not
  // start a drag; the gaps and the separators do.
  Props props{
      cls("editor-control-island"), ref(*p.refs.island), role("toolbar"), zIndex(kFloatingLevel),
      onMouseDown(panelDragHandler(l.controlIslandPosition,
                                   positionSetter(p.layout, &EditorLayout::controlIslandPosition), *p.refs.island))};
  if (l.controlIslandPosition) {
    props.push_back(style("left", px(l.controlIslandPosition->x)));
    props.push_back(style("top", px(l.controlIslandPosition->y)));
  } else {
    // Anchored to the right and bottom, the island follows the window's corner as the window is
    // resized. Its first drag stores a position, and from then on left and top hold it.
    props.push_back(style("right", "20px"));
    props.push_back(style("bottom", "20px"));
  }
  return div(std::move(props), std::move(items));
}

// Fills inStrip in both cases and floating only once the toolbar has a position. The menu bar, the
// ref and the drag handler go to whichever element holds the bar, so there is one toolbar at a
// time. Dragging it out of the strip stores a position, and the next draw takes the second path.
PlacedToolbar placeToolbar(const FurnitureProps& p, Element menuBar) {
  const EditorLayout& l = p.layout->layout();
  Handler drag =
      panelDragHandler(l.toolbarPosition, positionSetter(p.layout, &EditorLayout::toolbarPosition), *p.refs.toolbar);
  PlacedToolbar placed;
  if (!l.toolbarPosition) {
    placed.inStrip =
        div({cls("editor-toolbar-handle"), ref(*p.refs.toolbar), onMouseDown(std::move(drag))}, {std::move(menuBar)});
    return placed;
  }
  placed.inStrip = div({cls("editor-toolbar-space")});
  placed.floating = div({cls("editor-toolbar-portal"), ref(*p.refs.toolbar), style("left", px(l.toolbarPosition->x)),
                         style("top", px(l.toolbarPosition->y)), zIndex(kFloatingLevel), onMouseDown(std::move(drag))},
                        {std::move(menuBar)});
  return placed;
}

}  // namespace mirelo::manuscript
