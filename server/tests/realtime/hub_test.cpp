// Channel logic without sockets: each client is a recording outbox.
#include "realtime/hub.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace mirelo::server::realtime {
namespace {

// Stands in for a socket: frames are parsed as they arrive and kept in sending order, and close()
// only sets a flag. Tests can therefore still read what was sent before a close.
struct Recorder : Outbox {
  std::deque<Json> frames;
  bool closed = false;
  void send(Text frame) override { frames.push_back(Json::parse(*frame)); }
  void close() override { closed = true; }

  // Next frame with this event (frames before it are dropped).
  std::optional<Json> next(std::string_view ev) {
    // Consumes the queue up to and including the match, so successive calls also check the order
    // of frames. A miss leaves the queue empty, and later checks then see only newer frames.
    while (!frames.empty()) {
      Json f = frames.front();
      frames.pop_front();
      if (f["event"] == ev) return f;
    }
    return std::nullopt;
  }
  // Looks without consuming anything, which makes it the right check for a frame that must be
  // absent.
  bool any(std::string_view ev) const {
    return std::any_of(frames.begin(), frames.end(), [&](const Json& f) { return f["event"] == ev; });
  }
};

// Tokens in these tests are "token:<user id>"; anything else is invalid.
HubHooks test_hooks() {
  HubHooks hooks;
  hooks.verify_token = [](std::string_view token) -> std::optional<Caller> {
    if (!token.starts_with("token:")) return std::nullopt;
    return Caller{std::string(token.substr(6)), "authenticated", 0};
  };
  // The profile values are derived from the id, so a test can tell them from anything a client
  // claims about itself.
  hooks.load_profile = [](const std::string& id) {
    return Profile{Json("name-" + id), Json("https://cdn/" + id + ".png")};
  };
  // These are the only tables a subscription can name here; any other makes the join fail as an
  // unknown table.
  hooks.table_exists = [](const std::string& t) { return t == "project_members" || t == "friendships"; };
  hooks.is_user_column = [](const std::string&, const std::string& c) { return c == "user_id"; };
  // A row is readable only by the user in its user_id column. A row without that column yields an
  // empty string, which matches none of the users in these tests.
  hooks.can_read = [](const Caller& c, const std::string&, const Json& row) {
    return row.value("user_id", std::string()) == c.user_id;
  };
  return hooks;
}

class HubTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so connections, channels and counters start
  // from nothing. The options are the defaults, under which the presence tests see a diff for each
  // track without calling flush_presence.
  Hub hub{test_hooks()};

  struct Client {
    ConnectionId id;
    std::shared_ptr<Recorder> out;
  };
  // The recorder is shared between the hub and the test, so its frames and closed flag stay
  // readable after the hub has dropped the connection.
  Client open() {
    auto r = std::make_shared<Recorder>();
    return {hub.connect(r), r};
  }
  // Sends a join and returns the reply to it. Frames queued before the reply are dropped, while
  // those sent after it, such as presence_state and system, stay for the caller. A reply must
  // exist, because the optional is dereferenced unchecked. The one ref serves as both ref and
  // join_ref.
  Json join(Client& c, const std::string& channel, const std::string& user, Json config = Json::object(),
            std::string ref = "1") {
    Json frame = {{"topic", "realtime:" + channel},
                  {"event", "phx_join"},
                  {"payload", {{"config", config}, {"access_token", "token:" + user}}},
                  {"ref", ref},
                  {"join_ref", ref}};
    hub.receive(c.id, frame.dump());
    return *c.out->next("phx_reply");
  }
  void send(Client& c, const std::string& channel, std::string ev, Json payload, std::string ref = "9") {
    hub.receive(c.id, Json{{"topic", "realtime:" + channel}, {"event", ev}, {"payload", payload}, {"ref", ref}}.dump());
  }
  // Works on the social_presence channel only, which the client must have joined first.
  void track(Client& c, Json meta) {
    send(c, "social_presence", "presence", {{"type", "presence"}, {"event", "track"}, {"payload", meta}});
  }
};

// Subscribes to every kind of change on project_members. The filter is passed through as text,
// such as "user_id=eq.u1", so tests can also supply ones the hub must refuse.
Json feed_config(const std::string& filter) {
  return {{"postgres_changes",
           Json::array({{{"event", "*"}, {"schema", "public"}, {"table", "project_members"}, {"filter", filter}}})}};
}

// No channel is joined beforehand: a heartbeat belongs to the connection and is answered on its
// own topic, with the ref it came with.
TEST_F(HubTest, HeartbeatIsAnswered) {
  auto c = open();
  hub.receive(c.id, R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"7"})");
  auto reply = c.out->next("phx_reply");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["topic"], "phoenix");
  EXPECT_EQ((*reply)["ref"], "7");
  EXPECT_EQ((*reply)["payload"]["status"], "ok");
}

struct RefusedJoin {
  const char* name;
  std::string topic;
  Json payload;
  std::string reason;
};

void PrintTo(const RefusedJoin& c, std::ostream* os) { *os << c.name; }

class RefusedJoinTest : public HubTest, public ::testing::WithParamInterface<RefusedJoin> {};

// A refusal must leave no trace: the reason goes out in the reply, the socket stays open for
// another attempt, and no channel remains counted.
TEST_P(RefusedJoinTest, AnswersAnErrorAndKeepsTheSocket) {
  const auto& p = GetParam();
  auto c = open();
  hub.receive(c.id, Json{{"topic", p.topic}, {"event", "phx_join"}, {"payload", p.payload}, {"ref", "1"}}.dump());
  auto reply = c.out->next("phx_reply");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["payload"]["status"], "error");
  EXPECT_EQ((*reply)["payload"]["response"]["reason"], p.reason);
  EXPECT_FALSE(c.out->closed);
  EXPECT_EQ(hub.stats().channels, 0u);
}

// Each case breaks one rule of a join: a valid token, a "realtime:" topic with a name after it,
// the caller's own id as presence key, and a subscription the hub supports. The two filter cases
// differ in what fails: "eq.u2" has a supported form but names someone else, while "neq.u2" is
// refused for its operator. A known table in another schema gets the same reason as an unknown
// one.
INSTANTIATE_TEST_SUITE_P(
    Joins, RefusedJoinTest,
    ::testing::Values(
        RefusedJoin{"NoToken", "realtime:x", Json::object(), "invalid or missing access token"},
        RefusedJoin{"BadToken", "realtime:x", {{"access_token", "forged"}}, "invalid or missing access token"},
        RefusedJoin{"UnknownTopic", "elsewhere:x", {{"access_token", "token:u1"}}, "unknown topic"},
        RefusedJoin{"EmptyName", "realtime:", {{"access_token", "token:u1"}}, "unknown topic"},
        RefusedJoin{"ForgedPresenceKey",
                    "realtime:social_presence",
                    {{"access_token", "token:u1"}, {"config", {{"presence", {{"key", "u2"}}}}}},
                    "presence key must be the signed-in user's id"},
        RefusedJoin{"OtherUsersRows",
                    "realtime:feed",
                    {{"access_token", "token:u1"}, {"config", feed_config("user_id=eq.u2")}},
                    "filter names another user"},
        RefusedJoin{"NonEqualityFilter",
                    "realtime:feed",
                    {{"access_token", "token:u1"}, {"config", feed_config("user_id=neq.u2")}},
                    "only one equality filter is supported"},
        RefusedJoin{"UnknownTable",
                    "realtime:feed",
                    {{"access_token", "token:u1"},
                     {"config", {{"postgres_changes", Json::array({{{"event", "*"}, {"table", "secrets"}}})}}}},
                    "unknown table"},
        RefusedJoin{"OtherSchema",
                    "realtime:feed",
                    {{"access_token", "token:u1"},
                     {"config",
                      {{"postgres_changes",
                        Json::array({{{"event", "*"}, {"schema", "auth"}, {"table", "project_members"}}})}}}},
                    "unknown table"},
        RefusedJoin{
            "UnknownChangeEvent",
            "realtime:feed",
            {{"access_token", "token:u1"},
             {"config", {{"postgres_changes", Json::array({{{"event", "TRUNCATE"}, {"table", "project_members"}}})}}}},
            "unknown change event"}),
    [](const auto& info) { return info.param.name; });

TEST_F(HubTest, MalformedFrameClosesOnlyThatClient) {
  auto bad = open();
  auto good = open();
  join(good, "social_presence", "u1");
  // In turn: text that is no JSON, an array in place of an object, a missing event, a payload that
  // is an array, and a ref that is an object.
  for (const char* text : {"not json", "[1,2]", R"({"topic":"x"})", R"({"topic":"x","event":"e","payload":[]})",
                           R"({"topic":"x","event":"e","ref":{}})"}) {
    // Every bad frame needs a fresh client, since the one before it has already been closed.
    auto c = open();
    hub.receive(c.id, text);
    EXPECT_TRUE(c.out->closed) << text;
  }
  hub.receive(bad.id, "{");
  EXPECT_TRUE(bad.out->closed);
  EXPECT_FALSE(good.out->closed);
  // The one channel left belongs to the well-behaved client.
  EXPECT_EQ(hub.stats().channels, 1u);
}

// Fields of the wrong type anywhere in a frame: an answer or a closed socket, never a throw.
class OddFrameTest : public HubTest, public ::testing::WithParamInterface<const char*> {};

// The client under test is already in social_presence, so frames for that topic get past the
// membership check and reach the code that reads their fields. The second client shows that the
// hub still serves others afterwards.
TEST_P(OddFrameTest, IsAnsweredOrClosesThatClientOnly) {
  auto other = open();
  join(other, "social_presence", "bob");
  auto c = open();
  join(c, "social_presence", "alice");
  // The join leaves frames behind that would otherwise count as an answer to the odd frame.
  c.out->frames.clear();
  EXPECT_NO_THROW(hub.receive(c.id, GetParam()));
  EXPECT_TRUE(c.out->closed || c.out->any("phx_reply") || !c.out->frames.empty()) << GetParam();
  other.out->frames.clear();
  hub.receive(other.id, R"({"topic":"phoenix","event":"heartbeat","payload":{},"ref":"h"})");
  EXPECT_TRUE(other.out->next("phx_reply"));
}

// The first six are joins to a second topic with a field of the wrong type, and the others go to
// the channel already joined. The ref in the last one is larger than a 64-bit integer can hold, so
// the JSON library reads it as a floating-point number.
INSTANTIATE_TEST_SUITE_P(
    Frames, OddFrameTest,
    ::testing::Values(
        R"({"topic":"realtime:x","event":"phx_join","payload":{"access_token":"token:a","config":{"broadcast":{"self":"yes","ack":1}}},"ref":"1"})",
        R"({"topic":"realtime:x","event":"phx_join","payload":{"access_token":"token:a","config":{"presence":{"key":7,"enabled":"no"}}},"ref":"1"})",
        R"({"topic":"realtime:x","event":"phx_join","payload":{"access_token":"token:a","config":{"postgres_changes":[{"event":5,"table":"project_members"}]}},"ref":"1"})",
        R"({"topic":"realtime:x","event":"phx_join","payload":{"access_token":"token:a","config":{"postgres_changes":[{"schema":[],"table":"project_members"}]}},"ref":"1"})",
        R"({"topic":"realtime:x","event":"phx_join","payload":{"access_token":"token:a","config":"all"},"ref":"1"})",
        R"({"topic":"realtime:x","event":"phx_join","payload":{"access_token":42},"ref":"1"})",
        R"({"topic":"realtime:social_presence","event":"presence","payload":{"event":5},"ref":"2"})",
        R"({"topic":"realtime:social_presence","event":"presence","payload":{"event":"track","payload":[1]},"ref":"2"})",
        R"({"topic":"realtime:social_presence","event":"broadcast","payload":{"event":{},"payload":1},"ref":"3"})",
        R"({"topic":"realtime:social_presence","event":"broadcast","payload":{"event":"e","payload":{"notifyUserId":5}},"ref":"3"})",
        R"({"topic":"realtime:social_presence","event":"access_token","payload":{"access_token":null},"ref":"4"})",
        R"({"topic":"realtime:social_presence","event":"phx_leave","payload":{},"ref":99999999999999999999})"));

// Sending requires a join first. The frame is answered with an error reply, whose reason tells the
// client that the topic is not one of its own.
TEST_F(HubTest, EventsOnATopicNotJoinedAreRefused) {
  auto c = open();
  send(c, "social_presence", "broadcast", {{"type", "broadcast"}, {"event", "social"}, {"payload", {}}});
  auto reply = c.out->next("phx_reply");
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["payload"]["response"]["reason"], "unmatched topic");
}

TEST_F(HubTest, JoinEchoesSubscriptionsWithIdsAndSendsState) {
  auto c = open();
  auto reply = join(c, "dashboard-invitations-channel", "u1", feed_config("user_id=eq.u1"));
  EXPECT_EQ(reply["payload"]["status"], "ok");
  EXPECT_EQ(reply["join_ref"], "1");
  auto subs = reply["payload"]["response"]["postgres_changes"];
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0]["filter"], "user_id=eq.u1");
  EXPECT_EQ(subs[0]["table"], "project_members");
  // The server assigns this id, and change frames repeat it in their "ids" list, which is how a
  // client finds the subscription a change belongs to.
  EXPECT_TRUE(subs[0]["id"].is_number_integer());
  // Because next() drops what it passes, these two calls also fix the order: the reply comes
  // first, then presence_state, then system.
  EXPECT_TRUE(c.out->next("presence_state"));
  auto sys = c.out->next("system");
  ASSERT_TRUE(sys);
  EXPECT_EQ((*sys)["payload"]["status"], "ok");
}

// Presence: each key maps to one entry per connection.
TEST_F(HubTest, PresenceJoinSyncAndLeaveAcrossUsersAndConnections) {
  auto a1 = open();
  auto a2 = open();
  auto b = open();
  join(a1, "social_presence", "alice", {{"presence", {{"key", "alice"}}}});
  // The username is false and the avatar is null on purpose, to show that neither is taken over
  // from the client.
  track(a1, {{"userId", "alice"}, {"username", "someone else"}, {"avatar_url", nullptr}});
  auto diff = a1.out->next("presence_diff");
  ASSERT_TRUE(diff);
  auto meta = (*diff)["payload"]["joins"]["alice"]["metas"][0];
  // Name and avatar come from the profile, not from the client.
  EXPECT_EQ(meta["username"], "name-alice");
  EXPECT_EQ(meta["avatar_url"], "https://cdn/alice.png");
  EXPECT_TRUE(meta["phx_ref"].is_string());
  // The diff was taken from the queue first, so finding the reply now shows that the sender's own
  // diff goes out ahead of the answer to its track.
  EXPECT_EQ(a1.out->next("phx_reply").value()["payload"]["status"], "ok");

  join(b, "social_presence", "bob");
  auto state = b.out->next("presence_state");
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)["payload"]["alice"]["metas"].size(), 1u);
  track(b, {{"userId", "bob"}});
  EXPECT_TRUE(a1.out->next("presence_diff").value()["payload"]["joins"].contains("bob"));

  // Joining alone adds no presence: alice still has one entry in the state sent to her second
  // connection, and gets another only when that one tracks too.
  join(a2, "social_presence", "alice");
  auto state2 = a2.out->next("presence_state").value()["payload"];
  EXPECT_EQ(state2["alice"]["metas"].size(), 1u);
  EXPECT_EQ(state2["bob"]["metas"].size(), 1u);
  track(a2, {{"userId", "alice"}});
  // Two entries for alice, one per connection, and one for bob.
  EXPECT_EQ(hub.stats().presences, 3u);

  // One of alice's two connections leaves: only its entry goes.
  b.out->frames.clear();
  // Dropping the connection without a leave must still remove its presence and tell the other
  // members.
  hub.disconnect(a1.id);
  auto leave = b.out->next("presence_diff");
  ASSERT_TRUE(leave);
  EXPECT_EQ((*leave)["payload"]["leaves"]["alice"]["metas"].size(), 1u);
  // The phx_ref identifies the single entry, so this proves that the first connection's entry went
  // and not that of the second.
  EXPECT_EQ((*leave)["payload"]["leaves"]["alice"]["metas"][0]["phx_ref"], meta["phx_ref"]);
  EXPECT_EQ(hub.stats().presences, 2u);

  auto late = open();
  join(late, "social_presence", "carol");
  auto state3 = late.out->next("presence_state").value()["payload"];
  EXPECT_EQ(state3["alice"]["metas"].size(), 1u);
  EXPECT_TRUE(state3.contains("bob"));

  // An explicit leave of the channel takes the entry away as well.
  hub.receive(b.id, R"({"topic":"realtime:social_presence","event":"phx_leave","payload":{},"ref":"5"})");
  EXPECT_TRUE(b.out->next("phx_close"));
  auto state4 = Json();
  // A fresh connection is used because the state sent on joining shows what the hub holds now,
  // independent of earlier diffs.
  auto again = open();
  join(again, "social_presence", "dave");
  state4 = again.out->next("presence_state").value()["payload"];
  EXPECT_FALSE(state4.contains("bob"));
}

TEST_F(HubTest, TrackingAgainReplacesThatConnectionsEntry) {
  auto a = open();
  auto watcher = open();
  join(a, "social_presence", "alice");
  join(watcher, "social_presence", "bob");
  track(a, {{"userId", "alice"}});
  track(a, {{"userId", "alice"}, {"status", "away"}});
  // The second track replaces the first, so the count stays at one.
  EXPECT_EQ(hub.stats().presences, 1u);
  // Discards the diff of the first track; the next one describes the replacement.
  watcher.out->next("presence_diff");
  auto second = watcher.out->next("presence_diff").value()["payload"];
  EXPECT_EQ(second["leaves"]["alice"]["metas"].size(), 1u);
  EXPECT_EQ(second["joins"]["alice"]["metas"][0]["status"], "away");
  // A replacement appears as a leave of the old entry and a join of the new one. phx_ref_prev
  // links the two, so a client can tell an update from a departure.
  EXPECT_EQ(second["joins"]["alice"]["metas"][0]["phx_ref_prev"], second["leaves"]["alice"]["metas"][0]["phx_ref"]);

  // Untracking removes the entry while the connection remains in the channel.
  send(a, "social_presence", "presence", {{"type", "presence"}, {"event", "untrack"}});
  auto gone = watcher.out->next("presence_diff").value()["payload"];
  EXPECT_TRUE(gone["leaves"].contains("alice"));
  EXPECT_EQ(hub.stats().presences, 0u);
}

TEST_F(HubTest, BroadcastAckSelfAndTargeting) {
  auto alice = open();
  auto bob1 = open();
  auto bob2 = open();
  auto carol = open();
  join(alice, "social_presence", "alice", {{"broadcast", {{"ack", true}, {"self", false}}}});
  join(bob1, "social_presence", "bob");
  join(bob2, "social_presence", "bob");
  join(carol, "social_presence", "carol");
  // Clears what the joins left behind, so that the replies and broadcasts checked below can only
  // come from the sends.
  for (auto* c : {&alice, &bob1, &bob2, &carol}) c->out->frames.clear();

  send(alice, "social_presence", "broadcast",
       {{"type", "broadcast"},
        {"event", "social"},
        {"payload", {{"notifyUserId", "bob"}, {"kind", "incoming_request"}, {"fromUserId", "mallory"}}}},
       "42");
  auto ack = alice.out->next("phx_reply");
  ASSERT_TRUE(ack);
  EXPECT_EQ((*ack)["ref"], "42");
  EXPECT_EQ((*ack)["payload"]["status"], "ok");
  // The target is a user, not a connection, so both of bob's clients must receive the message.
  for (auto* bob : {&bob1, &bob2}) {
    auto got = bob->out->next("broadcast");
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)["payload"]["event"], "social");
    // The sender id comes from the user the channel was joined as, whatever the payload says.
    EXPECT_EQ((*got)["payload"]["sender_id"], "alice");
    EXPECT_EQ((*got)["payload"]["payload"]["fromUserId"], "alice");  // a forged sender is replaced
  }
  EXPECT_FALSE(carol.out->any("broadcast"));
  EXPECT_FALSE(alice.out->any("broadcast"));

  // Without a target everyone but the sender gets it; without ack no reply.
  send(bob1, "social_presence", "broadcast", {{"type", "broadcast"}, {"event", "wave"}, {"payload", {{"x", 1}}}});
  EXPECT_TRUE(alice.out->next("broadcast"));
  EXPECT_TRUE(carol.out->next("broadcast"));
  // Only the sending connection is left out: bob's other client gets the message although it
  // belongs to the same user. The sender joined without a broadcast config, so it gets neither its
  // own message nor an acknowledgement.
  EXPECT_TRUE(bob2.out->next("broadcast"));
  EXPECT_FALSE(bob1.out->any("broadcast"));
  EXPECT_FALSE(bob1.out->any("phx_reply"));
}

TEST_F(HubTest, BroadcastToSelfWhenAsked) {
  auto a = open();
  join(a, "room", "alice", {{"broadcast", {{"self", true}}}});
  send(a, "room", "broadcast", {{"type", "broadcast"}, {"event", "e"}, {"payload", {}}});
  EXPECT_TRUE(a.out->next("broadcast"));
}

// One row change and who should receive it. The side that does not exist is null: the old row for
// an INSERT, the new row for a DELETE.
struct ChangeCase {
  const char* name;
  std::string type;
  Json new_row;
  Json old_row;
  bool alice_gets;
  bool bob_gets;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ChangeDeliveryTest : public HubTest, public ::testing::WithParamInterface<ChangeCase> {};

// Alice and bob subscribe to the same table on the same channel, each with a filter on their own
// id, so delivery depends only on the user_id in the row.
TEST_P(ChangeDeliveryTest, ReachesOnlyTheMemberNamed) {
  const auto& p = GetParam();
  auto alice = open();
  auto bob = open();
  auto alice_subs = join(alice, "dashboard-invitations-channel", "alice", feed_config("user_id=eq.alice"));
  join(bob, "dashboard-invitations-channel", "bob", feed_config("user_id=eq.bob"));
  alice.out->frames.clear();
  bob.out->frames.clear();
  hub.publish_change(RowChange{"public", "project_members", p.type, p.new_row, p.old_row});
  auto got = alice.out->next("postgres_changes");
  EXPECT_EQ(got.has_value(), p.alice_gets);
  EXPECT_EQ(bob.out->any("postgres_changes"), p.bob_gets);
  if (got) {
    auto data = (*got)["payload"]["data"];
    EXPECT_EQ(data["type"], p.type);
    EXPECT_EQ(data["table"], "project_members");
    EXPECT_EQ(data["schema"], "public");
    // The id given in the join reply has to come back with the change.
    EXPECT_EQ((*got)["payload"]["ids"][0], alice_subs["payload"]["response"]["postgres_changes"][0]["id"]);
    // A DELETE carries its data in old_record, while the other types must deliver the new row
    // unchanged.
    if (p.type == "DELETE") {
      EXPECT_EQ(data["old_record"]["project_id"], "p1");
    } else {
      EXPECT_EQ(data["record"], p.new_row);
    }
  }
}

// Both rows have the same id and user and differ only in the role, so the update case matches
// alice's filter before and after the change.
const Json kAliceRow = {{"id", "m1"}, {"project_id", "p1"}, {"user_id", "alice"}, {"role", "viewer"}};
const Json kAliceEditor = {{"id", "m1"}, {"project_id", "p1"}, {"user_id", "alice"}, {"role", "editor"}};

INSTANTIATE_TEST_SUITE_P(Changes, ChangeDeliveryTest,
                         ::testing::Values(ChangeCase{"Insert", "INSERT", kAliceRow, nullptr, true, false},
                                           ChangeCase{"Update", "UPDATE", kAliceEditor, kAliceRow, true, false},
                                           ChangeCase{"DeleteCarriesOldRow", "DELETE", nullptr, kAliceRow, true, false},
                                           ChangeCase{"OtherMembersRow", "INSERT",
                                                      Json{{"project_id", "p1"}, {"user_id", "bob"}}, nullptr, false,
                                                      true}),
                         [](const auto& info) { return info.param.name; });

// The friendships table is known to the hub, and the row names alice, whom the filter and the read
// check would both accept. The table name alone has to keep the change out.
TEST_F(HubTest, ChangeOfAnotherTableIsNotDelivered) {
  auto alice = open();
  join(alice, "feed", "alice", feed_config("user_id=eq.alice"));
  alice.out->frames.clear();
  hub.publish_change(RowChange{"public", "friendships", "INSERT", {{"user_id", "alice"}}, nullptr});
  EXPECT_FALSE(alice.out->any("postgres_changes"));
}

TEST_F(HubTest, SilentConnectionsAreClosedAndLeavePresence) {
  auto quiet = open();
  auto chatty = open();
  join(quiet, "social_presence", "alice");
  track(quiet, {{"userId", "alice"}});
  join(chatty, "social_presence", "bob");
  // The sweep takes the time as an argument, so the idle timeout can be passed without sleeping.
  // One extra second puts both connections beyond the limit.
  auto later = Clock::now() + hub.options().idle_timeout + std::chrono::seconds(1);
  EXPECT_EQ(hub.sweep(Clock::now()), 0u);
  // Both clients count as silent, since neither sends anything after its join and track. The
  // return value is the number of connections closed, and their presence entries go with them.
  EXPECT_EQ(hub.sweep(later), 2u);
  EXPECT_TRUE(quiet.out->closed);
  EXPECT_EQ(hub.stats().connections, 0u);
  EXPECT_EQ(hub.stats().presences, 0u);
}

// A new token may extend a channel only for the user who joined it. The same user gets an ok
// reply; another user's token ends the channel, so what was granted to one user does not pass to
// the other.
TEST_F(HubTest, AccessTokenForAnotherUserEndsTheChannel) {
  auto a = open();
  join(a, "social_presence", "alice");
  send(a, "social_presence", "access_token", {{"access_token", "token:alice"}});
  EXPECT_EQ(a.out->next("phx_reply").value()["payload"]["status"], "ok");
  send(a, "social_presence", "access_token", {{"access_token", "token:bob"}});
  EXPECT_TRUE(a.out->next("phx_close"));
  EXPECT_EQ(hub.stats().channels, 0u);
}

// Another process's messages arrive through the relay; this process's own come back and are ignored.
struct LoopRelay : Relay {
  std::vector<Json> published;
  void publish(const Json& m) override { published.push_back(m); }
};

TEST_F(HubTest, RelayedChangesAndBroadcastsAreDelivered) {
  auto relay = std::make_shared<LoopRelay>();
  hub.set_relay(relay);
  // A second hub with its own relay takes the part of the other process.
  Hub other{test_hooks()};
  auto alice = open();
  join(alice, "feed", "alice", feed_config("user_id=eq.alice"));
  join(alice, "social_presence", "alice");
  alice.out->frames.clear();

  hub.publish_change(RowChange{"public", "project_members", "INSERT", kAliceRow, nullptr});
  // A change is delivered to local subscribers at once and published a single time for the other
  // processes.
  ASSERT_EQ(relay->published.size(), 1u);
  EXPECT_EQ(alice.out->frames.size(), 1u);
  // The relay also brings a hub its own messages. Delivering this one again would give alice the
  // same change twice, so her frame count must stay at one.
  hub.deliver_relayed(relay->published[0]);  // own echo: ignored
  EXPECT_EQ(alice.out->frames.size(), 1u);
  alice.out->frames.clear();

  auto other_relay = std::make_shared<LoopRelay>();
  other.set_relay(other_relay);
  other.publish_change(RowChange{"public", "project_members", "DELETE", nullptr, kAliceRow});
  hub.deliver_relayed(other_relay->published.at(0));
  auto change = alice.out->next("postgres_changes");
  ASSERT_TRUE(change);
  EXPECT_EQ((*change)["payload"]["data"]["old_record"]["project_id"], "p1");

  // The fixture's helpers are tied to the first hub, so bob is connected and joined by hand on the
  // second.
  auto bob = std::make_shared<Recorder>();
  auto bob_id = other.connect(bob);
  hub.receive(0, "");  // unknown connection: ignored
  other.receive(bob_id, Json{{"topic", "realtime:social_presence"},
                             {"event", "phx_join"},
                             {"payload", {{"access_token", "token:bob"}}},
                             {"ref", "1"}}
                            .dump());
  other.receive(
      bob_id, Json{{"topic", "realtime:social_presence"},
                   {"event", "broadcast"},
                   {"payload", {{"type", "broadcast"}, {"event", "social"}, {"payload", {{"notifyUserId", "alice"}}}}},
                   {"ref", "2"}}
                  .dump());
  // The deleted row is the first message and the broadcast the second; bob's join published
  // nothing. Alice is not connected to bob's hub, so she can get the broadcast only through the
  // relay.
  ASSERT_EQ(other_relay->published.size(), 2u);
  hub.deliver_relayed(other_relay->published[1]);
  auto b = alice.out->next("broadcast");
  ASSERT_TRUE(b);
  EXPECT_EQ((*b)["payload"]["sender_id"], "bob");
}

}  // namespace
}  // namespace mirelo::server::realtime

namespace mirelo::server::realtime {
namespace {

TEST(HubExpiry, AChannelWhoseTokenExpiredIsClosedUnlessRenewed) {
  HubHooks hooks = test_hooks();
  // Expiry is given in whole seconds since the Unix epoch, so it is taken from the system clock.
  const auto in_two_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() + 2;
  // Two tokens for the same user that differ only in lifetime: one ends in two seconds, the other
  // an hour later. The captured time is declared before the hub and so outlives it.
  hooks.verify_token = [&](std::string_view token) -> std::optional<Caller> {
    if (token == "short:alice") return Caller{"alice", "authenticated", in_two_seconds};
    if (token == "long:alice") return Caller{"alice", "authenticated", in_two_seconds + 3600};
    return std::nullopt;
  };
  Hub hub(hooks);
  auto expiring = std::make_shared<Recorder>();
  auto renewed = std::make_shared<Recorder>();
  auto e = hub.connect(expiring);
  auto r = hub.connect(renewed);
  // Both clients start on the short token, so the renewal below is all that sets them apart.
  for (auto id : {e, r})
    hub.receive(
        id,
        R"({"topic":"realtime:room","event":"phx_join","payload":{"access_token":"short:alice"},"ref":"1","join_ref":"1"})");
  hub.receive(r,
              R"({"topic":"realtime:room","event":"access_token","payload":{"access_token":"long:alice"},"ref":"2"})");
  // A successful join also sends a system frame, with status ok. Left in the queue, it would be
  // found in place of the expiry notice.
  expiring->frames.clear();
  // Five seconds ahead is past the short token's two seconds but well within the 3602 of the
  // renewed one.
  hub.sweep(Clock::now() + std::chrono::seconds(5));
  auto notice = expiring->next("system");
  ASSERT_TRUE(notice);
  EXPECT_EQ((*notice)["payload"]["status"], "error");
  EXPECT_TRUE(expiring->next("phx_close"));
  EXPECT_FALSE(expiring->closed);  // the socket stays; only the channel ended
  // Only the renewed client's channel is left.
  EXPECT_EQ(hub.stats().channels, 1u);
}

// Joins, a re-track and a leave close together reach every member as one diff, which a
// client applying joins then leaves turns into the same state as the single diffs would.
TEST(HubPresenceBatch, ChangesCloseTogetherGoOutAsOneDiffToEveryMember) {
  HubOptions options;
  // An hour is far longer than the test runs, so a held-back diff goes out only when
  // flush_presence is called with a later time.
  options.presence_batch = std::chrono::hours(1);
  Hub hub(test_hooks(), options);
  std::vector<std::shared_ptr<Recorder>> members;
  // Connects a user, joins and tracks, then stores the outbox in members in order of arrival. The
  // returned id lets the caller send more on that connection or drop it.
  auto join_and_track = [&](const std::string& user, Json meta) {
    auto out = std::make_shared<Recorder>();
    auto id = hub.connect(out);
    hub.receive(id, Json{{"topic", "realtime:social_presence"},
                         {"event", "phx_join"},
                         {"payload", {{"access_token", "token:" + user}}},
                         {"ref", "1"},
                         {"join_ref", "1"}}
                        .dump());
    hub.receive(id, Json{{"topic", "realtime:social_presence"},
                         {"event", "presence"},
                         {"payload", {{"type", "presence"}, {"event", "track"}, {"payload", meta}}},
                         {"ref", "2"}}
                        .dump());
    members.push_back(out);
    return id;
  };
  join_and_track("ann", {{"n", 1}});  // the first change after a quiet spell goes at once
  ASSERT_TRUE(members[0]->next("presence_diff"));
  // Ann's diff has opened the batch window, so everything from here on is held back: two joins, a
  // replacement, and one user who comes and goes.
  auto bob = join_and_track("bob", {{"n", 1}});
  join_and_track("cid", {{"n", 1}});
  hub.receive(
      bob,
      R"({"topic":"realtime:social_presence","event":"presence","payload":{"type":"presence","event":"track","payload":{"n":2}},"ref":"3"})");
  // Dan is added last on purpose: he is already disconnected at the flush, and the loop below can
  // leave him out by stopping one short of the end.
  hub.disconnect(join_and_track("dan", {{"n", 1}}));
  for (auto& m : members) EXPECT_FALSE(m->any("presence_diff"));

  // Two hours ahead is beyond the one-hour window, so the gathered changes are due.
  hub.flush_presence(Clock::now() + std::chrono::hours(2));
  for (std::size_t i = 0; i + 1 < members.size(); ++i) {
    auto diff = members[i]->next("presence_diff");
    ASSERT_TRUE(diff) << "member " << i;
    const Json& joins = (*diff)["payload"]["joins"];
    const Json& leaves = (*diff)["payload"]["leaves"];
    // Bob's joins hold n=1 and n=2, his leaves only n=1. Applying the joins first and then the
    // leaves ends with n=2, the entry he really has; the reverse order would keep both.
    EXPECT_EQ(joins["bob"]["metas"].size(), 2u);  // the first track and its replacement
    EXPECT_EQ(leaves["bob"]["metas"].size(), 1u);
    EXPECT_EQ(leaves["bob"]["metas"][0]["n"], 1);
    EXPECT_TRUE(joins.contains("cid"));
    // Someone who arrives and leaves within the window is listed on both sides, which cancels out
    // for the client.
    EXPECT_TRUE(joins.contains("dan") && leaves.contains("dan"));  // came and went
    // A second diff here would mean that the changes were split up or sent twice.
    EXPECT_FALSE(members[i]->any("presence_diff"));
  }
  // Nothing more is pending.
  hub.flush_presence(Clock::now() + std::chrono::hours(4));
  for (auto& m : members) EXPECT_FALSE(m->any("presence_diff"));
}

}  // namespace
}  // namespace mirelo::server::realtime
