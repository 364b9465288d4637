// Two server processes on one PostgreSQL database deliver each other's row changes and
// broadcasts: this process runs one server, a child process runs mirelo-server.
#include "pg_fixture.hpp"
#include "support/test_server.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

namespace mirelo::server {
namespace {

using realtime::testing::WsClient;
using testing::FreshPostgresDatabase;
using testing::TestServer;
using testing::TestUser;
using Json = nlohmann::json;

// mirelo-server as a child process; answers its port once it listens.
class ChildServer {
 public:
  ChildServer(const std::string& databaseUrl, const std::string& secret, const std::filesystem::path& storage) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    m_pid = fork();
    if (m_pid == 0) {
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      close(err[1]);
      setenv("MIRELO_JWT_SECRET", secret.c_str(), 1);
      execl(MIRELO_SERVER_BINARY, "mirelo-server", "--listen", "127.0.0.1:0", "--database", databaseUrl.c_str(),
            "--storage", storage.c_str(), "--quiet", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(err[1]);
    std::string output;
    char buf[256];
    std::regex listening("listening on [0-9.]+:([0-9]+)");
    std::smatch m;
    while (!std::regex_search(output, m, listening)) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
    }
    m_stderr = err[0];
    if (m.size() > 1) m_port = static_cast<unsigned short>(std::stoi(m[1]));
    else m_log = output;
  }
  ~ChildServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status = 0;
      waitpid(m_pid, &status, 0);
    }
    if (m_stderr >= 0) close(m_stderr);
  }
  unsigned short port() const { return m_port; }
  const std::string& log() const { return m_log; }

 private:
  pid_t m_pid = -1;
  int m_stderr = -1;
  unsigned short m_port = 0;
  std::string m_log;
};

Json presenceConfig(const std::string& key) {
  return {{"broadcast", {{"ack", true}, {"self", false}}}, {"presence", {{"key", key}}}};
}

Json feedConfig(const std::string& userId) {
  return {{"postgres_changes", Json::array({{{"event", "*"},
                                             {"schema", "public"},
                                             {"table", "project_members"},
                                             {"filter", "user_id=eq." + userId}}})}};
}

// Sends a targeted signal until it arrives: the other process's listener may still be starting.
bool signalArrives(WsClient& from, WsClient& to, const std::string& toUser, const std::string& kind) {
  for (int attempt = 0; attempt < 40; ++attempt) {
    from.send("realtime:social_presence", "broadcast",
              {{"type", "broadcast"},
               {"event", "social"},
               {"payload", {{"notifyUserId", toUser}, {"kind", kind}}}},
              "b" + std::to_string(attempt));
    if (auto got = to.next("broadcast", std::chrono::milliseconds(250))) {
      to.drain();
      return (*got)["payload"]["payload"]["kind"] == kind;
    }
  }
  return false;
}

TEST(TwoProcesses, DeliverEachOthersBroadcastsAndRowChanges) {
  FreshPostgresDatabase fresh;
  if (!fresh) GTEST_SKIP() << "no PostgreSQL test cluster (run through ctest)";
  Options options;
  options.databaseUrl = fresh.url();
  TestServer here(options);
  ChildServer there(fresh.url(), here.secret(), here.dir() / "child-storage");
  ASSERT_NE(there.port(), 0) << there.log();

  TestUser alice = here.makeUser("alice");
  TestUser bob = here.makeUser("bob");
  TestUser carol = here.makeUser("carol");
  WsClient a(here.port(), here.anonKey());
  WsClient b(there.port(), here.anonKey());
  WsClient c(there.port(), here.anonKey());
  ASSERT_EQ(a.join("social_presence", alice.token, presenceConfig(alice.id))["payload"]["status"], "ok");
  ASSERT_EQ(b.join("social_presence", bob.token, presenceConfig(bob.id))["payload"]["status"], "ok");
  ASSERT_EQ(c.join("social_presence", carol.token, presenceConfig(carol.id))["payload"]["status"], "ok");
  ASSERT_EQ(b.join("dashboard-invitations-channel", bob.token, feedConfig(bob.id), "f")["payload"]["status"], "ok");
  ASSERT_EQ(c.join("dashboard-invitations-channel", carol.token, feedConfig(carol.id), "f")["payload"]["status"],
            "ok");

  EXPECT_TRUE(signalArrives(a, b, bob.id, "incoming_request"));
  EXPECT_TRUE(signalArrives(b, a, alice.id, "friendships_refresh"));
  EXPECT_TRUE(c.quiet("broadcast", std::chrono::milliseconds(100)));

  // A committed member row in this process reaches the member on the other one, and only them.
  Json row = {{"id", "m-1"}, {"project_id", "p-1"}, {"user_id", bob.id}, {"role", "editor"}};
  here.context().hooks.emitChange(Change{"project_members", "INSERT", row, nullptr});
  auto change = b.next("postgres_changes");
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["project_id"], "p-1");
  here.context().hooks.emitChange(Change{"project_members", "DELETE", nullptr, row});
  auto removed = b.next("postgres_changes");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["payload"]["data"]["old_record"]["project_id"], "p-1");
  EXPECT_TRUE(c.quiet("postgres_changes"));

  // A row too large for one notification still arrives.
  Json big = row;
  big["role"] = std::string(20000, 'r');
  here.context().hooks.emitChange(Change{"project_members", "UPDATE", big, row});
  auto large = b.next("postgres_changes");
  ASSERT_TRUE(large);
  EXPECT_EQ((*large)["payload"]["data"]["record"]["role"].get<std::string>().size(), 20000u);
}

}  // namespace
}  // namespace mirelo::server
