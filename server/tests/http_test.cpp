#include <gtest/gtest.h>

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
  EXPECT_EQ(r.header("access-control-allow-origin"), "*");
  EXPECT_NE(r.header("access-control-allow-methods").find("PATCH"), std::string::npos);
  EXPECT_NE(r.header("access-control-allow-headers").find("prefer"), std::string::npos);
}

TEST(Http, OversizedBodyIsRefusedAndServerKeepsServing) {
  Options options;
  options.maxBodyBytes = 1024;
  TestServer server(options);
  auto r = server.request("POST", "/rest/v1/projects", std::string(4096, 'x'));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(server.get("/nowhere").status, 404);
}

TEST(Http, OversizedHeaderIsRefused) {
  TestServer server;
  auto r = httpRequest(server.port(), "GET", "/rest/v1/projects", {},
                       {{"X-Big-1", std::string(8000, 'a')},
                        {"X-Big-2", std::string(8000, 'b')},
                        {"X-Big-3", std::string(8000, 'c')}});
  EXPECT_EQ(r.status, 431);
}

}  // namespace
}  // namespace mirelo::server::testing
