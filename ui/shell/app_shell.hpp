#pragma once
// The root of the interface: the router, the session gate and everything that belongs to a
// signed-in user (presence, the membership feed, the pomodoro clock), the top bar and the
// two routes.
#include <functional>
#include <string>

#include "platform/render/element.hpp"
#include "platform/router/router.hpp"
#include "shell/ports.hpp"

namespace mirelo::shell {

struct AppRootProps {
  // The page's history by default; tests pass their own.
  router::History* history = nullptr;
};
ui::Element AppRoot(const AppRootProps& props);

ui::Element AppShell();

// The project id of an address "/project/:id" (further segments allowed).
std::optional<std::string> openProjectIdOf(std::string_view pathname);

// Signs out through the backend client after flushing pending writes, so the last edits
// are written with the session that may write them. Alerts on failure.
void signOutFlushingWrites();

struct NavMenuProps {
  WorkspaceTab activeTab = WorkspaceTab::Manuscript;
  std::function<void(WorkspaceTab)> setActiveTab;
  std::function<void()> onOpenSettings;
  bool collaboratorSlimNav = false;
};
ui::Element NavMenu(const NavMenuProps& props);

// Mounts the active tab's screen (only that one) with the project's WorkspaceContext; a viewer
// gets it read-only.
struct ProjectWorkspaceProps {
  SessionValue session;
  WorkspaceTab activeTab = WorkspaceTab::Manuscript;
  ProjectAccess access = ProjectAccess::Owner;
};
ui::Element ProjectWorkspace(const ProjectWorkspaceProps& props);

}  // namespace mirelo::shell
