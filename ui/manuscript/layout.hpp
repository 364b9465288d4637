#pragma once
// Where the editor's floating furniture stands: the three panels, the toolbar and the control
// island, which panels are shown and how large they are. Kept on the device (one copy shared by
// every project) and on the project's row (`layout_settings`), so a project reopens as it was
// left; and the four per-theme page tints.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/debounced_save.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/persist.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::manuscript {

inline constexpr std::string_view kEditorLayoutKey = "mirelo-editor-layout";
inline constexpr double kPanelMinWidth = 260;
inline constexpr double kPanelMinHeight = 200;
inline constexpr double kChaptersMinHeight = 300;
inline constexpr double kPanelEdgeMargin = 20;
inline constexpr double kPanelTopOffset = 88;
inline constexpr double kNotesPanelsGap = 16;
inline constexpr double kLayoutSyncDelayMs = 1000;
inline constexpr double kNoWindowWidth = 1280;
inline constexpr int kFloatingLevel = 9998;

struct PanelPosition {
  double x = 0;
  double y = 0;
  bool operator==(const PanelPosition&) const = default;
};
struct PanelSize {
  double width = 0;
  double height = 0;
  bool operator==(const PanelSize&) const = default;
};

struct EditorLayout {
  std::optional<PanelPosition> chaptersPosition;
  std::optional<PanelPosition> notesPosition;
  std::optional<PanelPosition> chapterNotesPosition;
  std::optional<PanelPosition> toolbarPosition;        // none: in the top strip
  std::optional<PanelPosition> controlIslandPosition;  // none: 20 px from the bottom-right corner
  bool chaptersVisible = true;
  bool notesVisible = true;
  bool chapterNotesVisible = true;
  PanelSize chaptersFloatingSize{300, 420};
  PanelSize notesFloatingSize{300, 280};
  PanelSize chapterNotesFloatingSize{300, 260};
  PanelSize toolbarFloatingSize{320, 44};
  bool operator==(const EditorLayout&) const = default;
};

EditorLayout defaultEditorLayout();
// The stored shape, reserved fields included.
store::Json editorLayoutJson(const EditorLayout& layout);
// A device copy: malformed text gives the defaults; sizes are raised to the smallest ones.
EditorLayout parseDeviceLayout(const store::Json& stored);
EditorLayout readEditorLayout();
void writeEditorLayout(const EditorLayout& layout);  // a failed store is ignored
// A project's `layout_settings` object: fields taken as stored, missing ones from the defaults.
EditorLayout layoutFromProject(const store::Json& settings);

// The window's inner width (1,280 without a window).
double windowWidth();
PanelPosition defaultChaptersPosition();
PanelPosition defaultNotesPosition(double windowW, const PanelSize& notesSize);
PanelPosition defaultChapterNotesPosition(double windowW, const EditorLayout& layout);
// Every shown panel without a position takes its default one.
EditorLayout placeShownPanels(EditorLayout layout, double windowW);
// The island's reset: shown panels at their default places (computed with the sizes before the
// reset), hidden ones unplaced, toolbar and island back home, default sizes, flags kept.
EditorLayout resetEditorLayout(const EditorLayout& layout, double windowW);

// --- the page tint of the four accent themes
struct SheetColour {
  theme::ThemeName theme;
  std::string_view key;         // local storage
  std::string_view onValue;     // stored while on ("white" while off)
  std::string_view pageClass;   // added to the page while on and the theme is current
  std::string_view toTintKey;   // the switch's title while off
  std::string_view toWhiteKey;  // and while on
  std::string_view switchClass;
};
const SheetColour* sheetColourFor(theme::ThemeName theme);
bool readSheetFlag(const SheetColour& sheet);
void writeSheetFlag(const SheetColour& sheet, bool on);
bool readCoralSheetFlag();
bool readSkySheetFlag();
bool readMintSheetFlag();
bool readSunSheetFlag();

// --- moving and resizing by mouse
// A mouse-down handler that drags `element` (a mouse-down on one of `ignored` is left alone).
// Without a position yet, the element floats from where it stood.
ui::Handler panelDragHandler(std::optional<PanelPosition> current, std::function<void(PanelPosition)> setPosition,
                             const ui::NodeRef& element, std::string ignored = "input, select, textarea, button");
// A mouse-down handler on a resize grip; `resizing` is shared so one resize runs at a time.
ui::Handler panelResizeHandler(std::shared_ptr<bool> resizing, std::function<PanelSize()> size,
                               std::function<void(PanelSize)> setSize, double minWidth, double minHeight);

// The screen's layout: restored from the device at mount, replaced by the project's once its
// row is read, stored on the device at every change and written to the project (editors only)
// 1 s after the last change. Nothing goes to a project before its row was read, every write
// goes to the project it was made in, and the leave writes only a layout the project lacks.
class EditorLayoutState : public std::enable_shared_from_this<EditorLayoutState> {
 public:
  static std::shared_ptr<EditorLayoutState> create(std::string projectId);
  explicit EditorLayoutState(std::string projectId);

  const EditorLayout& layout() const { return m_layout; }
  std::function<void()> redraw;
  // Read when a project write fires: a right withdrawn meanwhile stops it.
  void setCanEdit(bool canEdit) { m_markers->canEdit = canEdit; }

  void restore();                                // mount
  void applyProjectRow(const store::Json& row);  // the project's row was read
  void change(EditorLayout next);                // any move, resize or switch
  void reset();                                  // editors only
  void toggleChapters();
  void toggleNotes();
  void toggleChapterNotes();
  void leave();
  bool projectWritePending() const { return m_projectWrite->pending(); }

 private:
  struct Markers {
    bool canEdit = true;
    std::string written;  // the layout the project holds, as this screen knows it
  };
  struct ProjectWrite {
    std::string projectId;
    store::Json layout;
  };
  // The layout onto the project's row; failures are reported, never retried.
  static async::Future<Result<void>> writeProjectLayout(std::weak_ptr<Markers> markers, ProjectWrite write);
  const std::string m_projectId;
  EditorLayout m_layout;
  bool m_rowRead = false;
  bool m_left = false;
  std::shared_ptr<Markers> m_markers = std::make_shared<Markers>();
  std::unique_ptr<async::DebouncedWriter<ProjectWrite>> m_projectWrite;
};

}  // namespace mirelo::manuscript
