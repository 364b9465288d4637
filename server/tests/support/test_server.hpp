#pragma once
// An in-process server on a fresh temporary database, plus a small HTTP client over loopback.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/server.hpp"

namespace mirelo::server::testing {

struct HttpResult {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string header(const std::string& name) const;
  nlohmann::json json() const;  // null when the body is not JSON
};

// A blocking HTTP/1.1 request to 127.0.0.1:port (one connection per call).
HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body = {},
                       const std::vector<std::pair<std::string, std::string>>& headers = {});

struct TestUser {
  std::string id;
  std::string username;
  std::string token;  // an access token for Authorization: Bearer
};

class TestServer {
 public:
  // Starts on port 0 with a temp SQLite file, a fixed secret and a temp storage folder.
  explicit TestServer(Options options = {});
  ~TestServer();

  unsigned short port() const { return m_port; }
  std::string baseUrl() const;
  ServerContext& context() { return m_server.context(); }
  Server& server() { return m_server; }
  const std::filesystem::path& dir() const { return m_dir; }
  const std::string& secret() const { return m_secret; }
  std::string anonKey() const;

  // A user made directly: a random id, a profiles row and a signed access token.
  TestUser makeUser(const std::string& username);

  // Sends apikey (the anon key) and, when token is not empty, Authorization: Bearer token.
  HttpResult request(const std::string& method, const std::string& target, const std::string& body = {},
                     const std::string& token = {}, std::vector<std::pair<std::string, std::string>> headers = {});
  HttpResult get(const std::string& target, const std::string& token = {}) { return request("GET", target, {}, token); }

 private:
  std::filesystem::path m_dir;
  std::string m_secret;
  // A per-test PostgreSQL database when the suite runs on PostgreSQL; outlives the server.
  std::shared_ptr<void> m_database;
  Server m_server;
  unsigned short m_port = 0;
};

}  // namespace mirelo::server::testing
