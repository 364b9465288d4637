/*
 * Checks how written words become a daily figure: a chapter's count is compared with the highest
 * count stored for it, and only the part above that mark is added to the day. The fixture swaps in
 * an in-memory page, clock and storage, so a test records words and then reads the result through
 * the history or the raw storage keys. Marks and history live under mirelo_chapter_max and
 * mirelo_writing_history, which some tests overwrite between calls. Tests without the fixture feed
 * texts, maps or times straight to the reading and day-key functions.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "manuscript/statistics.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/fake_clock.hpp"
#include "platform/dom/memory_dom.hpp"
#include "platform/dom/memory_storage.hpp"

namespace mirelo::manuscript {
namespace {

// Gives a paragraph whose word count is exactly n: the space goes before each word but the first,
// so words(2) is "<p>palabra palabra</p>".
std::string words(int n, const char* word = "palabra") {
  std::string html = "<p>";
  for (int i = 0; i < n; ++i) html += std::string(i ? " " : "") + word;
  return html + "</p>";
}

// 2025-03-07 12:00 local time (America/Bogota).
double noonOfTheDay() {
  // The zone must be set before mktime, which reads the fields as local time. Bogota has no
  // daylight saving, so midnight comes exactly twelve hours after this noon.
  setenv("TZ", "America/Bogota", 1);
  tzset();
  std::tm noon{};
  // tm_year counts from 1900 and tm_mon from 0, so 125 and 2 mean March 2025. mktime answers in
  // seconds, hence the factor of 1000 for a clock in milliseconds.
  noon.tm_year = 125, noon.tm_mon = 2, noon.tm_mday = 7, noon.tm_hour = 12, noon.tm_isdst = -1;
  return static_cast<double>(std::mktime(&noon)) * 1000.0;
}

// The environment holds pointers to the page, clock and storage below, so it must not stay in
// force once a test object is gone.
class StatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // setEnv hands back the environment it replaces, which TearDown needs.
    previous = dom::setEnv(dom::Env{&page, &clock, &storage});
    page.addListener(dom::kWindow, "mirelo_stats_updated", false, [this](dom::Event&) { ++eventsHeard; });
  }
  // Runs before the members are destroyed, so nothing is left pointing at them.
  void TearDown() override { dom::setEnv(previous); }
  // Reads the history from storage again at each call, so it sees what was stored and not a figure
  // held in the test.
  double today() { return wordsForDay(readWritingHistory(), localDateKey()); }

  dom::MemoryDom page;
  // Building the clock also sets the time zone, so the zone is in place before SetUp and the test
  // body run.
  dom::FakeClock clock{noonOfTheDay()};
  dom::MemoryStorage storage;
  dom::Env previous;
  int eventsHeard = 0;
};

// Each step builds on the mark left by the one before. The mark starts at 1000; 1005 adds 5 and
// raises it; 995 adds nothing and leaves it; 1007 adds 1007 - 1005 = 2, which makes 7 for the day.
TEST_F(StatisticsTest, OnlyWordsAboveTheMarkCount) {
  struct Step {
    const char* what;
    bool baseline;
    int words;
    double todayAfter;
  };
  const std::vector<Step> steps = {
      {"a loaded chapter of 1,000 words sets its mark", true, 1000, 0},
      {"typing 5 new words adds 5", false, 1005, 5},
      {"deleting 10 adds nothing", false, 995, 5},
      {"typing 12 back adds 2", false, 1007, 7},
      {"undo back below the mark adds nothing", false, 1000, 7},
      {"redo to the mark adds nothing", false, 1007, 7},
      {"a smaller baseline never lowers the mark", true, 10, 7},
      {"the mark still holds", false, 1007, 7},
  };
  // Only the difference is checked later, so a version already raised by earlier tests does no
  // harm.
  const auto v0 = statsVersionStore().state().version;
  int increments = 0;
  for (const auto& s : steps) {
    if (s.baseline) {
      recordChapterBaseline("c1", words(s.words));
    } else {
      const double before = today();
      recordWordsWritten("c1", words(s.words));
      // Two steps raise the figure here, 1005 and the first 1007. The event and the store version
      // must each move by the same two, so baselines and recordings that add nothing must stay
      // silent.
      if (today() > before) ++increments;
    }
    EXPECT_EQ(today(), s.todayAfter) << s.what;
  }
  EXPECT_EQ(eventsHeard, increments);
  EXPECT_EQ(statsVersionStore().state().version - v0, increments);
}

// A chapter without a mark starts from 0, so all 300 pasted words count. Emptying "old" leaves its
// mark at 500, and the 300 words typed afterwards stay below it.
TEST_F(StatisticsTest, NewAndEmptiedChapters) {
  recordWordsWritten("fresh", words(300));
  EXPECT_EQ(today(), 300) << "a paste into a new chapter counts at once";
  recordChapterBaseline("old", words(500));
  recordWordsWritten("old", "<p></p>");
  recordWordsWritten("old", words(300));
  EXPECT_EQ(today(), 300) << "a chapter that once held 500 words adds nothing for 300";
  recordWordsWritten("", words(50));
  recordChapterBaseline("", words(50));
  EXPECT_EQ(today(), 300) << "no chapter id: nothing";
}

TEST_F(StatisticsTest, BaselinesOfManyChaptersRaiseOnlyLowerMarks) {
  recordChapterBaseline("a", words(100));
  recordChapterBaseline("b", words(100));
  // Afterwards the marks are 100 for a, 200 for b and 30 for c; the entry with an empty id is
  // there to be ignored.
  recordChapterBaselines({{"a", 50}, {"b", 200}, {"c", 30}, {"", 999}});
  // Below each mark nothing counts; above it, only the new words.
  recordWordsWritten("a", words(100));
  recordWordsWritten("b", words(200));
  recordWordsWritten("c", words(30));
  EXPECT_EQ(today(), 0) << "a lower figure keeps a mark, a higher one raises it, a new chapter gets one";
  // 101 - 100 gives 1 and 205 - 200 gives 5, together the 6 expected below.
  recordWordsWritten("a", words(101));
  recordWordsWritten("b", words(205));
  EXPECT_EQ(today(), 6);
}

TEST_F(StatisticsTest, ChangesByAnotherWriterBetweenKeysAreRead) {
  // The maps read on one key are kept beside their text; what another window (or anything else)
  // stores meanwhile is what the next key builds on.
  recordWordsWritten("c", words(10));
  EXPECT_EQ(today(), 10);
  storage.setItem("mirelo_chapter_max", "{\"c\":20}");
  // This call passes a count instead of html. 15 is below the stored 20, so the answer is 20 and
  // the day does not grow.
  EXPECT_EQ(recordWordsWritten("c", 15u), 20u) << "the mark in force is answered";
  EXPECT_EQ(today(), 10) << "a mark raised elsewhere holds";
  storage.setItem("mirelo_writing_history", "{\"2025-03-07\":100}");
  // 22 is 2 above the mark of 20, and the 2 go on top of the stored 100.
  recordWordsWritten("c", words(22));
  EXPECT_EQ(today(), 102) << "the day's figure stored elsewhere grows";
  storage.removeItem("mirelo_chapter_max");
  // With the marks gone the whole 23 is new again: 102 + 23 = 125.
  EXPECT_EQ(recordWordsWritten("c", 23u), 23u);
  EXPECT_EQ(today(), 125) << "marks removed elsewhere are gone";
  EXPECT_EQ(*storage.getItem("mirelo_chapter_max"), "{\"c\":23}");
}

// Marks are not kept per day: the mark of 3 from the first day still holds after midnight, so 5
// words add only 2 to the new day.
TEST_F(StatisticsTest, WordsAfterMidnightGoToTheNewDay) {
  recordWordsWritten("c", words(3));
  clock.advance(12 * 3600 * 1000.0);  // 2025-03-08 00:00
  recordWordsWritten("c", words(5));
  const auto history = readWritingHistory();
  EXPECT_EQ(wordsForDay(history, "2025-03-07"), 3);
  EXPECT_EQ(wordsForDay(history, "2025-03-08"), 2);
}

// Negative numbers are kept at this stage, and wordsForDay is what turns them into 0. A repeated
// key takes its last value. Malformed text gives an empty map and not the part read so far:
// {"a":1,} yields nothing although "a" came first.
TEST(WritingHistoryText, ReadsWhatThePageStoresAndAnyOtherJsonAlike) {
  struct Case {
    std::optional<std::string> stored;
    WritingHistory expected;
  };
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"{}", {}},
      {" { } ", {}},
      {R"({"2026-03-01":12,"2026-02-28":0.5,"2026-02-27":-3,"2026-02-26":1e3})",
       {{"2026-03-01", 12}, {"2026-02-28", 0.5}, {"2026-02-27", -3}, {"2026-02-26", 1000}}},
      {"{ \"a\" : 1 ,\n \"b\":2 }", {{"a", 1}, {"b", 2}}},
      // Whole counts of any length read like any other number.
      {R"({"a":0,"b":123456789012345,"c":12345678901234567890})",
       {{"a", 0}, {"b", 123456789012345.0}, {"c", 12345678901234567890.0}}},
      {R"({"a":1,"a":2})", {{"a", 2}}},
      {R"({"b":1,"d":2,"a":3,"c":4,"b":5,"e":6})", {{"a", 3}, {"b", 5}, {"c", 4}, {"d", 2}, {"e", 6}}},
      // Not plain: values that are not numbers are left out, escaped keys read as JSON reads them.
      {R"({"a":"many","b":null,"c":[1],"d":{"e":1},"f":true,"g":3})", {{"g", 3}}},
      {R"({"\u0061":4})", {{"a", 4}}},
      // Not JSON (or not an object): nothing.
      {R"({"a":01})", {}},
      {R"({"a":1,})", {}},
      {R"({"a":1} x)", {}},
      {R"({"a":-})", {}},
      {R"({"a":1.})", {}},
      {"[1,2]", {}},
      {"42", {}},
      {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(readWritingHistory(c.stored), c.expected) << c.stored.value_or("(none)");
}

TEST(WritingHistoryText, KeepsOnlyTheDaysAsked) {
  struct Case {
    std::string stored;
    WritingHistory expected;
  };
  // Compares the first seven characters, year and month, so 2026-02-28 and 2025-03-01 both fall
  // out. In the damaged case the bad value sits under a day the filter would drop, and it still
  // empties the whole result.
  const auto keep = [](std::string_view key) { return key.substr(0, 7) == "2026-03"; };
  const Case cases[] = {
      {R"({"2026-03-02":5,"2026-03-01":4,"2026-02-28":3,"2025-03-01":2})", {{"2026-03-01", 4}, {"2026-03-02", 5}}},
      // A damaged text stays damaged, and the general parser filters alike.
      {R"({"2026-03-01":4,"2026-02-28":x})", {}},
      {R"({"2026-03-01":4,"2026-03-02":"many","2026-03-03":7,"2026-04-01":1})", {{"2026-03-01", 4}, {"2026-03-03", 7}}},
      {R"({"2026-03-01":1,"2026-02-01":9,"2026-03-01":2})", {{"2026-03-01", 2}}},
  };
  for (const auto& c : cases) EXPECT_EQ(readWritingHistory(c.stored, keep), c.expected) << c.stored;
}

TEST_F(StatisticsTest, DamagedStoredMapsCountAsEmpty) {
  for (const char* stored : {"not json", "", "[1,2]", "42", "null", "{\"2025-03-07\":\"many\"}"}) {
    storage.setItem("mirelo_writing_history", stored);
    EXPECT_EQ(today(), 0) << stored;
  }
  // The history still holds the loop's last text, with "many" as the day's value. Recording must
  // treat both maps as empty, count all 4 words and store well-formed JSON under both keys.
  storage.setItem("mirelo_chapter_max", "{broken");
  recordWordsWritten("c", words(4));
  EXPECT_EQ(today(), 4);
  EXPECT_EQ(*storage.getItem("mirelo_writing_history"), "{\"2025-03-07\":4}");
  EXPECT_EQ(*storage.getItem("mirelo_chapter_max"), "{\"c\":4}");
}

// The map may hold figures that make no sense as a word count; they are turned into 0 on reading a
// day, as a missing day is.
TEST(WordsForDay, OnlyFiniteNonNegativeNumbers) {
  WritingHistory h{{"a", 12}, {"neg", -3}, {"inf", INFINITY}};
  EXPECT_EQ(wordsForDay(h, "a"), 12);
  EXPECT_EQ(wordsForDay(h, "neg"), 0);
  EXPECT_EQ(wordsForDay(h, "inf"), 0);
  EXPECT_EQ(wordsForDay(h, "missing"), 0);
}

TEST(LocalDateKey, LocalCalendarDayInAnyZone) {
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "Pacific/Pago_Pago", "Europe/Madrid"}) {
    // In Pago Pago, eleven hours behind UTC, 23:59 on 7 March is already 8 March in UTC, so a key
    // taken from the UTC date would fail there. The zone stays set after the loop; StatisticsTest
    // sets its own for each test.
    setenv("TZ", zone, 1);
    tzset();
    std::tm late{};
    late.tm_year = 125, late.tm_mon = 2, late.tm_mday = 7, late.tm_hour = 23, late.tm_min = 59, late.tm_isdst = -1;
    EXPECT_EQ(localDateKey(static_cast<double>(std::mktime(&late)) * 1000.0), "2025-03-07") << zone;
  }
}

// The fallback replaces text that is absent, empty or unparsable, but not valid JSON of another
// shape: [1] comes back as it is, so a caller cannot count on getting the fallback's type.
TEST(ParseStoredJson, FallbackForMissingEmptyOrBroken) {
  const store::Json fallback = {{"x", 1}};
  EXPECT_EQ(parseStoredJson(std::nullopt, fallback), fallback);
  EXPECT_EQ(parseStoredJson(std::string(), fallback), fallback);
  EXPECT_EQ(parseStoredJson(std::string("{oops"), fallback), fallback);
  EXPECT_EQ(parseStoredJson(std::string("[1]"), fallback), store::Json::parse("[1]"));
}

}  // namespace
}  // namespace mirelo::manuscript
