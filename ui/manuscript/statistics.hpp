#pragma once
// The writer's daily word count, kept per device in local storage. A chapter's high-water mark
// (the most words ever seen for it here) makes only new words count: loaded text, deletions and
// words typed again never add to the day.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

#include "platform/store/persist.hpp"
#include "platform/store/store.hpp"

namespace mirelo::manuscript {

inline constexpr std::string_view kWritingHistoryKey = "mirelo_writing_history";
inline constexpr std::string_view kChapterMaxKey = "mirelo_chapter_max";
inline constexpr std::string_view statsUpdatedEvent = "mirelo_stats_updated";

// Day key -> words added that day.
using WritingHistory = std::map<std::string, double>;

// "YYYY-MM-DD" of the local calendar day of a time in milliseconds since the epoch.
std::string localDateKey(double epochMs);
// The day key of now (the page's clock).
std::string localDateKey();

// The fallback when the text is missing or empty or does not parse; else the parsed value.
store::Json parseStoredJson(const std::optional<std::string>& stored, store::Json fallback);

// Raises the chapter's mark to the words of html; never touches the day.
void recordChapterBaseline(std::string_view chapterId, std::string_view html);
// Adds the words of html above the chapter's mark to today, then raises the mark; tells the
// readers (statsVersionStore, "mirelo_stats_updated") only when something was added.
void recordWordsWritten(std::string_view chapterId, std::string_view html);
// The same with the words already counted (the editor counts per block and reuses counts).
// Answers the chapter's mark as stored afterwards: a writer whose count stays at or below it
// adds nothing until it rises above.
std::size_t recordWordsWritten(std::string_view chapterId, std::size_t words);
void recordChapterBaseline(std::string_view chapterId, std::size_t words);
// The same for many chapters at once: the marks are read and written once, not per chapter.
void recordChapterBaselines(const std::vector<std::pair<std::string, std::size_t>>& wordsByChapter);

WritingHistory readWritingHistory();
// The same from a stored text (missing, empty or damaged: empty).
WritingHistory readWritingHistory(const std::optional<std::string>& stored);
// Only the days `keep` accepts (a reader that shows a few days builds no map of the years).
WritingHistory readWritingHistory(const std::optional<std::string>& stored,
                                  const std::function<bool(std::string_view)>& keep);
// The day's value when it is a finite number, raised to 0 when negative; 0 otherwise.
double wordsForDay(const WritingHistory& history, std::string_view dayKey);

struct StatsVersion {
  std::int64_t version = 0;
  bool operator==(const StatsVersion&) const = default;
};
class StatsVersionStore : public store::Store<StatsVersion> {
 public:
  void bump() {
    update([](StatsVersion& s) { ++s.version; });
  }
};
StatsVersionStore& statsVersionStore();

}  // namespace mirelo::manuscript
