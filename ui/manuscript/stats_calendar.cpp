/*
 * Supplies the statistics calendar with its grid, day keys, colours, texts and filtered history.
 * Month indexes run from 0 to 11 and index the tables directly, so callers must stay in that
 * range. Only storedWritingHistory keeps state between calls; it relies on calendarDayKey
 * producing the same key form as localDateKey, which names the stored days.
 */
#include "manuscript/stats_calendar.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/core/civil_date.hpp"
#include "platform/dom/env.hpp"
#include "platform/locale/locale.hpp"

namespace mirelo::manuscript {

namespace {

std::string pad2(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

int daysInMonth(int year, int monthIndex) {
  static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years need the 400 rule: 1900 has 28 days in February, 2000 has 29.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return monthIndex == 1 && leap ? 29 : lengths[monthIndex];
}

int weekdayOf(int year, int monthIndex, int day) {
  const long long days = daysFromCivil(year, static_cast<unsigned>(monthIndex + 1), static_cast<unsigned>(day));
  // The remainder can be negative before 1970, so 11 (4 plus 7) keeps the sum positive: day -1
  // gives 10 % 7 = 3, a Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
}

std::vector<int> monthCalendarCells(int year, int monthIndex) {
  // Shifts Sunday-first numbering to Monday-first. March 2026 starts on a Sunday (0), so lead is
  // 6; 6 + 31 = 37 cells are then padded to 42.
  const int lead = (weekdayOf(year, monthIndex, 1) + 6) % 7;
  const int length = daysInMonth(year, monthIndex);
  std::vector<int> cells(static_cast<std::size_t>(lead), 0);
  for (int d = 1; d <= length; ++d) cells.push_back(d);
  while (cells.size() % 7 != 0) cells.push_back(0);
  return cells;
}

std::string calendarDayKey(int year, int monthIndex, int day) {
  return std::to_string(year) + "-" + pad2(monthIndex + 1) + "-" + pad2(day);
}

GoalTone goalCellTone(double words, double goal, bool isFuture) {
  // Tested first, so a day without words is grey, never red. With a goal of 2000, green starts at
  // 2000, yellow at 1600 and orange at 1000.
  if (isFuture || words == 0) return GoalTone::Grey;
  if (words >= goal) return GoalTone::Green;
  if (words >= 0.8 * goal) return GoalTone::Yellow;
  if (words >= 0.5 * goal) return GoalTone::Orange;
  return GoalTone::Red;
}

CellColors toneColors(GoalTone tone, theme::ThemeName th) {
  switch (tone) {
    case GoalTone::Grey:
      if (th == theme::ThemeName::Navy) return {"rgb(23, 37, 84)", "rgb(2, 132, 199)", false};
      if (th == theme::ThemeName::Dark) return {"rgb(39, 39, 42)", "rgb(113, 113, 122)", false};
      return {"rgb(244, 244, 245)", "rgb(161, 161, 170)", false};
    case GoalTone::Green: return {"rgb(34, 197, 94)", "#ffffff", true};
    case GoalTone::Yellow: return {"rgb(250, 204, 21)", "rgb(113, 63, 18)", true};
    case GoalTone::Orange: return {"rgb(251, 146, 60)", "#ffffff", true};
    case GoalTone::Red: return {"rgb(239, 68, 68)", "#ffffff", true};
  }
  return {};
}

std::string formatCount(double value, i18n::Language language) {
  return locale::formatNumber(value, locale::localeFor(i18n::code(language)));
}

std::string monthTitle(int year, int monthIndex, i18n::Language language) {
  static constexpr const char* en[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
  static constexpr const char* es[] = {"Enero", "Febrero", "Marzo",      "Abril",   "Mayo",      "Junio",
                                       "Julio", "Agosto",  "Septiembre", "Octubre", "Noviembre", "Diciembre"};
  if (language == i18n::Language::En) return std::string(en[monthIndex]) + " " + std::to_string(year);
  return std::string(es[monthIndex]) + " De " + std::to_string(year);
}

double goalFromField(std::string_view text) {
  std::string s(text);
  char* end = nullptr;
  double v = s.empty() ? 0 : std::strtod(s.c_str(), &end);
  // Text after a leading number is ignored, so "250abc" gives 250; "abc" and "inf" end up as 1.
  if (s.empty() || end == s.c_str() || !std::isfinite(v)) v = 0;
  return std::max(1.0, v);
}

std::string goalText(double goal) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", goal);
  return buf;
}

std::shared_ptr<const WritingHistory> storedWritingHistory(int year, int monthIndex) {
  struct Cache {
    std::optional<std::string> text;
    std::string monthPrefix, today;
    std::shared_ptr<const WritingHistory> history;
  };
  static Cache cache;
  std::optional<std::string> text = dom::localStorage().getItem(kWritingHistoryKey);
  std::string monthPrefix = calendarDayKey(year, monthIndex, 1).substr(0, 8);  // "YYYY-MM-"
  std::string today = localDateKey();
  // The history pointer tells an unfilled cache from a stored text that is missing, as both texts
  // would be empty optionals.
  if (cache.history && text == cache.text && monthPrefix == cache.monthPrefix && today == cache.today)
    return cache.history;
  // Replacing the pointer leaves maps already handed out intact for their holders.
  cache.history = std::make_shared<const WritingHistory>(readWritingHistory(text, [&](std::string_view key) {
    return key == today || (key.size() > monthPrefix.size() && key.substr(0, monthPrefix.size()) == monthPrefix);
  }));
  // These moves must follow the parse, because the filter reads monthPrefix and today by
  // reference.
  cache.text = std::move(text);
  cache.monthPrefix = std::move(monthPrefix);
  cache.today = std::move(today);
  return cache.history;
}

}  // namespace mirelo::manuscript
