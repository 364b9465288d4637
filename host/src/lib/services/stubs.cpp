// Placeholders so the host can wire its service list; each is replaced by its real service.
#include "services.hpp"

namespace mirelo::host {
namespace {

class PendingService final : public Service {
 public:
  explicit PendingService(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  void handle(const CommandRequest& request, Reply reply) override {
    reply.error("Command " + request.key + " not found");
  }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Service> makeUpdaterService(UpdaterSettings) { return std::make_unique<PendingService>("updater"); }
std::unique_ptr<Service> makeDialogService() { return std::make_unique<PendingService>("dialog"); }
std::unique_ptr<Service> makeProcessService() { return std::make_unique<PendingService>("process"); }
std::unique_ptr<Service> makeShellService() { return std::make_unique<PendingService>("shell"); }
std::unique_ptr<Service> makeOpenerService() { return std::make_unique<PendingService>("opener"); }
std::unique_ptr<Service> makeFsService() { return std::make_unique<PendingService>("fs"); }
std::unique_ptr<Service> makeWindowService() { return std::make_unique<PendingService>("window"); }
std::unique_ptr<Service> makeAppService() { return std::make_unique<PendingService>("app"); }
std::unique_ptr<Service> makeResourcesService() { return std::make_unique<PendingService>("resources"); }

}  // namespace mirelo::host
