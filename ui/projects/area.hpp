#pragma once
// Plugs the projects area into the shell: the catalog port, the catalog's sign-out step and
// the dashboard screen.
namespace mirelo::projects {

void installProjectsArea();

}  // namespace mirelo::projects
