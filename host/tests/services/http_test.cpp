// The updater's requests against a local HTTPS server whose certificate is made at test time.
#include <gtest/gtest.h>

#include "https_server.hpp"
#include "signing.hpp"
#include "test_support.hpp"
#include "updater/http.hpp"
#include "updater/updater_service.hpp"

namespace mirelo::host::updater {
namespace {

using testing::Route;

class LocalHttps : public ::testing::Test {
 protected:
  LocalHttps() : server(dir.path().string()) {}
  HttpOptions trusted(std::uint64_t maxBytes = 1 << 20) {
    HttpOptions o;
    o.caFile = server.caFile();
    o.accept = "application/json";
    o.maxBytes = maxBytes;
    o.connectTimeoutSeconds = 5;
    o.lowSpeedSeconds = 5;
    return o;
  }
  testing::ScratchDir dir;
  testing::HttpsServer server;
};

struct FetchCase {
  const char* name;
  Route route;
  std::string path;  // what is asked for
  std::uint64_t maxBytes;
  bool ok;
  long status;
  std::string body;  // on failure: a piece of the error
};

void PrintTo(const FetchCase& c, std::ostream* os) { *os << c.name; }

class FetchTable : public LocalHttps, public ::testing::WithParamInterface<FetchCase> {};

TEST_P(FetchTable, HttpsOnlyWithinTheCap) {
  const auto& c = GetParam();
  server.route("/target", Route{200, "the target"});
  Route r = c.route;
  if (r.location == "@https") r.location = server.url("/target");
  if (r.location == "@http") r.location = server.plainUrl("/target");
  server.route("/start", r);
  std::string url = c.path == "@plain" ? server.plainUrl("/start") : server.url(c.path);
  auto response = httpGet(url, trusted(c.maxBytes));
  ASSERT_EQ(response.ok(), c.ok) << (response.ok() ? "" : response.error().message);
  if (!c.ok) {
    EXPECT_NE(response.error().message.find(c.body), std::string::npos) << response.error().message;
    return;
  }
  EXPECT_EQ(response.value().status, c.status);
  if (c.status == 200) {
    EXPECT_EQ(std::string(response.value().body.begin(), response.value().body.end()), c.body);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, FetchTable,
    ::testing::Values(
        FetchCase{"plain_answer", Route{200, "hello"}, "/start", 1 << 20, true, 200, "hello"},
        FetchCase{"no_content", Route{204, ""}, "/start", 1 << 20, true, 204, ""},
        FetchCase{"server_error_is_a_status", Route{500, "x"}, "/start", 1 << 20, true, 500, ""},
        FetchCase{"redirect_to_https", Route{302, "", "@https"}, "/start", 1 << 20, true, 200, "the target"},
        FetchCase{"redirect_to_http_refused", Route{302, "", "@http"}, "/start", 1 << 20, false, 0,
                  "Unsupported protocol"},
        FetchCase{"plain_http_refused", Route{200, "hello"}, "@plain", 1 << 20, false, 0, "Unsupported protocol"},
        FetchCase{"announced_body_over_cap", Route{200, std::string(5000, 'a')}, "/start", 1000, false, 0,
                  "larger than allowed"},
        FetchCase{"unannounced_body_over_cap", Route{200, std::string(5000, 'a'), "", 500, false}, "/start", 1000,
                  false, 0, "larger than allowed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalHttps, UntrustedCertificateIsRefused) {
  server.route("/x", Route{200, "hello"});
  HttpOptions o = trusted();
  o.caFile = dir / "nothing.pem";
  testing::writeText(o.caFile, "");
  EXPECT_FALSE(httpGet(server.url("/x"), o).ok());
}

TEST_F(LocalHttps, SendsTheAcceptHeader) {
  server.route("/x", Route{200, "{}"});
  ASSERT_TRUE(httpGet(server.url("/x"), trusted()).ok());
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("Accept: application/json\r\n"), std::string::npos) << requests[0];
}

TEST_F(LocalHttps, UpdateIsFoundDownloadedInOrderAndVerified) {
  testing::TestSigner signer;
  std::string package = testing::kExe + std::string(200000, 'p');
  server.route("/pkg", Route{200, package, "", 16384});
  nlohmann::json manifest = {
      {"version", "0.2.2"},
      {"platforms", {{"linux-x86_64", {{"url", server.url("/pkg")}, {"signature", signer.signature(package)}}}}}};
  server.route("/updater.json", Route{200, manifest.dump()});

  UpdaterSettings settings;
  settings.endpoints = {server.url("/updater.json")};
  settings.pubkey = signer.publicKeySetting();
  settings.caFile = server.caFile();
  ResourceTable resources;
  UpdaterDeps deps = UpdaterDeps::platform();
  deps.target = Target{"linux", "x86_64", ""};
  deps.tempRoot = dir.path().string();
  struct Accept : InstallerLauncher {
    std::string seen;
    Result<void> launch(const InstallerCommand& c) override {
      seen = testing::readFile(c.program);
      return {};
    }
  };
  auto launcher = std::make_shared<Accept>();
  deps.launcher = launcher;
  int exitCode = -1;
  deps.exitProcess = [&](int code) { exitCode = code; };
  UpdaterCore core(settings, resources, deps);

  auto found = core.check();
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_FALSE(found.value().is_null());
  std::vector<nlohmann::json> events;
  auto done = core.command("download_and_install", {{"rid", found.value()["rid"]}},
                           [&](nlohmann::json e) { events.push_back(std::move(e)); });
  ASSERT_TRUE(done.ok()) << done.error().message;
  EXPECT_EQ(launcher->seen, package);
  EXPECT_EQ(exitCode, 0);

  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["event"], "Started");
  EXPECT_EQ(events.front()["data"]["contentLength"], package.size());
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, package.size());
  EXPECT_GT(events.size(), 4u);  // the body came in several chunks
  EXPECT_EQ(events.back()["event"], "Finished");
  auto requests = server.requests();
  EXPECT_NE(requests.back().find("Accept: application/octet-stream\r\n"), std::string::npos);
}

}  // namespace
}  // namespace mirelo::host::updater
