// The realtime endpoint end to end: a server in this process, real websocket clients.
#include "realtime/service.hpp"
#include "support/test_server.hpp"
#include "ws_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#ifdef MIRELO_TESTS_ON_POSTGRES
#include "pg_fixture.hpp"
#endif

namespace mirelo::server::realtime {
namespace {

using mirelo::server::testing::TestServer;
using mirelo::server::testing::TestUser;
using testing::WsClient;

// For a user id u1 the filter reads user_id=eq.u1, and the star asks for inserts, updates and
// deletes alike. Json::array is spelled out so that the single subscription stays an element of a
// list.
Json socket_feed_config(const std::string& user_id) {
  return {{"postgres_changes", Json::array({{{"event", "*"},
                                             {"schema", "public"},
                                             {"table", "project_members"},
                                             {"filter", "user_id=eq." + user_id}}})}};
}

// The key is the name under which a connection's presence is listed, so two connections of one
// user pass the same key. ack asks for a reply to each broadcast, and self false keeps a sender's
// own broadcasts from coming back.
Json presence_config(const std::string& key) {
  return {{"broadcast", {{"ack", true}, {"self", false}}}, {"presence", {{"key", key}}}};
}

// The store the server runs on: SQLite, or a fresh PostgreSQL database in the test cluster.
struct StoreUnderTest {
#ifdef MIRELO_TESTS_ON_POSTGRES
  mirelo::server::testing::FreshPostgresDatabase pg{mirelo::server::testing::Contents::ServerSchema};
  Options options() const {
    Options o;
    o.databaseUrl = pg.url();
    return o;
  }
#else
  Options options() const { return Options{}; }
#endif
};

// Each test gets a store and a server of its own. Declaration order matters: the store is built
// first, because the server takes its options, and destroyed last, after the server is gone.
class RealtimeTest : public ::testing::Test {
 protected:
  StoreUnderTest store;
  TestServer server{store.options()};
  // The anon key opens the socket; a user's token is handed over later, in join. Holding the
  // client by pointer lets a test drop a connection midway with reset().
  std::unique_ptr<WsClient> connect() { return std::make_unique<WsClient>(server.port(), server.anonKey()); }
};

// REST writes of the test: answers the one row written.
Json written(const mirelo::server::testing::HttpResult& r) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. An
  // array answer gives its first row, while an object or an empty array is returned as it is.
  EXPECT_LT(r.status, 300) << r.body;
  Json body = r.json();
  return body.is_array() && !body.empty() ? body[0] : body;
}

TEST_F(RealtimeTest, MemberRowInsertAndDeleteReachOnlyThatMember) {
  TestUser owner = server.makeUser("owner");
  TestUser alice = server.makeUser("alice");
  TestUser bob = server.makeUser("bob");
  const std::vector<std::pair<std::string, std::string>> representation{{"Prefer", "return=representation"}};
  Json project =
      written(server.request("POST", "/rest/v1/projects", Json{{"title", "Saga"}}.dump(), owner.token, representation));
  Json friendship =
      written(server.request("POST", "/rest/v1/friendships",
                             Json{{"requester_id", owner.id}, {"addressee_id", alice.id}, {"status", "pending"}}.dump(),
                             owner.token, representation));
  written(server.request("PATCH", "/rest/v1/friendships?id=eq." + friendship["id"].get<std::string>(),
                         Json{{"status", "accepted"}}.dump(), alice.token));

  auto a = connect();
  auto b = connect();
  auto joined = a->join("dashboard-invitations-channel", alice.token, socket_feed_config(alice.id));
  ASSERT_EQ(joined["payload"]["status"], "ok") << joined.dump();
  ASSERT_EQ(b->join("dashboard-invitations-channel", bob.token, socket_feed_config(bob.id))["payload"]["status"], "ok");

  Json member =
      written(server.request("POST", "/rest/v1/project_members",
                             Json{{"project_id", project["id"]}, {"user_id", alice.id}, {"role", "viewer"}}.dump(),
                             owner.token, representation));
  auto insert = a->next("postgres_changes");
  ASSERT_TRUE(insert);
  EXPECT_EQ((*insert)["payload"]["data"]["type"], "INSERT");
  EXPECT_EQ((*insert)["payload"]["data"]["record"]["project_id"], project["id"]);
  // The join reply gives the requested subscription an id, and each change names the subscriptions
  // it belongs to by that id. A client with several subscriptions on one channel can tell them
  // apart this way.
  EXPECT_EQ((*insert)["payload"]["ids"][0], joined["payload"]["response"]["postgres_changes"][0]["id"]);

  written(server.request("PATCH", "/rest/v1/project_members?id=eq." + member["id"].get<std::string>(),
                         Json{{"role", "editor"}}.dump(), owner.token));
  auto update = a->next("postgres_changes");
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["payload"]["data"]["type"], "UPDATE");
  EXPECT_EQ((*update)["payload"]["data"]["old_record"]["role"], "viewer");
  EXPECT_EQ((*update)["payload"]["data"]["record"]["role"], "editor");

  auto removed_status =
      server.request("DELETE", "/rest/v1/project_members?id=eq." + member["id"].get<std::string>(), {}, owner.token);
  EXPECT_LT(removed_status.status, 300) << removed_status.body;
  auto removed = a->next("postgres_changes");
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["payload"]["data"]["type"], "DELETE");
  // The deleted row still names its project.
  EXPECT_EQ((*removed)["payload"]["data"]["old_record"]["project_id"], project["id"]);
  // Bob's client has been queueing frames since his join, and next() looks through that queue, so
  // this one check at the end covers the insert, the update and the delete.
  EXPECT_TRUE(b->quiet("postgres_changes"));
}

// Without a filter, each change still goes only to subscribers who may read the row.
TEST_F(RealtimeTest, ProjectRowChangesFollowTheReadRules) {
  TestUser owner = server.makeUser("owner");
  TestUser member = server.makeUser("member");
  TestUser outsider = server.makeUser("outsider");
  const std::vector<std::pair<std::string, std::string>> representation{{"Prefer", "return=representation"}};
  Json project =
      written(server.request("POST", "/rest/v1/projects", Json{{"title", "Saga"}}.dump(), owner.token, representation));
  Json friendship = written(
      server.request("POST", "/rest/v1/friendships",
                     Json{{"requester_id", owner.id}, {"addressee_id", member.id}, {"status", "pending"}}.dump(),
                     owner.token, representation));
  written(server.request("PATCH", "/rest/v1/friendships?id=eq." + friendship["id"].get<std::string>(),
                         Json{{"status", "accepted"}}.dump(), member.token));
  Json membership =
      written(server.request("POST", "/rest/v1/project_members",
                             Json{{"project_id", project["id"]}, {"user_id", member.id}, {"role", "viewer"}}.dump(),
                             owner.token, representation));

  Json chapters = {{"postgres_changes", Json::array({{{"event", "*"}, {"schema", "public"}, {"table", "chapters"}}})}};
  auto o = connect();
  auto m = connect();
  auto x = connect();
  // All three joins succeed, the outsider's too: an unfiltered subscription is not refused, and
  // the difference lies in which changes are delivered on it.
  ASSERT_EQ(o->join("book", owner.token, chapters)["payload"]["status"], "ok");
  ASSERT_EQ(m->join("book", member.token, chapters)["payload"]["status"], "ok");
  ASSERT_EQ(x->join("book", outsider.token, chapters)["payload"]["status"], "ok");

  Json chapter = written(server.request(
      "POST", "/rest/v1/chapters", Json{{"project_id", project["id"]}, {"title", "One"}, {"order_index", 0}}.dump(),
      owner.token, representation));
  EXPECT_TRUE(o->next("postgres_changes"));
  EXPECT_TRUE(m->next("postgres_changes"));
  EXPECT_TRUE(x->quiet("postgres_changes"));

  // Once removed from the project, the former member hears no more of it.
  written(server.request("DELETE", "/rest/v1/project_members?id=eq." + membership["id"].get<std::string>(), {},
                         owner.token));
  // The former member's socket is still open and joined here, so silence on it shows that reading
  // rights are judged when a change happens and not fixed at join time. The removal has to be done
  // before this PATCH.
  written(server.request("PATCH", "/rest/v1/chapters?id=eq." + chapter["id"].get<std::string>(),
                         Json{{"title", "Uno"}}.dump(), owner.token));
  auto update = o->next("postgres_changes");
  ASSERT_TRUE(update);
  EXPECT_EQ((*update)["payload"]["data"]["record"]["title"], "Uno");
  EXPECT_TRUE(m->quiet("postgres_changes"));
  // A short wait is enough, since the 300 ms of the check before it have passed and frames for
  // this client would have been queued meanwhile.
  EXPECT_TRUE(x->quiet("postgres_changes", std::chrono::milliseconds(50)));
}

TEST_F(RealtimeTest, PresenceWithTwoUsersAndTwoConnectionsOfOne) {
  TestUser alice = server.makeUser("alice");
  TestUser bob = server.makeUser("bob");
  auto a1 = connect();
  auto a2 = connect();
  auto b = connect();

  ASSERT_EQ(a1->join("social_presence", alice.token, presence_config(alice.id))["payload"]["status"], "ok");
  EXPECT_EQ(a1->next("presence_state").value()["payload"], Json::object());
  // The username sent here is false; the diff below must show the account's own name, so the
  // server may not take the client's word for it.
  a1->track("social_presence", {{"userId", alice.id}, {"username", "impostor"}, {"avatar_url", nullptr}});
  auto own = a1->next("presence_diff");
  ASSERT_TRUE(own);
  // Indexing a missing key on a non-const Json yields null, so a diff without alice fails this
  // comparison instead of crashing.
  EXPECT_EQ((*own)["payload"]["joins"][alice.id]["metas"][0]["username"], "alice");

  ASSERT_EQ(b->join("social_presence", bob.token, presence_config(bob.id))["payload"]["status"], "ok");
  auto sync = b->next("presence_state");
  ASSERT_TRUE(sync);
  EXPECT_EQ((*sync)["payload"][alice.id]["metas"].size(), 1u);
  b->track("social_presence", {{"userId", bob.id}});
  auto bob_join = a1->next("presence_diff");
  ASSERT_TRUE(bob_join);
  EXPECT_TRUE((*bob_join)["payload"]["joins"].contains(bob.id));

  // Bob's own join reaches him before or after diffs that other connections cause (each is
  // sent after the hub's lock is released): read on to the diff sought.
  auto bobSees = [&](const char* side, const std::string& key) -> std::optional<Json> {
    // Three reads bound the search, each with next()'s own five-second limit. A timeout is handed
    // back at once as an empty result, so the caller's ASSERT_TRUE catches silence as well as
    // three unrelated diffs.
    for (int i = 0; i < 3; ++i) {
      auto diff = b->next("presence_diff");
      if (!diff || (*diff)["payload"][side].contains(key)) return diff;
    }
    return std::nullopt;
  };
  ASSERT_EQ(a2->join("social_presence", alice.token, presence_config(alice.id))["payload"]["status"], "ok");
  a2->track("social_presence", {{"userId", alice.id}});
  auto second = bobSees("joins", alice.id);
  ASSERT_TRUE(second);
  // The diff holds just the added entry: alice now has two connections tracked, but joins lists
  // one.
  EXPECT_EQ((*second)["payload"]["joins"][alice.id]["metas"].size(), 1u);

  // One of alice's connections drops: one leave, alice stays with one entry.
  a1.reset();
  // Destroying the client closes its TCP connection without any leave message, so the server has
  // to notice the drop by itself. Joins still queued for bob are passed over here.
  auto leave = bobSees("leaves", alice.id);
  ASSERT_TRUE(leave);
  EXPECT_EQ((*leave)["payload"]["leaves"][alice.id]["metas"].size(), 1u);
  auto late = connect();
  TestUser carol = server.makeUser("carol");
  late->join("social_presence", carol.token, presence_config(carol.id));
  auto state = late->next("presence_state").value()["payload"];
  EXPECT_EQ(state[alice.id]["metas"].size(), 1u);
  EXPECT_EQ(state[bob.id]["metas"].size(), 1u);
}

TEST_F(RealtimeTest, BroadcastIsAcknowledgedAndReachesOnlyTheNamedUser) {
  TestUser alice = server.makeUser("alice");
  TestUser bob = server.makeUser("bob");
  TestUser carol = server.makeUser("carol");
  auto a = connect();
  auto b1 = connect();
  auto b2 = connect();
  auto c = connect();
  a->join("social_presence", alice.token, presence_config(alice.id));
  b1->join("social_presence", bob.token, presence_config(bob.id));
  b2->join("social_presence", bob.token, presence_config(bob.id));
  c->join("social_presence", carol.token, presence_config(carol.id));

  // send() takes the full topic, so the realtime: prefix that join and track add is written out.
  // Ref 77 differs from the join's default ref, which lets the acknowledgement be told from other
  // replies.
  a->send("realtime:social_presence", "broadcast",
          {{"type", "broadcast"},
           {"event", "social"},
           {"payload", {{"notifyUserId", bob.id}, {"kind", "incoming_request"}, {"fromUserId", alice.id}}}},
          "77");
  auto ack = a->next_reply("77");
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["payload"]["status"], "ok");
  for (auto* b : {b1.get(), b2.get()}) {
    auto got = b->next("broadcast");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["payload"]["event"], "social");
    EXPECT_EQ((*got)["payload"]["payload"]["kind"], "incoming_request");
    // sender_id was not in the frame alice sent; it is expected from the server, beside the
    // fromUserId she wrote herself.
    EXPECT_EQ((*got)["payload"]["sender_id"], alice.id);
  }
  EXPECT_TRUE(c->quiet("broadcast"));
  EXPECT_TRUE(a->quiet("broadcast", std::chrono::milliseconds(50)));
}

// One join that the server has to turn down, with the exact reason expected. The config is a
// function because user ids exist only after the test has created its users.
struct Refusal {
  const char* name;
  const char* channel;
  // Builds the join config from (own id, other id).
  Json (*config)(const std::string&, const std::string&);
  const char* reason;
};

// gtest calls this to show a parameter by name; without it a failure would print the struct's raw
// bytes.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public RealtimeTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, JoinIsRefusedAndTheSocketServesOn) {
  TestUser alice = server.makeUser("alice");
  TestUser bob = server.makeUser("bob");
  auto a = connect();
  auto reply = a->join(GetParam().channel, alice.token, GetParam().config(alice.id, bob.id));
  EXPECT_EQ(reply["payload"]["status"], "error");
  EXPECT_EQ(reply["payload"]["response"]["reason"], GetParam().reason);
  // A refused join ends with the reply and not with the connection: a heartbeat on the same socket
  // must still be answered.
  a->send("phoenix", "heartbeat", Json::object(), "hb");
  EXPECT_TRUE(a->next_reply("hb"));
}

// Both cases sign in as alice and name bob, once as presence key and once in the row filter. The
// lambdas capture nothing, so they convert to the plain function pointer in Refusal.
INSTANTIATE_TEST_SUITE_P(
    Realtime, RefusalTest,
    ::testing::Values(Refusal{"ForgedPresenceKey", "social_presence",
                              [](const std::string&, const std::string& other) { return presence_config(other); },
                              "presence key must be the signed-in user's id"},
                      Refusal{"FilterOnAnotherUser", "dashboard-invitations-channel",
                              [](const std::string&, const std::string& other) { return socket_feed_config(other); },
                              "filter names another user"}),
    [](const auto& info) { return info.param.name; });

TEST_F(RealtimeTest, JoinWithoutAValidTokenIsRefused) {
  TestUser alice = server.makeUser("alice");
  auto a = connect();
  // The anon key is good enough to open the socket but does not stand for a signed-in user, and
  // the last entry is a real token with one character added. Each reply is awaited before the next
  // join, so all can share one ref.
  for (std::string token : {std::string(), std::string("garbage"), server.anonKey(), alice.token + "x"}) {
    auto reply = a->join("social_presence", token, presence_config(alice.id), "r");
    EXPECT_EQ(reply["payload"]["status"], "error") << token;
  }
}

TEST_F(RealtimeTest, UpgradeWithoutAnApiKeyIsRefused) {
  // The handshake inside the constructor throws when the server declines. The second construction
  // rules out a server that declines everyone.
  EXPECT_ANY_THROW(WsClient(server.port(), "not-a-key"));
  EXPECT_NO_THROW(WsClient(server.port(), server.anonKey()));
}

TEST_F(RealtimeTest, BadInputClosesOnlyThatClient) {
  TestUser alice = server.makeUser("alice");
  auto good = connect();
  good->join("social_presence", alice.token, presence_config(alice.id));

  auto malformed = connect();
  malformed->send_text("this is not a frame");
  EXPECT_TRUE(malformed->wait_closed());

  auto oversized = connect();
  // A well-formed heartbeat apart from its size: the padding alone is 1 << 20 = 1,048,576
  // characters, so it is the length that gets this client closed.
  oversized->send_text(Json{
      {"topic", "phoenix"},
      {"event", "heartbeat"},
      {"payload", {{"pad", std::string(1 << 20, 'x')}}},
      {"ref", "1"}}.dump());
  EXPECT_TRUE(oversized->wait_closed());

  good->send("phoenix", "heartbeat", Json::object(), "still-there");
  EXPECT_TRUE(good->next_reply("still-there"));
}

// A client whose socket stops reading: its frames pile up in its own queue only. The others
// keep getting every broadcast and every presence change while it stalls, and see it leave
// once its queue passes the limit and the server cuts it off.
TEST_F(RealtimeTest, ASocketThatStopsReadingHoldsUpNobody) {
  TestUser alice = server.makeUser("alice");
  TestUser bob = server.makeUser("bob");
  TestUser carol = server.makeUser("carol");
  TestUser dave = server.makeUser("dave");
  TestUser erin = server.makeUser("erin");
  // Counting and watching are separate clients because next() discards frames of other events: one
  // client doing both would lose broadcasts while looking for presence, and the other way round.
  auto counting = connect();  // counts broadcasts
  auto watching = connect();  // follows presence
  auto sender = connect();
  ASSERT_EQ(counting->join("social_presence", alice.token, presence_config(alice.id))["payload"]["status"], "ok");
  ASSERT_EQ(watching->join("social_presence", erin.token, presence_config(erin.id))["payload"]["status"], "ok");
  ASSERT_EQ(sender->join("social_presence", bob.token, presence_config(bob.id))["payload"]["status"], "ok");

  // The staller: a tiny receive buffer, so the server's side fills after a few frames.
  boost::asio::io_context io;
  // A WsClient would not do here, as its thread keeps reading. The socket is opened by hand so
  // that the small receive buffer is set before connecting, in time for the window TCP first
  // offers.
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> staller(std::move(socket));
  staller.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + server.anonKey() + "&vsn=1.0.0");
  staller.write(boost::asio::buffer(Json{
      {"topic", "realtime:social_presence"},
      {"event", "phx_join"},
      {"payload", {{"config", presence_config(carol.id)}, {"access_token", carol.token}}},
      {"ref", "1"},
      {"join_ref", "1"}}.dump()));
  staller.write(boost::asio::buffer(Json{
      {"topic", "realtime:social_presence"},
      {"event", "presence"},
      {"payload", {{"type", "presence"}, {"event", "track"}, {"payload", {{"userId", carol.id}}}}},
      {"ref", "t"},
      {"join_ref", "1"}}.dump()));
  auto sees = [](WsClient& client, const char* side, const std::string& key) {
    // Gives up once ten seconds pass without a presence diff. Diffs passed over are gone, so
    // events must be looked for in the order they happen.
    while (auto diff = client.next("presence_diff", std::chrono::seconds(10)))
      if ((*diff)["payload"][side].contains(key)) return true;
    return false;
  };
  ASSERT_TRUE(sees(*watching, "joins", carol.id));
  // From here on the staller reads nothing.

  const std::string pad(200 * 1024, 'x');
  int sent = 0;
  // Sends without pausing, then waits for the last acknowledgement. sent runs on across calls:
  // flood(20) sends n from 0 to 19 and waits for b19, then flood(100) sends 20 to 119 and waits
  // for b119.
  auto flood = [&](int frames) {
    for (int i = 0; i < frames; ++i, ++sent)
      sender->send("realtime:social_presence", "broadcast",
                   {{"type", "broadcast"}, {"event", "flood"}, {"payload", {{"n", sent}, {"pad", pad}}}},
                   "b" + std::to_string(sent));
    ASSERT_TRUE(sender->next_reply("b" + std::to_string(sent - 1), std::chrono::seconds(30)));
  };
  int counted = 0;
  // Each n must equal the running count, so a lost, repeated or reordered broadcast is noticed.
  // counted also carries over from one call to the next.
  auto countUpTo = [&](int n) {
    for (; counted < n; ++counted) {
      auto got = counting->next("broadcast", std::chrono::seconds(10));
      ASSERT_TRUE(got) << "broadcast " << counted << " of " << n;
      EXPECT_EQ((*got)["payload"]["payload"]["n"], counted);
    }
  };

  // About 4 MB: the staller's socket and queue fill, under the cut-off.
  flood(20);
  countUpTo(20);
  auto late = connect();
  ASSERT_EQ(late->join("social_presence", dave.token, presence_config(dave.id))["payload"]["status"], "ok");
  late->track("social_presence", {{"userId", dave.id}});
  EXPECT_TRUE(sees(*watching, "joins", dave.id));

  // Past what the kernel and the 8 MiB queue hold: the staller is cut off and leaves.
  flood(100);
  countUpTo(120);
  EXPECT_TRUE(sees(*watching, "leaves", carol.id));
  sender->send("phoenix", "heartbeat", Json::object(), "after");
  EXPECT_TRUE(sender->next_reply("after"));
}

// The fixture is not used because its server is already running when a test body starts; here the
// timeout has to be in the environment before the server is built.
TEST(RealtimeIdle, ASilentConnectionIsClosedAndHeartbeatsKeepOneOpen) {
  setenv("MIRELO_REALTIME_IDLE_TIMEOUT_MS", "2000", 1);
  StoreUnderTest store;
  TestServer server{store.options()};
  // Cleared as soon as the server is built, so that servers of later tests in this process do not
  // inherit the two-second limit.
  unsetenv("MIRELO_REALTIME_IDLE_TIMEOUT_MS");
  TestUser alice = server.makeUser("alice");
  TestUser bob = server.makeUser("bob");
  WsClient silent(server.port(), server.anonKey());
  WsClient beating(server.port(), server.anonKey());
  silent.join("social_presence", alice.token, presence_config(alice.id));
  silent.track("social_presence", {{"userId", alice.id}});
  beating.join("social_presence", bob.token, presence_config(bob.id));
  // The beating one sends a heartbeat every 100 ms while it waits, through the silent one's close
  // and the leave after it: a loaded machine's late wake-ups stay far inside the limit.
  int beats = 0;
  auto beat = [&] { beating.send("phoenix", "heartbeat", Json::object(), "hb" + std::to_string(beats++)); };
  bool closed = false;
  // wait_closed doubles as the pause between beats. With a limit of 2000 ms the close is due after
  // some 20 rounds, while 300 rounds give up after about 30 seconds.
  for (int n = 0; !closed && n < 300; ++n) {
    beat();
    closed = silent.wait_closed(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  // The silent user's presence is gone for the others: read diffs until the leave comes (a few
  // joins and heartbeat replies may come first).
  bool left = false;
  // Heartbeats go on here too, as this loop could otherwise outlast the limit and get the beating
  // client closed as well.
  for (int tries = 0; !left && tries < 300; ++tries) {
    beat();
    if (auto diff = beating.next("presence_diff", std::chrono::milliseconds(100)))
      left = (*diff)["payload"]["leaves"].contains(alice.id);
  }
  EXPECT_TRUE(left);
  beating.send("phoenix", "heartbeat", Json::object(), "last");
  EXPECT_TRUE(beating.next_reply("last"));
}

}  // namespace
}  // namespace mirelo::server::realtime
