/*
 * Adapts the manuscript's export and statistics panels to the settings dialog, turning the section
 * context into props for one component per section. Both components run their hooks before testing
 * whether they are shown and return an empty Element when hidden, so new hooks belong above that
 * return. The export side loads a project's row asynchronously and lays it over the default
 * format. The statistics side takes words and history from local storage and the total from the
 * chapter store. Version bumps and a window event prompt new reads, while the setters handed to
 * the panel change the goal and month.
 */
#include "manuscript/settings_sections.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "manuscript/chapters_store.hpp"
#include "manuscript/export_section.hpp"
#include "manuscript/statistics.hpp"
#include "manuscript/stats_calendar.hpp"
#include "manuscript/stats_section.hpp"
#include "platform/async/future.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/use_store.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::manuscript {

using namespace ui;
using Json = backend::Json;

namespace {

// --- "exportar"

struct ExportSettingsProps {
  std::optional<std::string> projectId;
  bool shown = false;
  bool accent = false;
};

// The open project's format columns; an answer about a project that is no longer open would put
// its format on this one, so it is dropped.
async::Future<void> loadCanvasSettings(std::string projectId, std::shared_ptr<const std::string> openProject,
                                       State<std::optional<PartialManuscriptFormat>> canvasSettings) {
  // The parameters are taken by value, so the coroutine still owns them when it resumes after this
  // wait.
  auto row = co_await backend::backendClient().from("projects").select("*").eq("id", projectId).maybeSingle().exec();
  // Tested before the error, so a late failure for a closed project is not logged either.
  if (*openProject != projectId) co_return;
  if (!row) {
    shell::page::consoleError("Error cargando configuraci\xC3\xB3n de canvas:", shell::formatErrorMessage(row.error()));
    co_return;
  }
  // A project without a row gives no object and leaves the state untouched: empty after a project
  // change, the earlier format after a reload.
  if (row.value().is_object()) canvasSettings.set(canvasSettingsFromRow(row.value()));
}

Element ExportSettings(const ExportSettingsProps& p) {
  const std::string projectId = p.projectId.value_or("");
  auto canvasSettings = useState(std::optional<PartialManuscriptFormat>());
  auto isExporting = useState(false);
  auto& openProject = useRef<std::shared_ptr<std::string>>();
  if (!openProject.current) openProject.current = std::make_shared<std::string>();
  // Every render shares this one string with the loads still running. If "a" is loading when a
  // render brings "b", the string becomes "b" and the answer for "a" no longer matches. Shared
  // ownership keeps it readable for a load that outlasts the component.
  auto latest = openProject.current;
  *latest = projectId;

  auto load = useEvent([projectId, canvasSettings, latest] {
    if (!projectId.empty()) loadCanvasSettings(projectId, latest, canvasSettings);
  });
  useEffect(
      [canvasSettings, load] {
        // Cleared before loading, so the previous project's format never stands in for the new
        // one. With no project open this is all that happens, because load skips an empty id.
        canvasSettings.set(std::nullopt);
        load();
      },
      deps(projectId));

  if (!p.shown) return Element();
  ManuscriptExportSectionProps ep;
  ep.projectId = p.projectId;
  ep.canvasSettings = *canvasSettings;
  // Until a row arrives, or when loading fails after a project change, the effective format is the
  // plain default.
  ep.effectiveCanvasSettings =
      *canvasSettings ? overlay(defaultManuscriptFormat, **canvasSettings) : defaultManuscriptFormat;
  ep.isExporting = *isExporting;
  ep.setIsExporting = [isExporting](bool v) { isExporting.set(v); };
  ep.isAccentTheme = p.accent;
  // Reloads without clearing first, so the current format stays in use until the new row arrives.
  ep.onAfterCanvasProjectUpdate = [load] { load(); };
  return component(ManuscriptExportSection, std::move(ep));
}

// --- "stats"

struct StatsSettingsProps {
  std::string projectId;
  bool shown = false;
  bool accent = false;
  theme::ThemeName theme = theme::ThemeName::Light;
};

// Takes the month from a day key: "2026-03-14" gives year 2026 and index 3 - 1 = 2. A key shorter
// than seven characters leaves the default month, and the clamp keeps the index usable for table
// lookups.
CalendarMonth monthOfKey(const std::string& key) {
  CalendarMonth m;
  if (key.size() >= 7) {
    m.year = std::atoi(key.substr(0, 4).c_str());
    m.monthIndex = std::clamp(std::atoi(key.substr(5, 2).c_str()) - 1, 0, 11);
  }
  return m;
}

void storeGoal(double goal) { dom::localStorage().setItem("mirelo_daily_goal", goalText(goal)); }

Element StatsSettings(const StatsSettingsProps& p) {
  auto t = i18n::useTranslation();
  // What the section starts from is read from storage and the clock once, at the dialog's
  // opening, not on every render (a render follows each word the writer types).
  struct Opening {
    double dailyGoal;
    CalendarMonth month;
    std::shared_ptr<const WritingHistory> history;
  };
  auto& opening = useRef<std::optional<Opening>>();
  if (!opening.current) {
    const CalendarMonth month = monthOfKey(localDateKey());
    // Month and history are taken together, so the first calendar shown matches its data. With no
    // usable stored goal, 2000 applies.
    opening.current =
        Opening{static_cast<double>(shell::readStoredPositiveInt(dom::localStorage(), "mirelo_daily_goal", 2000)),
                month, storedWritingHistory(month.year, month.monthIndex)};
  }
  auto dailyGoal = useState(opening.current->dailyGoal);
  auto wordsToday = useState(0.0);
  auto totalWords = useState(0.0);
  auto isEditingGoals = useState(false);
  auto calendarDate = useState(opening.current->month);
  auto productivityHistory = useState(opening.current->history);
  const std::int64_t statsVersion =
      store::useStore(statsVersionStore(), [](const StatsVersion& s) { return s.version; });

  // Leaving the section closes the goal editor.
  auto& wasShown = useRef(false);
  useEffect(
      [shown = p.shown, isEditingGoals, &wasShown] {
        // Acts only on the change from shown to hidden; the first run, with wasShown still false,
        // just records the state.
        if (wasShown.current && !shown) isEditingGoals.set(false);
        wasShown.current = shown;
      },
      deps(p.shown));

  // Words today and the history follow the writer while the section shows.
  const bool shown = p.shown;
  auto refreshStats = useEvent([wordsToday, productivityHistory, month = *calendarDate] {
    auto fresh = storedWritingHistory(month.year, month.monthIndex);
    // Today's words come from the same map as the calendar. That works even while another month is
    // displayed, because storedWritingHistory always keeps today's entry. The lookup must precede
    // the move below.
    wordsToday.set(wordsForDay(*fresh, localDateKey()));
    productivityHistory.set(std::move(fresh));
  });
  useEffect(
      [shown, refreshStats] {
        // Changes made while hidden are caught up on the next showing, since shown is a dependency
        // too.
        if (shown) refreshStats();
      },
      deps(shown, statsVersion));
  // The manuscript total: the chapters the editor holds for this project only (none held: 0).
  useEffect(
      [shown, projectId = p.projectId, totalWords]() -> Cleanup {
        if (!shown || projectId.empty()) return nullptr;
        auto count = [projectId, totalWords](const ProjectChaptersState& s) {
          double total = 0;
          if (s.projectId == std::optional<std::string>(projectId))
            for (const auto& chapter : s.chapters) total += static_cast<double>(shell::countWords(chapter.content));
          totalWords.set(total);
        };
        // Counts the chapters already held; the subscription then recounts on later changes.
        count(projectChaptersStore().state());
        auto sub = std::make_shared<Subscription>(projectChaptersStore().subscribe(
            [count](const ProjectChaptersState& now, const ProjectChaptersState&) { count(now); }));
        // The cleanup shares ownership of the subscription and ends it when the section hides or
        // the project changes, so an old project's count cannot overwrite the new total.
        return [sub] { sub->reset(); };
      },
      deps(shown, p.projectId));
  auto& seenVersion = useRef(statsVersion);
  useEffect(
      [productivityHistory, statsVersion, &seenVersion, month = *calendarDate] {
        // The first run finds the version it started with and skips the read. Later bumps refresh
        // the month's history even while hidden, whereas wordsToday waits for the section to show.
        if (seenVersion.current == statsVersion) return;
        seenVersion.current = statsVersion;
        productivityHistory.set(storedWritingHistory(month.year, month.monthIndex));
      },
      deps(statsVersion));
  // recordWordsWritten sends this event right after bumping the version, so both may cause a read;
  // with text, month and day unchanged, storedWritingHistory returns the same map.
  useEventListener(dom::kWindow, std::string(statsUpdatedEvent), [shown, refreshStats](dom::Event&) {
    if (shown) refreshStats();
  });

  if (!shown) return Element();
  StatsSectionProps sp;
  sp.isAccentTheme = p.accent;
  sp.theme = p.theme;
  sp.wordsToday = *wordsToday;
  sp.totalWords = *totalWords;
  sp.dailyGoal = *dailyGoal;
  sp.setDailyGoal = [dailyGoal](double v) {
    // The argument order matters: 0 and negative values become 1, and so does NaN, because its
    // comparison is false and std::max then returns its first argument.
    const double goal = std::max(1.0, v);
    dailyGoal.set(goal);
    storeGoal(goal);
  };
  sp.isEditingGoals = *isEditingGoals;
  sp.setIsEditingGoals = [isEditingGoals](bool v) { isEditingGoals.set(v); };
  sp.calendarDate = *calendarDate;
  // The history holds the shown month only: another month is read in the same change.
  sp.setCalendarDate = [calendarDate, productivityHistory](CalendarMonth m) {
    calendarDate.set(m);
    productivityHistory.set(storedWritingHistory(m.year, m.monthIndex));
  };
  sp.statsCalendarWeekdayLabels = weekdayLabels(t.objects("settings.stats_calendar_weekdays"));
  sp.productivityHistory = *productivityHistory;
  sp.statsTodayKey = localDateKey();
  // Stores the goal even if it was not edited, so an untouched default of 2000 gets written as
  // well.
  sp.onSaveGoals = [dailyGoal, isEditingGoals] {
    storeGoal(*dailyGoal);
    isEditingGoals.set(false);
  };
  return component(StatsSection, std::move(sp));
}

}  // namespace

shell::SettingsSection exportSettingsSection() {
  return {"exportar",
          [](const shell::SettingsSectionContext& c) {
            return component(ExportSettings, ExportSettingsProps{c.projectId, c.shown, c.accentTheme});
          },
          true};
}

shell::SettingsSection statsSettingsSection() {
  return {"stats",
          [](const shell::SettingsSectionContext& c) {
            // The props are filled by position, so this order must follow the struct's fields. An
            // unrecognised theme name falls back to Light.
            return component(StatsSettings,
                             StatsSettingsProps{c.projectId.value_or(""), c.shown, c.accentTheme,
                                                theme::parseTheme(c.theme).value_or(theme::ThemeName::Light)});
          },
          true};
}

}  // namespace mirelo::manuscript
