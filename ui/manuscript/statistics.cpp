#include "manuscript/statistics.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/dom/env.hpp"
#include "shell/helpers.hpp"

namespace mirelo::manuscript {
namespace {

using store::Json;

// A stored map, or an empty object when it is anything else.
Json readMap(std::string_view key) {
  Json value = parseStoredJson(dom::localStorage().getItem(key), Json::object());
  return value.is_object() ? value : Json::object();
}

double numberOr0(const Json& map, const std::string& key) {
  auto it = map.find(key);
  if (it == map.end() || !it->is_number()) return 0;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : 0;
}

// Whole numbers are stored as JSON integers, as the page's JSON.stringify writes them.
Json asJsonNumber(double v) {
  if (v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<std::int64_t>(v);
  return v;
}

}  // namespace

std::string localDateKey(double epochMs) {
  const auto seconds = static_cast<std::time_t>(std::floor(epochMs / 1000.0));
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  return text;
}

std::string localDateKey() { return localDateKey(dom::scheduler().now()); }

Json parseStoredJson(const std::optional<std::string>& stored, Json fallback) {
  if (!stored || stored->empty()) return fallback;
  Json parsed = store::parseJson(*stored);
  return parsed.is_discarded() ? fallback : parsed;
}

void recordChapterBaseline(std::string_view chapterId, std::size_t words) {
  if (chapterId.empty()) return;
  Json marks = readMap(kChapterMaxKey);
  const std::string id(chapterId);
  if (static_cast<double>(words) <= numberOr0(marks, id)) return;
  marks[id] = static_cast<std::int64_t>(words);
  dom::localStorage().setItem(kChapterMaxKey, store::dumpJson(marks));
}

void recordChapterBaseline(std::string_view chapterId, std::string_view html) {
  if (chapterId.empty()) return;
  recordChapterBaseline(chapterId, shell::countWords(html));
}

void recordWordsWritten(std::string_view chapterId, std::size_t words) {
  if (chapterId.empty()) return;
  const std::string day = localDateKey();
  Json marks = readMap(kChapterMaxKey);
  Json history = readMap(kWritingHistoryKey);
  const std::string id(chapterId);
  const double mark = numberOr0(marks, id);
  const auto count = static_cast<double>(words);
  if (count <= mark) return;
  marks[id] = static_cast<std::int64_t>(words);
  history[day] = asJsonNumber(numberOr0(history, day) + (count - mark));
  if (!dom::localStorage().setItem(kChapterMaxKey, store::dumpJson(marks))) return;
  if (!dom::localStorage().setItem(kWritingHistoryKey, store::dumpJson(history))) return;
  statsVersionStore().bump();
  dom::dispatchWindowEvent(statsUpdatedEvent);
}

void recordWordsWritten(std::string_view chapterId, std::string_view html) {
  if (chapterId.empty()) return;
  recordWordsWritten(chapterId, shell::countWords(html));
}

WritingHistory readWritingHistory() {
  WritingHistory out;
  const Json map = readMap(kWritingHistoryKey);
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->is_number()) out[it.key()] = it->get<double>();
  return out;
}

double wordsForDay(const WritingHistory& history, std::string_view dayKey) {
  auto it = history.find(std::string(dayKey));
  if (it == history.end() || !std::isfinite(it->second)) return 0;
  return it->second < 0 ? 0 : it->second;
}

StatsVersionStore& statsVersionStore() {
  static StatsVersionStore store;
  return store;
}

}  // namespace mirelo::manuscript
