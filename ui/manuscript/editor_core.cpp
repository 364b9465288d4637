/*
 * Drives one mounted chapter editor: it loads the project's chapters, creates a first one when
 * allowed, moves the editor between chapters and hands what is typed to the save queue. A load
 * flushes pending text, reads the list, then the project row, and ends in finishLoad, which shows
 * the current chapter. Here current is the chosen chapter, loaded the one whose text the editor
 * really holds, and m_lastKnownDoc the document that needs no writing. Coroutines lock the core
 * again after each wait, and load steps also compare their run number, so an outdated answer
 * cannot replace newer state.
 */
#include "manuscript/editor_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "manuscript/statistics.hpp"
#include "platform/backend/client.hpp"
#include "common/text.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/ports.hpp"

namespace mirelo::manuscript {

using namespace ui;
using i18n::t;
using shell::page::consoleError;

namespace {

// The chapter an insert answered with; a failure, or an answer without a row, as the error.
Result<Chapter> insertedChapter(const Result<Json>& inserted) {
  if (!inserted) return inserted.error();
  // A successful answer may still carry no row, and callers treat that like a failed insert.
  if (std::optional<Chapter> c = toChapter(inserted.value())) return std::move(*c);
  return Error{"No row came back", "", "", ""};
}

}  // namespace

EditorCore::EditorCore(std::string id) : projectId(std::move(id)) { format = currentManuscriptFormat(projectId); }

std::shared_ptr<EditorCore> EditorCore::create(std::string projectId) {
  auto core = std::make_shared<EditorCore>(std::move(projectId));
  core->init();
  return core;
}

// weak_from_this() is empty inside a constructor, so the queue is made here, once make_shared has
// finished. Later methods, the destructor included, use m_saves without checking it, so instances
// must come from create().
void EditorCore::init() { m_saves = SaveQueue::create(projectId, weak_from_this()); }

// --- what the save queue tells

void EditorCore::contentSaving() {
  if (!m_switching) showToast(t("editor.toast_saving"), false);
}

void EditorCore::contentWritten(const ContentEdit& e, const ChapterHtml& html) {
  // The document that was written is recorded, not the editor's present one. Text typed while the
  // write ran therefore still differs and will be saved by the next switch. A write for a chapter
  // no longer loaded leaves the marker alone.
  if (e.chapterId == loaded) m_lastKnownDoc = e.doc;
  if (auto* entry = find(e.chapterId)) {
    entry->chapter.content = html;
    entry->words = shell::countWords(html);
  }
  if (!m_switching) showToast(t("editor.toast_saved"), true);
  baselines();
  publish();
  changed();
}

void EditorCore::contentFailed() { showToast(t("editor.toast_save_error"), false); }

void EditorCore::notesFailed() { showToast(t("editor.toast_notes_save_error"), false); }

EditorCore::~EditorCore() { leave(); }

void EditorCore::leave() {
  // Reached from the screen and again from the destructor; the flag makes the second call do
  // nothing and also stops redraws from answers that arrive later.
  if (m_left) return;
  m_left = true;
  m_liveTimer.cancel();
  // Each write goes out for what it was typed for; failures stay registered for sign-out/close.
  m_saves->flushAll();
}

void EditorCore::changed() {
  if (redraw && !m_left) redraw();
}

const Chapter* EditorCore::currentChapter() const {
  if (!current) return nullptr;
  for (const auto& e : chapters)
    if (e.chapter.id == *current) return &e.chapter;
  return nullptr;
}

std::size_t EditorCore::totalWords() const {
  std::size_t total = 0;
  // The current chapter's stored count may lag behind typing, so the live one replaces it: stored
  // counts of 100, 200 and 50 with the third live at 53 give 353.
  for (const auto& entry : chapters) total += current && *current == entry.chapter.id ? liveCount : entry.words;
  return total;
}

ChapterEntry* EditorCore::find(const std::string& id) {
  for (auto& e : chapters)
    if (e.chapter.id == id) return &e;
  return nullptr;
}

async::Future<Result<void>> EditorCore::flushContent() { return m_saves->flushAllContent(); }

void EditorCore::showToast(std::string text, bool autoHide) {
  if (toast) toast(std::move(text), autoHide);
}

void EditorCore::publish() {
  if (projectId.empty()) return;
  std::vector<ChapterCopy> copies;
  copies.reserve(chapters.size());
  for (const auto& e : chapters) {
    // The chapter being typed is handed over as its document: a reader that asks writes it.
    const bool isCurrent = current && *current == e.chapter.id && editor && loaded == e.chapter.id;
    copies.push_back(ChapterCopy{e.chapter.id,
                                 isCurrent ? ChapterHtml::ofDocument(editor->state().doc) : e.chapter.content,
                                 e.chapter.updated_at});
  }
  projectChaptersStore().setChaptersForProject(projectId, std::move(copies));
}

void EditorCore::baselines() {
  std::vector<std::pair<std::string, std::size_t>> unmarked;
  for (const auto& e : chapters) {
    // A chapter is passed on only when its count differs from the one last given: 120 words go out
    // once, and again only after a save or read brings, say, 130.
    auto it = m_baselined.find(e.chapter.id);
    if (it != m_baselined.end() && it->second == e.words) continue;
    unmarked.emplace_back(e.chapter.id, e.words);
    m_baselined[e.chapter.id] = e.words;
  }
  recordChapterBaselines(unmarked);
  for (const auto& [id, words] : unmarked) {
    std::size_t& mark = m_marks[id];
    // Marks only rise, so a chapter cut from 130 to 90 words keeps 130.
    mark = std::max(mark, words);
  }
}

void EditorCore::setCurrent(std::optional<std::string> id) {
  current = std::move(id);
  // A tick still waiting was started for the chapter being left.
  m_liveTimer.cancel();
}

void EditorCore::show(const std::string& chapterId) {
  setCurrent(chapterId);
  ChapterEntry* entry = find(chapterId);
  // A chapter already in the editor is not set again, so a reload leaves the text being typed in
  // place.
  if (editor && entry && loaded != chapterId) {
    loaded = chapterId;
    // The chapter's HTML enters the page only through the editor's reader.
    // Text whose write failed is shown again, so what is typed next builds on it.
    if (const ChapterHtml* unwritten = m_saves->unwritten(chapterId)) {
      editor->setContent(*unwritten);
      // With no known document, the next switch sees a difference and tries the failed write
      // again.
      m_lastKnownDoc.reset();
    } else {
      editor->setContent(entry->chapter.content);
      // The document read from what was last loaded or written stands for it (an empty row
      // reads as "<p></p>"), so a chapter only read is never written back.
      m_lastKnownDoc = editor->state().doc;
    }
    liveCount = m_counter.count(editor->blocks());
  }
  publish();
  changed();
}

// Clears only the text and its count. Callers must set loaded and, where it matters,
// m_lastKnownDoc themselves.
void EditorCore::emptyEditor() {
  if (editor) {
    editor->setContent("");
    liveCount = m_counter.count(editor->blocks());
  } else {
    liveCount = 0;
  }
}

void EditorCore::load(const std::string& alertNoProject, const std::string& alertNoUser, const EditorTexts&) {
  if (projectId.empty()) {
    shell::page::alert(alertNoProject);
    return;
  }
  if (userId.empty()) {
    shell::page::alert(alertNoUser);
    return;
  }
  // A new number outdates every earlier run: its steps compare their own number after each wait
  // and stop.
  const int run = ++m_run;
  endedUnseeded = false;
  m_liveTimer.cancel();
  m_saves->flushAllChapterNotes();
  // What was typed is written before the list is read again.
  readChapters(weak(), run, flushContent());
}

// The core is locked only inside the short blocks between waits, so a pending request never keeps
// a closed screen alive. Whatever is needed across a wait is copied out first.
async::Future<void> EditorCore::readChapters(std::weak_ptr<EditorCore> w, int run,
                                             async::Future<Result<void>> flushed) {
  // A failed write stays pending (and registered) for its chapter: the list is read either way.
  (void)co_await flushed;
  std::string project;
  {
    auto self = w.lock();
    if (!self || run != self->m_run) co_return;
    // The list is emptied only after the flush, so contentWritten can still find the entry whose
    // text was just saved.
    self->chapters.clear();
    self->setCurrent(std::nullopt);
    self->loading = true;
    self->changed();
    project = self->projectId;
  }
  auto read =
      backend::backendClient().from("chapters").select("*").eq("project_id", project).order("order_index").exec();
  Result<Json> r = co_await read;
  NewChapter first;
  std::string user;
  {
    auto self = w.lock();
    if (!self || run != self->m_run) co_return;
    if (!r || !r.value().is_array()) {
      Error e = r ? Error{"Unexpected answer", "", "", ""} : r.error();
      consoleError("Error cargando capítulos:", backend::errorJson(e));
      shell::page::alert(t("editor.alert_load_chapters_failed", {{"message", e.message}}));
      self->finishLoad(run);
      co_return;
    }
    for (auto& row : r.value()) {
      auto c = toChapter(std::move(row));
      if (!c) continue;
      std::size_t words = shell::countWords(c->content);
      // The chapter the editor holds keeps its text (it is not replaced): while that text is
      // the one last loaded or written, it is what a switch compares against, so a writer who
      // did not type never writes it over a newer one.
      if (self->editor && self->loaded == c->id) {
        // In sync means nothing is pending and the editor still shows the document last loaded or
        // written. Otherwise the marker is dropped and a switch will write the editor's text.
        const bool heldInSync = !self->m_saves->contentPending(c->id) && self->m_lastKnownDoc &&
                                self->m_lastKnownDoc == self->editor->state().doc;
        if (!heldInSync) self->m_lastKnownDoc.reset();
      }
      self->m_saves->notesLoaded(c->id, c->notes);
      self->chapters.push_back(ChapterEntry{std::move(*c), words});
    }
    if (!self->chapters.empty()) {
      self->m_seeded.reset();
      self->current = self->chapters.front().chapter.id;
      readProjectRow(w, run, self->projectId);
      co_return;
    }
    if (!self->canSeed) {
      self->endedUnseeded = true;
      readProjectRow(w, run, self->projectId);
      co_return;
    }
    // The guard keeps overlapping runs from inserting two first chapters. If the earlier insert
    // has not answered yet, this run finishes empty and that answer adds the chapter later.
    if (self->seedGuard == self->projectId) {
      // An earlier run's insert already answered with the row this read missed.
      if (self->m_seeded) {
        self->current = self->m_seeded->id;
        self->chapters.push_back(ChapterEntry{*self->m_seeded, 0});
        readProjectRow(w, run, self->projectId);
        co_return;
      }
      self->finishLoad(run);
      co_return;
    }
    // Set before the wait below, so a run that starts meanwhile already sees it.
    self->seedGuard = self->projectId;
    first = NewChapter{self->texts.firstChapterTitle, "", 0};
    user = self->userId;
  }
  auto inserting = insertChapter(project, first, user);
  Result<Json> inserted = co_await inserting;
  auto self = w.lock();
  // Only the core's life is checked here, not the run: the row may now exist in the database, so
  // even an outdated run has to record it.
  if (!self) co_return;
  Result<Chapter> made = insertedChapter(inserted);
  if (!made) {
    const Error& e = made.error();
    // Releasing the guard lets a later load try the insert again.
    self->seedGuard.reset();
    consoleError("Error creando capítulo por defecto:", backend::errorJson(e));
    shell::page::alert(t("editor.alert_first_chapter_failed", {{"message", e.message}}));
    if (run == self->m_run) self->finishLoad(run);
    co_return;
  }
  Chapter& c = made.value();
  self->m_saves->notesLoaded(c.id, c.notes);
  self->m_seeded = c;
  if (run != self->m_run) {
    // A later run may have read the list before this row existed: it is shown once that run
    // has finished empty.
    if (!self->loading && self->chapters.empty()) {
      self->chapters.push_back(ChapterEntry{c, 0});
      self->current = c.id;
      // The current run number is passed because this run's own would be turned away by
      // finishLoad.
      self->finishLoad(self->m_run);
    }
    co_return;
  }
  self->current = c.id;
  self->chapters.push_back(ChapterEntry{std::move(c), 0});
  readProjectRow(w, run, self->projectId);
}

// Last step of a load that has its chapter list. A failed read is only logged, and finishLoad
// still runs, so the chapters open without the project's title and notes.
async::Future<void> EditorCore::readProjectRow(std::weak_ptr<EditorCore> w, int run, std::string project) {
  auto read = backend::backendClient().from("projects").select("*").eq("id", project).maybeSingle().exec();
  Result<Json> r = co_await read;
  auto self = w.lock();
  if (!self || run != self->m_run) co_return;
  if (!r) {
    consoleError("Error cargando datos del proyecto:", backend::errorJson(r.error()));
  } else if (r.value().is_object()) {
    const Json& row = r.value();
    auto title = row.find("title");
    self->projectTitle = title != row.end() && title->is_string() ? title->get<std::string>() : std::string();
    auto notes = row.find("notes");
    // Notes never seen by the writer are never overwritten: null reads as empty. Notes still
    // being written keep what was typed (the row may predate the write).
    if (!self->m_saves->projectNotesPending())
      self->projectNotes = notes != row.end() && notes->is_string() ? notes->get<std::string>() : std::string();
    // Opens projectNotesChanged, which ignores typing until the stored notes have been read.
    self->projectRowRead = true;
    // A format already kept for this session wins over the row; the row's format is used, and
    // remembered, only when there is none.
    if (auto snapshot = canvasSessionStore().getSnapshot(self->projectId)) {
      self->format = *snapshot;
    } else {
      self->format = formatFromProjectRow(row);
      canvasSessionStore().setSnapshot(self->projectId, self->format);
    }
    if (self->onProjectRow) self->onProjectRow(row);
  }
  self->finishLoad(run);
}

void EditorCore::finishLoad(int run) {
  // An outdated run must not end the loading state of the one that replaced it.
  if (run != m_run) return;
  loading = false;
  baselines();
  if (current) {
    show(*current);
  } else {
    publish();
    changed();
  }
}

void EditorCore::onEdit() {
  // While the editor holds a chapter other than the current one, an edit is ignored, since its
  // text would be saved under the wrong id.
  if (!canEdit || !current || !editor || loaded != *current) return;
  const std::string id = *current;
  const std::size_t words = m_counter.count(editor->blocks());
  // With a mark of 500, counts of 498 or 500 skip the call; 501 makes it, and its answer becomes
  // the new mark.
  if (auto known = m_marks.find(id); known == m_marks.end() || words > known->second)
    m_marks[id] = recordWordsWritten(id, words);
  // A running timer is not restarted, so counts keep moving during steady typing: edits at 0, 50
  // and 150 ms share the one tick due at 200 ms.
  if (!m_liveTimer.pending()) {
    std::weak_ptr<EditorCore> w = weak();
    m_liveTimer.start(dom::scheduler(), kLiveCountDelayMs, [w] {
      auto self = w.lock();
      if (!self || !self->editor) return;
      self->liveCount = self->m_counter.count(self->editor->blocks());
      self->publish();
      // Only the counts show the live count: the rest of the screen is not drawn again.
      if (self->countsChanged && !self->m_left) self->countsChanged();
    });
  }
  // Id and document are handed over together, so a later switch cannot redirect this edit.
  m_saves->scheduleContent(id, editor->state().doc);
}

void EditorCore::switchTo(const std::string& target) {
  if (current && *current == target) return;
  // While one switch waits for its save, further requests are dropped, as are ids not in the list.
  if (m_switching || !find(target)) return;
  m_liveTimer.cancel();
  m_saves->flushAllChapterNotes();
  if (!current || !editor) {
    show(target);
    return;
  }
  if (canEdit && loaded == *current) {
    // Documents are compared by pointer, which costs nothing on long chapters. No known document
    // counts as different, so the text is written rather than lost.
    const bool differs = !m_lastKnownDoc || m_lastKnownDoc != editor->state().doc;
    if (m_saves->contentPending(*current) || differs) {
      if (!m_saves->contentPending(*current)) m_saves->scheduleContent(*current, editor->state().doc);
      // Set before the flush starts, so the ordinary saving and saved toasts stay quiet during a
      // switch.
      m_switching = true;
      switchAfterSave(weak(), m_saves->flushContent(*current), target);
      return;
    }
  }
  show(target);
}

async::Future<void> EditorCore::switchAfterSave(std::weak_ptr<EditorCore> w, async::Future<Result<void>> saved,
                                                std::string target) {
  Result<void> r = co_await saved;
  auto self = w.lock();
  if (!self) co_return;
  self->m_switching = false;
  // On failure the editor stays on the chapter whose text could not be saved.
  if (!r) {
    consoleError("Error al guardar capítulo al cambiar:", backend::errorJson(r.error()));
    self->showToast(t("editor.toast_save_error"), false);
    co_return;
  }
  // Text typed while the save ran is written by one more save.
  self->switchTo(target);
}

void EditorCore::createChapter() {
  if (projectId.empty() || !canEdit) return;
  if (userId.empty()) {
    shell::page::alert(t("editor.alert_no_session_create"));
    return;
  }
  // The new chapter's index is the list's length, so after chapters at 0, 1 and 2 it gets 3.
  addChapter(
      weak(),
      insertChapter(projectId, NewChapter{texts.newChapterTitle, "", static_cast<double>(chapters.size())}, userId));
}

async::Future<void> EditorCore::addChapter(std::weak_ptr<EditorCore> w, async::Future<Result<Json>> inserting) {
  Result<Json> inserted = co_await inserting;
  auto self = w.lock();
  if (!self) co_return;
  Result<Chapter> made = insertedChapter(inserted);
  if (!made) {
    const Error& e = made.error();
    consoleError("Error creando capítulo:", backend::errorJson(e));
    shell::page::alert(t("editor.alert_create_chapter_failed", {{"message", e.message}}));
    co_return;
  }
  Chapter& c = made.value();
  // The chapter being left keeps its pending text: it is written there now.
  self->m_saves->flushAllContent();
  self->m_saves->flushAllChapterNotes();
  self->m_saves->notesLoaded(c.id, c.notes);
  const std::string id = c.id;
  self->chapters.push_back(ChapterEntry{std::move(c), 0});
  self->setCurrent(id);
  self->loaded = id;
  self->emptyEditor();
  // The empty page stands for the new row's empty content, so leaving the chapter untouched writes
  // nothing.
  self->m_lastKnownDoc = self->editor ? self->editor->state().doc : nullptr;
  self->baselines();
  self->publish();
  self->changed();
}

void EditorCore::rename(const std::string& chapterId, const std::string& typed) {
  if (!canEdit) return;
  ChapterEntry* entry = find(chapterId);
  const std::string trimmed(trimSpace(typed));
  // Typing " Uno " over "Uno" trims to the same title and sends nothing. A blank entry falls back
  // to the existing title on the next line.
  if (!entry || entry->chapter.title == trimmed) return;
  const std::string next = trimmed.empty() ? entry->chapter.title : trimmed;
  updateChapter(weak(), chapterId, Json{{"title", next}},
                "Error actualizando título:", [next](Chapter& c) { c.title = next; });
}

void EditorCore::setStatus(const std::string& chapterId, ChapterStatus status) {
  if (!canEdit) return;
  updateChapter(weak(), chapterId, Json{{"status", statusValue(status)}},
                "Error actualizando estado:", [status](Chapter& c) { c.status = status; });
}

// Shared by title and status changes. The list is changed by apply only after the backend accepts
// the write, so a refused change leaves the old value. The entry is looked up again by id because
// the list may have been reloaded during the wait.
async::Future<void> EditorCore::updateChapter(std::weak_ptr<EditorCore> w, std::string chapterId, Json values,
                                              const char* logText, std::function<void(Chapter&)> apply) {
  auto written = updateRow("chapters", chapterId, std::move(values));
  Result<void> r = co_await written;
  if (!r) {
    consoleError(logText, backend::errorJson(r.error()));
    shell::page::alert(t("editor.alert_chapter_update_failed", {{"message", r.error().message}}));
    co_return;
  }
  auto self = w.lock();
  if (!self) co_return;
  self->markProjectEdited();
  if (auto* e = self->find(chapterId)) apply(e->chapter);
  self->changed();
}

void EditorCore::deleteChapter(std::string chapterId) {
  if (!canEdit) return;
  changed();
  removeChapter(weak(), projectId, std::move(chapterId));
}

async::Future<void> EditorCore::removeChapter(std::weak_ptr<EditorCore> w, std::string project, std::string chapterId) {
  auto removed = writeRow(backend::backendClient().from("chapters").remove().eq("id", chapterId));
  Result<void> r = co_await removed;
  if (!r) {
    consoleError("Error eliminando capítulo:", backend::errorJson(r.error()));
    shell::page::alert(t("editor.alert_chapter_update_failed", {{"message", r.error().message}}));
    co_return;
  }
  // Runs before the core is locked, so the cleanup here and in the blueprint happens even if the
  // screen closed during the delete.
  SaveQueue::chapterDeleted(chapterId);
  co_await shell::callPort(shell::shellPorts().blueprint.removeNodesBySourceId, project, chapterId);
  auto self = w.lock();
  if (!self) co_return;
  // Otherwise a later empty read would bring the deleted chapter back from this copy.
  if (self->m_seeded && self->m_seeded->id == chapterId) self->m_seeded.reset();
  // Dropped so that no text of the deleted chapter is kept for showing again.
  self->m_saves->forgetUnwritten(chapterId);
  const bool wasCurrent = self->current && *self->current == chapterId;
  std::erase_if(self->chapters, [&](const ChapterEntry& e) { return e.chapter.id == chapterId; });
  if (wasCurrent) {
    if (!self->chapters.empty()) {
      // loaded still names the deleted chapter, so show() replaces the editor's content.
      self->show(self->chapters.front().chapter.id);
    } else {
      self->setCurrent(std::nullopt);
      self->emptyEditor();
      // With no chapter left, an empty id matches none, and the next one shown is loaded in full.
      self->loaded.clear();
    }
  }
  self->publish();
  self->changed();
}

void EditorCore::projectNotesChanged(const std::string& text) {
  // Before the row is read the notes field is merely empty, and saving from it could wipe notes
  // the writer never saw.
  if (!canEdit || !projectRowRead) return;
  projectNotes = text;
  m_saves->scheduleProjectNotes(text);
  changed();
}

void EditorCore::projectNotesLeft() {
  // What is still unwritten (or failed) goes now; nothing is written without a change.
  if (m_saves->projectNotesPending()) m_saves->flushProjectNotes();
}

void EditorCore::chapterNotesChanged(const std::string& text) {
  if (!canEdit || !current) return;
  ChapterEntry* entry = find(*current);
  if (!entry) return;
  // Unlike a title, notes change in the list at once, so switching away and back shows them even
  // before the delayed save.
  entry->chapter.notes = text;
  m_saves->scheduleChapterNotes(*current, text);
  changed();
}

void EditorCore::chapterNotesLeft() {
  if (!canEdit || !current) return;
  ChapterEntry* entry = find(*current);
  if (!entry) return;
  // The full current text goes along, and the queue, told the stored notes through notesLoaded,
  // handles the rest.
  m_saves->chapterNotesLeft(*current, entry->chapter.notes);
}

void EditorCore::markProjectEdited() { m_saves->markProjectEdited(); }

}  // namespace mirelo::manuscript
