#include <algorithm>
#include <memory>

#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "shell/app_shell.hpp"

namespace mirelo::shell {

using namespace ui;

namespace {

// The workspace decides once the fetch it started has answered, unless it left or the user changed.
async::Future<void> noteAnswer(async::Future<void> fetch, std::shared_ptr<bool> live,
                               State<std::optional<std::string>> answeredFor, std::string userId) {
  co_await fetch;
  if (*live) answeredFor.set(userId);
}

}  // namespace

Element ProjectWorkspace(const ProjectWorkspaceProps& props) {
  auto params = router::useParams();
  auto navigate = router::useNavigate();
  const std::string projectId = params.count("id") ? params.at("id") : std::string();
  const std::string userId = props.session ? props.session->userId() : std::string();

  // The catalog is the projects area's; follow its changes.
  const ProjectCatalogView catalog =
      useExternalStore([](std::function<void()> changed) { return callPort(shellPorts().projects.subscribe, changed); },
                       [] { return callPort(shellPorts().projects.catalog); });

  // --- effects
  // The catalog as it stood before this fetch may not list a project made elsewhere since: the
  // workspace decides only on the answer of the fetch it started itself.
  auto answeredFor = useState(std::optional<std::string>());
  useEffect(
      [userId, answeredFor]() -> Cleanup {
        if (userId.empty()) return nullptr;
        auto live = std::make_shared<bool>(true);
        noteAnswer(callPort(shellPorts().projects.fetchProjects, userId), live, answeredFor, userId);
        return Cleanup([live] { *live = false; });
      },
      deps(userId));

  const bool answered = *answeredFor == std::optional<std::string>(userId);
  useEffect(
      [navigate, projectId, catalog, answered] {
        if (projectId.empty() || !answered || catalog.loading || !catalog.projectsCatalogReady) return;
        auto listed = [&](const std::vector<std::string>& ids) {
          return std::find(ids.begin(), ids.end(), projectId) != ids.end();
        };
        if (!listed(catalog.ownedProjectIds) && !listed(catalog.sharedProjectIds)) navigate("/", {.replace = true});
      },
      deps(projectId, catalog, answered));

  // --- view: only the active tab's screen exists
  const WorkspaceContext context{projectId, userId, props.access, props.access == ProjectAccess::Viewer, props.session};
  Element screen = workspaceScreen(props.activeTab, context);

  return main_({cls("project-workspace-root")}, {section({cls("project-workspace-main")}, {std::move(screen)})});
}

}  // namespace mirelo::shell
