/*
 * Writes chapter content, notes and the project's edited mark to the backend after a pause in
 * editing. The screen schedules an edit; when its delay ends or it is flushed, the debounced
 * writer runs the matching static coroutine, which goes through updateRow and writeRow. The answer
 * then updates the queue's own records and reaches the listener, and the returned result tells the
 * writer whether the edit is still owed. Queues must be made with create(), since the writers are
 * built in init(). The set of deleted chapters is shared by all queues.
 */
#include "manuscript/save_queue.hpp"

#include <set>
#include <utility>

#include "manuscript/chapter_editor.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/richtext/html.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::manuscript {

using shell::page::consoleError;

namespace {

// Marks the project as edited now. Reported but never retried: the next save marks again.
async::Future<Result<void>> writeProjectEdited(std::string project) {
  auto written = updateRow("projects", project, Json{{"updated_at", dom::isoNow()}});
  // The error is logged and success returned all the same, so the writer does not keep a failed
  // mark pending.
  if (Result<void> r = co_await written; !r)
    consoleError("Error al marcar proyecto como editado:", backend::errorJson(r.error()));
  co_return Result<void>();
}

// Ids of chapters this page deleted: a write still pending for one of them goes with it.
std::set<std::string>& deletedChapters() {
  // Ids are added and not removed, so a late write is caught however long after the deletion it
  // fires, whichever queue holds it.
  static std::set<std::string> ids;
  return ids;
}

}  // namespace

async::Future<Result<void>> writeRow(backend::QueryBuilder query) {
  // Selecting id makes the update return the rows it touched. An id that matches no row thus ends
  // as an error instead of passing for a saved text.
  auto written = query.select("id").execRequiringRows();
  MIRELO_CO_TRY_OK(written);
  co_return Result<void>();
}

async::Future<Result<void>> updateRow(const std::string& table, const std::string& id, Json values) {
  return writeRow(backend::backendClient().from(table).update(std::move(values)).eq("id", id));
}

async::Future<Result<void>> saveChapterContent(const std::string& chapterId, std::string_view html) {
  return updateRow("chapters", chapterId, Json{{"content", html}});
}

SaveQueue::SaveQueue(std::string projectId, std::weak_ptr<Listener> listener)
    : m_projectId(std::move(projectId)), m_listener(std::move(listener)) {}

std::shared_ptr<SaveQueue> SaveQueue::create(std::string projectId, std::weak_ptr<Listener> listener) {
  auto queue = std::make_shared<SaveQueue>(std::move(projectId), std::move(listener));
  // init() cannot be part of the constructor: weak_from_this() is empty until a shared_ptr owns
  // the object.
  queue->init();
  return queue;
}

void SaveQueue::init() {
  // The writes hold the queue weakly: they may outlive the screen (a failed write stays
  // registered for sign-out and closing) without touching it.
  std::weak_ptr<SaveQueue> w = weak_from_this();
  m_content = std::make_unique<WritersById<ContentEdit>>("chapter:", kAutosaveDelayMs,
                                                         [w](const ContentEdit& e) { return writeContent(w, e); });
  // The mark's write needs nothing from the queue, so it captures nothing; the project id travels
  // as the payload.
  m_projectMark = std::make_unique<async::DebouncedWriter<std::string>>(
      "project-edited:" + m_projectId, kProjectEditedDelayMs,
      [](const std::string& project) { return writeProjectEdited(project); });
  m_projectNotes =
      std::make_unique<async::DebouncedWriter<NotesEdit>>("project-notes:" + m_projectId, kProjectNotesDelayMs,
                                                          [w](const NotesEdit& n) { return writeProjectNotes(w, n); });
  m_chapterNotes = std::make_unique<WritersById<NotesEdit>>(
      "chapter-notes:", kChapterNotesDelayMs, [w](const NotesEdit& n) { return writeChapterNotes(w, n); });
}

// --- the writes (each holds the queue weakly, never across a wait)

async::Future<Result<void>> SaveQueue::writeContent(std::weak_ptr<SaveQueue> w, ContentEdit e) {
  // Checked when the write fires, so a chapter deleted during the delay is caught too. Success is
  // returned because a failure would keep the edit pending for a row that is gone.
  if (deletedChapters().count(e.chapterId)) co_return Result<void>();
  // The document's HTML is written here, once per save, never per keystroke.
  ChapterHtml html(richtext::writeHtml(*e.doc));
  if (auto self = w.lock())
    if (auto l = self->listener()) l->contentSaving();
  auto saving = saveChapterContent(e.chapterId, html);
  Result<void> r = co_await saving;
  // Locked afresh, because the queue may have been destroyed during the wait.
  auto self = w.lock();
  if (!r) {
    consoleError("Error guardando capítulo:", backend::errorJson(r.error()));
    if (self) {
      // Stored before the listener is told, so a listener that asks unwritten() from contentFailed
      // finds this text. On success the entry is likewise erased before contentWritten.
      self->m_unwritten[e.chapterId] = html;
      if (auto l = self->listener()) l->contentFailed();
    }
  } else if (self) {
    self->m_unwritten.erase(e.chapterId);
    self->markProjectEdited();
    if (auto l = self->listener()) l->contentWritten(e, html);
  }
  co_return r;
}

async::Future<Result<void>> SaveQueue::writeProjectNotes(std::weak_ptr<SaveQueue> w, NotesEdit n) {
  auto written = updateRow("projects", n.id, Json{{"notes", n.text}});
  Result<void> r = co_await written;
  if (!r) {
    consoleError("Error guardando notas:", backend::errorJson(r.error()));
    if (auto self = w.lock())
      if (auto l = self->listener()) l->notesFailed();
  }
  co_return r;
}

async::Future<Result<void>> SaveQueue::writeChapterNotes(std::weak_ptr<SaveQueue> w, NotesEdit n) {
  if (deletedChapters().count(n.id)) co_return Result<void>();
  auto written = updateRow("chapters", n.id, Json{{"notes", n.text}});
  Result<void> r = co_await written;
  auto self = w.lock();
  if (!r) {
    consoleError("Error guardando notas del capítulo:", backend::errorJson(r.error()));
    if (self)
      if (auto l = self->listener()) l->notesFailed();
  } else if (self) {
    // Recorded on success alone: after a failure the known text stays the old one, and
    // chapterNotesLeft does not take the new notes for saved.
    self->m_notesKnown[n.id] = n.text;
    self->markProjectEdited();
  }
  co_return r;
}

// --- what the screen asks

void SaveQueue::scheduleContent(const std::string& chapterId, richtext::NodePtr doc) {
  m_content->schedule(chapterId, ContentEdit{chapterId, std::move(doc)});
}

// The pointer leads into the map and is good until this chapter's entry is erased, by a successful
// write or by forgetUnwritten; copy the text to keep it longer.
const ChapterHtml* SaveQueue::unwritten(const std::string& chapterId) const {
  auto it = m_unwritten.find(chapterId);
  return it == m_unwritten.end() ? nullptr : &it->second;
}

void SaveQueue::scheduleChapterNotes(const std::string& chapterId, std::string text) {
  m_chapterNotes->schedule(chapterId, NotesEdit{chapterId, std::move(text)});
}

// With nothing pending and "abc" known, leaving with "abc" writes nothing, while "abcd" is
// scheduled and flushed at once. Notes not known at all are written too. If a write is already
// pending, that one is flushed and the notes argument is not used.
void SaveQueue::chapterNotesLeft(const std::string& chapterId, const std::string& notes) {
  auto known = m_notesKnown.find(chapterId);
  const bool pending = m_chapterNotes->pending(chapterId);
  if (!pending && known != m_notesKnown.end() && known->second == notes) return;
  if (!pending) scheduleChapterNotes(chapterId, notes);
  m_chapterNotes->flush(chapterId);
}

void SaveQueue::scheduleProjectNotes(std::string text) {
  m_projectNotes->schedule(NotesEdit{m_projectId, std::move(text)});
}

void SaveQueue::markProjectEdited() {
  // Without a project id there is no row to mark.
  if (m_projectId.empty()) return;
  m_projectMark->schedule(m_projectId);
}

void SaveQueue::chapterDeleted(const std::string& chapterId) { deletedChapters().insert(chapterId); }

// Does not wait for the answers; failures are handled in the write functions. A write that
// succeeds later schedules a new mark of its own.
void SaveQueue::flushAll() {
  m_content->flushAll();
  m_chapterNotes->flushAll();
  m_projectNotes->flush();
  m_projectMark->flush();
}

}  // namespace mirelo::manuscript
