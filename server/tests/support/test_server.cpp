/*
 * Runs a complete server inside the test process and talks to it over real loopback sockets. The
 * constructor makes a temporary folder, fills in the database, storage and secret settings, starts
 * the server on a free port and remembers that port. request() then adds the key and token headers
 * and hands the call to httpRequest, which opens a connection, sends, reads and closes. Tokens are
 * signed with the secret the server was given, so a test user needs no login step.
 */
#include "support/test_server.hpp"

#include <sodium.h>

#include <atomic>
#include <random>
#include <stdexcept>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "schema/schema.hpp"

#ifdef MIRELO_TESTS_ON_POSTGRES
#include "pg_fixture.hpp"
#endif

namespace mirelo::server::testing {
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace asio = boost::asio;

// The comparison is exact and httpRequest stores names in lower case, so ask for "content-type". A
// repeated header gives its first value, a missing one an empty string.
std::string HttpResult::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

// Parsing does not throw: text that is not JSON gives a discarded value, which is_discarded()
// reports.
nlohmann::json HttpResult::json() const { return nlohmann::json::parse(body, nullptr, false); }

HttpResult httpRequest(unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers) {
  asio::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), target, 11);
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so the body has to be set first.
  req.prepare_payload();
  bhttp::write(stream, req);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  // A HEAD reply may announce a length without sending a body, and the read would otherwise wait
  // for those bytes.
  if (method == "HEAD") parser.skip(true);
  bhttp::read(stream, buffer, parser);
  auto res = parser.release();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers.emplace_back(std::move(name), std::string(f.value()));
  }
  out.body = std::move(res.body());
  beast::error_code ec;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  return out;
}

TestServer::TestServer(Options options) {
  static std::atomic<int> counter{0};
  std::random_device rd;
  // The counter separates servers within one process, the process id separates parallel runs, and
  // the random part avoids a folder left by an earlier process with the same id.
  m_dir = std::filesystem::temp_directory_path() / ("mirelo-server-test-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(counter++) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(m_dir);
  m_secret = "test-secret-0123456789-0123456789-0123456789";
  options.listenHost = "127.0.0.1";
  options.listenPort = 0;
  if (options.databaseUrl.empty() || options.databaseUrl == Options{}.databaseUrl) {
#ifdef MIRELO_TESTS_ON_POSTGRES
    auto database = std::make_shared<FreshPostgresDatabase>(Contents::ServerSchema);
    if (!*database) throw std::runtime_error("no PostgreSQL test cluster is running");
    options.databaseUrl = database->url();
    m_database = database;
#else
    options.databaseUrl = "sqlite:" + (m_dir / "test.db").string();
#endif
  }
  if (options.storageDir.empty()) options.storageDir = m_dir / "storage";
  options.jwtSecret = m_secret;
  options.quiet = true;
  auto port = m_server.start(options);
  if (!port.ok()) throw std::runtime_error("test server did not start: " + port.error().message);
  m_port = port.value();
}

TestServer::~TestServer() {
  // Stopping comes first so the server is no longer using the files being removed. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  m_server.stop();
  std::error_code ec;
  std::filesystem::remove_all(m_dir, ec);
}

std::string TestServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }

std::string TestServer::anonKey() const { return auth::makeAnonKey(m_secret); }

TestUser TestServer::makeUser(const std::string& username) {
  TestUser user{schema::newUuid(), username, {}};
  auto r = context().db->query("INSERT INTO profiles (id, username) VALUES ($1, $2)", {user.id, username});
  if (!r.ok()) throw std::runtime_error("cannot make test user: " + r.error().message);
  user.token = auth::makeAccessToken(user.id, m_secret);
  return user;
}

HttpResult TestServer::request(const std::string& method, const std::string& target, const std::string& body,
                               const std::string& token, std::vector<std::pair<std::string, std::string>> headers) {
  // httpRequest lets a later header replace an earlier one of the same name, so these values win
  // over a caller's own apikey or Authorization.
  headers.emplace_back("apikey", anonKey());
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  if (!body.empty()) {
    bool hasType = false;
    for (auto& [k, v] : headers)
      if (k == "Content-Type" || k == "content-type") hasType = true;
    if (!hasType) headers.emplace_back("Content-Type", "application/json");
  }
  return httpRequest(m_port, method, target, body, headers);
}

}  // namespace mirelo::server::testing
