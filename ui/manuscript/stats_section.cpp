/*
 * Draws the writing progress shown in the settings dialog: two figures, a bar toward the daily
 * goal, a month of day cells toned by their words and, while the goal is being edited, a small
 * form. The drawing function keeps no state. What it shows comes from its props, and clicks and
 * input go back through the callbacks in them, so a change appears once the caller draws the
 * section again with new props. A separate helper turns catalog JSON into seven weekday labels.
 */
#include <algorithm>

#include "manuscript/stats_section.hpp"

#include "manuscript/stats_calendar.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"

namespace mirelo::manuscript {

using namespace ui;

// The seven are counted after entries that are not strings have been dropped: seven strings and a
// number give those seven strings, while six strings and a null give the fixed labels, as does a
// value that is no array.
std::vector<std::string> weekdayLabels(const nlohmann::json& value) {
  if (value.is_array()) {
    std::vector<std::string> out;
    for (const auto& v : value)
      if (v.is_string()) out.push_back(v.get<std::string>());
    if (out.size() == 7) return out;
  }
  return {"L", "M", "X", "J", "V", "S", "D"};
}

namespace {

constexpr std::string_view kGoalEditIcon = "M17 3a2.8 2.8 0 1 1 4 4L7.5 20.5 2 22l1.5-5.5z";
constexpr std::string_view kPreviousMonthIcon = "M15 18l-6-6 6-6";
constexpr std::string_view kNextMonthIcon = "M9 18l6-6-6-6";

// One day of the month grid; memoised, so a change of one day's words draws that day again.
struct CalendarCellProps {
  std::string key;
  int day = 0;
  double words = 0;
  double goal = 1;
  bool future = false;
  theme::ThemeName theme = theme::ThemeName::Light;
  i18n::Language language{};
  // Compares field by field, so whatever the look or the tooltip of a cell depends on has to be a
  // field here; otherwise a memoised cell could keep an outdated drawing.
  bool operator==(const CalendarCellProps&) const = default;
};

Element CalendarCell(const CalendarCellProps& p) {
  auto t = i18n::useTranslation();
  const CellColors look = toneColors(goalCellTone(p.words, p.goal, p.future), p.theme);
  return div({cls("settings-calendar-cell"), attr("data-day", p.key), style("background", look.background),
              style("color", look.color), style("font-weight", look.bold ? "700" : "400"),
              title(t("settings.stats_calendar_tooltip", {{"count", formatCount(p.words, p.language)}}))},
             {std::to_string(p.day)});
}

}  // namespace

Element StatsSection(const StatsSectionProps& props) {
  auto t = i18n::useTranslation();
  const i18n::Language lang = t.language();
  const std::string surface = props.isAccentTheme ? "settings-card settings-coral-surface" : "settings-card";
  // Raised to at least 1 so that the division below has no zero divisor: with a goal of 0 and 50
  // words the result is 5000, cut to 100. The ratio text further down still shows the goal as it
  // was given.
  const double goal = std::max(props.dailyGoal, 1.0);
  const double percent = std::min(props.wordsToday / goal * 100.0, 100.0);
  const CalendarMonth month = props.calendarDate;

  auto tile = [&](const std::string& labelKey, double value, const char* klass) {
    return div({cls(surface + " " + klass)}, {p({cls("settings-card-desc"), style("margin", "0")}, {t(labelKey)}),
                                              div({cls("settings-stat-number")}, {formatCount(value, lang)})});
  };

  Children grid;
  for (const auto& w : props.statsCalendarWeekdayLabels) grid.push_back(div({cls("settings-calendar-weekday")}, {w}));
  const auto cells = monthCalendarCells(month.year, month.monthIndex);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int day = cells[i];
    // A 0 is a slot without a day. It still takes an empty cell, which keeps the days after it in
    // their columns.
    if (day == 0) {
      grid.push_back(div({cls("settings-calendar-cell settings-calendar-cell--empty")}));
      continue;
    }
    std::string key = calendarDayKey(month.year, month.monthIndex, day);
    const double words = props.productivityHistory ? wordsForDay(*props.productivityHistory, key) : 0;
    // This is a plain string comparison, so it gives date order as long as both keys share one
    // format with year, month and day in that order and at fixed widths. Today's own key is not
    // greater, so today is not future.
    const bool future = key > props.statsTodayKey;
    // The key is moved away here, so the words and the future flag have to be worked out before.
    grid.push_back(memo(CalendarCell, CalendarCellProps{std::move(key), day, words, goal, future, props.theme, lang}));
  }

  // The month and the setter are captured by value because the click comes after this function has
  // returned. The wrap sets a fixed month, which fits the steps of one that both buttons pass:
  // index 11 of 2025 plus 1 becomes index 0 of 2026.
  auto shiftMonth = [month, set = props.setCalendarDate](int delta) {
    int m = month.monthIndex + delta, y = month.year;
    if (m < 0) {
      m = 11;
      --y;
    } else if (m > 11) {
      m = 0;
      ++y;
    }
    if (set) set(CalendarMonth{y, m});
  };

  Children progress{
      div({cls("settings-row")},
          {h3({cls("settings-card-title")}, {t("settings.progress")}),
           button({type("button"), cls("settings-icon-btn"),
                   onClick([editing = props.isEditingGoals, set = props.setIsEditingGoals] {
                     if (set) set(!editing);
                   })},
                  {lineIcon(kGoalEditIcon, {.size = 14}), span({}, {t("settings.stats_edit")})})}),
      div({cls("settings-row"), style("margin-top", "0.75rem")},
          {span({}, {t("settings.stats_bar_daily")}),
           span({cls("settings-progress-ratio")},
                {t("settings.stats_progress_ratio", {{"current", formatCount(props.wordsToday, lang)},
                                                     {"goal", formatCount(props.dailyGoal, lang)}})})}),
      div({cls("settings-progress-track"), role("progressbar"), aria("valuemin", "0"), aria("valuemax", "100"),
           aria("valuenow", std::to_string(static_cast<int>(percent)))},
          {div({cls("settings-progress-fill"), style("width", std::to_string(percent) + "%")})}),
      div({cls("settings-row"), style("margin-top", "1rem")},
          {h3({cls("settings-card-title")}, {t("settings.stats_productivity_title")}),
           div({style("display", "flex"), style("align-items", "center"), style("gap", "0.4rem")},
               {button(
                    {type("button"), cls("settings-icon-btn"), aria("label", t("settings.stats_calendar_prev_month")),
                     onClick([shiftMonth] { shiftMonth(-1); })},
                    {lineIcon(kPreviousMonthIcon, {.size = 16})}),
                span({cls("settings-calendar-title")}, {monthTitle(month.year, month.monthIndex, lang)}),
                button(
                    {type("button"), cls("settings-icon-btn"), aria("label", t("settings.stats_calendar_next_month")),
                     onClick([shiftMonth] { shiftMonth(1); })},
                    {lineIcon(kNextMonthIcon, {.size = 16})})})}),
      div({cls("settings-calendar-grid"), style("margin-top", "0.5rem")}, std::move(grid)),
  };
  if (props.isEditingGoals) {
    progress.push_back(
        div({style("border-top", "1px solid rgba(113, 113, 122, 0.25)"), style("margin-top", "1rem"),
             style("padding-top", "1rem"), style("display", "flex"), style("align-items", "flex-end"),
             style("gap", "0.75rem")},
            {label({style("flex", "1"), style("font-size", "0.85rem")},
                   {span({}, {t("settings.daily_goal")}),
                    input({type("number"), cls("settings-field"), attr("min", "1"), value(goalText(props.dailyGoal)),
                           onInput([set = props.setDailyGoal](Event& e) {
                             // Every input event hands on the parsed number at once. The save
                             // callback below takes no value, so it relies on what was set here.
                             if (set) set(goalFromField(targetValue(e)));
                           })})}),
             button({type("button"), cls(props.isAccentTheme ? "settings-btn settings-coral-btn" : "settings-btn"),
                     onClick([save = props.onSaveGoals] {
                       if (save) save();
                     })},
                    {t("settings.save_goals")})}));
  }

  return section(
      {cls("settings-stats"), style("display", "flex"), style("flex-direction", "column"), style("gap", "1rem")},
      {div({}, {h2({cls("settings-section-title")}, {t("settings.stats")}),
                p({cls("settings-section-desc")}, {t("settings.stats_section_desc")})}),
       div({cls("settings-stats-tiles")}, {tile("settings.words_today", props.wordsToday, "settings-stat-today"),
                                           tile("settings.total_words", props.totalWords, "settings-stat-total")}),
       div({cls(surface)}, std::move(progress))});
}

}  // namespace mirelo::manuscript
