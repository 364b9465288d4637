/*
 * Checks the social store and the functions that parse its messages, presence records and search
 * text. Store tests share one store, and its requests wait until the test replies, so answers can
 * come late, out of order or as failures. The presence test instead opens a socket by hand and
 * feeds it channel messages. State is read after settle() where a reply is involved, since results
 * arrive asynchronously.
 */
#include <gtest/gtest.h>

#include "shell/tests/backend_fixture.hpp"
#include "social/social_store.hpp"

namespace mirelo::social {
namespace {

using shell::testing::BackendScreenTest;

TEST(ParseSocialSignal, OnlyKnownKindsForANamedUser) {
  struct Case {
    const char* message;
    std::optional<SocialSignal> signal;
  };
  // The fields may sit under "payload" or at the top level. An empty fromUserId counts as absent.
  // A missing or non-string notifyUserId, an unknown kind, or a message that is no object gives no
  // signal.
  const std::vector<Case> cases = {
      {R"({"payload":{"notifyUserId":"b","kind":"incoming_request","fromUserId":"a"}})",
       SocialSignal{"b", "incoming_request", "a"}},
      {R"({"notifyUserId":"b","kind":"friendships_refresh"})", SocialSignal{"b", "friendships_refresh", std::nullopt}},
      {R"({"payload":{"notifyUserId":"b","kind":"friendships_refresh","fromUserId":""}})",
       SocialSignal{"b", "friendships_refresh", std::nullopt}},
      {R"({"payload":{"kind":"incoming_request"}})", std::nullopt},
      {R"({"payload":{"notifyUserId":"b","kind":"party"}})", std::nullopt},
      {R"({"payload":{"notifyUserId":7,"kind":"incoming_request"}})", std::nullopt},
      {R"("text")", std::nullopt},
      {R"([1])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseSocialSignal(Json::parse(c.message)), c.signal) << c.message;
}

TEST(PresenceProfileFromMetas, LatestNonEmptyValuesWin) {
  struct Case {
    const char* metas;
    std::optional<PresenceInfo> info;
  };
  // Name and avatar are chosen separately, and an empty value does not replace an earlier one: in
  // the last case the name stays "old" from the first record while the avatar "a2" comes from the
  // second. An object in place of the list reads as no records.
  const std::vector<Case> cases = {
      {"[]", std::nullopt},
      {"{}", std::nullopt},
      {R"([{"username":"ana","avatar_url":null}])", PresenceInfo{"ana", std::nullopt}},
      {R"([{"username":"ana","avatar_url":"a1"},{"username":"ana2","avatar_url":""}])", PresenceInfo{"ana2", "a1"}},
      {R"([{"username":"old","avatar_url":"a1"},{"username":"","avatar_url":"a2"}])", PresenceInfo{"old", "a2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(presenceProfileFromMetas(Json::parse(c.metas)), c.info) << c.metas;
  // A key without records gets no entry at all, so u2 is missing from the map.
  const auto all = presenceProfilesOf(Json::parse(R"({"u1":[{"username":"a"}],"u2":[]})"));
  EXPECT_EQ(all.size(), 1u);
  EXPECT_EQ(all.at("u1").username, "a");
}

TEST(FriendshipRelation, FirstDecidingRowFromMySide) {
  // For x, row 1 does not decide and row 2, sent by x, gives IncomingPending. For y the requester
  // is "me", so the same status reads as OutgoingPending. No row names w, which gives None.
  std::vector<Friendship> list = {
      {"1", "me", "x", "blocked", {}},  // another status is passed over
      {"2", "x", "me", "pending", {}},
      {"3", "me", "y", "pending", {}},
      {"4", "z", "me", "accepted", {}},
  };
  EXPECT_EQ(friendshipRelation(list, "x", "me"), FriendshipRelation::IncomingPending);
  EXPECT_EQ(friendshipRelation(list, "y", "me"), FriendshipRelation::OutgoingPending);
  EXPECT_EQ(friendshipRelation(list, "z", "me"), FriendshipRelation::Friends);
  EXPECT_EQ(friendshipRelation(list, "w", "me"), FriendshipRelation::None);
}

TEST(UserSearchPattern, MatchesWhatWasTyped) {
  struct Case {
    const char* query;
    const char* pattern;
  };
  // The outer percent signs are wildcards; typed ones get a backslash, so 50% becomes %50\%%. A
  // typed backslash is doubled, or the one ending "end\" would escape the closing wildcard.
  const std::vector<Case> cases = {
      {"ann", "%ann%"},     {"50%", "%50\\%%"}, {"a_b", "%a\\_b%"},
      {"a\\b", "%a\\\\b%"}, {"a*b", "%a\\*b%"}, {"end\\", "%end\\\\%"},
  };
  for (const auto& c : cases) EXPECT_EQ(userSearchPattern(c.query), c.pattern) << c.query;
}

class SocialStoreTest : public BackendScreenTest {
 protected:
  void TearDown() override {
    // The next test gets the same store, so friendships, search results and the mark must not
    // carry over.
    socialStore().tearDownPresence();
    BackendScreenTest::TearDown();
  }
  SocialStore& store = socialStore();
};

TEST_F(SocialStoreTest, SearchSendsTheEscapedPatternAndShowsOnlyTheLatestAnswer) {
  store.searchUsers("an", "me");
  settle();
  store.searchUsers("ann", "me");
  settle();
  // Both searches are waiting at this point, and takeRequest hands them out in the order they were
  // sent.
  auto first = takeRequest("/rest/v1/profiles");
  auto second = takeRequest("/rest/v1/profiles");
  EXPECT_NE(second.request.url.find("username=ilike.%25ann%25"), std::string::npos) << second.request.url;
  EXPECT_NE(second.request.url.find("id=neq.me"), std::string::npos);
  EXPECT_NE(second.request.url.find("limit=24"), std::string::npos);
  // The newer search is answered first. The older answer then arrives last but no longer belongs
  // to the newest generation, so Anna must stay in the list.
  reply(second, 200, R"([{"id":"u2","username":"Anna","avatar_url":null}])");
  settle();
  reply(first, 200, R"([{"id":"u1","username":"Andrés","avatar_url":null}])");
  settle();
  ASSERT_EQ(store.state().searchResults.size(), 1u);
  EXPECT_EQ(store.state().searchResults[0].username, "Anna");
  EXPECT_FALSE(store.state().searchLoading);

  // The query is blank once trimmed, so the earlier results are cleared without a request.
  store.searchUsers("   ", "me");
  settle();
  EXPECT_TRUE(store.state().searchResults.empty());
  EXPECT_TRUE(transport->pending.empty()) << "a blank search asks nothing";
}

TEST_F(SocialStoreTest, VisibleLoadRaisesTheMarkOncePerPresenceRun) {
  // One visible load, as silent keeps its default of false. The row is a pending request addressed
  // to "me", the kind that raises the mark.
  auto load = [&] {
    store.fetchFriendships("me");
    settle();
    auto rows = takeRequest("/rest/v1/friendships");
    reply(rows, 200, R"([{"id":"f1","requester_id":"x","addressee_id":"me","status":"pending"}])");
    settle();
    auto profiles = takeRequest("/rest/v1/profiles");
    reply(profiles, 200, R"([{"id":"x","username":"Xena","avatar_url":null}])");
    settle();
  };
  load();
  EXPECT_TRUE(store.state().socialIncomingBadge);
  ASSERT_EQ(store.state().friendships.size(), 1u);
  EXPECT_EQ(store.state().friendships[0].peer.username, "Xena");
  // Cleared between the loads, so a mark seen after the second one could only come from that load.
  store.clearSocialIncomingBadge();
  load();
  EXPECT_FALSE(store.state().socialIncomingBadge) << "a second visible load in the same run does not raise it";
}

TEST_F(SocialStoreTest, ARefusedAnswerIsNotASuccess) {
  struct Case {
    const char* what;
    int status;
    const char* written;
    ActionResult result;
  };
  // A refusal comes in two forms: a successful status with no row written, or an error with the
  // code 42501. Both must give the same result, since a 200 alone does not prove that the row
  // changed.
  const std::vector<Case> cases = {
      {"the rules matched no row", 200, "[]", {false, "not_allowed"}},
      {"refused outright", 403, R"({"code":"42501","message":"denied"})", {false, "not_allowed"}},
      {"another failure keeps its message", 500, R"({"message":"boom"})", {false, "boom"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ActionResult> result;
    store.respondToRequest("f1", true, "me").then([&](const ActionResult& r) { result = r; });
    settle();
    // The row is read before the write, and the reply is a single object that names both users.
    auto read = takeRequest("/rest/v1/friendships");
    reply(read, 200, R"({"requester_id":"x","addressee_id":"me"})");
    settle();
    auto write = takeRequest("/rest/v1/friendships");
    EXPECT_EQ(write.request.method, "PATCH");
    reply(write, c.status, c.written);
    settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, c.result);
    // The action id is cleared after a failure too, otherwise the friendship would still look
    // busy.
    EXPECT_FALSE(store.state().actionFriendshipId);
    EXPECT_TRUE(transport->pending.empty()) << "nothing reloaded, no signal";
  }
}

TEST_F(SocialStoreTest, AGoneRowIsNotFound) {
  std::optional<ActionResult> result;
  store.removeFriend("f9", "me").then([&](const ActionResult& r) { result = r; });
  settle();
  auto read = takeRequest("/rest/v1/friendships");
  // A null in place of the row means that it no longer exists. The result is ready right after
  // this read, with no delete to answer.
  reply(read, 200, "null");
  settle();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (ActionResult{false, "not_found"}));
}

TEST_F(SocialStoreTest, TeardownForgetsTheWritersDataAndDropsLateAnswers) {
  store.fetchFriendships("me");
  settle();
  auto rows = takeRequest("/rest/v1/friendships");
  // The request is still open here. Teardown bumps the epoch, so the reply below belongs to an
  // older one; without that check f1 would appear in the next writer's list.
  store.tearDownPresence();
  reply(rows, 200, R"([{"id":"f1","requester_id":"x","addressee_id":"me","status":"accepted"}])");
  settle();
  EXPECT_TRUE(store.state().friendships.empty()) << "an answer for the previous writer is dropped";
  EXPECT_TRUE(store.state().searchResults.empty());
}

TEST_F(SocialStoreTest, SignalWithoutAChannelIsDroppedAfterTwentyTries) {
  // No channel exists, so the tries run out: with 20 of them 100 ms apart, some remain at 1900 ms
  // and nothing is logged, while by 2100 ms the single warning is there.
  store.presenceReadyWait({"b", "friendships_refresh", std::nullopt});
  settle(1900);
  EXPECT_TRUE(logs.empty());
  settle(200);
  EXPECT_EQ(logs, std::vector<std::string>{"warn: [social] broadcast skipped: presence channel not ready in time"});
}

TEST_F(SocialStoreTest, PresenceFollowsTheChannelKeyByKey) {
  store.initPresence("me", PresenceInfo{"Me", std::nullopt});
  settle();
  ASSERT_FALSE(transport->sockets.empty());
  auto& socket = *transport->sockets.back();
  // The flag is set before the handler runs, so that anything sent from onOpen finds the socket
  // open.
  socket.open = true;
  socket.handlers.onOpen();
  settle();
  // Wraps a payload in the channel's envelope and hands it over as if the server had sent it.
  auto receive = [&](const std::string& event, const std::string& payload) {
    socket.handlers.onMessage(
        Json{{"topic", "realtime:social_presence"}, {"event", event}, {"payload", Json::parse(payload)}}.dump());
  };
  int notified = 0;
  // Subscribed only after the channel has opened, so changes made during the setup are not
  // counted.
  auto watch = store.subscribe([&](const SocialState&, const SocialState&) { ++notified; });
  struct Step {
    const char* event;
    const char* payload;
    std::set<std::string> online;
    std::map<std::string, PresenceInfo> profiles;
    int notifications;
  };
  const PresenceInfo me{"Me", std::nullopt}, bea{"Bea", std::nullopt};
  // Each step builds on the state left by the one before, so their order matters. A phx_ref stands
  // for one connection: u2 first has 2, then also 4. When 4 leaves, 2 remains, so u2 stays online
  // and its profile falls back to Bea; only when 2 leaves is it gone. u3 joins with an empty name
  // and is online with an empty profile.
  const std::vector<Step> steps = {
      {"presence_state",
       R"({"me":{"metas":[{"phx_ref":"1","username":"Me"}]},"u2":{"metas":[{"phx_ref":"2","username":"Bea"}]}})",
       {"me", "u2"},
       {{"me", me}, {"u2", bea}},
       1},
      {"presence_diff",
       R"({"joins":{"u3":{"metas":[{"phx_ref":"3","username":""}]}},"leaves":{}})",
       {"me", "u2", "u3"},
       {{"me", me}, {"u2", bea}, {"u3", {}}},
       1},
      // The same writer in a second window, then that window gone: online all along.
      {"presence_diff",
       R"({"joins":{"u2":{"metas":[{"phx_ref":"4","username":"Beatrix","avatar_url":"a"}]}},"leaves":{}})",
       {"me", "u2", "u3"},
       {{"me", me}, {"u2", {"Beatrix", "a"}}, {"u3", {}}},
       1},
      {"presence_diff",
       R"({"joins":{},"leaves":{"u2":{"metas":[{"phx_ref":"4"}]}}})",
       {"me", "u2", "u3"},
       {{"me", me}, {"u2", bea}, {"u3", {}}},
       1},
      {"presence_diff",
       R"({"joins":{},"leaves":{"u2":{"metas":[{"phx_ref":"2"}]},"nobody":{"metas":[{"phx_ref":"9"}]}}})",
       {"me", "u3"},
       {{"me", me}, {"u3", {}}},
       1},
      // Nothing that shows changed: nobody is told.
      {"presence_diff",
       R"({"joins":{},"leaves":{"nobody":{"metas":[{"phx_ref":"9"}]}}})",
       {"me", "u3"},
       {{"me", me}, {"u3", {}}},
       0},
  };
  for (const auto& step : steps) {
    // Reset so that the count belongs to this message alone. A message gives at most one
    // notification however many keys it touches: the first brings two users and still counts 1.
    notified = 0;
    receive(step.event, step.payload);
    EXPECT_EQ(store.state().onlineUsers, step.online) << step.payload;
    EXPECT_EQ(store.state().presenceProfiles, step.profiles) << step.payload;
    EXPECT_EQ(notified, step.notifications) << step.payload;
  }
}

}  // namespace
}  // namespace mirelo::social
