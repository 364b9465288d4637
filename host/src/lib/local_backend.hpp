#pragma once
// The backend the interface talks to: the writer's shared server, or the server this process
// runs on loopback with its files in the host's data folder.
#include <memory>
#include <optional>
#include <string_view>

#include "backend_settings.hpp"
#include "result.hpp"

namespace mirelo::server {
class Server;
}

namespace mirelo::host {

class LocalBackend {
 public:
  LocalBackend();
  ~LocalBackend();  // stops the server
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  // With a shared server: hands that over and starts nothing. Otherwise starts the server on
  // 127.0.0.1 (a free port) on the files of `dataDir` and hands over its address and public
  // key. The server answers on its own threads.
  Result<BackendHandover> start(const std::optional<SharedBackend>& shared, std::string_view dataDir,
                                bool logRequests = false);
  bool running() const;
  // Lets requests in flight finish, then closes the server. Safe to call twice.
  void stop();

 private:
  std::unique_ptr<server::Server> m_server;
};

}  // namespace mirelo::host
