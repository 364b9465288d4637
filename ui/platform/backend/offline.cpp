// Native builds have no browser: backendClient() answers every call with a network error
// unless a test installs its own client (installBackendClient).
#include <map>

#include "platform/backend/client.hpp"

namespace mirelo::backend {
namespace {

class OfflineTransport final : public Transport {
 public:
  void request(HttpRequest, std::function<void(HttpResponse)> done) override {
    done(HttpResponse{0, {}, {}, "No backend transport in this build"});
  }
  std::unique_ptr<WebSocketConnection> connect(const std::string&, WebSocketHandlers) override { return nullptr; }
};

class OfflineEnvironment final : public Environment {
 public:
  std::int64_t nowMs() override { return 0; }
  TimerId setTimeout(std::int64_t, std::function<void()>) override { return ++m_timer; }
  void clearTimeout(TimerId) override {}
  std::optional<std::string> storageGet(const std::string& key) override {
    auto it = m_storage.find(key);
    if (it == m_storage.end()) return std::nullopt;
    return it->second;
  }
  void storageSet(const std::string& key, const std::string& value) override { m_storage[key] = value; }
  void storageRemove(const std::string& key) override { m_storage.erase(key); }
  bool isVisible() override { return false; }
  void onVisibilityChange(std::function<void(bool)>) override {}
  std::string pageUrl() override { return {}; }
  void replacePageUrl(const std::string&) override {}

 private:
  TimerId m_timer = 0;
  std::map<std::string, std::string> m_storage;
};

}  // namespace

std::unique_ptr<BackendClient> makeBrowserClient(BackendConfig config) {
  return std::make_unique<BackendClient>(std::move(config), std::make_shared<OfflineTransport>(),
                                         std::make_shared<OfflineEnvironment>());
}

bool readHostBackend(BackendConfig&) { return false; }

}  // namespace mirelo::backend
