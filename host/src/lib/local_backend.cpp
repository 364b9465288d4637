#include "local_backend.hpp"

#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "assets.hpp"
#include "data_folder.hpp"
#include "auth/auth_service.hpp"
#include "auth/jwt.hpp"
#include "http/server.hpp"
#include "log.hpp"

namespace mirelo::host {
namespace {

namespace http = server::http;

class SharedHandover {
 public:
  void set(BackendHandover value) {
    std::lock_guard lock(m_mutex);
    m_value = std::move(value);
  }
  BackendHandover get() const {
    std::lock_guard lock(m_mutex);
    return m_value;
  }

 private:
  mutable std::mutex m_mutex;
  BackendHandover m_value;
};

// The interface as the host's own scheme serves it: same look-up, fallbacks and media types;
// each page carries the backend handover the window's user script gives it.
http::Response interfaceResponse(const AssetTable& table, const BackendHandover& handover,
                                 const http::Request& request) {
  // HEAD arrives here as GET.
  if (request.method != "GET") return http::Response::error(405, "method not allowed");
  // Still percent-encoded, as the scheme handler passes it: serveAsset decodes once.
  const std::string_view target = request.target;
  auto asset = serveAsset(table, target.substr(0, target.find('?')));
  if (!asset) return http::Response::error(404, asset.error().message);
  ServedAsset& served = asset.value();
  const bool page = served.mediaType == "text/html";
  http::Response response;
  response.status = 200;
  if (page) {
    response.body = withBackendHandover(
        std::string_view(reinterpret_cast<const char*>(served.bytes.data()), served.bytes.size()), handover);
  } else if (const AssetEntry* entry = table.find(served.path);
             entry && http::acceptsEncoding(request.header("accept-encoding"), "br")) {
    response.body.assign(reinterpret_cast<const char*>(entry->data), entry->storedSize);
    response.setHeader("Content-Encoding", "br");
  } else {
    response.body.assign(reinterpret_cast<const char*>(served.bytes.data()), served.bytes.size());
  }
  response.setHeader("Content-Type", served.mediaType);
  if (!page) response.setHeader("Vary", "Accept-Encoding");
  // The page names this run's port; hashed asset names never change content.
  response.setHeader("Cache-Control",
                     served.path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  return response;
}

std::atomic<bool> g_weakPasswordHashes{false};

}  // namespace

void useWeakPasswordHashesForTests() { g_weakPasswordHashes = true; }

LocalBackend::LocalBackend() = default;
LocalBackend::~LocalBackend() { stop(); }

Result<BackendHandover> LocalBackend::start(const std::optional<SharedBackend>& shared, std::string_view dataDir,
                                            const LocalServerSettings& settings) {
  if (shared) return BackendHandover{shared->url, shared->anonKey};
  if (m_server) return Error{"the local server is already running"};

  const LocalServerFiles files = localServerFiles(dataDir);
  if (auto secured = secureDataFolderLogged(std::string(dataDir), true); !secured) return secured.error();
  if (::mkdir(files.storage.c_str(), 0700) != 0 && errno != EEXIST)
    return Error{"cannot create " + files.storage + ": " + std::strerror(errno)};

  // The handover names the port, known only once the server listens; a request may come in
  // before it is filled, hence the lock.
  auto handover = std::make_shared<SharedHandover>();
  auto makeOptions = [&](unsigned short port) {
    server::Options options;
    options.listenHost = "127.0.0.1";
    options.listenPort = port;
    options.databaseUrl = "sqlite:" + files.database;
    options.storageDir = files.storage;
    options.secretFile = files.secret;
    // The window's origin; pages the server itself serves are same-origin.
    options.corsOrigins = {std::string(kInterfaceOrigin)};
    options.threads = 4;  // one writer: a few threads, whatever the machine
    options.quiet = !settings.logRequests;
    options.loopbackHostOnly = true;
    if (const AssetTable* table = settings.interface)
      options.fallback = [table, handover](const http::Request& r) {
        auto current = handover->get();
        if (current.url.empty()) return http::Response::error(503, "the local server is starting");
        return interfaceResponse(*table, current, r);
      };
    return options;
  };

  auto server = std::make_unique<server::Server>();
  auto port = server->start(makeOptions(settings.port));
  if (!port.ok() && settings.port != 0 && port.error().message.starts_with("cannot listen on")) {
    const std::string why = port.error().message;
    port = server->start(makeOptions(0));
    if (port.ok())
      logWarning("the local server " + why + "; it listens on port " + std::to_string(port.value()) +
                 " for this run, and reset links mailed now point there");
  }
  if (!port.ok()) return Error{"cannot start the local server: " + port.error().message};
  // Before the handover: no page knows the server yet.
  if (g_weakPasswordHashes)
    if (auto auth = server::auth::authServiceFor(server->context()))
      auth->setHashCost(server::auth::HashCost::minimal());
  BackendHandover result{"http://127.0.0.1:" + std::to_string(port.value()),
                         server::auth::makeAnonKey(server->context().jwtSecret)};
  handover->set(result);
  m_server = std::move(server);
  return result;
}

Result<BackendHandover> LocalBackend::startForHost(const AppContext& context, bool logRequests) {
  // The web view keeps the session there whichever server is used.
  if (context.sharedBackend) {
    if (auto secured = secureDataFolderLogged(hostDataDir(), false); !secured) return secured.error();
  }
  LocalServerSettings settings;
  settings.port = context.localServerPort;
  settings.interface = context.assets;
  settings.logRequests = logRequests;
  return start(context.sharedBackend, hostDataDir(), settings);
}

bool LocalBackend::running() const { return m_server != nullptr; }

unsigned short LocalBackend::port() const { return m_server ? m_server->port() : 0; }

void LocalBackend::stop() {
  if (!m_server) return;
  m_server->stop();
  m_server.reset();
}

std::string hostDataDir() {
  gchar* p = g_build_filename(g_get_user_data_dir(), "mirelo", nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

}  // namespace mirelo::host
