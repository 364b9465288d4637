#pragma once
// The seam between the shell and the areas of the interface (projects, manuscript, wiki, board,
// tools, settings, social). The shell owns the window; an area plugs its screens and stores in
// here once at start-up, from its own folder, and never includes another area's screens.
//
// Adding an area: give it one install function in its folder and call it from ui/main.cpp.
//
//   // ui/wiki/install.hpp: void installWikiArea();
//   void installWikiArea() {
//     shell::registerArea("wiki")
//         .workspaceTab(shell::WorkspaceTab::Wiki, [](const shell::WorkspaceContext& c) {
//           return ui::component(WikiScreen, shell::WikiScreenProps{c.readOnly});
//         })
//         .settingsSection({"wiki", [](const shell::SettingsSectionContext& c) { ... }})
//         .onSessionClear([] { wikiStore().clear(); });
//   }
//
// What can be registered (each piece once; the registry names its area):
// - a workspace tab's screen, mounted with one WorkspaceContext (workspaceTabs() declares the
//   tabs: id, label key, icon, who sees them);
// - the shell's other screens: dashboard, welcome dialog, settings loader, and the top-bar
//   pieces (finished-session badge, countdown);
// - settings sections another area draws inside the settings dialog (read by the settings area
//   with settingsSection(id)): the manuscript's layout and export ("exportar") and statistics
//   ("stats"), the social area's "social" and "colaboradores";
// - the steps that empty one user's data at sign-in and sign-out (clearSessionStores), the four
//   named ones in their fixed order, then any others in registration order;
// - the ports the shell calls on stores it does not own (pomodoro, social, projects), and the
//   board's node removal that the manuscript and the wiki call after a deletion (blueprint).
// A piece nobody registered renders nothing and calls nothing; unregisteredPieces() lists them,
// so a test or a start-up check sees an area that forgot to register.
//
// Saving and loading: see platform/async/debounced_save.hpp (useDebouncedSave, never drops a
// write) and platform/async/use_async.hpp (useAsync, answers dropped after unmount).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/future.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/backend/auth.hpp"
#include "platform/render/element.hpp"
#include "platform/store/listeners.hpp"
#include "shell/project_access.hpp"

namespace mirelo::shell {

using SessionValue = std::optional<backend::Session>;

// --- the workspace tabs
// Stored and shown as "canvas" (the manuscript editor) and "esquema" (the board): see ports.cpp.
enum class WorkspaceTab : std::uint8_t { Manuscript, Wiki, Board, HeightComparator, NameGenerator, Pomodoro };

struct WorkspaceTabSpec {
  WorkspaceTab id;
  std::string_view name;      // "canvas", "wiki", ...: also the menu-visibility key
  std::string_view labelKey;  // catalog key of the menu entry
  std::string_view icon;      // SVG path data of the menu icon
  bool collaborators;         // viewers and editors of a shared project see it
  bool hideable;              // the owner's menu preferences may hide it
};

// Every tab, in menu order.
const std::vector<WorkspaceTabSpec>& workspaceTabs();
const WorkspaceTabSpec& workspaceTab(WorkspaceTab id);
std::string_view tabName(WorkspaceTab id);
std::optional<WorkspaceTab> tabFromName(std::string_view name);

// What a workspace screen is mounted with.
struct WorkspaceContext {
  std::string projectId;
  std::string userId;
  ProjectAccess access = ProjectAccess::Loading;
  bool readOnly = false;  // a viewer of the project
  SessionValue session;
};
using WorkspaceScreen = std::function<ui::Element(const WorkspaceContext&)>;

// --- ports the shell calls on stores of other areas
struct PomodoroPort {
  std::function<bool()> isRunning;
  std::function<void()> tick;
  std::function<void()> resetStore;
  std::function<async::Future<void>(const std::string& userId)> fetchModes;
  std::function<async::Future<void>(const std::string& userId)> fetchInitialState;
  std::function<void()> dismissSessionEndToast;
};

struct PresenceProfile {
  std::optional<std::string> username;
  std::optional<std::string> avatarUrl;
};

struct SocialPort {
  // Starts presence for the user; answers the function that stops it.
  std::function<std::function<void()>(const std::string& userId, const PresenceProfile& profile)> initPresence;
  std::function<void()> tearDownPresence;
  // socialIncomingBadge: a friend request waits.
  std::function<bool()> incomingBadge;
  // Tells when the badge may have changed.
  std::function<Subscription(std::function<void()>)> subscribe;
  // clearSocialIncomingBadge: the settings dialog's social section was entered.
  std::function<void()> clearIncomingBadge;
  // updatePresenceProfile: online friends see the new avatar (after an avatar change).
  std::function<async::Future<void>(const PresenceProfile& profile)> updatePresenceProfile;
};

// The project catalog as the shell reads it.
struct ProjectCatalogView {
  bool loading = false;
  bool projectsCatalogReady = false;
  std::vector<std::string> ownedProjectIds;
  std::vector<std::string> sharedProjectIds;
  bool operator==(const ProjectCatalogView&) const = default;
};

struct ProjectsPort {
  std::function<async::Future<void>(const std::string& userId)> fetchProjects;
  std::function<void(const std::string& projectId)> removeSharedProject;
  std::function<ProjectCatalogView()> catalog;
  std::function<Subscription(std::function<void()>)> subscribe;
};

// The catalog's key: readiness, then the owned and the shared ids ("1|a,b|c"). A screen that
// loads again when the catalog changes keeps it among its effect's dependencies.
std::string projectsCatalogKey(const ProjectCatalogView& catalog);
// The key of the catalog the projects port reports, followed while mounted ("0||" while the
// projects area is not registered).
std::string useProjectsCatalogKey();

// The board's removal of the nodes that stand for a deleted chapter or wiki entry
// (blueprintLinkStore.removeNodesBySourceId): logs its own failures and never fails. Call it
// through callPort: until the board registers it, it answers at once.
struct BlueprintPort {
  std::function<async::Future<void>(const std::string& projectId, const std::string& sourceId)> removeNodesBySourceId;
};

// The four named steps of clearSessionStores, in their order.
struct SessionStoresPort {
  std::function<void()> clearProjectChapters;     // projectChaptersStore.clear
  std::function<void()> clearScheduledBoardSave;  // blueprintSaveStore.clearScheduledSave
  std::function<void()> clearHeightComparator;    // heightComparatorStore.clear
  std::function<void()> clearCanvasSessions;      // canvasSessionStore.clearAll
};
enum class SessionClearStep : std::uint8_t { ProjectChapters, ScheduledBoardSave, HeightComparator, CanvasSessions };

// --- the properties areas give their screens (built from a WorkspaceContext or by the shell)
struct WelcomeModalProps {
  bool isOpen = false;
  std::string username;
  std::function<void()> onClose;
};
struct DashboardScreenProps {
  SessionValue session;
};
struct ChapterEditorScreenProps {
  SessionValue session;
};
struct WikiScreenProps {
  bool readOnly = false;
};
struct BlueprintViewProps {
  std::string projectId;
  bool readOnly = false;
  std::string sessionUserId;
};
struct HeightComparatorViewProps {
  SessionValue session;
  std::string projectId;
};
struct NameGeneratorViewProps {
  std::string userId;
};
struct PomodoroViewProps {
  std::string userId;
};
struct SettingsModalLoaderProps {
  std::function<void()> onClose;
  std::string currentUserId;
  std::optional<std::string> userEmail;
  bool readerProjectSettings = false;
};
struct PomodoroSessionEndBadgeProps {
  std::string placement;  // "brand" or "nav-icon"
};
struct TopBarPomodoroCountdownProps {
  WorkspaceTab activeTab = WorkspaceTab::Manuscript;
};

template <typename P>
using ScreenFactory = std::function<ui::Element(const P&)>;

// The shell's screens that are not workspace tabs.
struct ScreensPort {
  ScreenFactory<WelcomeModalProps> welcomeModal;
  ScreenFactory<DashboardScreenProps> dashboard;
  ScreenFactory<SettingsModalLoaderProps> settingsModalLoader;
  ScreenFactory<PomodoroSessionEndBadgeProps> pomodoroSessionEndBadge;
  ScreenFactory<TopBarPomodoroCountdownProps> topBarPomodoroCountdown;
};

// A screen of the seam, or nothing while its area is not registered.
template <typename P>
ui::Element screenOf(const ScreenFactory<P>& factory, const P& props) {
  return factory ? factory(props) : ui::Element();
}

// Calls a port function when its area registered it; otherwise does nothing and answers the
// empty value (false, no subscription, a settled future).
template <typename R, typename... A, typename... Args>
R callPort(const std::function<R(A...)>& fn, Args&&... args) {
  if (fn) return fn(std::forward<Args>(args)...);
  if constexpr (std::is_same_v<R, async::Future<void>>) return async::Future<void>::done();
  else if constexpr (!std::is_void_v<R>) return R{};
}

// --- settings sections drawn by other areas inside the settings dialog
// The dialog's colours for its current theme.
struct SettingsColors {
  std::string ink;             // main text
  std::string muted;           // secondary text
  std::string body;            // running text of lists
  std::string border;          // card and panel borders
  std::string borderHairline;  // dividers, panel border
  std::string card;            // card background
  std::string panelBg;         // dialog background
  std::string backdrop;        // screen behind the dialog
  std::string shadow;          // dialog shadow
  std::string timeline;        // bar of the release timeline
  bool operator==(const SettingsColors&) const = default;
};
struct SettingsSectionContext {
  std::string currentUserId;
  std::optional<std::string> userEmail;
  std::optional<std::string> projectId;  // the open project, if any
  bool readerProjectSettings = false;
  std::string theme;  // the dialog's current theme name
  std::function<void(bool ok, const std::string& text)> showToast;
  SettingsColors colors;     // the dialog's colours for `theme`
  bool accentTheme = false;  // coral, sky, mint, sun or navy
  bool shown = true;         // false while another section shows (sections that keep their state)
};
struct SettingsSection {
  std::string id;  // the section id of the dialog ("social", "colaboradores", ...)
  std::function<ui::Element(const SettingsSectionContext&)> render;
  // Kept mounted from the dialog's opening to its closing, so what it holds (a shown month, a
  // running export) survives switching sections: rendered with `shown`, it draws nothing while
  // another section shows. Otherwise it is mounted only while selected.
  bool keepsState = false;
};

struct ShellPorts {
  PomodoroPort pomodoro;
  SocialPort social;
  ProjectsPort projects;
  BlueprintPort blueprint;
  SessionStoresPort sessionStores;
  ScreensPort screens;
  WorkspaceScreen tabs[6];                                                        // by WorkspaceTab
  std::vector<std::pair<std::string, std::function<void()>>> otherSessionClears;  // (area, step)
  std::vector<SettingsSection> settingsSections;
};

// The run's seam; areas fill it in at start-up through registerArea, tests may set it directly.
ShellPorts& shellPorts();
// Empties the seam (tests).
void resetShellPorts();

// One area's registration. Each call records the area as the owner of the piece.
class AreaRegistration {
 public:
  explicit AreaRegistration(std::string area) : m_area(std::move(area)) {}
  AreaRegistration& workspaceTab(WorkspaceTab tab, WorkspaceScreen screen);
  AreaRegistration& dashboard(ScreenFactory<DashboardScreenProps> screen);
  AreaRegistration& welcomeModal(ScreenFactory<WelcomeModalProps> screen);
  AreaRegistration& settingsModalLoader(ScreenFactory<SettingsModalLoaderProps> screen);
  AreaRegistration& sessionEndBadge(ScreenFactory<PomodoroSessionEndBadgeProps> screen);
  AreaRegistration& topBarCountdown(ScreenFactory<TopBarPomodoroCountdownProps> screen);
  AreaRegistration& settingsSection(SettingsSection section);
  AreaRegistration& onSessionClear(SessionClearStep step, std::function<void()> clear);
  AreaRegistration& onSessionClear(std::function<void()> clear);
  AreaRegistration& pomodoro(PomodoroPort port);
  AreaRegistration& social(SocialPort port);
  AreaRegistration& projects(ProjectsPort port);
  AreaRegistration& blueprint(BlueprintPort port);
  const std::string& area() const { return m_area; }

 private:
  void own(std::string piece);
  std::string m_area;
};
// Registering an area again replaces its earlier unnamed session clears.
AreaRegistration registerArea(std::string area);

// The areas registered so far, in order, and who owns a piece ("tab:wiki" -> "wiki").
std::vector<std::string> registeredAreas();
std::optional<std::string> ownerOf(std::string_view piece);
// Every piece of the seam nobody registered: "tab:wiki", "screen:dashboard",
// "port:pomodoro.tick", "clear:projectChapters", ...
std::vector<std::string> unregisteredPieces();

// The workspace screen of a tab, or nothing when its area is not registered.
ui::Element workspaceScreen(WorkspaceTab tab, const WorkspaceContext& context);
// The settings section another area registered under `id`, if any.
const SettingsSection* settingsSection(std::string_view id);

// Debounced writes that must not be lost (platform/async/pending_writes.hpp).
using async::flushPendingWrites;
using async::FlushReport;
using async::registerPendingWrite;

// Empties the stores that hold one user's data; each step in its own guard.
void clearSessionStores();

}  // namespace mirelo::shell
