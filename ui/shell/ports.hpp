#pragma once
// What the shell calls on the stores and screens of the other areas of the interface
// (projects, manuscript, board, tools, settings, social). Each area fills in its part when it
// lands; until then a part does nothing and a screen renders nothing of its own.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.hpp"
#include "platform/backend/auth.hpp"
#include "platform/render/element.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::shell {

using WorkspaceTab = std::string;  // "canvas", "wiki", "esquema", "heightComparator", "nameGenerator", "pomodoro"
using SessionValue = std::optional<backend::Session>;

struct PomodoroPort {
  std::function<bool()> isRunning = [] { return false; };
  std::function<void()> tick = [] {};
  std::function<void()> resetStore = [] {};
  std::function<async::Future<void>(const std::string& userId)> fetchModes = [](const std::string&) {
    return async::Future<void>::done();
  };
  std::function<async::Future<void>(const std::string& userId)> fetchInitialState = [](const std::string&) {
    return async::Future<void>::done();
  };
  std::function<void()> dismissSessionEndToast = [] {};
};

struct PresenceProfile {
  std::optional<std::string> username;
  std::optional<std::string> avatarUrl;
};

struct SocialPort {
  // Starts presence for the user; answers the function that stops it.
  std::function<std::function<void()>(const std::string& userId, const PresenceProfile& profile)> initPresence =
      [](const std::string&, const PresenceProfile&) { return std::function<void()>(); };
  std::function<void()> tearDownPresence = [] {};
  // socialIncomingBadge: a friend request waits.
  std::function<bool()> incomingBadge = [] { return false; };
  // Tells when the badge may have changed.
  std::function<Subscription(std::function<void()>)> subscribe = [](std::function<void()>) {
    return Subscription();
  };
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
  std::function<async::Future<void>(const std::string& userId)> fetchProjects = [](const std::string&) {
    return async::Future<void>::done();
  };
  std::function<void(const std::string& projectId)> removeSharedProject = [](const std::string&) {};
  std::function<ProjectCatalogView()> catalog = [] { return ProjectCatalogView{}; };
  std::function<Subscription(std::function<void()>)> subscribe = [](std::function<void()>) {
    return Subscription();
  };
};

// The stores that hold one user's data between sessions.
struct SessionStoresPort {
  std::function<void()> clearProjectChapters = [] {};        // projectChaptersStore.clear
  std::function<void()> clearScheduledBoardSave = [] {};     // blueprintSaveStore.clearScheduledSave
  std::function<void()> clearHeightComparator = [] {};       // heightComparatorStore.clear
  std::function<void()> clearCanvasSessions = [] {};         // canvasSessionStore.clearAll
  std::function<void()> clearProjectCatalog = [] {};         // projectStore back to its initial state
};

// --- screens of other areas, with the properties the shell gives them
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
  WorkspaceTab activeTab;
};

template <typename P>
using ScreenFactory = std::function<ui::Element(const P&)>;

struct ScreensPort {
  ScreenFactory<WelcomeModalProps> welcomeModal;
  ScreenFactory<DashboardScreenProps> dashboard;
  ScreenFactory<ChapterEditorScreenProps> chapterEditor;
  ScreenFactory<WikiScreenProps> wiki;
  ScreenFactory<BlueprintViewProps> blueprint;
  ScreenFactory<HeightComparatorViewProps> heightComparator;
  std::function<ui::Element()> nameGenerator;
  ScreenFactory<PomodoroViewProps> pomodoro;
  ScreenFactory<SettingsModalLoaderProps> settingsModalLoader;
  ScreenFactory<PomodoroSessionEndBadgeProps> pomodoroSessionEndBadge;
  ScreenFactory<TopBarPomodoroCountdownProps> topBarPomodoroCountdown;
};

// A screen of the port, or nothing while its area has not landed.
template <typename P>
ui::Element screenOf(const ScreenFactory<P>& factory, const P& props) {
  return factory ? factory(props) : ui::Element();
}

struct ShellPorts {
  PomodoroPort pomodoro;
  SocialPort social;
  ProjectsPort projects;
  SessionStoresPort sessionStores;
  ScreensPort screens;
};

// The run's ports; areas fill them in at start-up, tests replace them.
ShellPorts& shellPorts();
void resetShellPorts();

// Debounced writes that must not be lost register a flush here; the shell flushes them all
// before signing out and when the page or the window goes away. A flush answers when its
// write has been answered; flushPendingWrites() when all of them have.
[[nodiscard]] Subscription registerPendingWrite(std::function<async::Future<void>()> flush);
[[nodiscard]] Subscription registerPendingWrite(std::function<void()> flush);
async::Future<void> flushPendingWrites();

// Empties the stores that hold one user's data; each step in its own guard.
void clearSessionStores();

}  // namespace mirelo::shell
