// Statistics and goals: the month grid, day keys, tones against the goal, numbers and month
// titles per language, and the section as the settings dialog mounts it through the seam (goal
// field, live words today, the month kept while another section shows).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manuscript/chapters_store.hpp"
#include "manuscript/settings_sections.hpp"
#include "manuscript/statistics.hpp"
#include "manuscript/stats_calendar.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "shell/ports.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::manuscript {
namespace {

using namespace ui;
using i18n::Language;

// Cells hold the day number, or 0 for padding, in weeks that start on Monday; monthIndex counts
// from 0. The total is lead plus length rounded up to whole weeks: 6 + 28 = 34 gives 35 cells, and
// 6 + 31 = 37 gives 42.
TEST(MonthCalendarCells, LeadLengthAndTrail) {
  struct Case {
    int year, monthIndex;
    int lead, length, cells;
  };
  const Case cases[] = {
      {2026, 1, 6, 28, 35},  // February 2026 starts on a Sunday: six empty cells first
      {2027, 1, 0, 28, 28},  // February 2027 starts on a Monday: exactly four weeks
      {2028, 1, 1, 29, 35},  // leap February, starting on a Tuesday
      {2026, 2, 6, 31, 42},  // March 2026: Sunday start, 31 days, six rows
      {2000, 1, 1, 29, 35},  // century leap year
      {2100, 1, 0, 28, 28},  // century without a leap day, starting on a Monday
  };
  for (const auto& c : cases) {
    auto cells = monthCalendarCells(c.year, c.monthIndex);
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.monthIndex + 1));
    // A wrong size ends the test here, because the checks below index into the cells by lead and
    // length.
    ASSERT_EQ(static_cast<int>(cells.size()), c.cells);
    for (int i = 0; i < c.lead; ++i) EXPECT_EQ(cells[i], 0);
    EXPECT_EQ(cells[c.lead], 1);
    EXPECT_EQ(cells[c.lead + c.length - 1], c.length);
    for (std::size_t i = c.lead + c.length; i < cells.size(); ++i) EXPECT_EQ(cells[i], 0);
  }
}

// The month comes in counted from 0 and goes out counted from 1. Month and day are padded to two
// digits but the year is not, so 987 keeps three. The form has to equal the history's keys, or a
// cell would not find its words.
TEST(CalendarDayKey, MatchesLocalDateKey) {
  EXPECT_EQ(calendarDayKey(2026, 0, 5), "2026-01-05");
  EXPECT_EQ(calendarDayKey(2026, 11, 31), "2026-12-31");
  EXPECT_EQ(calendarDayKey(987, 8, 9), "987-09-09");
}

// With a goal of 2000, green starts at the goal itself and the orange band ends at half of it:
// 1000 is orange and 999 is red. A single word is already red instead of grey. A future day is
// grey whatever its words, as the 5000 case shows.
TEST(GoalCellTone, AgainstTheGoal) {
  struct Case {
    double words;
    bool future;
    GoalTone tone;
  };
  const Case cases[] = {
      {2000, false, GoalTone::Green},  {2500, false, GoalTone::Green}, {1600, false, GoalTone::Yellow},
      {1000, false, GoalTone::Orange}, {999, false, GoalTone::Red},    {1, false, GoalTone::Red},
      {0, false, GoalTone::Grey},      {5000, true, GoalTone::Grey},
  };
  for (const auto& c : cases) EXPECT_EQ(goalCellTone(c.words, 2000, c.future), c.tone) << c.words;
  // Grey takes its colours from the theme, so it is checked under three of them. The last field is
  // false for grey and true for yellow.
  EXPECT_EQ(toneColors(GoalTone::Grey, theme::ThemeName::Light),
            (CellColors{"rgb(244, 244, 245)", "rgb(161, 161, 170)", false}));
  EXPECT_EQ(toneColors(GoalTone::Grey, theme::ThemeName::Dark),
            (CellColors{"rgb(39, 39, 42)", "rgb(113, 113, 122)", false}));
  EXPECT_EQ(toneColors(GoalTone::Grey, theme::ThemeName::Navy),
            (CellColors{"rgb(23, 37, 84)", "rgb(2, 132, 199)", false}));
  EXPECT_EQ(toneColors(GoalTone::Yellow, theme::ThemeName::Coral),
            (CellColors{"rgb(250, 204, 21)", "rgb(113, 63, 18)", true}));
}

// Spanish groups digits only from five digits on, so 1234 stays whole while 12500 becomes 12.500;
// English groups from four. Month indexes count from 0, so 2 is March. Spanish titles capitalise
// each word, "De" included.
TEST(StatsFormats, NumbersAndMonthTitlesPerLanguage) {
  struct Case {
    double value;
    const char *en, *es;
  };
  const Case cases[] = {{0, "0", "0"},           {999, "999", "999"},
                        {1234, "1,234", "1234"}, {12500, "12,500", "12.500"},
                        {3000, "3,000", "3000"}, {1234567, "1,234,567", "1.234.567"}};
  for (const auto& c : cases) {
    EXPECT_EQ(formatCount(c.value, Language::En), c.en);
    EXPECT_EQ(formatCount(c.value, Language::Es), c.es);
  }
  EXPECT_EQ(monthTitle(2026, 2, Language::En), "March 2026");
  EXPECT_EQ(monthTitle(2026, 2, Language::Es), "Marzo De 2026");
  EXPECT_EQ(monthTitle(2027, 8, Language::Es), "Septiembre De 2027");
}

// Empty, zero, negative and unreadable input all become 1, so a goal can never be 0. Fractions are
// kept, and a whole goal is written back without a decimal point.
TEST(GoalField, NeverBelowOne) {
  const std::pair<const char*, double> cases[] = {{"", 1},    {"0", 1},       {"-5", 1},
                                                  {"abc", 1}, {"1234", 1234}, {"2500.5", 2500.5}};
  for (const auto& [text, goal] : cases) EXPECT_EQ(goalFromField(text), goal) << text;
  EXPECT_EQ(goalText(2500.5), "2500.5");
  EXPECT_EQ(goalText(1234), "1234");
}

// The section as the settings dialog holds it: mounted at opening, shown or hidden in place.
struct DialogProps {
  // False stands for another section being in view. The component stays mounted, which is what
  // lets its month survive.
  bool shown = true;
  bool operator==(const DialogProps&) const = default;
};
// The wrapper has the same shape whether the section is shown or not, so between two renders only
// the flag changes and state inside the section can carry over.
Element Dialog(const DialogProps& p) {
  shell::SettingsSectionContext c;
  c.projectId = "p1";
  c.theme = "light";
  c.shown = p.shown;
  return div({cls("dialog")}, {statsSettingsSection().render(c)});
}

// The tests find buttons and figures by their English text, so the language is fixed before each
// test and put back after it.
class StatsInDialog : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    // The language is shared by the whole process, so an earlier test may have left another one in
    // force.
    i18n::i18n().changeLanguage(Language::En);
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    i18n::i18n().changeLanguage(Language::En);
  }
  void open() { show(true); }
  // The first call mounts the dialog and later calls update it in place. Only after an unmount
  // does a call start again with fresh state.
  void show(bool shown) {
    screen.render(component(Dialog, DialogProps{shown}));
    settle();
  }
  std::string ratio() { return screen.text(screen.byClass("settings-progress-ratio")); }
  std::string today() { return localDateKey(); }
};

TEST_F(StatsInDialog, GoalFieldStoresAtOnceAndSaveCloses) {
  // Stored before the section is mounted, since the goal is read from storage at opening.
  screen.storage().setItem("mirelo_daily_goal", "1234");
  open();
  EXPECT_EQ(ratio(), "0 / 1,234 words");
  screen.click(screen.byRole("button", "Edit"));
  dom::NodeId field = screen.byLabel("Daily goal (words)");
  // An emptied field counts as a goal of 1, and storage and the ratio both change at once, without
  // a press on the save button.
  screen.changeValue(field, "");
  EXPECT_EQ(screen.storage().getItem("mirelo_daily_goal"), std::optional<std::string>("1"));
  EXPECT_EQ(ratio(), "0 / 1 words");
  screen.changeValue(field, "2500.5");
  EXPECT_EQ(screen.storage().getItem("mirelo_daily_goal"), std::optional<std::string>("2500.5"));
  // The goal is already stored by now, so the button only has to close the editor; its own
  // disappearance is the sign of that.
  screen.click(screen.byRole("button", "Save goals"));
  EXPECT_EQ(screen.byRole("button", "Save goals"), dom::kNoNode);
  // Leaving the section closes the editor.
  screen.click(screen.byRole("button", "Edit"));
  show(false);
  EXPECT_EQ(screen.byClass("settings-stats"), dom::kNoNode) << "nothing drawn while another section shows";
  show(true);
  EXPECT_EQ(screen.byRole("button", "Save goals"), dom::kNoNode);
  // Read back as a whole number at the next opening.
  screen.unmount();
  // A new mount takes the goal from storage instead of held state, so the stored 2500.5 shows as
  // 2,500.
  open();
  EXPECT_EQ(ratio(), "0 / 2,500 words");
}

TEST_F(StatsInDialog, WordsTodayFollowsTheStatsEvent) {
  open();
  // Index 0 is the figure for words today; the manuscript total is at index 1.
  EXPECT_EQ(screen.text(screen.allByClass("settings-stat-number")[0]), "0");
  // Hidden, the section does not follow the event; shown again, it reads the figures.
  show(false);
  // Storage is written directly, past the recording functions, so no event comes unless the test
  // sends one.
  screen.storage().setItem("mirelo_writing_history", "{\"" + today() + "\":1000}");
  screen.dom().dispatchCustomEvent(dom::kWindow, "mirelo_stats_updated", "null");
  settle();
  show(true);
  EXPECT_EQ(screen.text(screen.allByClass("settings-stat-number")[0]), "1,000");
  // This time the section is in view, so the event alone must make it read the new figure. No goal
  // was stored, and the ratio shows the default of 2,000.
  screen.storage().setItem("mirelo_writing_history", "{\"" + today() + "\":3000}");
  screen.dom().dispatchCustomEvent(dom::kWindow, "mirelo_stats_updated", "null");
  settle();
  EXPECT_EQ(screen.text(screen.allByClass("settings-stat-number")[0]), "3,000");
  EXPECT_EQ(ratio(), "3,000 / 2,000 words");
  dom::NodeId cell = dom::kNoNode;
  // Finds today's cell by its day key, which also proves that the calendar opens on the current
  // month.
  for (dom::NodeId n : screen.allByClass("settings-calendar-cell"))
    if (screen.attribute(n, "data-day") == std::optional<std::string>(today())) cell = n;
  ASSERT_NE(cell, dom::kNoNode);
  // 3000 words reach the goal of 2000, so the cell is green.
  EXPECT_EQ(screen.style(cell, "background"), "rgb(34, 197, 94)");
  EXPECT_EQ(screen.attribute(cell, "title"), std::optional<std::string>("3,000 words"));
  // 3000 of 2000 would be 150 percent, but the bar stops at its full width. Searching backwards
  // from position 0 only matches a text that begins with 100.
  EXPECT_EQ(screen.style(screen.byClass("settings-progress-fill"), "width").rfind("100", 0), 0u);

  // Months go back and forth without limit; the shown month stays while another section shows.
  const std::string title = screen.text(screen.byClass("settings-calendar-title"));
  // Titles are compared with ones read from the page, not written out, so the test holds in
  // whatever month it runs.
  screen.click(screen.byRole("button", "Previous month"));
  const std::string before = screen.text(screen.byClass("settings-calendar-title"));
  EXPECT_NE(before, title);
  show(false);
  show(true);
  EXPECT_EQ(screen.text(screen.byClass("settings-calendar-title")), before);
  screen.click(screen.byRole("button", "Next month"));
  EXPECT_EQ(screen.text(screen.byClass("settings-calendar-title")), title);
}

TEST_F(StatsInDialog, ManuscriptTotalCountsOnlyThisProjectsHeldChapters) {
  auto& chapters = projectChaptersStore();
  // The store outlives a single test, so it is cleared here and again at the end.
  chapters.clear();
  open();
  // Looks the figure up anew at each call, since a redraw may have replaced the node.
  auto total = [&] { return screen.text(screen.allByClass("settings-stat-number")[1]); };
  EXPECT_EQ(total(), "0");  // nothing held in this run
  // 3 words from c1, none from c2 and 2 from c3 make 5. The 1200 letters without a space are one
  // word, and the tags around "end" add none.
  chapters.setChaptersForProject("p1", {{"c1", "<p>one two three</p>", std::nullopt},
                                        {"c2", "", std::nullopt},
                                        {"c3", std::string(1200, 'x') + " <b>end</b>", std::nullopt}});
  settle();
  EXPECT_EQ(total(), "5");
  // The store now holds the chapters of another project while the dialog still shows p1, so their
  // 2 words must not appear.
  chapters.setChaptersForProject("other", {{"c9", "<p>a b</p>", std::nullopt}});
  settle();
  EXPECT_EQ(total(), "0");
  chapters.clear();
}

}  // namespace
}  // namespace mirelo::manuscript
