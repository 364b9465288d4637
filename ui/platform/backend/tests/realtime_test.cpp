// Realtime over a scripted socket: joins, heartbeats, reconnection back-off and rejoin,
// row changes, presence and broadcast acknowledgement.
#include <gtest/gtest.h>

#include "fakes.hpp"

namespace mirelo::backend::testing {
namespace {

class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = std::make_unique<BackendClient>(BackendConfig{kTestUrl, kTestAnonKey}, transport, env);
    client->auth().start();
  }

  SocketLog& socket() { return *transport->sockets.back(); }
  void open() {
    socket().open = true;
    socket().handlers.onOpen();
  }
  void receive(const Json& frame) { socket().handlers.onMessage(frame.dump()); }
  void dropConnection() { socket().handlers.onClose(); }
  std::vector<Json> sentFrames() {
    std::vector<Json> out;
    for (const auto& text : socket().sent) out.push_back(Json::parse(text));
    return out;
  }
  Json lastSent() { return Json::parse(socket().sent.back()); }
  void replyOk(const Json& request, Json response = Json::object()) {
    receive(Json{{"topic", request["topic"]},
                 {"event", "phx_reply"},
                 {"payload", {{"status", "ok"}, {"response", response}}},
                 {"ref", request["ref"]},
                 {"join_ref", request.value("join_ref", Json())}});
  }
  // Subscribes a channel and completes the join.
  std::shared_ptr<RealtimeChannel> joined(const std::string& name, ChannelOptions options = {}) {
    auto channel = client->channel(name, options);
    channel->subscribe([this](const std::string& status, const std::optional<Error>&) { statuses.push_back(status); });
    if (transport->sockets.empty() || !socket().open) open();
    replyOk(lastSent());
    return channel;
  }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
  std::unique_ptr<BackendClient> client;
  std::vector<std::string> statuses;
};

TEST_F(RealtimeTest, OneSocketForAllChannelsWithTheJoinConfig) {
  auto feed = client->channel("dashboard-invitations-channel");
  feed->onRowChange({"*", "public", "project_members", "user_id=eq.u1"}, [](const RowChange&) {});
  feed->subscribe();
  auto presence = client->channel("social_presence", {.presenceKey = "u1"});
  presence->subscribe();
  ASSERT_EQ(transport->sockets.size(), 1u);
  EXPECT_EQ(transport->socketUrls[0], "wss://backend.example/realtime/v1/websocket?apikey=anon-key&vsn=1.0.0");
  EXPECT_TRUE(socket().sent.empty());  // nothing before the socket opens
  open();
  auto frames = sentFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0]["topic"], "realtime:dashboard-invitations-channel");
  EXPECT_EQ(frames[0]["event"], "phx_join");
  EXPECT_EQ(frames[0]["ref"], frames[0]["join_ref"]);
  EXPECT_EQ(frames[0]["payload"]["config"]["postgres_changes"],
            Json::parse(R"([{"event":"*","schema":"public","table":"project_members","filter":"user_id=eq.u1"}])"));
  EXPECT_EQ(frames[0]["payload"]["access_token"], kTestAnonKey);
  EXPECT_EQ(frames[1]["payload"]["config"]["presence"]["key"], "u1");
}

TEST_F(RealtimeTest, HeartbeatEveryTwentyFiveSecondsAndDeadConnectionIsReplaced) {
  auto channel = joined("c");
  std::size_t before = socket().sent.size();
  env->clock.advance(25'000);
  ASSERT_EQ(socket().sent.size(), before + 1);
  Json beat = lastSent();
  EXPECT_EQ(beat["topic"], "phoenix");
  EXPECT_EQ(beat["event"], "heartbeat");
  replyOk(beat);
  env->clock.advance(25'000);
  ASSERT_EQ(socket().sent.size(), before + 2);  // answered, so another one
  EXPECT_FALSE(socket().closedByClient);
  env->clock.advance(25'000);  // the second went unanswered
  EXPECT_TRUE(socket().closedByClient);
  EXPECT_EQ(statuses.back(), kChannelError);
  env->clock.advance(1'000);
  EXPECT_EQ(transport->sockets.size(), 2u);
}

TEST_F(RealtimeTest, ReconnectBacksOffAndRejoins) {
  auto channel = joined("c");
  ASSERT_EQ(statuses, std::vector<std::string>{kSubscribed});
  // Each failed attempt waits longer: 1 s, 2 s, 5 s, then 10 s for good.
  const std::int64_t waits[] = {1'000, 2'000, 5'000, 10'000, 10'000};
  for (std::int64_t wait : waits) {
    std::size_t sockets = transport->sockets.size();
    dropConnection();
    env->clock.advance(wait - 1);
    EXPECT_EQ(transport->sockets.size(), sockets) << "reconnected before " << wait << " ms";
    env->clock.advance(1);
    ASSERT_EQ(transport->sockets.size(), sockets + 1) << "no reconnection after " << wait << " ms";
  }
  open();
  Json rejoin = lastSent();
  EXPECT_EQ(rejoin["event"], "phx_join");
  EXPECT_EQ(rejoin["topic"], "realtime:c");
  replyOk(rejoin);
  EXPECT_EQ(statuses.back(), kSubscribed);
  // A successful connection starts the back-off again.
  std::size_t sockets = transport->sockets.size();
  dropConnection();
  env->clock.advance(1'000);
  EXPECT_EQ(transport->sockets.size(), sockets + 1);
}

TEST_F(RealtimeTest, JoinRefusalIsReportedAndRetried) {
  auto channel = client->channel("c");
  std::optional<Error> lastError;
  channel->subscribe([&](const std::string& status, const std::optional<Error>& error) {
    statuses.push_back(status);
    lastError = error;
  });
  open();
  Json join = lastSent();
  receive(Json{{"topic", "realtime:c"},
               {"event", "phx_reply"},
               {"payload", {{"status", "error"}, {"response", {{"reason", "unauthorized filter"}}}}},
               {"ref", join["ref"]}});
  EXPECT_EQ(statuses.back(), kChannelError);
  ASSERT_TRUE(lastError);
  EXPECT_EQ(lastError->message, "unauthorized filter");
  env->clock.advance(1'000);
  EXPECT_EQ(lastSent()["event"], "phx_join");
  EXPECT_NE(lastSent()["ref"], join["ref"]);
}

TEST_F(RealtimeTest, JoinTimesOutAfterTenSeconds) {
  auto channel = client->channel("c");
  channel->subscribe([&](const std::string& status, const std::optional<Error>&) { statuses.push_back(status); });
  open();
  env->clock.advance(10'000);
  EXPECT_EQ(statuses, std::vector<std::string>{kTimedOut});
}

TEST_F(RealtimeTest, RowChangesReachTheirBinding) {
  auto channel = client->channel("feed");
  std::vector<RowChange> members, others;
  channel->onRowChange({"*", "public", "project_members", "user_id=eq.u1"},
                       [&](const RowChange& c) { members.push_back(c); });
  channel->onRowChange({"INSERT", "public", "chapters", ""}, [&](const RowChange& c) { others.push_back(c); });
  channel->subscribe();
  open();
  replyOk(lastSent(), Json{{"postgres_changes", Json::parse(R"([{"id":11},{"id":12}])")}});
  receive(Json::parse(R"({"topic":"realtime:feed","event":"postgres_changes","payload":{"ids":[11],
      "data":{"type":"DELETE","schema":"public","table":"project_members","commit_timestamp":"t",
              "record":null,"old_record":{"project_id":"p1","user_id":"u1"}}}})"));
  ASSERT_EQ(members.size(), 1u);
  EXPECT_TRUE(others.empty());
  EXPECT_EQ(members[0].eventType, "DELETE");
  EXPECT_EQ(members[0].oldRow["project_id"], "p1");
  EXPECT_TRUE(members[0].newRow.empty());
}

TEST_F(RealtimeTest, PresenceStateDiffsAndEvents) {
  auto channel = client->channel("social_presence", {.presenceKey = "u1"});
  std::vector<std::string> seen;
  for (const char* e : {"sync", "join", "leave"}) {
    channel->onPresence(e, [&](const PresenceEvent& ev) { seen.push_back(ev.event + ":" + ev.key); });
  }
  channel->subscribe();
  open();
  replyOk(lastSent());
  // A diff that arrives before the state waits for it.
  receive(Json::parse(R"({"topic":"realtime:social_presence","event":"presence_diff",
      "payload":{"joins":{"u3":{"metas":[{"phx_ref":"c","userId":"u3"}]}},"leaves":{}}})"));
  EXPECT_TRUE(seen.empty());
  receive(Json::parse(R"({"topic":"realtime:social_presence","event":"presence_state",
      "payload":{"u1":{"metas":[{"phx_ref":"a","userId":"u1","username":"ana"}]},
                 "u2":{"metas":[{"phx_ref":"b","userId":"u2"}]}}})"));
  EXPECT_EQ(seen, (std::vector<std::string>{"join:u1", "join:u2", "join:u3", "sync:"}));
  Json state = channel->presenceState();
  EXPECT_EQ(state.size(), 3u);
  EXPECT_EQ(state["u1"][0]["username"], "ana");
  EXPECT_EQ(state["u1"][0]["presence_ref"], "a");
  EXPECT_FALSE(state["u1"][0].contains("phx_ref"));

  seen.clear();
  // u1 opens a second window; u2 leaves.
  receive(Json::parse(R"({"topic":"realtime:social_presence","event":"presence_diff",
      "payload":{"joins":{"u1":{"metas":[{"phx_ref":"d","userId":"u1","username":"ana2"}]}},
                 "leaves":{"u2":{"metas":[{"phx_ref":"b"}]}}}})"));
  EXPECT_EQ(seen, (std::vector<std::string>{"join:u1", "leave:u2", "sync:"}));
  state = channel->presenceState();
  EXPECT_EQ(state.size(), 2u);
  EXPECT_EQ(state["u1"].size(), 2u);
  EXPECT_FALSE(state.contains("u2"));
}

TEST_F(RealtimeTest, TrackAndBroadcastWaitForTheAcknowledgement) {
  auto channel = client->channel("social_presence", {.presenceKey = "u1"});
  std::vector<std::string> answers;
  channel->subscribe();
  // Pushes made before the join completes are sent once it does.
  channel->track(Json{{"userId", "u1"}}, [&](const std::string& s) { answers.push_back("track:" + s); });
  open();
  Json join = lastSent();
  EXPECT_EQ(join["event"], "phx_join");
  replyOk(join);
  Json track = lastSent();
  EXPECT_EQ(track["event"], "presence");
  EXPECT_EQ(track["payload"], Json::parse(R"({"type":"presence","event":"track","payload":{"userId":"u1"}})"));
  EXPECT_EQ(track["join_ref"], join["ref"]);
  replyOk(track);
  channel->send(Json{{"type", "broadcast"}, {"event", "social"}, {"payload", {{"notifyUserId", "u2"}}}},
                [&](const std::string& s) { answers.push_back("send:" + s); });
  Json send = lastSent();
  EXPECT_EQ(send["event"], "broadcast");
  EXPECT_EQ(send["payload"]["event"], "social");
  EXPECT_EQ(answers, std::vector<std::string>{"track:ok"});  // not before the reply
  replyOk(send);
  channel->send(Json{{"type", "broadcast"}, {"event", "social"}, {"payload", Json::object()}},
                [&](const std::string& s) { answers.push_back("late:" + s); });
  env->clock.advance(10'000);
  EXPECT_EQ(answers, (std::vector<std::string>{"track:ok", "send:ok", "late:timed out"}));
}

TEST_F(RealtimeTest, BroadcastsReachListenersOfTheirEvent) {
  auto channel = client->channel("social_presence");
  std::vector<Json> got;
  channel->onBroadcast("social", [&](const Json& m) { got.push_back(m); });
  channel->subscribe();
  open();
  replyOk(lastSent());
  receive(Json::parse(R"({"topic":"realtime:social_presence","event":"broadcast",
      "payload":{"type":"broadcast","event":"social","payload":{"notifyUserId":"u1","kind":"incoming_request"}}})"));
  receive(Json::parse(R"({"topic":"realtime:social_presence","event":"broadcast",
      "payload":{"type":"broadcast","event":"other","payload":{}}})"));
  receive(Json::parse(R"({"topic":"realtime:elsewhere","event":"broadcast",
      "payload":{"type":"broadcast","event":"social","payload":{}}})"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["payload"]["kind"], "incoming_request");
}

TEST_F(RealtimeTest, RemovingTheLastChannelLeavesAndClosesTheSocket) {
  auto channel = joined("c");
  std::optional<std::string> removed;
  client->removeChannel(channel, [&](const std::string& s) { removed = s; });
  Json leave = lastSent();
  EXPECT_EQ(leave["event"], "phx_leave");
  EXPECT_FALSE(socket().closedByClient);
  replyOk(leave);
  EXPECT_EQ(removed, "ok");
  EXPECT_TRUE(socket().closedByClient);
  EXPECT_EQ(statuses.back(), kClosed);
  EXPECT_TRUE(client->realtime().channels().empty());
  env->clock.advance(60'000);
  EXPECT_EQ(transport->sockets.size(), 1u);  // no reconnection, no heartbeats
}

TEST_F(RealtimeTest, NewTokenReachesJoinedChannels) {
  auto channel = joined("c");
  client->realtime().setAuth("fresh");
  Json frame = lastSent();
  EXPECT_EQ(frame["event"], "access_token");
  EXPECT_EQ(frame["payload"]["access_token"], "fresh");
}

TEST_F(RealtimeTest, StaleReplyFromAnEarlierJoinIsIgnored) {
  auto channel = joined("c");
  Json firstJoin = sentFrames()[0];
  dropConnection();
  env->clock.advance(1'000);
  open();
  statuses.clear();
  receive(Json{
      {"topic", "realtime:c"}, {"event", "phx_close"}, {"payload", Json::object()}, {"join_ref", firstJoin["ref"]}});
  EXPECT_TRUE(statuses.empty());
}

TEST_F(RealtimeTest, PushWaitingForAJoinGivesUpAfterTenSeconds) {
  auto channel = client->channel("social_presence", {.presenceKey = "u1"});
  channel->subscribe();
  std::vector<std::string> answers;
  channel->track(Json{{"userId", "u1"}}, [&](const std::string& s) { answers.push_back(s); });
  env->clock.advance(9'999);
  EXPECT_TRUE(answers.empty());
  env->clock.advance(1);
  EXPECT_EQ(answers, std::vector<std::string>{"timed out"});
  open();  // the join goes out, the abandoned track does not
  ASSERT_EQ(socket().sent.size(), 1u);
  EXPECT_EQ(lastSent()["event"], "phx_join");
  replyOk(lastSent());
  EXPECT_EQ(socket().sent.size(), 1u);
}

TEST_F(RealtimeTest, PushOnAClosedChannelFailsAtOnce) {
  auto channel = client->channel("c");
  std::optional<std::string> answer;
  channel->send(Json{{"type", "broadcast"}, {"event", "x"}, {"payload", Json::object()}},
                [&](const std::string& s) { answer = s; });
  EXPECT_EQ(answer, "error");
  EXPECT_TRUE(transport->sockets.empty());
}

// Presence restarts with a fresh channel of the same name; the old one must stay deaf.
TEST_F(RealtimeTest, AnUnsubscribedChannelHearsNothingFromItsSuccessor) {
  auto first = client->channel("social_presence");
  int firstHeard = 0, secondHeard = 0;
  first->onBroadcast("social", [&](const Json&) { ++firstHeard; });
  first->subscribe();
  open();
  replyOk(lastSent());
  first->unsubscribe();
  replyOk(lastSent());                   // the leave
  EXPECT_TRUE(socket().closedByClient);  // no channel left
  EXPECT_TRUE(client->realtime().channels().empty());

  auto second = client->channel("social_presence");
  second->onBroadcast("social", [&](const Json&) { ++secondHeard; });
  second->subscribe();
  env->clock.advance(0);
  ASSERT_EQ(transport->sockets.size(), 2u);
  open();
  replyOk(lastSent());
  receive(Json::parse(R"({"topic":"realtime:social_presence","event":"broadcast",
      "payload":{"type":"broadcast","event":"social","payload":{}}})"));
  EXPECT_EQ(firstHeard, 0);
  EXPECT_EQ(secondHeard, 1);
}

TEST(ReconnectDelay, Table) {
  const std::pair<int, std::int64_t> cases[] = {{0, 1'000}, {1, 2'000}, {2, 5'000}, {3, 10'000}, {9, 10'000}};
  for (auto [attempt, delay] : cases) EXPECT_EQ(reconnectDelayMs(attempt), delay) << attempt;
}

}  // namespace
}  // namespace mirelo::backend::testing
