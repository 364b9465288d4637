/*
 * Hands the shell callbacks onto the project store, so that the shell can fetch, read, watch and
 * clear the catalog without touching the store's own types.
 */
#include "projects/area.hpp"

#include <memory>

#include "platform/render/element.hpp"
#include "projects/dashboard.hpp"
#include "projects/project_store.hpp"
#include "shell/ports.hpp"

namespace mirelo::projects {

void installProjectsArea() {
  shell::ProjectsPort port;
  port.fetchProjects = [](const std::string& userId) { return projectStore().fetchProjects(userId); };
  port.removeSharedProject = [](const std::string& id) { projectStore().removeSharedProject(id); };
  port.catalog = [] { return catalogView(projectStore().state()); };
  port.subscribe = [](std::function<void()> fn) {
    // The selected view is dropped before the callback, so a listener learns only that something
    // changed and reads the catalog itself.
    return projectStore().subscribeSelected([](const ProjectStoreState& s) { return catalogView(s); },
                                            [fn](const shell::ProjectCatalogView&) { fn(); });
  };
  shell::registerArea("projects")
      .projects(std::move(port))
      .dashboard([](const shell::DashboardScreenProps& props) { return ui::component(DashboardScreen, props); })
      .onSessionClear([] { projectStore().clearProjectCatalog(); });
}

}  // namespace mirelo::projects
