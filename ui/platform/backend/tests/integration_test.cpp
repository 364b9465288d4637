// The client against the real server, started in-process on a temporary database:
// accounts, renewal, the query shapes the screens use, storage and realtime.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/io_context.hpp>

#include "loopback.hpp"
#include "support/test_server.hpp"

namespace mirelo::backend::testing {
namespace {

template <typename T>
struct Slot {
  std::optional<T> value;
  auto setter() {
    return [this](T v) { value.emplace(std::move(v)); };
  }
};

class IntegrationTest : public ::testing::Test {
 protected:
  struct Peer {
    std::shared_ptr<LoopbackEnvironment> env;
    std::unique_ptr<BackendClient> client;
    std::vector<std::string> events;
    std::string userId;
  };

  std::unique_ptr<Peer> makePeer() {
    auto peer = std::make_unique<Peer>();
    peer->env = std::make_shared<LoopbackEnvironment>(io);
    peer->client = std::make_unique<BackendClient>(BackendConfig{server.baseUrl(), server.anonKey()},
                                                   std::make_shared<LoopbackTransport>(io), peer->env);
    Peer* raw = peer.get();
    peer->client->auth().onAuthStateChange(
        [raw](const std::string& event, const std::optional<Session>&) { raw->events.push_back(event); });
    peer->client->auth().start();
    return peer;
  }

  template <typename T>
  T wait(Slot<T>& slot) {
    EXPECT_TRUE(runUntil(io, [&] { return slot.value.has_value(); })) << "no answer in time";
    if (!slot.value) return T(Error{"no answer in time", "", "", ""});
    return std::move(*slot.value);
  }

  Result<Json> query(QueryBuilder builder) {
    Slot<Result<Json>> slot;
    builder.exec().then(slot.setter());
    return wait(slot);
  }

  std::unique_ptr<Peer> signedUp(const std::string& name) {
    auto peer = makePeer();
    Slot<Result<AuthResponse>> slot;
    peer->client->auth().signUp(name + "@example.com", "secret-" + name, Json{{"username", name}}, slot.setter());
    auto result = wait(slot);
    EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
    if (result.ok() && result.value().session) peer->userId = result.value().session->userId();
    return peer;
  }

  server::testing::TestServer server;
  boost::asio::io_context io;
};

TEST_F(IntegrationTest, SignUpSignsInAndMakesTheProfile) {
  auto ana = signedUp("ana");
  ASSERT_FALSE(ana->userId.empty());
  EXPECT_EQ(ana->events.back(), kSignedIn);
  EXPECT_TRUE(ana->env->storage.count(kSessionStorageKey));
  auto profile = query(ana->client->from("profiles").select("id, username").eq("id", ana->userId).maybeSingle());
  ASSERT_TRUE(profile.ok()) << profile.error().message;
  EXPECT_EQ(profile.value()["username"], "ana");

  Slot<Result<Json>> user;
  ana->client->auth().getUser(user.setter());
  auto checked = wait(user);
  ASSERT_TRUE(checked.ok());
  EXPECT_EQ(checked.value()["id"], ana->userId);
}

struct SignInCase {
  const char* name;
  bool byUsername;
  const char* identifier;
  const char* password;
  bool ok;
  const char* code;  // expected error code when not ok ("" for any)
};

void PrintTo(const SignInCase& c, std::ostream* os) { *os << c.name; }

class SignInTest : public IntegrationTest, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignInTest, SignsInOrTellsWhy) {
  const SignInCase& c = GetParam();
  signedUp("bea");
  auto peer = makePeer();
  Slot<Result<AuthResponse>> slot;
  if (c.byUsername) {
    peer->client->auth().signInWithUsername(c.identifier, c.password, slot.setter());
  } else {
    peer->client->auth().signInWithPassword(c.identifier, c.password, slot.setter());
  }
  auto result = wait(slot);
  ASSERT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().message);
  if (c.ok) {
    ASSERT_TRUE(result.value().session);
    EXPECT_EQ(peer->events.back(), kSignedIn);
    EXPECT_FALSE(result.value().session->userId().empty());
    // A user-name sign-in never hands the interface an e-mail address.
    if (c.byUsername) EXPECT_EQ(result.value().user.dump().find("@example.com"), std::string::npos);
  } else {
    EXPECT_FALSE(result.error().message.empty());
    if (std::string(c.code).size()) EXPECT_EQ(result.error().code, c.code);
    if (c.byUsername && std::string(c.code).empty()) EXPECT_NE(result.error().code, kUserNotFoundCode);
    EXPECT_EQ(peer->events.back(), kInitialSession);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Accounts, SignInTest,
    ::testing::Values(SignInCase{"email", false, "bea@example.com", "secret-bea", true, ""},
                      SignInCase{"email_wrong_password", false, "bea@example.com", "nope-nope", false, ""},
                      SignInCase{"username", true, "bea", "secret-bea", true, ""},
                      SignInCase{"username_other_case_is_unknown", true, "Bea", "secret-bea", false, kUserNotFoundCode},
                      SignInCase{"unknown_username", true, "nobody", "secret-bea", false, kUserNotFoundCode},
                      SignInCase{"username_wrong_password", true, "bea", "nope-nope", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IntegrationTest, RenewalRotatesTheTokens) {
  auto ana = signedUp("ana");
  Session before = *ana->client->auth().currentSession();
  // Jump to 60 s before expiry: the next request renews first.
  ana->env->skewMs = (before.expiresAt * 1000 - ana->env->nowMs()) - 60'000;
  auto rows = query(ana->client->from("profiles").select("id").eq("id", ana->userId));
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  EXPECT_EQ(rows.value().size(), 1u);
  EXPECT_EQ(ana->events.back(), kTokenRefreshed);
  Session after = *ana->client->auth().currentSession();
  EXPECT_NE(after.refreshToken, before.refreshToken);
  EXPECT_EQ(after.userId(), ana->userId);
  // The spent renewal token is refused.
  auto reuse = server.request("POST", "/auth/v1/token?grant_type=refresh_token",
                              Json{{"refresh_token", before.refreshToken}}.dump());
  EXPECT_EQ(reuse.status, 400);
}

TEST_F(IntegrationTest, SignOutEndsTheSessionOnTheServer) {
  auto ana = signedUp("ana");
  std::string token = ana->client->auth().currentSession()->accessToken;
  Slot<Result<void>> slot;
  ana->client->auth().signOut(slot.setter());
  auto result = wait(slot);
  EXPECT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(ana->events.back(), kSignedOut);
  EXPECT_FALSE(ana->env->storage.count(kSessionStorageKey));
  Slot<Result<Json>> user;
  ana->client->auth().getUser(user.setter());
  EXPECT_FALSE(wait(user).ok());
}

// The shapes the screens send, in one story: a friendship, a shared project, its chapters.
TEST_F(IntegrationTest, QueryShapes) {
  auto ana = signedUp("ana");
  auto bea = signedUp("bea");
  auto& a = *ana->client;
  auto& b = *bea->client;

  // insert returning one row; eq / or on the other side; update; single.
  auto request =
      query(a.from("friendships")
                .insert(Json{{"requester_id", ana->userId}, {"addressee_id", bea->userId}, {"status", "pending"}})
                .select()
                .single());
  ASSERT_TRUE(request.ok()) << request.error().message;
  std::string friendshipId = request.value()["id"];
  auto mine = query(b.from("friendships")
                        .select("id, requester_id, addressee_id, status")
                        .or_("requester_id.eq." + bea->userId + ",addressee_id.eq." + bea->userId));
  ASSERT_TRUE(mine.ok()) << mine.error().message;
  ASSERT_EQ(mine.value().size(), 1u);
  auto accepted = query(b.from("friendships").update(Json{{"status", "accepted"}}).eq("id", friendshipId).select());
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  ASSERT_EQ(accepted.value().size(), 1u);
  EXPECT_EQ(accepted.value()[0]["status"], "accepted");

  // ilike with escaped wildcards, neq, limit; in.
  auto found =
      query(a.from("profiles").select("id, username").ilike("username", "%E%").neq("id", ana->userId).limit(24));
  ASSERT_TRUE(found.ok()) << found.error().message;
  ASSERT_EQ(found.value().size(), 1u);
  EXPECT_EQ(found.value()[0]["username"], "bea");
  auto literal = query(a.from("profiles").select("id").ilike("username", "%\\_%"));
  ASSERT_TRUE(literal.ok()) << literal.error().message;
  EXPECT_TRUE(literal.value().empty());
  auto both = query(a.from("profiles").select("username").in("id", {ana->userId, bea->userId}).order("username"));
  ASSERT_TRUE(both.ok()) << both.error().message;
  ASSERT_EQ(both.value().size(), 2u);
  EXPECT_EQ(both.value()[0]["username"], "ana");

  // A project shared with bea; she finds it through the inner join on her membership.
  auto project = query(a.from("projects").insert(Json{{"title", "Saga"}, {"user_id", ana->userId}}).select().single());
  ASSERT_TRUE(project.ok()) << project.error().message;
  std::string projectId = project.value()["id"];
  auto member = query(
      a.from("project_members").insert(Json{{"project_id", projectId}, {"user_id", bea->userId}, {"role", "editor"}}));
  ASSERT_TRUE(member.ok()) << member.error().message;
  auto duplicate = query(
      a.from("project_members").insert(Json{{"project_id", projectId}, {"user_id", bea->userId}, {"role", "viewer"}}));
  ASSERT_FALSE(duplicate.ok());
  EXPECT_EQ(duplicate.error().code, "23505");
  auto shared = query(b.from("projects")
                          .select("*, project_members!inner(*)")
                          .eq("project_members.user_id", bea->userId)
                          .order("updated_at", {.ascending = false, .nullsFirst = false}));
  ASSERT_TRUE(shared.ok()) << shared.error().message;
  ASSERT_EQ(shared.value().size(), 1u);
  EXPECT_EQ(shared.value()[0]["title"], "Saga");
  EXPECT_EQ(shared.value()[0]["project_members"][0]["role"], "editor");

  // Upsert on id twice: one row, the second write wins; delete; maybeSingle on nothing.
  Json character{{"id", "6f1c2f0e-8a51-4b7e-9f4e-1d2a3b4c5d6e"}, {"project_id", projectId}, {"name", "Ilse"}};
  ASSERT_TRUE(query(b.from("wiki_characters").upsert(character, "id").select()).ok());
  character["name"] = "Ilsa";
  auto upserted = query(b.from("wiki_characters").upsert(character, "id").select());
  ASSERT_TRUE(upserted.ok()) << upserted.error().message;
  EXPECT_EQ(upserted.value()[0]["name"], "Ilsa");
  auto count = query(a.from("wiki_characters").select("id").eq("project_id", projectId));
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(count.value().size(), 1u);
  ASSERT_TRUE(query(a.from("wiki_characters").remove().eq("id", character["id"])).ok());
  auto gone = query(a.from("wiki_characters").select().eq("id", character["id"]).maybeSingle());
  ASSERT_TRUE(gone.ok()) << gone.error().message;
  EXPECT_TRUE(gone.value().is_null());
  auto missing = query(a.from("projects").select().eq("id", "00000000-0000-4000-8000-000000000000").single());
  EXPECT_FALSE(missing.ok());
}

TEST_F(IntegrationTest, StorageUploadPublicReadListRemove) {
  auto ana = signedUp("ana");
  auto bucket = ana->client->storage("avatars");
  std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x01');
  std::string path = ana->userId + "/avatar 1.png";
  Slot<Result<Json>> uploaded;
  bucket.upload(path, png, "image/png", uploaded.setter());
  auto result = wait(uploaded);
  ASSERT_TRUE(result.ok()) << result.error().message;

  Slot<Result<Json>> again;
  bucket.upload(path, png, "image/png", again.setter());
  EXPECT_FALSE(wait(again).ok());  // never overwritten

  LoopbackTransport plain(io);
  Slot<HttpResponse> read;
  plain.request(HttpRequest{"GET", bucket.getPublicUrl(path), {}, {}}, read.setter());
  runUntil(io, [&] { return read.value.has_value(); });
  ASSERT_TRUE(read.value);
  EXPECT_EQ(read.value->status, 200);
  EXPECT_EQ(read.value->body, png);

  Slot<Result<Json>> listed;
  bucket.list(ana->userId, {}, listed.setter());
  auto entries = wait(listed);
  ASSERT_TRUE(entries.ok()) << entries.error().message;
  ASSERT_EQ(entries.value().size(), 1u);
  EXPECT_EQ(entries.value()[0]["name"], "avatar 1.png");

  Slot<Result<Json>> removed;
  bucket.remove({path}, removed.setter());
  ASSERT_TRUE(wait(removed).ok());
  Slot<HttpResponse> after;
  plain.request(HttpRequest{"GET", bucket.getPublicUrl(path), {}, {}}, after.setter());
  runUntil(io, [&] { return after.value.has_value(); });
  EXPECT_EQ(after.value->status, 404);
}

TEST_F(IntegrationTest, PresenceAndBroadcastBetweenTwoClients) {
  auto ana = signedUp("ana");
  auto bea = signedUp("bea");
  std::vector<Json> beaSignals;
  auto join = [](Peer& peer, const std::string& name, std::vector<Json>* signals) {
    auto channel = peer.client->channel("social_presence", {.presenceKey = peer.userId});
    if (signals) channel->onBroadcast("social", [signals](const Json& m) { signals->push_back(m); });
    std::weak_ptr<RealtimeChannel> weak = channel;
    Json record{{"userId", peer.userId}, {"username", name}, {"avatar_url", nullptr}};
    channel->subscribe([weak, record](const std::string& status, const std::optional<Error>&) {
      if (auto c = weak.lock(); c && status == kSubscribed) c->track(record);
    });
    return channel;
  };
  auto anaChannel = join(*ana, "ana", nullptr);
  auto beaChannel = join(*bea, "bea", &beaSignals);
  auto seesBoth = [&](RealtimeChannel& c) {
    Json state = c.presenceState();
    return state.contains(ana->userId) && state.contains(bea->userId);
  };
  ASSERT_TRUE(runUntil(io, [&] { return seesBoth(*anaChannel) && seesBoth(*beaChannel); }));
  EXPECT_EQ(beaChannel->presenceState()[ana->userId][0]["username"], "ana");

  std::optional<std::string> ack;
  anaChannel->send(Json{{"type", "broadcast"},
                        {"event", "social"},
                        {"payload", {{"notifyUserId", bea->userId}, {"kind", "incoming_request"}}}},
                   [&](const std::string& s) { ack = s; });
  ASSERT_TRUE(runUntil(io, [&] { return ack.has_value() && !beaSignals.empty(); }));
  EXPECT_EQ(*ack, "ok");
  EXPECT_EQ(beaSignals[0]["payload"]["kind"], "incoming_request");

  std::optional<std::string> removed;
  ana->client->removeChannel(anaChannel, [&](const std::string& s) { removed = s; });
  ASSERT_TRUE(runUntil(io, [&] { return removed && !beaChannel->presenceState().contains(ana->userId); }));
}

TEST_F(IntegrationTest, MembershipFeedSeesInsertAndDelete) {
  auto ana = signedUp("ana");
  auto bea = signedUp("bea");
  auto& a = *ana->client;
  auto friendship =
      query(a.from("friendships")
                .insert(Json{{"requester_id", ana->userId}, {"addressee_id", bea->userId}, {"status", "pending"}})
                .select()
                .single());
  ASSERT_TRUE(friendship.ok()) << friendship.error().message;
  ASSERT_TRUE(
      query(bea->client->from("friendships").update(Json{{"status", "accepted"}}).eq("id", friendship.value()["id"]))
          .ok());
  auto project = query(a.from("projects").insert(Json{{"title", "Saga"}, {"user_id", ana->userId}}).select().single());
  ASSERT_TRUE(project.ok()) << project.error().message;
  std::string projectId = project.value()["id"];

  std::vector<RowChange> changes;
  bool subscribed = false;
  auto feed = bea->client->channel("dashboard-invitations-channel");
  feed->onRowChange({"*", "public", "project_members", "user_id=eq." + bea->userId},
                    [&](const RowChange& c) { changes.push_back(c); });
  feed->subscribe([&](const std::string& status, const std::optional<Error>&) { subscribed |= status == kSubscribed; });
  ASSERT_TRUE(runUntil(io, [&] { return subscribed; }));

  ASSERT_TRUE(query(a.from("project_members")
                        .insert(Json{{"project_id", projectId}, {"user_id", bea->userId}, {"role", "viewer"}}))
                  .ok());
  ASSERT_TRUE(runUntil(io, [&] { return changes.size() == 1; }));
  EXPECT_EQ(changes[0].eventType, "INSERT");
  ASSERT_TRUE(query(a.from("project_members").remove().eq("project_id", projectId).eq("user_id", bea->userId)).ok());
  ASSERT_TRUE(runUntil(io, [&] { return changes.size() == 2; }));
  EXPECT_EQ(changes[1].eventType, "DELETE");
  EXPECT_EQ(changes[1].oldRow["project_id"], projectId);
}

// The reset e-mail's link opens the interface with a recovery session in its address; the
// client takes it up, reports the recovery and lets the writer set a new password.
TEST_F(IntegrationTest, RecoveryLinkLeadsToANewPassword) {
  signedUp("cai");
  auto asking = makePeer();
  Slot<Result<void>> sent;
  asking->client->auth().resetPasswordForEmail("cai@example.com", sent.setter());
  auto sentResult = wait(sent);
  ASSERT_TRUE(sentResult.ok()) << sentResult.error().message;

  std::string link;
  std::filesystem::path outbox = server.dir() / "storage" / "outbox";
  ASSERT_TRUE(std::filesystem::exists(outbox));
  for (const auto& entry : std::filesystem::directory_iterator(outbox)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    std::string mail = text.str();
    auto at = mail.find("/auth/v1/verify?");
    if (at == std::string::npos) continue;
    auto end = mail.find_first_of(" \r\n", at);
    link = mail.substr(at, end - at);
  }
  ASSERT_FALSE(link.empty());
  auto verified = server::testing::httpRequest(server.port(), "GET", link);
  ASSERT_EQ(verified.status, 303);
  std::string landing = verified.header("location");
  ASSERT_NE(landing.find("#access_token="), std::string::npos);

  auto opened = std::make_unique<Peer>();
  opened->env = std::make_shared<LoopbackEnvironment>(io);
  opened->env->url = landing;
  opened->client = std::make_unique<BackendClient>(BackendConfig{server.baseUrl(), server.anonKey()},
                                                   std::make_shared<LoopbackTransport>(io), opened->env);
  Peer* raw = opened.get();
  opened->client->auth().onAuthStateChange(
      [raw](const std::string& event, const std::optional<Session>&) { raw->events.push_back(event); });
  opened->client->auth().start();
  ASSERT_TRUE(runUntil(io, [&] { return opened->events.size() == 2; }));
  EXPECT_EQ(opened->events[1], kPasswordRecovery);
  EXPECT_EQ(opened->env->url.find("access_token"), std::string::npos);

  Slot<Result<Json>> updated;
  opened->client->auth().updateUser(Json{{"password", "brand-new-1"}}, updated.setter());
  auto updateResult = wait(updated);
  ASSERT_TRUE(updateResult.ok()) << updateResult.error().message;

  auto later = makePeer();
  Slot<Result<AuthResponse>> signIn;
  later->client->auth().signInWithUsername("cai", "brand-new-1", signIn.setter());
  auto signInResult = wait(signIn);
  EXPECT_TRUE(signInResult.ok()) << signInResult.error().message;
}

}  // namespace
}  // namespace mirelo::backend::testing
