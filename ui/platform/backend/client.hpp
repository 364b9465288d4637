#pragma once
// backendClient: the interface's one connection to the backend. Tables, authentication,
// storage and realtime all go through it.
#include <memory>
#include <optional>
#include <string>

#include "platform/backend/auth.hpp"
#include "platform/backend/core.hpp"
#include "platform/backend/query.hpp"
#include "platform/backend/realtime.hpp"
#include "platform/backend/storage.hpp"

namespace mirelo::backend {

class BackendClient {
 public:
  BackendClient(BackendConfig config, std::shared_ptr<Transport> transport, std::shared_ptr<Environment> env);
  ~BackendClient();
  BackendClient(const BackendClient&) = delete;
  BackendClient& operator=(const BackendClient&) = delete;

  const BackendConfig& config() const { return m_core->config(); }

  QueryBuilder from(const std::string& table) { return QueryBuilder(m_core, table); }
  AuthClient& auth() { return *m_auth; }
  StorageBucket storage(const std::string& bucket) { return StorageBucket(m_core, bucket); }

  std::shared_ptr<RealtimeChannel> channel(const std::string& name, ChannelOptions options = {}) {
    return m_realtime->channel(name, std::move(options));
  }
  void removeChannel(const std::shared_ptr<RealtimeChannel>& channel, RealtimeChannel::Done done = {}) {
    m_realtime->removeChannel(channel, std::move(done));
  }
  RealtimeClient& realtime() { return *m_realtime; }

 private:
  std::shared_ptr<ClientCore> m_core;
  std::unique_ptr<AuthClient> m_auth;
  std::unique_ptr<RealtimeClient> m_realtime;
};

// The build's settings (MIRELO_BACKEND_URL, MIRELO_BACKEND_ANON_KEY), unless the desktop
// host handed over its in-process server (see configureBackendFromHost).
BackendConfig defaultBackendConfig();

// Reads the backend handed over before the interface's script and makes it the configuration
// of backendClient(): the desktop host's (window.__MIRELO_BACKEND__ = {url, anonKey}) before
// the build's settings, the serving server's (window.__MIRELO_SERVED_BACKEND__) only when the
// build has no key. Call before the first backendClient(); answers whether one was taken.
bool configureBackendFromHost();
// Same, with the values given (native builds and tests).
void setBackendConfig(BackendConfig config);

// The one client, made at its first use from the configuration above; it starts restoring
// the session at once. In the browser it runs on fetch, WebSocket and window.
BackendClient& backendClient();
// Natively there is no browser: install the client to hand out (tests).
void installBackendClient(std::unique_ptr<BackendClient> client);

}  // namespace mirelo::backend

namespace mirelo {
using backend::backendClient;
using backend::configureBackendFromHost;
}  // namespace mirelo
