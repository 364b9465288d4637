#pragma once
// The backend the interface talks to: the writer's shared server, or the server this process
// runs on loopback with its files in the host's data folder.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "asset_table.hpp"
#include "backend_settings.hpp"
#include "config.hpp"
#include "common/result.hpp"

namespace mirelo::server {
class Server;
}

namespace mirelo::host {

struct LocalServerSettings {
  // Tried first; when it is taken the server takes any free port for this run. 0: any.
  unsigned short port = kDefaultLocalServerPort;
  // Served at the server's own origin, so a mailed link opened in a browser lands on the
  // interface; none: only the backend answers.
  const AssetTable* interface = nullptr;
  bool logRequests = false;
};

class LocalBackend {
 public:
  LocalBackend();
  ~LocalBackend();  // stops the server
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // With a shared server: hands that over and starts nothing. Otherwise starts the server on
  // 127.0.0.1 on the files of `dataDir` and hands over its address (http://127.0.0.1:<port>)
  // and public key. The server answers on its own threads.
  Result<BackendHandover> start(const std::optional<SharedBackend>& shared, std::string_view dataDir,
                                const LocalServerSettings& settings = {});
  // What the host does at start-up: the context's shared server, port and interface, the
  // data folder $XDG_DATA_HOME/mirelo.
  Result<BackendHandover> startForHost(const AppContext& context, bool logRequests = false);
  bool running() const;
  // The port the in-process server listens on; 0 when none runs.
  unsigned short port() const;
  // Lets requests in flight finish, then closes the server. Safe to call twice.
  void stop();

 private:
  std::unique_ptr<server::Server> m_server;
};

// Tests only; the program never calls it: passwords set from now on in this process's
// in-process server are hashed at argon2id's least cost (still real argon2id hashes), so a test
// that signs up and in does not pay seconds of a loaded machine for each. The real cost stays
// the default.
void useWeakPasswordHashesForTests();

// The host's data folder: $XDG_DATA_HOME/mirelo (the web view's data lives there too).
std::string hostDataDir();

}  // namespace mirelo::host
