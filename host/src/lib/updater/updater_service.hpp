#pragma once
// "plugin:updater": check for a newer signed release, download it, verify it, install it.
// Network, launcher and process exit are parameters so tests can stand in for them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../services/resources.hpp"
#include "../services/services.hpp"
#include "http.hpp"
#include "installer.hpp"
#include "manifest.hpp"

namespace mirelo::host::updater {

struct UpdaterDeps {
  std::function<Result<HttpResponse>(const std::string&, const HttpOptions&, const HttpProgress&)> get;
  std::shared_ptr<InstallerLauncher> launcher;
  std::function<void(int)> exitProcess;
  std::string tempRoot;                              // parent of the private download folder
  std::string systemRoot;                            // Windows folder for the installer program
  std::string privilegeProgram = kPrivilegeProgram;  // runs a Debian package's installation
  Target target = Target::current();
  std::uint64_t maxPackageBytes = 512ull << 20;
  static UpdaterDeps platform();
};

struct FoundUpdate : Resource {
  Release release;
};

struct DownloadedBytes : Resource {
  std::vector<std::uint8_t> bytes;
};

using EventSink = std::function<void(nlohmann::json)>;

// The synchronous core; the service runs it off the main thread.
class UpdaterCore {
 public:
  UpdaterCore(UpdaterSettings settings, ResourceTable& resources, UpdaterDeps deps);

  Result<nlohmann::json> check();  // null or the update record
  Result<std::vector<std::uint8_t>> download(const Release& release, const EventSink& events);
  Result<void> install(const Release& release, const std::vector<std::uint8_t>& bytes);
  Result<nlohmann::json> command(const std::string& name, const nlohmann::json& args, const EventSink& events);

 private:
  UpdaterSettings m_settings;
  ResourceTable& m_resources;
  UpdaterDeps m_deps;
};

std::unique_ptr<Service> makeUpdaterService(UpdaterSettings settings, ResourceTable& resources, UpdaterDeps deps);

}  // namespace mirelo::host::updater
