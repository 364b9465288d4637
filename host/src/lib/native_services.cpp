#include "native_services.hpp"

#include <string>

#if MIRELO_HOST_HAVE_SERVICES
#include "services/services.hpp"
#endif

namespace mirelo::host::native {

#if MIRELO_HOST_HAVE_SERVICES

namespace {
// The updater as start-up adds it, before the configuration exists: the real service is made
// at setup(), from the configuration's "updater" settings and the application's version.
class ConfiguredUpdater final : public Service {
 public:
  std::string_view name() const override { return "updater"; }
  void setup(HostAccess access) override {
    UpdaterSettings settings;
    settings.currentVersion = access.version;
    if (access.settings.is_object()) {
      for (const auto& e : access.settings.value("endpoints", nlohmann::json::array()))
        if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
      settings.pubkey = access.settings.value("pubkey", "");
    }
    m_service = makeUpdaterService(std::move(settings));
    m_service->setup(std::move(access));
  }
  void handle(const CommandRequest& request, Reply reply) override {
    if (!m_service) {
      reply.error("Command " + request.key + " not found");
      return;
    }
    m_service->handle(request, std::move(reply));
  }

 private:
  std::unique_ptr<Service> m_service;
};
}  // namespace

std::unique_ptr<Service> updater() { return std::make_unique<ConfiguredUpdater>(); }
std::unique_ptr<Service> dialog() { return makeDialogService(); }
std::unique_ptr<Service> process() { return makeProcessService(); }
std::unique_ptr<Service> shell() { return makeShellService(); }
std::unique_ptr<Service> opener() { return makeOpenerService(); }
std::unique_ptr<Service> fs() { return makeFsService(); }

std::vector<std::unique_ptr<Service>> coreServices() {
  std::vector<std::unique_ptr<Service>> out;
  out.push_back(makeWindowService());
  out.push_back(makeAppService());
  out.push_back(makeResourcesService());
  return out;
}

#else

namespace {
// Without the services library: each service has its name, so the list and its order are
// real, and knows no command.
class NamedService final : public Service {
 public:
  explicit NamedService(std::string name) : m_name(std::move(name)) {}
  std::string_view name() const override { return m_name; }
  void handle(const CommandRequest& request, Reply reply) override {
    reply.error("Command " + request.key + " not found");
  }

 private:
  std::string m_name;
};
}  // namespace

std::unique_ptr<Service> updater() { return std::make_unique<NamedService>("updater"); }
std::unique_ptr<Service> dialog() { return std::make_unique<NamedService>("dialog"); }
std::unique_ptr<Service> process() { return std::make_unique<NamedService>("process"); }
std::unique_ptr<Service> shell() { return std::make_unique<NamedService>("shell"); }
std::unique_ptr<Service> opener() { return std::make_unique<NamedService>("opener"); }
std::unique_ptr<Service> fs() { return std::make_unique<NamedService>("fs"); }
std::vector<std::unique_ptr<Service>> coreServices() { return {}; }

#endif

}  // namespace mirelo::host::native
