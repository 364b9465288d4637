// The social stores against the real server (in-process, a temporary database): writes the
// access rules refuse answer "not_allowed" and change nothing, in the store or on the server.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "platform/backend/tests/loopback.hpp"
#include "social/members_store.hpp"
#include "social/social_store.hpp"
#include "support/test_server.hpp"

namespace mirelo::social {
namespace {

using backend::testing::LoopbackEnvironment;
using backend::testing::LoopbackTransport;
using backend::testing::runUntil;

// Each test gets its own server and io_context, while the stores and the backend client are
// reached through global accessors and outlive a test. That is why TearDown has to reset them:
// otherwise the next test would start with this one's rows and session.
class SocialStoreOnServerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The stores are emptied while a client is still installed, and the client goes last. Its
    // transport and environment are built on io, so it has to be gone before the fixture's members
    // are destroyed.
    socialStore().tearDownPresence();
    projectMembersStore().clearMembers();
    backend::installBackendClient(nullptr);
  }

  // Signs up through the interface's own client, which then acts for this writer.
  server::testing::TestUser signInAs(const std::string& name) {
    // Installing replaces the previous client, so the stores act for whoever called signInAs last.
    // Users from server.makeUser never touch this client; they act only through the token given to
    // rest().
    backend::installBackendClient(std::make_unique<backend::BackendClient>(
        backend::BackendConfig{server.baseUrl(), server.anonKey()}, std::make_shared<LoopbackTransport>(io),
        std::make_shared<LoopbackEnvironment>(io)));
    auto& auth = backend::backendClient().auth();
    auth.start();
    std::optional<Result<backend::AuthResponse>> answer;
    auth.signUp(name + "@example.com", "secret-" + name, Json{{"username", name}},
                [&](Result<backend::AuthResponse> r) { answer.emplace(std::move(r)); });
    // The sign-up answers through a callback, so io has to be driven until the answer is filled
    // in; nothing would arrive by simply waiting.
    EXPECT_TRUE(runUntil(io, [&] { return answer.has_value(); }));
    EXPECT_TRUE(answer && answer->ok() && answer->value().session);
    const auto session = auth.currentSession();
    // The empty user lets the caller stop the test by asserting on its id.
    if (!session) return {};
    return {session->userId(), name, session->accessToken};
  }

  ActionResult wait(async::Future<ActionResult> future) {
    std::optional<ActionResult> out;
    future.then([&](const ActionResult& v) { out = v; });
    EXPECT_TRUE(runUntil(io, [&] { return out.has_value(); })) << "no answer in time";
    return out.value_or(ActionResult{true, "no answer"});
  }
  void wait(async::Future<void> future) {
    bool done = false;
    future.then([&] { done = true; });
    EXPECT_TRUE(runUntil(io, [&] { return done; })) << "no answer in time";
  }

  // A row written straight to the server as the given writer; answers the rows back.
  Json rest(const std::string& method, const std::string& path, const Json& body, const std::string& token) {
    // A null body goes out as empty text, because dumping it would send the word "null". The
    // Prefer header asks for the written rows, which is how the tests learn the new ids.
    auto r = server.request(method, path, body.is_null() ? "" : body.dump(), token,
                            {{"Prefer", "return=representation"}, {"Content-Type", "application/json"}});
    // Only requests that must succeed belong here; the refusals under test go through the stores.
    EXPECT_LT(r.status, 300) << method << " " << path << ": " << r.body;
    return r.json();
  }

  server::testing::TestServer server;
  boost::asio::io_context io;
};

TEST_F(SocialStoreOnServerTest, RequesterCannotAcceptItsOwnRequest) {
  auto bea = server.makeUser("bea");
  auto ana = signInAs("ana");
  ASSERT_FALSE(ana.id.empty());
  Json request = rest("POST", "/rest/v1/friendships",
                      Json{{"requester_id", ana.id}, {"addressee_id", bea.id}, {"status", "pending"}}, ana.token);
  ASSERT_EQ(request.size(), 1u);
  const std::string id = request[0]["id"];

  auto& store = socialStore();
  // The store has to hold the pending row first, or an unchanged state after the refusal would
  // prove nothing.
  wait(store.fetchFriendships(ana.id));
  ASSERT_EQ(store.state().friendships.size(), 1u);
  const SocialState before = store.state();

  EXPECT_EQ(wait(store.respondToRequest(id, true, ana.id)), (ActionResult{false, "not_allowed"}));
  EXPECT_EQ(store.state(), before);
  // Read as bea and past the store, so the check sees the server's row and not the store's copy of
  // it.
  Json stored = rest("GET", "/rest/v1/friendships?select=status&id=eq." + id, nullptr, bea.token);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["status"], "pending");
}

TEST_F(SocialStoreOnServerTest, StrangerCannotChangeOrRemoveAMember) {
  auto olga = server.makeUser("olga");
  auto bea = server.makeUser("bea");
  Json request = rest("POST", "/rest/v1/friendships",
                      Json{{"requester_id", olga.id}, {"addressee_id", bea.id}, {"status", "pending"}}, olga.token);
  ASSERT_EQ(request.size(), 1u);
  // The request is accepted with bea's token, since she is its addressee; the first test shows
  // that the requester is refused.
  rest("PATCH", "/rest/v1/friendships?id=eq." + request[0]["id"].get<std::string>(), Json{{"status", "accepted"}},
       bea.token);
  Json project = rest("POST", "/rest/v1/projects", Json{{"title", "Saga"}, {"user_id", olga.id}}, olga.token);
  ASSERT_EQ(project.size(), 1u);
  const std::string projectId = project[0]["id"];
  Json member = rest("POST", "/rest/v1/project_members",
                     Json{{"project_id", projectId}, {"user_id", bea.id}, {"role", "viewer"}}, olga.token);
  ASSERT_EQ(member.size(), 1u);
  const std::string memberId = member[0]["id"];

  // From here the stores act for cid, who neither owns the project nor is a member of it.
  ASSERT_FALSE(signInAs("cid").id.empty());
  auto& store = projectMembersStore();
  // The list is put in by hand rather than fetched, so the store holds a row cid has no part in
  // and both calls have something to change.
  store.setState(
      MembersState{{{memberId, projectId, bea.id, "viewer", "bea", std::nullopt}}, false, std::nullopt, projectId});
  const MembersState before = store.state();

  EXPECT_EQ(wait(store.updateMemberRole(memberId, "editor")), (ActionResult{false, "not_allowed"}));
  EXPECT_EQ(wait(store.removeMember(memberId)), (ActionResult{false, "not_allowed"}));
  // One comparison after both calls covers the role change and the removal: either would make the
  // state differ from the snapshot.
  EXPECT_EQ(store.state(), before);
  Json stored = rest("GET", "/rest/v1/project_members?select=role&id=eq." + memberId, nullptr, olga.token);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["role"], "viewer");
}

}  // namespace
}  // namespace mirelo::social
