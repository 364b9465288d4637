#include <algorithm>
#include <memory>

#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "shell/app_shell.hpp"

namespace mirelo::shell {

using namespace ui;

Element ProjectWorkspace(const ProjectWorkspaceProps& props) {
  auto params = router::useParams();
  auto navigate = router::useNavigate();
  const std::string projectId = params.count("id") ? params.at("id") : std::string();
  const std::string userId = props.session ? props.session->userId() : std::string();

  // The catalog is the projects area's; follow its changes.
  const ProjectCatalogView catalog = useExternalStore(
      [](std::function<void()> changed) { return callPort(shellPorts().projects.subscribe, changed); },
      [] { return callPort(shellPorts().projects.catalog); });

  // --- effects
  useEffect(
      [userId] {
        if (!userId.empty()) callPort(shellPorts().projects.fetchProjects, userId);
      },
      deps(userId));

  useEffect(
      [navigate, projectId, catalog] {
        if (projectId.empty() || catalog.loading || !catalog.projectsCatalogReady) return;
        auto listed = [&](const std::vector<std::string>& ids) {
          return std::find(ids.begin(), ids.end(), projectId) != ids.end();
        };
        if (!listed(catalog.ownedProjectIds) && !listed(catalog.sharedProjectIds)) navigate("/", {.replace = true});
      },
      deps(projectId, catalog));

  // --- view: only the active tab's screen exists
  const WorkspaceContext context{projectId, userId, props.access, props.access == ProjectAccess::Viewer, props.session};
  Element screen = workspaceScreen(props.activeTab, context);

  return main_({cls("project-workspace-root")},
               {section({cls("project-workspace-main")}, {std::move(screen)})});
}

}  // namespace mirelo::shell
