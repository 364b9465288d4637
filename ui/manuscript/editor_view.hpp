#pragma once
// The chapter editor's view pieces, held by the screen beside the core: the chapters' row menus
// (the rename field, the dropdown, the delete confirmation) and the save toast.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "manuscript/editor_core.hpp"
#include "platform/async/timers.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"

namespace mirelo::manuscript {

// Which chapter is being renamed, whose dropdown is open and where, which awaits deletion.
struct ChapterMenus {
  std::optional<std::string> renaming;
  std::optional<std::string> menuOpen;
  dom::Rect menuAnchor;  // the open menu's button: the menu floats below it, never clipped by the list
  std::optional<std::string> deleteRequest;
};

// The save toast: the last message; one that hides itself goes after kToastHideMs.
class EditorToast {
 public:
  void show(std::string text, bool autoHide, std::function<void()> redraw);
  void cancel() { m_timer.cancel(); }
  ui::Element draw() const;

 private:
  std::string m_text;
  bool m_shown = false;
  async::Timeout m_timer;
};

// A chapter's row of the chapters panel: its title (a rename field while renamed) and, for
// those who may edit, its menu. Drawn again only when what it shows changes: the screen redraws
// for the save toast and the word counts, and a book has dozens of rows.
struct ChapterRowProps {
  std::shared_ptr<EditorCore> core;
  std::shared_ptr<ChapterMenus> menus;
  std::string id;
  std::string title;
  bool active = false;
  bool done = false;
  bool review = false;
  bool canEdit = false;
  bool renaming = false;
  bool menuOpen = false;
  dom::Rect menuAnchor;  // only while the menu is open
  bool operator==(const ChapterRowProps&) const = default;
};
ChapterRowProps chapterRowProps(const std::shared_ptr<EditorCore>& core, const std::shared_ptr<ChapterMenus>& menus,
                                const ChapterEntry& entry);
ui::Element ChapterRow(const ChapterRowProps& props);
// The confirmation of the requested deletion (closed while none is requested).
ui::Element deleteConfirmation(const std::shared_ptr<EditorCore>& core, const std::shared_ptr<ChapterMenus>& menus,
                               const i18n::Translator& t);

}  // namespace mirelo::manuscript
