#include "manuscript/statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/dom/env.hpp"
#include "shell/helpers.hpp"

namespace mirelo::manuscript {
namespace {

using store::Json;

// A stored map and the text it was read from. The editor asks for the chapter marks on every
// keystroke while the text changes about once a word, so a text equal to the last one read or
// written here is not parsed again. The text is still read each time: other windows and other
// writers change it without telling this code.
struct StoredMap {
  std::string_view key;
  std::optional<std::string> text;
  Json map = Json::object();
};

StoredMap& marksMap() {
  static StoredMap m{kChapterMaxKey};
  return m;
}

StoredMap& historyMap() {
  static StoredMap m{kWritingHistoryKey};
  return m;
}

// The stored map, or an empty object when it is anything else.
const Json& readMap(StoredMap& stored) {
  std::optional<std::string> text = dom::localStorage().getItem(stored.key);
  if (text != stored.text) {
    Json value = parseStoredJson(text, Json::object());
    stored.map = value.is_object() ? std::move(value) : Json::object();
    stored.text = std::move(text);
  }
  return stored.map;
}

// Stores the map; false when the write failed.
bool writeMap(StoredMap& stored, Json map) {
  std::string text = store::dumpJson(map);
  if (!dom::localStorage().setItem(stored.key, text)) return false;
  stored.text = std::move(text);
  stored.map = std::move(map);
  return true;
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
  const std::string id(chapterId);
  if (static_cast<double>(words) <= numberOr0(readMap(marksMap()), id)) return;
  Json marks = marksMap().map;
  marks[id] = static_cast<std::int64_t>(words);
  writeMap(marksMap(), std::move(marks));
}

void recordChapterBaselines(const std::vector<std::pair<std::string, std::size_t>>& wordsByChapter) {
  if (wordsByChapter.empty()) return;
  Json marks = readMap(marksMap());
  bool raised = false;
  for (const auto& [id, words] : wordsByChapter) {
    if (id.empty() || static_cast<double>(words) <= numberOr0(marks, id)) continue;
    marks[id] = static_cast<std::int64_t>(words);
    raised = true;
  }
  if (raised) writeMap(marksMap(), std::move(marks));
}

void recordChapterBaseline(std::string_view chapterId, std::string_view html) {
  if (chapterId.empty()) return;
  recordChapterBaseline(chapterId, shell::countWords(html));
}

std::size_t recordWordsWritten(std::string_view chapterId, std::size_t words) {
  if (chapterId.empty()) return 0;
  // Most keystrokes add no word above the mark: they read the marks only.
  const std::string id(chapterId);
  const double mark = numberOr0(readMap(marksMap()), id);
  const auto count = static_cast<double>(words);
  const auto stored = static_cast<std::size_t>(std::max(0.0, std::min(mark, 9e15)));
  if (count <= mark) return stored;
  const std::string day = localDateKey();
  Json marks = marksMap().map;
  Json history = readMap(historyMap());
  marks[id] = static_cast<std::int64_t>(words);
  history[day] = asJsonNumber(numberOr0(history, day) + (count - mark));
  if (!writeMap(marksMap(), std::move(marks))) return stored;
  // The mark is raised even when the day's figure could not be stored (as before).
  if (!writeMap(historyMap(), std::move(history))) return words;
  statsVersionStore().bump();
  dom::dispatchWindowEvent(statsUpdatedEvent);
  return words;
}

void recordWordsWritten(std::string_view chapterId, std::string_view html) {
  if (chapterId.empty()) return;
  recordWordsWritten(chapterId, shell::countWords(html));
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The stored history as the page writes it (an object of plain keys and numbers) read in one
// pass without building a JSON tree; nothing for any other text, which the general parser
// then reads. Years of history stay well under a millisecond.
std::optional<WritingHistory> readPlainHistory(std::string_view text,
                                               const std::function<bool(std::string_view)>& keep) {
  WritingHistory out;
  auto last = out.end();
  std::size_t i = 0;
  auto space = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\r' || text[i] == '\t')) ++i;
  };
  auto at = [&](char c) { return i < text.size() && text[i] == c; };
  space();
  if (!at('{')) return std::nullopt;
  ++i;
  space();
  if (at('}')) {
    ++i;
  } else {
    for (;;) {
      if (!at('"')) return std::nullopt;
      const std::size_t keyStart = ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' || static_cast<unsigned char>(text[i]) < 0x20) return std::nullopt;
        ++i;
      }
      if (i >= text.size()) return std::nullopt;
      const std::string_view key = text.substr(keyStart, i - keyStart);
      ++i;
      space();
      if (!at(':')) return std::nullopt;
      ++i;
      space();
      // A number in JSON's own form only; anything else goes to the general parser.
      const std::size_t numberStart = i;
      if (at('-')) ++i;
      if (at('0')) ++i;
      else if (i < text.size() && isDigit(text[i]))
        while (i < text.size() && isDigit(text[i])) ++i;
      else return std::nullopt;
      if (at('.')) {
        ++i;
        if (!(i < text.size() && isDigit(text[i]))) return std::nullopt;
        while (i < text.size() && isDigit(text[i])) ++i;
      }
      if (at('e') || at('E')) {
        ++i;
        if (at('+') || at('-')) ++i;
        if (!(i < text.size() && isDigit(text[i]))) return std::nullopt;
        while (i < text.size() && isDigit(text[i])) ++i;
      }
      const std::string_view digits = text.substr(numberStart, i - numberStart);
      double value = 0;
      if (digits.size() <= 15 && digits.find_first_not_of("0123456789") == std::string_view::npos) {
        // Whole counts (nearly every entry) without strtod, which costs far more per call.
        long long whole = 0;
        for (char c : digits) whole = whole * 10 + (c - '0');
        value = static_cast<double>(whole);
      } else {
        value = std::strtod(std::string(digits).c_str(), nullptr);
        if (!std::isfinite(value)) return std::nullopt;
      }
      // Stored keys come in order, oldest or newest first: a hint beside the last one makes
      // each insertion constant time instead of a walk down the tree.
      if (!keep || keep(key)) {
        auto hint = last;
        if (last != out.end() && last->first < key) ++hint;
        last = out.insert_or_assign(hint, std::string(key), value);
      }
      space();
      if (at(',')) {
        ++i;
        space();
        continue;
      }
      if (!at('}')) return std::nullopt;
      ++i;
      break;
    }
  }
  space();
  if (i != text.size()) return std::nullopt;
  return out;
}

}  // namespace

WritingHistory readWritingHistory(const std::optional<std::string>& stored,
                                  const std::function<bool(std::string_view)>& keep) {
  if (stored)
    if (auto plain = readPlainHistory(*stored, keep)) return std::move(*plain);
  WritingHistory out;
  Json map = parseStoredJson(stored, Json::object());
  if (!map.is_object()) return out;
  for (auto it = map.begin(); it != map.end(); ++it)
    if (it->is_number() && (!keep || keep(it.key()))) out[it.key()] = it->get<double>();
  return out;
}

WritingHistory readWritingHistory(const std::optional<std::string>& stored) { return readWritingHistory(stored, {}); }

WritingHistory readWritingHistory() { return readWritingHistory(dom::localStorage().getItem(kWritingHistoryKey)); }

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
