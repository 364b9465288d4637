/*
 * Sends plain HTTP requests to a server running in the test process and checks the layer in front
 * of the data: error shape, cross-origin headers, size limits, host names, static files and
 * shutdown. Options are filled in before the server is built, and the port is read from it
 * afterwards. Many tests ask for the unknown path /nowhere, where a 404 means that the request got
 * through those checks. The file tests share a fixture that writes a small interface folder and
 * serves it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <boost/asio/ip/tcp.hpp>

#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

TEST(Http, UnknownPathAnswersErrorShape) {
  TestServer server;
  auto r = server.get("/nowhere");
  EXPECT_EQ(r.status, 404);
  auto body = r.json();
  ASSERT_TRUE(body.is_object());
  EXPECT_TRUE(body.contains("message"));
  EXPECT_TRUE(body.contains("code"));
  EXPECT_TRUE(body.contains("details"));
  EXPECT_TRUE(body.contains("hint"));
}

TEST(Http, PreflightAllowsTheClientHeaders) {
  TestServer server;
  auto r = httpRequest(server.port(), "OPTIONS", "/rest/v1/projects", {},
                       {{"Origin", "http://localhost:1420"},
                        {"Access-Control-Request-Method", "PATCH"},
                        {"Access-Control-Request-Headers", "apikey, authorization, content-type, prefer"}});
  EXPECT_EQ(r.status, 204);
  // With no origins listed in the options, any origin is allowed.
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_NE(r.header("access-control-allow-methods").find("PATCH"), std::string::npos);
  EXPECT_NE(r.header("access-control-allow-headers").find("prefer"), std::string::npos);
}

TEST(Http, OversizedBodyIsRefusedAndServerKeepsServing) {
  Options options;
  options.maxBodyBytes = 1024;
  TestServer server(options);
  // 4096 bytes against a limit of 1024. The 413 comes although the request has no token and the
  // body is not JSON, so size is judged before either.
  auto r = server.request("POST", "/rest/v1/projects", std::string(4096, 'x'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(server.get("/nowhere").status, 404);
}

TEST(Http, OversizedHeaderIsRefused) {
  TestServer server;
  // Three fields of 8000 bytes make 24000, so it is the header as a whole that goes past the
  // limit.
  auto r = httpRequest(
      server.port(), "GET", "/rest/v1/projects", {},
      {{"X-Big-1", std::string(8000, 'a')}, {"X-Big-2", std::string(8000, 'b')}, {"X-Big-3", std::string(8000, 'c')}});
  EXPECT_EQ(r.status, 431);
}

}  // namespace
}  // namespace mirelo::server::testing

namespace mirelo::server::testing {
namespace {

// Gives each test its own interface folder and a server that serves it. The files must be written
// before the server is made.
class InterfaceFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() / ("mirelo-ui-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_dir / "assets");
    std::filesystem::create_directories(m_dir / "docs");
    write("index.html", "<!doctype html><div id=root></div>");
    write("about.html", "about");
    // 4096 equal letters shrink well, which the comparison of sizes in GzipWhenAsked relies on.
    write("assets/index-abc.js", std::string(4096, 'j'));
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty.
    write("assets/core-abc.wasm", std::string("\0asm", 4));
    write("docs/index.html", "docs");
    std::filesystem::create_directories(m_dir.parent_path() / "outside");
    Options options;
    options.interfaceDir = m_dir;
    m_server = std::make_unique<TestServer>(options);
  }
  void TearDown() override {
    // The server goes first, so that it is not serving from the folder while the folder is
    // removed.
    m_server.reset();
    std::filesystem::remove_all(m_dir);
  }
  void write(const std::string& rel, const std::string& text) { std::ofstream(m_dir / rel, std::ios::binary) << text; }
  std::filesystem::path m_dir;
  std::unique_ptr<TestServer> m_server;
};

struct LookupCase {
  const char* path;
  const char* body;  // expected in the body (a page also carries the handover)
  const char* type;
};

TEST_F(InterfaceFiles, LookUpFallbacks) {
  // A path is tried as a file, then as a page, and otherwise gets index.html with 200, so that the
  // client-side router can handle it. /about finds about.html, /docs finds docs/index.html and
  // /project/123 falls through to index.html.
  const LookupCase cases[] = {
      {"/", "<!doctype", "text/html"},
      {"/project/123", "<!doctype", "text/html"},             // client-side route
      {"/about", "about", "text/html"},                       // path.html
      {"/docs", "docs", "text/html"},                         // path/index.html
      {"/assets/index-abc.js/", "jjjj", "text/javascript"},   // trailing slash dropped
      {"/assets%2Findex-abc.js", "jjjj", "text/javascript"},  // %2F decoded first
      {"/assets/core-abc.wasm", "\0asm", "application/wasm"},
      {"/../outside/x", "<!doctype", "text/html"},  // never leaves the folder
  };
  for (const auto& c : cases) {
    auto r = httpRequest(m_server->port(), "GET", c.path);
    EXPECT_EQ(r.status, 200) << c.path;
    // The wasm body is searched for by its 4 bytes. strlen would stop at the leading zero and give
    // 0, and an empty text is found in any body.
    EXPECT_NE(
        r.body.find(std::string(c.body, c.path == std::string("/assets/core-abc.wasm") ? 4 : std::strlen(c.body))),
        std::string::npos)
        << c.path << " -> " << r.body.substr(0, 20);
    // Compares the start alone, so a charset may follow the type.
    EXPECT_EQ(r.header("content-type").rfind(c.type, 0), 0u) << c.path << " " << r.header("content-type");
  }
}

TEST_F(InterfaceFiles, GzipWhenAsked) {
  auto plain = httpRequest(m_server->port(), "GET", "/assets/index-abc.js");
  EXPECT_TRUE(plain.header("content-encoding").empty());
  auto packed = httpRequest(m_server->port(), "GET", "/assets/index-abc.js", {}, {{"Accept-Encoding", "gzip, br"}});
  EXPECT_EQ(packed.header("content-encoding"), "gzip");
  EXPECT_LT(packed.body.size(), plain.body.size());
  // A weight of 0 means that the client does not accept gzip, so finding the name in the header is
  // not enough.
  auto refused = httpRequest(m_server->port(), "GET", "/assets/index-abc.js", {}, {{"Accept-Encoding", "gzip;q=0"}});
  EXPECT_TRUE(refused.header("content-encoding").empty());
}

TEST(Http, AcceptEncodingWeights) {
  struct Case {
    const char* header;
    bool gzip;
  };
  // The name is compared as a whole and without regard to case, so x-gzip and gzipped do not
  // count. Spaces around the semicolon are allowed, and zero may be written with decimals.
  const Case cases[] = {
      {"gzip", true},      {"GZIP", true},        {"br, gzip;q=0.5", true}, {"gzip ; q=1", true},
      {"gzip;q=0", false}, {"gzip;q=0.0", false}, {"gzip;q=0.000", false},  {"x-gzip", false},
      {"gzipped", false},  {"", false},           {"identity", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http::acceptsEncoding(c.header, "gzip"), c.gzip) << c.header;
}

TEST(Http, CorsEchoesOnlyListedOrigins) {
  Options options;
  options.corsOrigins = {"http://localhost:1420"};
  TestServer server(options);
  auto listed = httpRequest(server.port(), "GET", "/nowhere", {}, {{"Origin", "http://localhost:1420"}});
  // With a list set, the answer names the one origin that asked instead of the star.
  EXPECT_EQ(listed.header("access-control-allow-origin"), "http://localhost:1420");
  auto other = httpRequest(server.port(), "GET", "/nowhere", {}, {{"Origin", "http://evil.example"}});
  EXPECT_TRUE(other.header("access-control-allow-origin").empty());
}

TEST(Http, LoopbackServerAnswersOnlyItsOwnHostNames) {
  Options options;
  options.loopbackHostOnly = true;
  TestServer server(options);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + port, 404},
      {"localhost:" + port, 404},
      {"LOCALHOST:" + port, 404},
      {"[::1]:" + port, 404},
      {"127.0.0.1", 421},
      {"127.0.0.1:1", 421},
      {"evil.example:" + port, 421},
      {"localhost.evil.example:" + port, 421},
      {"", 421},
  };
  for (const auto& c : cases) {
    auto r = httpRequest(server.port(), "GET", "/nowhere", {}, {{"Host", c.host}});
    EXPECT_EQ(r.status, c.status) << c.host;
  }
  // A complete WebSocket handshake apart from its Host, so the 421 shows that the host check also
  // covers upgrades.
  auto upgrade = httpRequest(server.port(), "GET", "/realtime/v1/websocket", {},
                             {{"Host", "evil.example:" + port},
                              {"Connection", "Upgrade"},
                              {"Upgrade", "websocket"},
                              {"Sec-WebSocket-Version", "13"},
                              {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}});
  EXPECT_EQ(upgrade.status, 421);
}

TEST(Http, StopsCleanlyWithOpenConnections) {
  // Held by pointer so that the test can destroy the server while the socket below is still open.
  auto server = std::make_unique<TestServer>();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket idle(io);
  // Connects and sends nothing, which leaves the server waiting for a request when it is told to
  // stop.
  idle.connect({boost::asio::ip::make_address("127.0.0.1"), server->port()});
  server.reset();  // must not hang on the idle keep-alive connection
  SUCCEED();
}

}  // namespace
}  // namespace mirelo::server::testing
