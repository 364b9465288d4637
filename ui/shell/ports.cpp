#include "shell/ports.hpp"

#include <algorithm>
#include <map>

#include "platform/render/hooks.hpp"

namespace mirelo::shell {

namespace {

// Simple line icons; the pictures are the implementer's.
constexpr std::string_view kDocumentIcon = "M6 2h9l5 5v15H6z M14 2v6h6";
constexpr std::string_view kBookIcon = "M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4z M20 4h-4a3 3 0 0 0-3 3";
constexpr std::string_view kLinkedDotsIcon =
    "M5 12a2 2 0 1 0 0.01 0 M19 5a2 2 0 1 0 0.01 0 M19 19a2 2 0 1 0 0.01 0 M7 11l10-5 M7 13l10 5";
constexpr std::string_view kRulerIcon = "M3 17 17 3l4 4L7 21z M7 13l2 2 M10 10l2 2 M13 7l2 2";
constexpr std::string_view kSparklesIcon = "M12 3l2 5 5 2-5 2-2 5-2-5-5-2 5-2z";
constexpr std::string_view kTimerIcon = "M12 8v5l3 2 M9 2h6 M12 22a8 8 0 1 0 0-16 8 8 0 0 0 0 16z";

struct Registry {
  std::vector<std::string> areas;
  std::map<std::string, std::string, std::less<>> owners;  // piece -> area
};
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

const std::vector<WorkspaceTabSpec>& workspaceTabs() {
  static const std::vector<WorkspaceTabSpec> tabs = {
      {WorkspaceTab::Manuscript, "canvas", "nav.canvas", kDocumentIcon, true, false},
      {WorkspaceTab::Wiki, "wiki", "nav.wiki", kBookIcon, true, true},
      {WorkspaceTab::Board, "esquema", "nav.blueprint", kLinkedDotsIcon, true, true},
      {WorkspaceTab::HeightComparator, "heightComparator", "nav.more_height", kRulerIcon, false, true},
      {WorkspaceTab::NameGenerator, "nameGenerator", "nav.more_names", kSparklesIcon, false, true},
      {WorkspaceTab::Pomodoro, "pomodoro", "nav.more_pomodoro", kTimerIcon, false, true},
  };
  return tabs;
}

const WorkspaceTabSpec& workspaceTab(WorkspaceTab id) { return workspaceTabs()[static_cast<std::size_t>(id)]; }

std::string_view tabName(WorkspaceTab id) { return workspaceTab(id).name; }

std::optional<WorkspaceTab> tabFromName(std::string_view name) {
  for (const auto& tab : workspaceTabs())
    if (tab.name == name) return tab.id;
  return std::nullopt;
}

ShellPorts& shellPorts() {
  static ShellPorts ports;
  return ports;
}

void resetShellPorts() {
  shellPorts() = ShellPorts{};
  registry() = Registry{};
}

AreaRegistration registerArea(std::string area) {
  auto& areas = registry().areas;
  if (std::find(areas.begin(), areas.end(), area) == areas.end()) areas.push_back(area);
  auto& clears = shellPorts().otherSessionClears;
  std::erase_if(clears, [&](const auto& step) { return step.first == area; });
  return AreaRegistration(std::move(area));
}

void AreaRegistration::own(std::string piece) { registry().owners[std::move(piece)] = m_area; }

AreaRegistration& AreaRegistration::workspaceTab(WorkspaceTab tab, WorkspaceScreen screen) {
  shellPorts().tabs[static_cast<std::size_t>(tab)] = std::move(screen);
  own("tab:" + std::string(tabName(tab)));
  return *this;
}
AreaRegistration& AreaRegistration::dashboard(ScreenFactory<DashboardScreenProps> screen) {
  shellPorts().screens.dashboard = std::move(screen);
  own("screen:dashboard");
  return *this;
}
AreaRegistration& AreaRegistration::welcomeModal(ScreenFactory<WelcomeModalProps> screen) {
  shellPorts().screens.welcomeModal = std::move(screen);
  own("screen:welcomeModal");
  return *this;
}
AreaRegistration& AreaRegistration::settingsModalLoader(ScreenFactory<SettingsModalLoaderProps> screen) {
  shellPorts().screens.settingsModalLoader = std::move(screen);
  own("screen:settingsModalLoader");
  return *this;
}
AreaRegistration& AreaRegistration::sessionEndBadge(ScreenFactory<PomodoroSessionEndBadgeProps> screen) {
  shellPorts().screens.pomodoroSessionEndBadge = std::move(screen);
  own("screen:pomodoroSessionEndBadge");
  return *this;
}
AreaRegistration& AreaRegistration::topBarCountdown(ScreenFactory<TopBarPomodoroCountdownProps> screen) {
  shellPorts().screens.topBarPomodoroCountdown = std::move(screen);
  own("screen:topBarPomodoroCountdown");
  return *this;
}
AreaRegistration& AreaRegistration::settingsSection(SettingsSection section) {
  own("settings:" + section.id);
  auto& sections = shellPorts().settingsSections;
  auto same =
      std::find_if(sections.begin(), sections.end(), [&](const SettingsSection& s) { return s.id == section.id; });
  if (same != sections.end()) *same = std::move(section);
  else sections.push_back(std::move(section));
  return *this;
}
AreaRegistration& AreaRegistration::onSessionClear(SessionClearStep step, std::function<void()> clear) {
  auto& s = shellPorts().sessionStores;
  switch (step) {
    case SessionClearStep::ProjectChapters:
      s.clearProjectChapters = std::move(clear);
      own("clear:projectChapters");
      break;
    case SessionClearStep::ScheduledBoardSave:
      s.clearScheduledBoardSave = std::move(clear);
      own("clear:scheduledBoardSave");
      break;
    case SessionClearStep::HeightComparator:
      s.clearHeightComparator = std::move(clear);
      own("clear:heightComparator");
      break;
    case SessionClearStep::CanvasSessions:
      s.clearCanvasSessions = std::move(clear);
      own("clear:canvasSessions");
      break;
  }
  return *this;
}
AreaRegistration& AreaRegistration::onSessionClear(std::function<void()> clear) {
  shellPorts().otherSessionClears.emplace_back(m_area, std::move(clear));
  return *this;
}
AreaRegistration& AreaRegistration::pomodoro(PomodoroPort port) {
  shellPorts().pomodoro = std::move(port);
  own("port:pomodoro");
  return *this;
}
AreaRegistration& AreaRegistration::social(SocialPort port) {
  shellPorts().social = std::move(port);
  own("port:social");
  return *this;
}
AreaRegistration& AreaRegistration::projects(ProjectsPort port) {
  shellPorts().projects = std::move(port);
  own("port:projects");
  return *this;
}

AreaRegistration& AreaRegistration::blueprint(BlueprintPort port) {
  shellPorts().blueprint = std::move(port);
  own("port:blueprint");
  return *this;
}

std::vector<std::string> registeredAreas() { return registry().areas; }

std::optional<std::string> ownerOf(std::string_view piece) {
  auto it = registry().owners.find(piece);
  if (it == registry().owners.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> unregisteredPieces() {
  const ShellPorts& p = shellPorts();
  std::vector<std::string> out;
  auto check = [&](bool set, std::string piece) {
    if (!set) out.push_back(std::move(piece));
  };
  for (const auto& tab : workspaceTabs())
    check(static_cast<bool>(p.tabs[static_cast<std::size_t>(tab.id)]), "tab:" + std::string(tab.name));
  check(static_cast<bool>(p.screens.dashboard), "screen:dashboard");
  check(static_cast<bool>(p.screens.welcomeModal), "screen:welcomeModal");
  check(static_cast<bool>(p.screens.settingsModalLoader), "screen:settingsModalLoader");
  check(static_cast<bool>(p.screens.pomodoroSessionEndBadge), "screen:pomodoroSessionEndBadge");
  check(static_cast<bool>(p.screens.topBarPomodoroCountdown), "screen:topBarPomodoroCountdown");
  check(static_cast<bool>(p.sessionStores.clearProjectChapters), "clear:projectChapters");
  check(static_cast<bool>(p.sessionStores.clearScheduledBoardSave), "clear:scheduledBoardSave");
  check(static_cast<bool>(p.sessionStores.clearHeightComparator), "clear:heightComparator");
  check(static_cast<bool>(p.sessionStores.clearCanvasSessions), "clear:canvasSessions");
  const auto& pom = p.pomodoro;
  check(pom.isRunning && pom.tick && pom.resetStore && pom.fetchModes && pom.fetchInitialState &&
            pom.dismissSessionEndToast,
        "port:pomodoro");
  const auto& soc = p.social;
  check(soc.initPresence && soc.tearDownPresence && soc.incomingBadge && soc.subscribe, "port:social");
  const auto& pro = p.projects;
  check(pro.fetchProjects && pro.removeSharedProject && pro.catalog && pro.subscribe, "port:projects");
  check(static_cast<bool>(p.blueprint.removeNodesBySourceId), "port:blueprint");
  return out;
}

ui::Element workspaceScreen(WorkspaceTab tab, const WorkspaceContext& context) {
  const auto& screen = shellPorts().tabs[static_cast<std::size_t>(tab)];
  return screen ? screen(context) : ui::Element();
}

const SettingsSection* settingsSection(std::string_view id) {
  for (const auto& s : shellPorts().settingsSections)
    if (s.id == id) return &s;
  return nullptr;
}

void clearSessionStores() {
  // The interface builds without exceptions: a step that is missing is skipped, and one
  // step never stops the next.
  auto& s = shellPorts().sessionStores;
  for (auto* step :
       {&s.clearProjectChapters, &s.clearScheduledBoardSave, &s.clearHeightComparator, &s.clearCanvasSessions})
    if (*step) (*step)();
  for (const auto& [area, clear] : shellPorts().otherSessionClears)
    if (clear) clear();
}

std::string projectsCatalogKey(const ProjectCatalogView& catalog) {
  auto join = [](const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
      if (!out.empty()) out += ",";
      out += id;
    }
    return out;
  };
  return std::string(catalog.projectsCatalogReady ? "1" : "0") + "|" + join(catalog.ownedProjectIds) + "|" +
         join(catalog.sharedProjectIds);
}

std::string useProjectsCatalogKey() {
  return ui::useExternalStore(
      [](std::function<void()> changed) { return callPort(shellPorts().projects.subscribe, std::move(changed)); },
      [] { return projectsCatalogKey(callPort(shellPorts().projects.catalog)); });
}

}  // namespace mirelo::shell
