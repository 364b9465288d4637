#include "local_backend.hpp"

#include <filesystem>
#include <system_error>

#include "auth/jwt.hpp"
#include "http/server.hpp"

namespace mirelo::host {

LocalBackend::LocalBackend() = default;
LocalBackend::~LocalBackend() { stop(); }

Result<BackendHandover> LocalBackend::start(const std::optional<SharedBackend>& shared,
                                            std::string_view dataDir, bool logRequests) {
  if (shared) return BackendHandover{shared->url, shared->anonKey};
  if (m_server) return Failure{"the local server is already running"};

  const LocalServerFiles files = localServerFiles(dataDir);
  std::error_code ec;
  std::filesystem::create_directories(files.storage, ec);
  if (ec) return Failure{"cannot create " + files.storage + ": " + ec.message()};

  server::Options options;
  options.listenHost = "127.0.0.1";
  options.listenPort = 0;
  options.databaseUrl = "sqlite:" + files.database;
  options.storageDir = files.storage;
  options.secretFile = files.secret;
  options.corsOrigins = {std::string(kInterfaceOrigin)};
  options.threads = 4;  // one writer: a few threads, whatever the machine
  options.quiet = !logRequests;

  auto server = std::make_unique<server::Server>();
  auto port = server->start(std::move(options));
  if (!port.ok()) return Failure{"cannot start the local server: " + port.error().message};
  BackendHandover handover{"http://127.0.0.1:" + std::to_string(port.value()),
                           server::auth::makeAnonKey(server->context().jwtSecret)};
  m_server = std::move(server);
  return handover;
}

bool LocalBackend::running() const { return m_server != nullptr; }

void LocalBackend::stop() {
  if (!m_server) return;
  m_server->stop();
  m_server.reset();
}

}  // namespace mirelo::host
