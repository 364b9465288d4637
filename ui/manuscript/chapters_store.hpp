#pragma once
// The chapters of a manuscript: the record the editor keeps, the row it is read from, and the
// read copy of the open project's chapters that other screens (settings totals) read.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/richtext/model.hpp"
#include "platform/store/persist.hpp"
#include "platform/store/store.hpp"

namespace mirelo::manuscript {

using store::Json;

// Stored as "boceto", "revision" and "terminado".
enum class ChapterStatus : std::uint8_t { Draft, InReview, Finished };
const char* statusValue(ChapterStatus status);
std::optional<ChapterStatus> statusFromValue(const Json& value);

// A chapter's HTML, shared rather than copied: the list, the read copy and the editor's
// last-known text hold one text. The chapter the editor holds is published as its document and
// written only when a reader asks, so typing never writes the chapter's HTML.
class ChapterHtml {
 public:
  ChapterHtml() = default;
  ChapterHtml(std::string text);                                     // NOLINT: a chapter's HTML is a text
  ChapterHtml(const char* text) : ChapterHtml(std::string(text)) {}  // NOLINT
  static ChapterHtml ofDocument(richtext::NodePtr doc);

  const std::string& str() const;
  operator std::string_view() const { return str(); }  // NOLINT
  bool empty() const { return str().empty(); }

  friend bool operator==(const ChapterHtml& a, const ChapterHtml& b);
  friend bool operator==(const ChapterHtml& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const ChapterHtml& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const ChapterHtml& a, const char* b) { return a.str() == b; }

 private:
  struct Held {
    mutable std::string text;
    mutable richtext::NodePtr doc;  // not yet written
  };
  std::shared_ptr<const Held> m_held;
};

struct Chapter {
  std::string id;
  std::string project_id;
  std::string title;
  ChapterHtml content;  // the editor's HTML; empty when the row holds null
  std::string notes;
  double order_index = 0;
  std::string created_at;
  std::optional<std::string> updated_at;  // only a non-empty text
  std::optional<ChapterStatus> status;
  bool operator==(const Chapter&) const = default;
};

// Nothing when there is no row (null or not an object).
std::optional<Chapter> toChapter(const Json& row);
// The same, taking the row's content instead of copying it.
std::optional<Chapter> toChapter(Json&& row);

struct NewChapter {
  std::string title;
  std::string content;
  double order_index = 0;
};
// Inserts one chapters row and answers the stored row (null when none came back).
async::Future<Result<Json>> insertChapter(const std::string& projectId, const NewChapter& chapter,
                                          const std::string& userId);

struct ChapterCopy {
  std::string id;
  ChapterHtml content;
  std::optional<std::string> updated_at;
  bool operator==(const ChapterCopy&) const = default;
};

struct ProjectChaptersState {
  std::optional<std::string> projectId;
  std::vector<ChapterCopy> chapters;
  bool operator==(const ProjectChaptersState&) const = default;
};

class ProjectChaptersStore : public store::Store<ProjectChaptersState> {
 public:
  void setChaptersForProject(std::string projectId, std::vector<ChapterCopy> chapters);
  void clear();
  // The chapters of projectId, or the shared empty list when the store holds another project.
  const std::vector<ChapterCopy>& chaptersOf(const std::string& projectId) const;
};
ProjectChaptersStore& projectChaptersStore();
// One shared empty list, so a selector keeps the same value between renders.
const std::vector<ChapterCopy>& emptyChapters();

}  // namespace mirelo::manuscript
