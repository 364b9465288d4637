/*
 * Draws the manuscript workspace and ties its long-lived objects to the component's life.
 * ChapterEditor makes a core, a layout, menus and a toast on its first render, refreshes what the
 * core reads on each later one, and lets effects load chapters, pass on edits and follow the
 * format and tint stores. The layout effect has to stay declared before the load effect. The
 * route's screen and the workspace tab both key the component by project, so another project
 * starts with new objects. The word counter stands apart and keeps a running total over a
 * chapter's blocks.
 */
#include "manuscript/chapter_editor.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "manuscript/chapters_store.hpp"
#include "manuscript/editor_core.hpp"
#include "manuscript/format.hpp"
#include "manuscript/layout.hpp"
#include "manuscript/panels.hpp"
#include "manuscript/settings_sections.hpp"
#include "manuscript/statistics.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/locale/locale.hpp"
#include "platform/render/icon.hpp"
#include "platform/richtext/html.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/theme_hooks.hpp"
#include "platform/store/use_store.hpp"
#include "shell/helpers.hpp"
#include "shell/ports.hpp"
#include "shell/project_access.hpp"

namespace mirelo::manuscript {

using namespace ui;

// m_blocks pairs each block of the last call with its word count, and m_total is their sum.
// Example: blocks A, B, C with 5, 3 and 4 words total 12. If B is replaced by X with 6 words, head
// and tail are both 1, so 3 is taken off, 6 is added and 15 is returned without reading A or C.
std::size_t BlockWordCounter::count(const richtext::Fragment& blocks) {
  // An edit replaces a run of blocks and shares the rest: only the blocks between the shared
  // start and the shared end are counted, so a keystroke costs its block, not the chapter.
  const std::size_t oldSize = m_blocks.size();
  const std::size_t newSize = blocks.size();
  std::size_t head = 0;
  while (head < oldSize && head < newSize && m_blocks[head].first == blocks[head]) ++head;
  std::size_t tail = 0;
  // Both limits subtract head, so a block matched from the front cannot be matched again from the
  // back. Going from A A to a single A, head is 1 and nothing is left for the tail on the new
  // side, so one A is dropped.
  while (tail < oldSize - head && tail < newSize - head &&
         m_blocks[oldSize - 1 - tail].first == blocks[newSize - 1 - tail])
    ++tail;
  // The old counts must be taken off here, while m_blocks still holds them; the steps below
  // overwrite or erase these entries.
  for (std::size_t i = head; i < oldSize - tail; ++i) m_total -= m_blocks[i].second;
  std::vector<std::pair<richtext::NodePtr, std::size_t>> middle;
  middle.reserve(newSize - head - tail);
  for (std::size_t i = head; i < newSize - tail; ++i) {
    const std::size_t words = shell::countWords(richtext::writeFragmentHtml(richtext::Fragment{blocks[i]}));
    middle.emplace_back(blocks[i], words);
    m_total += words;
  }
  // When as many blocks come in as go out, as when typing inside one paragraph, the entries are
  // overwritten in place and nothing after them moves. Splitting a paragraph gives two new blocks
  // against one old, so the run is erased and inserted instead.
  if (middle.size() == oldSize - head - tail) {
    std::move(middle.begin(), middle.end(), m_blocks.begin() + static_cast<std::ptrdiff_t>(head));
  } else {
    m_blocks.erase(m_blocks.begin() + static_cast<std::ptrdiff_t>(head),
                   m_blocks.begin() + static_cast<std::ptrdiff_t>(oldSize - tail));
    // The position is built again from begin(), because erase invalidates iterators from the
    // erased place onwards.
    m_blocks.insert(m_blocks.begin() + static_cast<std::ptrdiff_t>(head), std::make_move_iterator(middle.begin()),
                    std::make_move_iterator(middle.end()));
  }
  return m_total;
}

namespace {

// %g drops trailing zeros, so 2.50 becomes "2.5" and 16.0 becomes "16", ready for a CSS unit to be
// added. It keeps six significant digits.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

Element icon(std::string_view path) { return lineIcon(path, {.size = 16}); }

constexpr std::string_view kBoldIcon = "M6 4h8a4 4 0 0 1 0 8H6z M6 12h9a4 4 0 0 1 0 8H6z";
constexpr std::string_view kItalicIcon = "M19 4h-9 M14 20H5 M15 4L9 20";
constexpr std::string_view kStrikeIcon = "M16 4H9a3 3 0 0 0-2.83 4 M14 12a4 4 0 0 1 0 8H6 M4 12h16";
constexpr std::string_view kClearIcon = "M4 7V4h16v3 M5 20h6 M13 4L8 20 M15 15l5 5 M20 15l-5 5";
constexpr std::string_view kAlignLeftIcon = "M21 6H3 M15 12H3 M17 18H3";
constexpr std::string_view kAlignCenterIcon = "M21 6H3 M17 12H7 M19 18H5";
constexpr std::string_view kAlignRightIcon = "M21 6H3 M21 12H9 M21 18H7";
constexpr std::string_view kAlignJustifyIcon = "M21 6H3 M21 12H3 M21 18H3";

// The click handler holds the bare editor pointer, so the editor must outlive the drawn button.
// The label serves as both tooltip and accessible name, since the inner content may be just an
// icon.
Element menuButton(richtext::RichTextEditor* editor, bool pressed, std::string label, Children inner,
                   std::function<void(richtext::RichTextEditor&)> command) {
  return button(
      {type("button"), cls("editor-menubar-btn"), title(label), aria("label", label),
       attr("aria-pressed", pressed ? "true" : "false"), style("background", pressed ? "#e2e8f0" : "transparent"),
       style("color", pressed ? "#0f172a" : "#475569"),
       // The editor keeps its selection while the button is pressed.
       onMouseDown([](dom::Event& e) { e.preventDefault(); }), onClick([editor, command] {
         // Focus returns to the text before the command runs, so the user can go on typing after
         // the click.
         editor->focus();
         command(*editor);
       })},
      std::move(inner));
}

}  // namespace

// The pressed looks come from useToolbarState and the commands go straight to the editor, so the
// buttons keep no state of their own. The dash and clear-formatting buttons are single actions and
// pass false. With no editor, or a read-only one, an empty element is returned.
Element EditorMenuBar(const EditorMenuBarProps& props) {
  auto t = i18n::useTranslation();
  if (!props.editor) return Element();
  auto s = richtext::useToolbarState(*props.editor);
  if (!s.editable) return Element();
  auto* ed = props.editor;
  using richtext::Align;
  return div(
      {cls("editor-menubar"), role("toolbar")},
      {menuButton(ed, s.bold, t("editor.menu_bold_title"), {icon(kBoldIcon)}, [](auto& e) { e.toggleBold(); }),
       menuButton(ed, s.italic, t("editor.menu_italic_title"), {icon(kItalicIcon)}, [](auto& e) { e.toggleItalic(); }),
       menuButton(ed, s.strike, t("editor.menu_strike_title"), {icon(kStrikeIcon)}, [](auto& e) { e.toggleStrike(); }),
       menuButton(ed, false, t("editor.menu_em_dash_title"),
                  {span({style("font-weight", "700"), style("font-size", "1.2rem")}, {text("—")})},
                  [](auto& e) { e.insertText("—"); }),
       span({cls("editor-chrome-separator"), attr("aria-hidden", "true")}),
       menuButton(ed, false, t("editor.menu_clear_format_title"), {icon(kClearIcon)},
                  [](auto& e) { e.clearFormatting(); }),
       span({cls("editor-chrome-separator"), attr("aria-hidden", "true")}),
       menuButton(ed, s.align == Align::Left, t("editor.menu_align_left_title"), {icon(kAlignLeftIcon)},
                  [](auto& e) { e.setAlignment(Align::Left); }),
       menuButton(ed, s.align == Align::Center, t("editor.menu_align_center_title"), {icon(kAlignCenterIcon)},
                  [](auto& e) { e.setAlignment(Align::Center); }),
       menuButton(ed, s.align == Align::Right, t("editor.menu_align_right_title"), {icon(kAlignRightIcon)},
                  [](auto& e) { e.setAlignment(Align::Right); }),
       menuButton(ed, s.align == Align::Justify, t("editor.menu_align_justify_title"), {icon(kAlignJustifyIcon)},
                  [](auto& e) { e.setAlignment(Align::Justify); })});
}

// The refs keep what the first render made, and projectId is read for the core and the layout only
// then. A changed projectId on the same instance would leave both on the old project, which is why
// callers key this component by project.
Element ChapterEditor(const ChapterEditorProps& props) {
  auto t = i18n::useTranslation();
  const std::string catalogKey = shell::useProjectsCatalogKey();
  const shell::AccessResult access = shell::accessResult(props.access);
  richtext::RichTextEditor& editor =
      richtext::useRichTextEditor({.placeholder = t("editor.placeholder_body"), .editable = access.canEdit});
  auto redraw = useForceUpdate();
  auto& coreRef = useRef<std::shared_ptr<EditorCore>>();
  if (!coreRef.current) coreRef.current = EditorCore::create(props.projectId);
  std::shared_ptr<EditorCore> core = coreRef.current;
  auto& layoutRef = useRef<std::shared_ptr<EditorLayoutState>>();
  if (!layoutRef.current) layoutRef.current = EditorLayoutState::create(props.projectId);
  std::shared_ptr<EditorLayoutState> layout = layoutRef.current;
  // The view pieces beside the core: the chapters' menus and the save toast.
  auto& menusRef = useRef<std::shared_ptr<ChapterMenus>>();
  if (!menusRef.current) menusRef.current = std::make_shared<ChapterMenus>();
  std::shared_ptr<ChapterMenus> menus = menusRef.current;
  auto& toastRef = useRef<std::shared_ptr<EditorToast>>();
  if (!toastRef.current) toastRef.current = std::make_shared<EditorToast>();
  std::shared_ptr<EditorToast> toast = toastRef.current;
  // Markers: read by timers and answers when they fire, so they follow each render at once.
  core->editor = &editor;
  core->redraw = redraw;
  core->userId = props.userId;
  core->canEdit = access.canEdit;
  core->canSeed = access.canSeedInitialContent;
  // Translated anew on each render, so the core holds the titles in the current language when a
  // load starts.
  core->texts = {t("editor.default_first_chapter_title"), t("editor.default_new_chapter_title")};
  // Both captures are weak. The core stores this function, so a strong pointer to the core inside
  // it would be a cycle that keeps it alive for good. If the toast is gone, the message is
  // dropped; if the core is gone, the callback does nothing.
  core->toast = [wt = std::weak_ptr<EditorToast>(toast), wc = std::weak_ptr<EditorCore>(core)](std::string text,
                                                                                               bool autoHide) {
    if (auto shown = wt.lock())
      shown->show(std::move(text), autoHide, [wc] {
        if (auto c = wc.lock()) c->changed();
      });
  };
  layout->setCanEdit(access.canEdit);
  // Hands project rows that reach the core on to the layout, without the core keeping the layout
  // alive.
  core->onProjectRow = [w = std::weak_ptr<EditorLayoutState>(layout)](const Json& row) {
    if (auto l = w.lock()) l->applyProjectRow(row);
  };

  // The layout is restored before the first load run starts.
  useEffect(
      [layout, redraw] {
        // Stored before restore(), so that a redraw is already possible while the layout is being
        // restored.
        layout->redraw = redraw;
        layout->restore();
        return Cleanup([layout] { layout->leave(); });
      },
      deps());

  useEffect(
      [&editor, core, toast] {
        int sub = editor.onChange([core] { core->onEdit(); });
        // The order matters: unsubscribing first means no edit reaches the core once it is
        // leaving, and cancelling the toast last also covers a message shown during leave().
        return Cleanup([&editor, core, toast, sub] {
          editor.unsubscribe(sub);
          core->leave();
          toast->cancel();
        });
      },
      deps());

  // Access can change after the editor has been made, so each new value is passed on to it here.
  useEffect([&editor, canEdit = access.canEdit] { editor.setEditable(canEdit); }, deps(access.canEdit));

  // The format follows the project's snapshot.
  useEffect(
      [core] {
        // The first function picks this project's entry, or null if it has none; the second reacts
        // to what was picked. The subscription's result is returned as the effect's cleanup.
        return canvasSessionStore().subscribeSelected(
            [id = core->projectId](const CanvasSessionState& s) {
              auto it = s.byProjectId.find(id);
              return it == s.byProjectId.end() ? std::shared_ptr<const ManuscriptFormat>() : it->second;
            },
            [core](const std::shared_ptr<const ManuscriptFormat>& snapshot) {
              // With no snapshot for the project the core keeps the format it has.
              if (!snapshot) return;
              core->format = *snapshot;
              core->changed();
            });
      },
      deps());

  // The page tint of the current accent theme, also when another window changes it.
  const theme::ThemeName themeName = theme::useThemeName();
  // Null for a theme without a page tint, so each use below tests it first.
  const SheetColour* sheet = sheetColourFor(themeName);
  auto sheetOn = useState(sheet ? readSheetFlag(*sheet) : false);
  useEffect(
      [sheet, sheetOn] {
        // The initial value given to useState counts only on the first render, so after a theme
        // change the flag is read again for the new sheet.
        if (sheet) sheetOn.set(readSheetFlag(*sheet));
        if (!sheet) return Cleanup();
        const dom::StorageListenerId id =
            dom::localStorage().addChangeListener([sheet, sheetOn](const dom::StorageChange& c) {
              // A change without a key means the whole storage was cleared, which affects this
              // flag too.
              if (!c.key || *c.key == sheet->key) sheetOn.set(readSheetFlag(*sheet));
            });
        return Cleanup([id] { dom::localStorage().removeChangeListener(id); });
      },
      deps(sheet));

  const std::string language(i18n::code(t.language()));
  const std::string alertNoProject = t("editor.alert_project_not_found");
  const std::string alertNoUser = t("editor.alert_no_session_load");
  // Loads again for another user, language or catalog key. The effect does not read the language
  // or the catalog key itself; they are listed only to start a new run. core->texts was already
  // set earlier in this render, so the run gets fresh titles.
  useEffect([core, alertNoProject, alertNoUser] { core->load(alertNoProject, alertNoUser, core->texts); },
            deps(props.userId, language, catalogKey));
  // The seed right matters only to a run that found no chapters: a run still waiting reads it
  // when its answer comes, so only one that ended empty without it runs again. (Reading a whole
  // book twice because the access resolved after the screen mounted is what this spares.)
  useEffect(
      [core, alertNoProject, alertNoUser, canSeed = access.canSeedInitialContent] {
        if (canSeed && core->endedUnseeded) core->load(alertNoProject, alertNoUser, core->texts);
      },
      deps(access.canSeedInitialContent));

  // These refs belong to the component and not to one render, so the addresses put into the
  // furniture below stay usable by handlers that run later.
  auto& chaptersNode = useRef<dom::NodeId>();
  auto& notesNode = useRef<dom::NodeId>();
  auto& chapterNotesNode = useRef<dom::NodeId>();
  auto& toolbarNode = useRef<dom::NodeId>();
  auto& islandNode = useRef<dom::NodeId>();
  auto& resizing = useRef<std::shared_ptr<bool>>();
  // A shared flag rather than a plain bool: the furniture carries a copy of the pointer, and each
  // holder still sees the same value.
  if (!resizing.current) resizing.current = std::make_shared<bool>(false);

  // --- drawing
  const std::string localeName(locale::localeFor(language));
  const Chapter* current = core->currentChapter();
  // True only when there is a sheet, which is what allows the page's class to read
  // sheet->pageClass below.
  const bool tinted = sheet && *sheetOn;
  Children body;
  // The loading line appears only while there is nothing to show. A reload with chapters already
  // in hand keeps the current page on screen.
  if (core->loading && core->chapters.empty()) {
    body.push_back(p({cls("editor-loading")}, {text(t("editor.loading_chapter"))}));
  } else if (current) {
    const ManuscriptFormat& f = core->format;
    // Any page size other than "A5" gets the wider 800px page.
    const bool a5 = f.pageSize == "A5";
    auto cm = [](double v) { return num(v) + "cm"; };
    // CSS padding runs top, right, bottom, left, so the outer margin falls on the right and the
    // inner one on the left: 2 and 2.5 give "4rem 2cm 6rem 2.5cm". The rest of the format travels
    // as CSS variables set on the page.
    body.push_back(
        div({cls("editor-page-row")},
            {div({cls(tinted ? "editor-page " + std::string(sheet->pageClass) : "editor-page"),
                  style("max-width", a5 ? "600px" : "800px"),
                  style("padding", "4rem " + cm(f.outerMargin) + " 6rem " + cm(f.innerMargin)),
                  style("--editor-line-height", num(f.lineHeight)), style("--editor-font-family", f.fontFamily),
                  style("--editor-font-size", num(f.fontSize) + "px"),
                  style("--editor-indent", f.indentEnabled ? cm(f.indentValue) : "0"),
                  style("--editor-paragraph-space", num(f.espaciadoParrafos) + "em")},
                 {h2({cls("editor-page-title")}, {text(current->title)}), richtext::richTextArea(editor)})}));
  } else {
    body.push_back(p({cls("editor-empty-prompt")}, {text(t("editor.empty_prompt"))}));
  }

  FurnitureProps furniture{
      core,           menus,
      layout,         {&chaptersNode, &notesNode, &chapterNotesNode, &toolbarNode, &islandNode, resizing.current},
      access.canEdit, localeName};
  const EditorLayout& l = layout->layout();

  Children top;
  Children floating;
  if (access.canEdit) {
    // The menu bar's only prop is the editor pointer, so memo can skip it when the workspace
    // redraws; it follows the cursor through its own toolbar state. placeToolbar decides what goes
    // into the strip and what floats, and both parts are added.
    PlacedToolbar toolbar = placeToolbar(furniture, memo(EditorMenuBar, EditorMenuBarProps{&editor}));
    top.push_back(std::move(toolbar.inStrip));
    floating.push_back(std::move(toolbar.floating));
  }
  // A panel needs a position as well as its visible flag: one switched on but not yet placed is
  // left out.
  if (l.chaptersVisible && l.chaptersPosition) floating.push_back(ChaptersPanel(furniture, t));
  if (l.notesVisible && l.notesPosition) floating.push_back(ProjectNotesPanel(furniture, t));
  if (l.chapterNotesVisible && l.chapterNotesPosition) floating.push_back(ChapterNotesPanel(furniture, t));
  // Unlike the toolbar, the island is drawn for readers without edit rights too.
  floating.push_back(ControlIsland(furniture,
                                   SheetState{sheet, tinted,
                                              [sheet, sheetOn] {
                                                if (!sheet) return;
                                                // Storage is written as well as the state, because
                                                // the theme effect reads the flag back from storage
                                                // and would otherwise bring the old value back.
                                                writeSheetFlag(*sheet, !*sheetOn);
                                                sheetOn.set(!*sheetOn);
                                              }},
                                   t));
  floating.push_back(deleteConfirmation(core, menus, t));

  // The floating pieces go through a portal, so they are placed outside this div while the page
  // and the toast stay inside it.
  return div({cls("project-workspace-center editor-view-root")},
             {div({cls("editor-top-strip")}, std::move(top)), fragment(std::move(body)), toast->draw(),
              portal(std::move(floating))});
}

// The routed way in: the project comes from the address and the user from the session. A missing
// one becomes an empty string for the editor and nullopt for the access lookup.
Element ChapterEditorScreen(const shell::ChapterEditorScreenProps& props) {
  auto params = router::useParams();
  std::string projectId = params.count("id") ? params.at("id") : "";
  std::string userId = props.session ? props.session->userId() : std::string();
  auto access = shell::useProjectAccess(projectId.empty() ? std::nullopt : std::optional(projectId),
                                        userId.empty() ? std::nullopt : std::optional(userId));
  return component(ChapterEditor, ChapterEditorProps{projectId, userId, access.access}).keyed("project:" + projectId);
}

// The tab receives project, user and access ready-made from the shell's context, where the routed
// screen works them out itself. The two stores live outside any editor, so closing one does not
// empty them; the session-clear steps do.
void installManuscriptArea() {
  shell::registerArea("manuscript")
      .workspaceTab(shell::WorkspaceTab::Manuscript,
                    [](const shell::WorkspaceContext& c) {
                      return component(ChapterEditor, ChapterEditorProps{c.projectId, c.userId, c.access})
                          .keyed("project:" + c.projectId);
                    })
      .settingsSection(exportSettingsSection())
      .settingsSection(statsSettingsSection())
      .onSessionClear(shell::SessionClearStep::ProjectChapters, [] { projectChaptersStore().clear(); })
      .onSessionClear(shell::SessionClearStep::CanvasSessions, [] { canvasSessionStore().clearAll(); });
}

}  // namespace mirelo::manuscript
