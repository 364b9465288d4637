#pragma once
// The settings dialog's "stats" section: words today, the manuscript total, the daily goal and
// the month calendar. A view: its state is held by the section's registration
// (settings_sections.hpp) for as long as the dialog stays open.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manuscript/statistics.hpp"
#include "platform/render/element.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::manuscript {

struct CalendarMonth {
  int year = 1970;
  int monthIndex = 0;  // 0..11
  bool operator==(const CalendarMonth&) const = default;
};
struct StatsSectionProps {
  bool isAccentTheme = false;
  theme::ThemeName theme = theme::ThemeName::Light;
  double wordsToday = 0;
  double totalWords = 0;
  double dailyGoal = 2000;
  std::function<void(double)> setDailyGoal;
  bool isEditingGoals = false;
  std::function<void(bool)> setIsEditingGoals;
  CalendarMonth calendarDate;
  std::function<void(CalendarMonth)> setCalendarDate;
  std::vector<std::string> statsCalendarWeekdayLabels;
  std::shared_ptr<const WritingHistory> productivityHistory;
  std::string statsTodayKey;
  std::function<void()> onSaveGoals;
};
ui::Element StatsSection(const StatsSectionProps& props);
// The catalog's weekday labels, or the fixed ones when it gives no array.
std::vector<std::string> weekdayLabels(const nlohmann::json& catalogValue);

}  // namespace mirelo::manuscript
