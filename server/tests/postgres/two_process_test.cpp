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

#include <atomic>
#include <map>
#include <regex>
#include <thread>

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
  // Forks, runs the server binary in the child and blocks until the child's stderr names the port
  // it listens on. If the child exits or fails to start first, the constructor still returns, with
  // port 0 and whatever was printed kept for log(), so callers must check port() before
  // connecting.
  ChildServer(const std::string& databaseUrl, const std::string& secret, const std::filesystem::path& storage) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    m_pid = fork();
    if (m_pid == 0) {
      // The child's stderr becomes the write end of the pipe. Both original descriptors are closed
      // afterwards, so the copy on stderr is the only one the new program inherits.
      dup2(err[1], STDERR_FILENO);
      close(err[0]);
      close(err[1]);
      // Both servers need the same signing secret, since the test presents tokens issued through
      // this process to the child as well.
      setenv("MIRELO_JWT_SECRET", secret.c_str(), 1);
      // Port 0 lets the kernel pick a free port, which is why the real number has to be read back
      // from the child's output.
      execl(MIRELO_SERVER_BINARY, "mirelo-server", "--listen", "127.0.0.1:0", "--database", databaseUrl.c_str(),
            "--storage", storage.c_str(), "--quiet", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, which must not run or be flushed a second time here.
      _exit(127);
    }
    // The parent has to drop its write end. Otherwise read() would not report end of file when the
    // child dies early, and the loop below would hang.
    close(err[1]);
    std::string output;
    char buf[256];
    std::regex listening("listening on [0-9.]+:([0-9]+)");
    std::smatch m;
    // A read may return only part of a line, so the pieces are gathered and the whole text is
    // searched again each time. The match refers into output, which is therefore left unchanged
    // once the search succeeds.
    while (!std::regex_search(output, m, listening)) {
      ssize_t n = read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      output.append(buf, static_cast<std::size_t>(n));
    }
    // The read end stays open for the child's lifetime: a later write to stderr with no reader
    // left would raise SIGPIPE in the child.
    m_stderr = err[0];
    if (m.size() > 1) m_port = static_cast<unsigned short>(std::stoi(m[1]));
    else m_log = output;
  }
  // Asks the child to stop and waits until it has, which also reaps the process. The pipe is
  // closed last so that output during shutdown still has a reader. Both tests declare this object
  // after the database and the local server, so the child ends before either of them is destroyed.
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

// With self off, a broadcast seen by a client must come from someone else, which signalArrives
// relies on. The key has to be the joining user's own id, or the join is refused.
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
  // Up to 40 attempts of 250 ms each give the listener about ten seconds to start. Each attempt
  // carries its own ref, "b0" to "b39".
  for (int attempt = 0; attempt < 40; ++attempt) {
    from.send("realtime:social_presence", "broadcast",
              {{"type", "broadcast"}, {"event", "social"}, {"payload", {{"notifyUserId", toUser}, {"kind", kind}}}},
              "b" + std::to_string(attempt));
    if (auto got = to.next("broadcast", std::chrono::milliseconds(250))) {
      // Earlier attempts may have left further copies of the signal in the queue, so they are
      // cleared before the caller's next check.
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
  ASSERT_EQ(c.join("dashboard-invitations-channel", carol.token, feedConfig(carol.id), "f")["payload"]["status"], "ok");

  // Order matters here: the signals are repeated until they pass in both directions, which shows
  // that the processes hear each other. The row changes further down are emitted just once and
  // have no retry.
  EXPECT_TRUE(signalArrives(a, b, bob.id, "incoming_request"));
  EXPECT_TRUE(signalArrives(b, a, alice.id, "friendships_refresh"));
  // Carol shares the channel and the server process with bob, so only the target id in the payload
  // keeps the signal from her.
  EXPECT_TRUE(c.quiet("broadcast", std::chrono::milliseconds(100)));

  // A committed member row in this process reaches the member on the other one, and only them.
  Json row = {{"id", "m-1"}, {"project_id", "p-1"}, {"user_id", bob.id}, {"role", "editor"}};
  // The change is handed straight to the hook, without an SQL insert by the test. An INSERT has no
  // old row, hence the null.
  here.context().hooks.emitChange(Change{"project_members", "INSERT", row, nullptr});
  auto change = b.next("postgres_changes");
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["record"]["project_id"], "p-1");
  // A deleted row exists only as the old row, so the subscription's user_id filter has to be
  // matched against that one.
  here.context().hooks.emitChange(Change{"project_members", "DELETE", nullptr, row});
  auto removed = b.next("postgres_changes");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["payload"]["data"]["old_record"]["project_id"], "p-1");
  EXPECT_TRUE(c.quiet("postgres_changes"));

  // A row too large for one notification still arrives.
  Json big = row;
  // 20000 characters exceed PostgreSQL's NOTIFY payload limit of just under 8000 bytes, so the row
  // cannot travel inside the notification itself.
  big["role"] = std::string(20000, 'r');
  here.context().hooks.emitChange(Change{"project_members", "UPDATE", big, row});
  auto large = b.next("postgres_changes");
  ASSERT_TRUE(large);
  EXPECT_EQ((*large)["payload"]["data"]["record"]["role"].get<std::string>().size(), 20000u);
}

// ---- Saves from both processes reach subscribers of both in commit order ------------------

struct TwoProcessFeedCase {
  const char* name;
  int writers;       // half of them save through each process
  bool sameChapter;  // every writer saves the same chapter
  // GoogleTest finds this friend by argument-dependent lookup and prints the case name in place of
  // the raw bytes of the struct.
  friend void PrintTo(const TwoProcessFeedCase& c, std::ostream* os) { *os << c.name; }
};

class FeedOrder : public ::testing::TestWithParam<TwoProcessFeedCase> {};

// The writer and round numbers make every text unique, so a change can be matched with its
// predecessor by content alone. Writer 1, for instance, pads with 8192 times 'b'.
std::string chapterText(int writer, int round) {
  // Over the notification size limit: the spilled path carries every change.
  return "<p>writer " + std::to_string(writer) + " round " + std::to_string(round) + "</p>" +
         std::string(8 * 1024, static_cast<char>('a' + writer % 26));
}

// Each subscriber, on either process, receives a chapter's changes in commit order (each one
// starts from the row the previous one left) and ends on the row as stored: a feed that
// reorders two saves leaves a live view on stale text.
TEST_P(FeedOrder, EverySubscriberSeesCommitOrder) {
  const TwoProcessFeedCase c = GetParam();
  FreshPostgresDatabase fresh;
  if (!fresh) GTEST_SKIP() << "no PostgreSQL test cluster (run through ctest)";
  Options options;
  options.databaseUrl = fresh.url();
  TestServer here(options);
  ChildServer there(fresh.url(), here.secret(), here.dir() / "child-storage");
  ASSERT_NE(there.port(), 0) << there.log();

  TestUser owner = here.makeUser("owner");
  auto p = here.request("POST", "/rest/v1/projects", Json{{"title", "Book"}}.dump(), owner.token,
                        {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
  ASSERT_EQ(p.status, 201) << p.body;
  const std::string project = p.json()["id"];
  std::vector<std::string> ids;
  // A shared chapter needs one row. Otherwise each writer gets the row at its own index, so ids[w]
  // belongs to writer w.
  for (int w = 0; w < (c.sameChapter ? 1 : c.writers); ++w) {
    auto r = here.context().db->query(
        "INSERT INTO chapters (project_id, user_id, title, content, order_index) VALUES ($1, $2, 'c', '', $3) "
        "RETURNING id",
        {project, owner.id, w});
    ASSERT_TRUE(r.ok());
    ids.push_back(r.value()[0]["id"]);
  }

  const Json feed = {
      {"postgres_changes", Json::array({{{"event", "UPDATE"}, {"schema", "public"}, {"table", "chapters"}}})}};
  WsClient onHere(here.port(), here.anonKey());
  WsClient onThere(there.port(), here.anonKey());
  // Both joins must be confirmed before the first save, because the loop below counts on every
  // change from the very first round.
  ASSERT_EQ(onHere.join("chapters", owner.token, feed)["payload"]["status"], "ok");
  ASSERT_EQ(onThere.join("chapters", owner.token, feed)["payload"]["status"], "ok");

  const int rounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // The writer number is captured by value because the loop goes on changing it. Everything else
  // is captured by reference and outlives the threads, which are joined below.
  for (int w = 0; w < c.writers; ++w)
    threads.emplace_back([&, w] {
      // Even writers save through this process and odd ones through the child, so eight writers
      // split into four and four.
      const unsigned short port = w % 2 ? there.port() : here.port();
      const std::string& id = ids[c.sameChapter ? 0 : w];
      for (int r = 0; r < rounds; ++r) {
        auto saved = testing::httpRequest(port, "PATCH", "/rest/v1/chapters?id=eq." + id,
                                          Json{{"content", chapterText(w, r)}}.dump(),
                                          {{"apikey", here.anonKey()},
                                           {"Authorization", "Bearer " + owner.token},
                                           {"Content-Type", "application/json"}});
        if (saved.status != 204) failures++;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);

  for (auto* client : {&onHere, &onThere}) {
    SCOPED_TRACE(client == &onHere ? "subscriber on the writing process" : "subscriber on the other process");
    // chapter id -> (old content, new content) of each delivered change, in delivery order
    std::map<std::string, std::vector<std::pair<Json, Json>>> seen;
    int delivered = 0;
    // Eight writers with ten rounds make 80 changes, four make 40. A timeout ends the loop early,
    // and the count check after it then reports the shortfall.
    while (delivered < c.writers * rounds) {
      auto change = client->next("postgres_changes");
      if (!change) break;
      const Json& data = (*change)["payload"]["data"];
      seen[data["record"]["id"].get<std::string>()].emplace_back(data["old_record"]["content"],
                                                                 data["record"]["content"]);
      delivered++;
    }
    EXPECT_EQ(delivered, c.writers * rounds);
    EXPECT_TRUE(client->quiet("postgres_changes", std::chrono::milliseconds(100))) << "a change arrived twice";
    for (const auto& id : ids) {
      // All writers have finished by now, so this is the final content, and the last delivered
      // change must carry it.
      const auto stored = here.context().db->query("SELECT content FROM chapters WHERE id = $1", {id});
      ASSERT_TRUE(stored.ok());
      const auto& changes = seen[id];
      ASSERT_FALSE(changes.empty());
      int breaks = 0;
      // Each mismatch adds one. For saves ''→A, A→B, B→C the sum is 0; delivered as ''→A, B→C, A→B
      // it is 2, since B differs from A and A differs from C.
      for (std::size_t k = 1; k < changes.size(); ++k) breaks += changes[k].first != changes[k - 1].second;
      EXPECT_EQ(breaks, 0) << "changes delivered out of commit order";
      EXPECT_EQ(changes.back().second, stored.value()[0]["content"]);
    }
  }
}

// The first case makes eight writers compete for one row across both processes. In the second,
// each row has a single writer, but the two processes still publish at the same time.
INSTANTIATE_TEST_SUITE_P(Saves, FeedOrder,
                         ::testing::Values(TwoProcessFeedCase{"one_shared_chapter", 8, true},
                                           TwoProcessFeedCase{"own_chapters", 4, false}),
                         [](const ::testing::TestParamInfo<TwoProcessFeedCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace mirelo::server
