#include "platform/backend/client.hpp"

namespace mirelo::backend {

#ifndef MIRELO_BACKEND_URL
#define MIRELO_BACKEND_URL ""
#endif
#ifndef MIRELO_BACKEND_ANON_KEY
#define MIRELO_BACKEND_ANON_KEY ""
#endif

BackendClient::BackendClient(BackendConfig config, std::shared_ptr<Transport> transport,
                             std::shared_ptr<Environment> env)
    : m_core(std::make_shared<ClientCore>(std::move(config), std::move(transport), std::move(env))) {
  m_auth = std::make_unique<AuthClient>(m_core);
  m_realtime = std::make_unique<RealtimeClient>(m_core);
  m_core->setAuth(m_auth.get());
  m_auth->setTokenListener([realtime = m_realtime.get()](const std::string& token) { realtime->setAuth(token); });
}

BackendClient::~BackendClient() {
  m_auth->setTokenListener({});
  m_realtime.reset();
  m_core->setAuth(nullptr);
  m_auth.reset();
}

namespace {

std::optional<BackendConfig>& configOverride() {
  static std::optional<BackendConfig> config;
  return config;
}

std::unique_ptr<BackendClient>& installed() {
  static std::unique_ptr<BackendClient> client;
  return client;
}

}  // namespace

BackendConfig defaultBackendConfig() {
  if (configOverride()) return *configOverride();
  return BackendConfig{MIRELO_BACKEND_URL, MIRELO_BACKEND_ANON_KEY};
}

void setBackendConfig(BackendConfig config) { configOverride() = std::move(config); }

void installBackendClient(std::unique_ptr<BackendClient> client) { installed() = std::move(client); }

// Browser side: client.cpp is joined by browser.cpp, which defines makeBrowserClient().
std::unique_ptr<BackendClient> makeBrowserClient(BackendConfig config);
bool readHostBackend(BackendConfig& config);

bool configureBackendFromHost() {
  BackendConfig config = defaultBackendConfig();
  if (!readHostBackend(config)) return false;
  setBackendConfig(std::move(config));
  return true;
}

BackendClient& backendClient() {
  auto& client = installed();
  if (!client) {
    client = makeBrowserClient(defaultBackendConfig());
    client->auth().start();
  }
  return *client;
}

}  // namespace mirelo::backend
