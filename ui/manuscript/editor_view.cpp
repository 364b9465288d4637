/*
 * Builds the chapter rows, the delete dialog and the save toast as elements drawn from current
 * state. chapterRowProps flattens the core and the shared ChapterMenus into plain values, and
 * ChapterRow draws from those. The row's handlers write to ChapterMenus and then call changed() on
 * the core, so that the next draw shows the new state. Deleting takes two steps: the menu item
 * records a request, and deleteConfirmation carries it out.
 */
#include "manuscript/editor_view.hpp"

#include <utility>

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "shell/confirm_modal.hpp"

namespace mirelo::manuscript {

using namespace ui;

// A non-empty redraw runs at once and, with autoHide, again when the timer fires. The timer
// callback holds a raw this, so the toast must still exist when it runs.
void EditorToast::show(std::string text, bool autoHide, std::function<void()> redraw) {
  m_text = std::move(text);
  m_shown = true;
  // Cancelled even for a toast that stays: a timer left from the previous message would otherwise
  // hide this one early.
  m_timer.cancel();
  if (autoHide)
    m_timer.start(dom::scheduler(), kToastHideMs, [this, redraw] {
      m_shown = false;
      if (redraw) redraw();
    });
  if (redraw) redraw();
}

// Hiding changes the class and leaves the text, so the live region stays in the page and a screen
// reader can announce the next text put into it.
Element EditorToast::draw() const {
  return div(
      {classes({{"toast-popup", true}, {"toast-popup--shown", m_shown}}), role("status"), aria("live", "polite")},
      {text(m_text)});
}

namespace {

void requestDelete(const std::shared_ptr<EditorCore>& core, const std::shared_ptr<ChapterMenus>& menus,
                   const std::string& chapterId) {
  if (!core->canEdit) return;
  menus->deleteRequest = chapterId;
  menus->menuOpen.reset();
  core->changed();
}

}  // namespace

ChapterRowProps chapterRowProps(const std::shared_ptr<EditorCore>& core, const std::shared_ptr<ChapterMenus>& menus,
                                const ChapterEntry& entry) {
  const Chapter& c = entry.chapter;
  ChapterRowProps p{core, menus, c.id, c.title};
  p.active = core->current && *core->current == c.id;
  p.done = c.status == ChapterStatus::Finished;
  p.review = c.status == ChapterStatus::InReview;
  p.canEdit = core->canEdit;
  p.renaming = menus->renaming && *menus->renaming == c.id;
  p.menuOpen = menus->menuOpen && *menus->menuOpen == c.id;
  // The anchor is shared by all rows, so it is copied for the open one alone. Otherwise opening
  // chapter B's menu would make the closed rows' props differ too, and redraw them.
  if (p.menuOpen) p.menuAnchor = menus->menuAnchor;
  return p;
}

Element ChapterRow(const ChapterRowProps& props) {
  auto tr = i18n::useTranslation();
  const std::shared_ptr<EditorCore>& self = props.core;
  const std::shared_ptr<ChapterMenus>& menus = props.menus;
  const std::string& id = props.id;
  const bool active = props.active, done = props.done, review = props.review;
  Children inner;
  if (props.renaming && props.canEdit) {
    inner.push_back(input({type("text"), cls("editor-chapter-rename"), value(props.title), attr("autofocus", ""),
                           onKeyDown([self, menus, id](dom::Event& e) {
                             const std::string key = e.string("key");
                             if (key == "Enter") {
                               // Cleared before the save because removing the field can fire its
                               // blur: the blur handler then finds no rename under way and does
                               // not save a second time.
                               menus->renaming.reset();
                               self->rename(id, targetValue(e));
                               self->changed();
                             } else if (key == "Escape") {
                               // With the rename cleared, a blur that follows returns early and
                               // the typed title is dropped.
                               menus->renaming.reset();
                               self->changed();
                             }
                           }),
                           onBlur([self, menus, id](dom::Event& e) {
                             if (!menus->renaming || *menus->renaming != id) return;
                             menus->renaming.reset();
                             self->rename(id, targetValue(e));
                             self->changed();
                           })}));
  } else {
    inner.push_back(span({cls("editor-chapter-title"), role("button"), tabIndex(0),
                          onClick([self, id] { self->switchTo(id); }), onDoubleClick([self, menus, id] {
                            // The browser sends click before double click, so the chapter has
                            // already been switched to here. The right to edit is read from the
                            // core at this moment, not from the drawn props.
                            if (!self->canEdit) return;
                            menus->menuOpen.reset();
                            menus->renaming = id;
                            self->changed();
                          }),
                          onKeyDown([self, id](dom::Event& e) {
                            const std::string key = e.string("key");
                            if (key == "Enter" || key == " ") {
                              // Space would otherwise scroll the page.
                              e.preventDefault();
                              self->switchTo(id);
                            }
                          })},
                         {text(props.title)}));
  }
  if (props.canEdit) {
    inner.push_back(button(
        {type("button"), cls("editor-chapter-menu-btn"), aria("label", "…"), onClick([self, menus, id](dom::Event& e) {
           e.stopPropagation();
           // One id is held, so at most one menu is open: with "a" open, a's button closes it,
           // while b's button moves the menu to "b".
           menus->menuOpen = menus->menuOpen && *menus->menuOpen == id ? std::nullopt : std::optional(id);
           menus->menuAnchor = dom::document().boundingRect(e.currentTarget());
           self->changed();
         })},
        {text("⋯")}));
    if (props.menuOpen) {
      // extra is appended directly to the class name, so a non-empty one must begin with a space.
      auto item = [&](std::string label, std::string extra, std::function<void()> act) {
        return button({type("button"), cls("editor-chapter-dropdown-item" + extra), onClick([act] { act(); })},
                      {text(std::move(label))});
      };
      // The menu's top left corner is put at the button's bottom right one, cut to whole pixels: y
      // 100.6 with height 24 gives top 124px.
      inner.push_back(
          div({cls("editor-chapter-dropdown"), role("menu"),
               style("top", std::to_string(static_cast<int>(props.menuAnchor.y + props.menuAnchor.height)) + "px"),
               style("left", std::to_string(static_cast<int>(props.menuAnchor.x + props.menuAnchor.width)) + "px"),
               onMouseLeave([self, menus] {
                 menus->menuOpen.reset();
                 self->changed();
               })},
              {item(tr("editor.rename"), "",
                    [self, menus, id] {
                      menus->menuOpen.reset();
                      menus->renaming = id;
                      self->changed();
                    }),
               div({cls("editor-chapter-dropdown-sep")}),
               item(tr("editor.mark_draft"), "",
                    [self, menus, id] {
                      menus->menuOpen.reset();
                      self->setStatus(id, ChapterStatus::Draft);
                      self->changed();
                    }),
               item(tr("editor.mark_review"), "",
                    [self, menus, id] {
                      menus->menuOpen.reset();
                      self->setStatus(id, ChapterStatus::InReview);
                      self->changed();
                    }),
               item(tr("editor.mark_done"), "",
                    [self, menus, id] {
                      menus->menuOpen.reset();
                      self->setStatus(id, ChapterStatus::Finished);
                      self->changed();
                    }),
               div({cls("editor-chapter-dropdown-sep")}),
               item(tr("common.delete"), " editor-chapter-dropdown-delete",
                    [self, menus, id] { requestDelete(self, menus, id); })}));
    }
  }
  return div({classes({{"editor-chapter-row", true},
                       {"editor-chapter-row--done", done},
                       {"editor-chapter-row--revision", review},
                       {"editor-chapter-row--active", active}})},
             std::move(inner));
}

Element deleteConfirmation(const std::shared_ptr<EditorCore>& self, const std::shared_ptr<ChapterMenus>& menus,
                           const i18n::Translator& tr) {
  shell::ConfirmModalProps props;
  props.isOpen = menus->deleteRequest.has_value();
  props.title = tr("confirm_dialog.delete_chapter.title");
  props.message = tr("confirm_dialog.delete_chapter.message");
  props.confirmLabel = tr("common.delete");
  props.onConfirm = [self, menus] {
    // Checked again at the click, since the request may be gone or editing withdrawn since the
    // dialog was drawn.
    if (!menus->deleteRequest || !self->canEdit) return;
    // Copied out first, because the reset below destroys the stored id.
    std::string id = *menus->deleteRequest;
    menus->deleteRequest.reset();
    menus->menuOpen.reset();
    self->deleteChapter(std::move(id));
  };
  props.onCancel = [self, menus] {
    menus->deleteRequest.reset();
    self->changed();
  };
  return shell::confirmModal(std::move(props));
}

}  // namespace mirelo::manuscript
