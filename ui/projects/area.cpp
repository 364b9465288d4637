#include "projects/area.hpp"

#include <memory>

#include "projects/project_store.hpp"
#include "shell/ports.hpp"

namespace mirelo::projects {

namespace {
shell::ProjectCatalogView catalogView(const ProjectStoreState& s) {
  shell::ProjectCatalogView v;
  v.loading = s.loading;
  v.projectsCatalogReady = s.projectsCatalogReady;
  for (const auto& p : s.ownedProjects) v.ownedProjectIds.push_back(p.id);
  for (const auto& p : s.sharedProjects) v.sharedProjectIds.push_back(p.id);
  return v;
}
}  // namespace

void installProjectsArea() {
  auto& ports = shell::shellPorts();
  ports.projects.fetchProjects = [](const std::string& userId) { return projectStore().fetchProjects(userId); };
  ports.projects.removeSharedProject = [](const std::string& id) { projectStore().removeSharedProject(id); };
  ports.projects.catalog = [] { return catalogView(projectStore().state()); };
  ports.projects.subscribe = [](std::function<void()> fn) {
    return projectStore().subscribeSelected([](const ProjectStoreState& s) { return catalogView(s); },
                                            [fn](const shell::ProjectCatalogView&) { fn(); });
  };
  ports.sessionStores.clearProjectCatalog = [] { projectStore().clearProjectCatalog(); };
}

}  // namespace mirelo::projects
