#pragma once
// The native services the host offers the interface, one factory per service. The host adds
// them to its service list in its own order; each answers the commands of one "plugin:<name>".
#include <memory>
#include <string>
#include <vector>

#include "../service.hpp"
#include "common/version.hpp"

namespace mirelo::host {

// Update channel settings; the host's configuration fills them in.
struct UpdaterSettings {
  std::vector<std::string> endpoints;  // manifest addresses, tried in order
  std::string pubkey;                  // base64 of the minisign public-key file
  std::string currentVersion = MIRELO_VERSION;
  std::string caFile;  // extra trusted CA bundle (tests only); empty = system
};

std::unique_ptr<Service> makeUpdaterService(UpdaterSettings settings);
std::unique_ptr<Service> makeDialogService();
std::unique_ptr<Service> makeProcessService();
std::unique_ptr<Service> makeShellService();
std::unique_ptr<Service> makeOpenerService();
std::unique_ptr<Service> makeFsService();
// Core services the interface also calls: window state, app getters, resource closing.
std::unique_ptr<Service> makeWindowService();
std::unique_ptr<Service> makeAppService();
std::unique_ptr<Service> makeResourcesService();

}  // namespace mirelo::host
