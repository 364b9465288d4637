// The in-process server the host starts for the interface: its files, its address and key,
// the interface's origin admitted, and data kept from one run to the next.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "local_backend.hpp"
#include "support/test_server.hpp"

namespace mirelo::host {
namespace {

namespace fs = std::filesystem;
using server::testing::httpRequest;

class LocalBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server would take this over its secret file.
    ::unsetenv("MIRELO_JWT_SECRET");
    char pattern[] = "/tmp/mirelo-local-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    m_data = m_root / "data" / "mirelo";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  static unsigned short portOf(const std::string& url) {
    return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  fs::path m_root, m_data;
};

TEST_F(LocalBackendTest, SharedServerStartsNothing) {
  LocalBackend backend;
  auto h = backend.start(SharedBackend{"https://team.example", "team-key"}, m_data.string());
  ASSERT_TRUE(h.ok()) << h.error();
  EXPECT_EQ(h.value().url, "https://team.example");
  EXPECT_EQ(h.value().anonKey, "team-key");
  EXPECT_FALSE(backend.running());
  EXPECT_FALSE(fs::exists(m_data));
}

TEST_F(LocalBackendTest, ServesTheInterfaceOriginOnLoopbackWithItsFilesInTheDataFolder) {
  LocalBackend backend;
  auto h = backend.start(std::nullopt, m_data.string());
  ASSERT_TRUE(h.ok()) << h.error();
  ASSERT_TRUE(backend.running());
  EXPECT_TRUE(h.value().url.starts_with("http://127.0.0.1:")) << h.value().url;
  EXPECT_FALSE(h.value().anonKey.empty());

  const auto files = localServerFiles(m_data.string());
  EXPECT_TRUE(fs::is_regular_file(files.database));
  EXPECT_TRUE(fs::is_directory(files.storage));
  struct stat st {};
  ASSERT_EQ(::stat(files.secret.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto port = portOf(h.value().url);
  const auto own = httpRequest(port, "GET", "/rest/v1/profiles?select=id&limit=1", {},
                               {{"apikey", h.value().anonKey}, {"Origin", std::string(kInterfaceOrigin)}});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.header("access-control-allow-origin"), kInterfaceOrigin);
  // Another site's page on this machine gets no CORS grant for the writer's data.
  const auto other = httpRequest(port, "GET", "/rest/v1/profiles?select=id&limit=1", {},
                                 {{"apikey", h.value().anonKey}, {"Origin", "http://evil.example"}});
  EXPECT_EQ(other.header("access-control-allow-origin"), "");

  backend.stop();
  EXPECT_FALSE(backend.running());
  backend.stop();  // twice is harmless
}

TEST_F(LocalBackendTest, AccountAndKeySurviveARestart) {
  const nlohmann::json account = {
      {"email", "ada@example.org"}, {"password", "correct horse 1"}, {"data", {{"username", "ada"}}}};
  std::string firstKey;
  {
    LocalBackend backend;
    auto h = backend.start(std::nullopt, m_data.string());
    ASSERT_TRUE(h.ok()) << h.error();
    firstKey = h.value().anonKey;
    const auto signup = httpRequest(portOf(h.value().url), "POST", "/auth/v1/signup", account.dump(),
                                    {{"apikey", firstKey}, {"Content-Type", "application/json"}});
    ASSERT_EQ(signup.status, 200) << signup.body;
  }
  LocalBackend backend;
  auto h = backend.start(std::nullopt, m_data.string());
  ASSERT_TRUE(h.ok()) << h.error();
  // The first run's key still opens the second: the signing secret was kept.
  const auto signin = httpRequest(
      portOf(h.value().url), "POST", "/auth/v1/token?grant_type=password",
      nlohmann::json{{"email", "ada@example.org"}, {"password", "correct horse 1"}}.dump(),
      {{"apikey", firstKey}, {"Content-Type", "application/json"}});
  EXPECT_EQ(signin.status, 200) << signin.body;
  const auto read = httpRequest(portOf(h.value().url), "GET", "/rest/v1/profiles?select=username", {},
                                {{"apikey", firstKey}});
  EXPECT_EQ(read.status, 200) << read.body;
}

TEST_F(LocalBackendTest, UnusableDataFolderIsAClearError) {
  fs::create_directories(m_root);
  std::ofstream(m_root / "file") << "x";
  LocalBackend backend;
  auto h = backend.start(std::nullopt, (m_root / "file" / "mirelo").string());
  ASSERT_FALSE(h.ok());
  EXPECT_NE(h.error().find("cannot create"), std::string::npos) << h.error();
  EXPECT_FALSE(backend.running());
}

}  // namespace
}  // namespace mirelo::host
