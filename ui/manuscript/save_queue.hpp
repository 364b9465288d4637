#pragma once
// The chapter editor's writes: the content of each chapter and its notes, the project notes and
// the project's edited mark, each a debounced save (registered with registerPendingWrite, so
// sign-out and closing the window flush it). Every write carries the chapter or project it was
// typed for; a failed one stays pending for its own chapter, its text kept as the chapter's
// unwritten text until a later write of that chapter succeeds.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript/chapters_store.hpp"
#include "platform/async/debounced_save.hpp"
#include "platform/backend/client.hpp"
#include "platform/richtext/model.hpp"

namespace mirelo::manuscript {

struct ContentEdit {
  std::string chapterId;
  richtext::NodePtr doc;  // the document as it was at the edit
};
struct NotesEdit {
  std::string id;  // the project or chapter the notes were typed for
  std::string text;
};

// One debounced write per chapter: a write that failed stays pending for its own chapter while
// another chapter is typed into (one shared write would keep only the newest text).
template <typename T>
class WritersById {
 public:
  using Write = typename async::DebouncedWriter<T>::Write;
  WritersById(std::string label, double waitMs, Write write)
      : m_label(std::move(label)), m_wait(waitMs), m_write(std::move(write)) {}

  void schedule(const std::string& id, T payload) {
    auto& w = m_writers[id];
    if (!w) w = std::make_unique<async::DebouncedWriter<T>>(m_label + id, m_wait, m_write);
    w->schedule(std::move(payload));
  }
  bool pending(const std::string& id) const {
    auto it = m_writers.find(id);
    return it != m_writers.end() && it->second->pending();
  }
  bool anyPending() const {
    for (const auto& [id, w] : m_writers)
      if (w->pending()) return true;
    return false;
  }
  async::Future<Result<void>> flush(const std::string& id) {
    auto it = m_writers.find(id);
    return it == m_writers.end() ? async::Future<Result<void>>::ready(Result<void>()) : it->second->flush();
  }
  // Every write goes out at once; answers once all have answered: a failure (the first by
  // chapter id), else success.
  async::Future<Result<void>> flushAll() {
    std::vector<async::Future<Result<void>>> flushes;
    for (auto& [id, w] : m_writers) flushes.push_back(w->flush());
    Result<void> result;
    for (auto& flushed : flushes) {
      const Result<void> r = co_await flushed;
      if (!r && result) result = r;
    }
    co_return result;
  }

 private:
  std::string m_label;
  double m_wait;
  Write m_write;
  std::map<std::string, std::unique_ptr<async::DebouncedWriter<T>>> m_writers;
};

class SaveQueue : public std::enable_shared_from_this<SaveQueue> {
 public:
  // What the screen does with the answers. Held weakly: a write may answer after it has gone.
  class Listener {
   public:
    virtual ~Listener() = default;
    virtual void contentSaving() = 0;
    virtual void contentWritten(const ContentEdit& edit, const ChapterHtml& html) = 0;
    virtual void contentFailed() = 0;
    virtual void notesFailed() = 0;
  };

  // The writes hold the queue weakly (they may outlive the screen), so it is made shared.
  static std::shared_ptr<SaveQueue> create(std::string projectId, std::weak_ptr<Listener> listener);
  SaveQueue(std::string projectId, std::weak_ptr<Listener> listener);

  // The chapters' content.
  void scheduleContent(const std::string& chapterId, richtext::NodePtr doc);
  bool contentPending(const std::string& chapterId) const { return m_content->pending(chapterId); }
  bool anyContentPending() const { return m_content->anyPending(); }
  async::Future<Result<void>> flushContent(const std::string& chapterId) { return m_content->flush(chapterId); }
  async::Future<Result<void>> flushAllContent() { return m_content->flushAll(); }
  // The chapter's text whose write failed last; null when its last write succeeded.
  const ChapterHtml* unwritten(const std::string& chapterId) const;

  // The chapters' notes.
  void scheduleChapterNotes(const std::string& chapterId, std::string text);
  void flushAllChapterNotes() { m_chapterNotes->flushAll(); }
  // The notes as read from the chapter's row.
  void notesLoaded(const std::string& chapterId, std::string text) { m_notesKnown[chapterId] = std::move(text); }
  // Leaving the chapter's notes: what is still unwritten (or failed) goes now; notes as last
  // loaded or written are not written again.
  void chapterNotesLeft(const std::string& chapterId, const std::string& notes);

  // The project.
  void scheduleProjectNotes(std::string text);
  bool projectNotesPending() const { return m_projectNotes->pending(); }
  void flushProjectNotes() { m_projectNotes->flush(); }
  void markProjectEdited();

  // This page deleted the chapter: a write still pending for it goes with it.
  static void chapterDeleted(const std::string& chapterId);
  void forgetUnwritten(const std::string& chapterId) { m_unwritten.erase(chapterId); }

  // Every pending write goes now, each for what it was typed for; failures stay registered.
  void flushAll();

 private:
  void init();
  static async::Future<Result<void>> writeContent(std::weak_ptr<SaveQueue> w, ContentEdit edit);
  static async::Future<Result<void>> writeProjectNotes(std::weak_ptr<SaveQueue> w, NotesEdit edit);
  static async::Future<Result<void>> writeChapterNotes(std::weak_ptr<SaveQueue> w, NotesEdit edit);
  std::shared_ptr<Listener> listener() const { return m_listener.lock(); }

  const std::string m_projectId;
  std::weak_ptr<Listener> m_listener;
  std::unique_ptr<WritersById<ContentEdit>> m_content;
  std::unique_ptr<async::DebouncedWriter<std::string>> m_projectMark;
  std::unique_ptr<async::DebouncedWriter<NotesEdit>> m_projectNotes;
  std::unique_ptr<WritersById<NotesEdit>> m_chapterNotes;
  std::map<std::string, ChapterHtml> m_unwritten;   // chapter -> content whose write failed last
  std::map<std::string, std::string> m_notesKnown;  // chapter -> notes loaded or written
};

// A write that must have happened: the rows come back, and none back is a failure.
async::Future<Result<void>> writeRow(backend::QueryBuilder query);
async::Future<Result<void>> updateRow(const std::string& table, const std::string& id, Json values);
// Writes content to a chapter's row and asks it back: no row back is a failure.
async::Future<Result<void>> saveChapterContent(const std::string& chapterId, std::string_view html);

}  // namespace mirelo::manuscript
