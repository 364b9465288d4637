#pragma once
// The statistics section's calculations: the month grid, day keys, the tone of a day against the
// goal, and numbers and month titles in the interface's language.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "manuscript/statistics.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/element.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::manuscript {

// 0 stands for an empty cell; days are 1..length. Weeks start on Monday; 28, 35 or 42 cells.
std::vector<int> monthCalendarCells(int year, int monthIndex);
// "YYYY-MM-DD", monthIndex 0..11.
std::string calendarDayKey(int year, int monthIndex, int day);
int daysInMonth(int year, int monthIndex);
// 0 = Sunday .. 6 = Saturday.
int weekdayOf(int year, int monthIndex, int day);

enum class GoalTone { Grey, Green, Yellow, Orange, Red };
GoalTone goalCellTone(double words, double goal, bool isFuture);

struct CellColors {
  std::string background, color;
  bool bold = false;
  bool operator==(const CellColors&) const = default;
};
CellColors toneColors(GoalTone tone, theme::ThemeName theme);

// Grouped as the web view's number format of the language: 1,234 / 12,500 and 1234 / 12.500.
std::string formatCount(double value, i18n::Language language);
// The month's long name and the year, every word capitalised: "March 2026", "Marzo De 2026".
std::string monthTitle(int year, int monthIndex, i18n::Language language);

// The stored writing history's days of one month (monthIndex 0..11) and of today, all the
// dialog shows; parsed again only when the stored text, the month or the day changed since the
// last read (else the same shared map).
std::shared_ptr<const WritingHistory> storedWritingHistory(int year, int monthIndex);

// The goal field's value: the larger of 1 and the typed number (no number counts as 0).
double goalFromField(std::string_view text);
// The goal as stored under "mirelo_daily_goal" (decimal text).
std::string goalText(double goal);

}  // namespace mirelo::manuscript
