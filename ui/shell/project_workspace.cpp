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
  auto forceUpdate = useForceUpdate();
  useEffect(
      [forceUpdate] {
        auto sub = std::make_shared<Subscription>(shellPorts().projects.subscribe([forceUpdate] { forceUpdate(); }));
        return Cleanup([sub] { sub->reset(); });
      },
      deps());
  const ProjectCatalogView catalog = shellPorts().projects.catalog();

  // --- effects
  useEffect(
      [userId] {
        if (!userId.empty()) shellPorts().projects.fetchProjects(userId);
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
  const auto& screens = shellPorts().screens;
  Element screen;
  const WorkspaceTab& tab = props.activeTab;
  if (tab == "canvas") screen = screenOf(screens.chapterEditor, ChapterEditorScreenProps{props.session});
  else if (tab == "wiki") screen = screenOf(screens.wiki, WikiScreenProps{props.wikiReadOnly});
  else if (tab == "esquema")
    screen = screenOf(screens.blueprint, BlueprintViewProps{projectId, props.blueprintReadOnly, userId});
  else if (tab == "heightComparator")
    screen = screenOf(screens.heightComparator, HeightComparatorViewProps{props.session, projectId});
  else if (tab == "nameGenerator") screen = screens.nameGenerator ? screens.nameGenerator() : Element();
  else if (tab == "pomodoro") screen = screenOf(screens.pomodoro, PomodoroViewProps{userId});

  return main_({cls("project-workspace-root")},
               {section({cls("project-workspace-main")}, {std::move(screen)})});
}

}  // namespace mirelo::shell
