#pragma once
// What one mounted chapter editor holds: its chapters and markers, and its save queue
// (save_queue.hpp) for the writes. Timers and backend answers read the markers when they fire;
// every write carries the chapter or project it was made for, so nothing lands elsewhere and
// nothing typed is dropped.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manuscript/chapter_editor.hpp"
#include "manuscript/chapters_store.hpp"
#include "manuscript/format.hpp"
#include "manuscript/save_queue.hpp"
#include "platform/async/timers.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/richtext/editor.hpp"

namespace mirelo::manuscript {

struct ChapterEntry {
  Chapter chapter;
  std::size_t words = 0;  // countWords of chapter.content
};

struct EditorTexts {
  std::string firstChapterTitle;
  std::string newChapterTitle;
};

class EditorCore : public std::enable_shared_from_this<EditorCore>, public SaveQueue::Listener {
 public:
  explicit EditorCore(std::string projectId);
  static std::shared_ptr<EditorCore> create(std::string projectId);
  ~EditorCore() override;

  // markers, set by each render
  richtext::RichTextEditor* editor = nullptr;
  std::function<void()> redraw;
  const std::string projectId;
  std::string userId;
  bool canEdit = true;
  bool canSeed = false;
  EditorTexts texts;
  // The project's row once read (the layout applies it).
  std::function<void(const Json&)> onProjectRow;
  // The screen's toast: a message, and whether it hides itself.
  std::function<void(std::string text, bool autoHide)> toast;

  // state
  std::vector<ChapterEntry> chapters;
  std::optional<std::string> current;
  std::string loaded;  // the chapter whose content the editor holds
  bool loading = false;
  bool endedUnseeded = false;  // the last run found no chapters and had no right to seed one
  std::string projectTitle;
  std::string projectNotes;
  bool projectRowRead = false;
  std::size_t liveCount = 0;
  // Draws the word counts again (set while they are shown): the live count's ticks draw only them.
  std::function<void()> countsChanged;
  std::optional<std::string> seedGuard;
  ManuscriptFormat format;

  const Chapter* currentChapter() const;
  // The manuscript's words, the chapter being typed counted live.
  std::size_t totalWords() const;
  ChapterEntry* find(const std::string& id);

  void load(const std::string& alertNoProject, const std::string& alertNoUser, const EditorTexts& texts);
  void onEdit();
  void switchTo(const std::string& chapterId);
  void createChapter();
  void rename(const std::string& chapterId, const std::string& typed);
  void setStatus(const std::string& chapterId, ChapterStatus status);
  void deleteChapter(std::string chapterId);
  void projectNotesChanged(const std::string& text);
  void projectNotesLeft();
  void chapterNotesChanged(const std::string& text);
  void chapterNotesLeft();
  void markProjectEdited();
  // The screen goes: every pending write is written for what it was typed for.
  void leave();
  void changed();

  // Writes the pending edit of the chapter the editor holds (before its content is replaced).
  async::Future<Result<void>> flushContent();
  bool contentPending() const { return m_saves->anyContentPending(); }
  std::size_t renders = 0;

 private:
  void init();
  void show(const std::string& chapterId);
  void emptyEditor();
  void setCurrent(std::optional<std::string> id);
  void publish();
  void baselines();
  void showToast(std::string text, bool autoHide);
  void finishLoad(int run);
  // What the save queue tells of its writes.
  void contentSaving() override;
  void contentWritten(const ContentEdit& edit, const ChapterHtml& html) override;
  void contentFailed() override;
  void notesFailed() override;
  // The reads and chapter writes: each holds the screen weakly and never across a wait, so an
  // answer after the screen has gone changes nothing.
  static async::Future<void> readChapters(std::weak_ptr<EditorCore> w, int run, async::Future<Result<void>> flushed);
  static async::Future<void> readProjectRow(std::weak_ptr<EditorCore> w, int run, std::string project);
  static async::Future<void> switchAfterSave(std::weak_ptr<EditorCore> w, async::Future<Result<void>> saved,
                                             std::string target);
  static async::Future<void> addChapter(std::weak_ptr<EditorCore> w, async::Future<Result<Json>> inserting);
  static async::Future<void> updateChapter(std::weak_ptr<EditorCore> w, std::string chapterId, Json values,
                                           const char* logText, std::function<void(Chapter&)> apply);
  static async::Future<void> removeChapter(std::weak_ptr<EditorCore> w, std::string project, std::string chapterId);
  std::weak_ptr<EditorCore> weak() { return weak_from_this(); }

  std::shared_ptr<SaveQueue> m_saves;
  async::Timeout m_liveTimer;
  BlockWordCounter m_counter;
  // The editor's document as last loaded or written for the chapter it holds: a switch writes
  // only when the editor holds another (none: write).
  richtext::NodePtr m_lastKnownDoc;
  std::map<std::string, std::size_t> m_baselined;  // chapter -> words given as its baseline
  // chapter -> a mark it is known to have reached (marks never fall): a keystroke that leaves
  // the count at or below it cannot add to the day and reads no storage.
  std::map<std::string, std::size_t> m_marks;
  std::optional<Chapter> m_seeded;  // the first chapter this screen created, until a read shows it
  int m_run = 0;
  bool m_switching = false;
  bool m_left = false;
};

}  // namespace mirelo::manuscript
