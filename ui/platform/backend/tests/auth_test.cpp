// Sessions: storage, sign-in flows, renewal timing on the fake clock, and sessions carried
// in the page address.
#include <gtest/gtest.h>

#include "fakes.hpp"
#include "platform/backend/dom_environment.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/memory_dom.hpp"
#include "platform/dom/memory_storage.hpp"

namespace mirelo::backend::testing {
namespace {

Json tokenAnswer(const std::string& access, const std::string& refresh, std::int64_t expiresIn,
                 const std::string& userId = "u1") {
  return Json{{"access_token", access},
              {"refresh_token", refresh},
              {"token_type", "bearer"},
              {"expires_in", expiresIn},
              {"user", {{"id", userId}, {"user_metadata", {{"username", "ana"}}}}}};
}

class AuthTest : public ::testing::Test {
 protected:
  void makeClient() {
    client = std::make_unique<BackendClient>(BackendConfig{kTestUrl, kTestAnonKey}, transport, env);
    client->auth().onAuthStateChange([this](const std::string& event, const std::optional<Session>& session) {
      events.push_back(event);
      lastSession = session;
    });
    client->auth().start();
  }

  void storeSession(const std::string& access, std::int64_t expiresInSeconds) {
    Json stored = tokenAnswer(access, "r-" + access, expiresInSeconds);
    stored["expires_at"] = env->nowMs() / 1000 + expiresInSeconds;
    env->storage[kSessionStorageKey] = stored.dump();
  }

  std::vector<std::string> refreshRequests() const {
    std::vector<std::string> out;
    for (const auto& p : transport->pending) {
      if (p.request.url.find("grant_type=refresh_token") != std::string::npos) out.push_back(p.request.body);
    }
    return out;
  }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
  std::shared_ptr<FakeEnvironment> env = std::make_shared<FakeEnvironment>();
  std::unique_ptr<BackendClient> client;
  std::vector<std::string> events;
  std::optional<Session> lastSession;
};

TEST_F(AuthTest, StartWithoutSessionTellsInitialSessionNone) {
  makeClient();
  EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
  EXPECT_FALSE(lastSession);
  EXPECT_TRUE(transport->pending.empty());
}

TEST_F(AuthTest, StoredSessionIsRestored) {
  storeSession("a1", 3600);
  makeClient();
  EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
  ASSERT_TRUE(lastSession);
  EXPECT_EQ(lastSession->accessToken, "a1");
  EXPECT_EQ(lastSession->userId(), "u1");
}

TEST_F(AuthTest, MalformedStoredSessionIsDropped) {
  env->storage[kSessionStorageKey] = "{not json";
  makeClient();
  EXPECT_FALSE(lastSession);
  EXPECT_EQ(env->storage.count(kSessionStorageKey), 0u);
}

TEST_F(AuthTest, PasswordSignInStoresSessionAndSignsIn) {
  makeClient();
  std::optional<Result<AuthResponse>> got;
  client->auth().signInWithPassword("a@b.c", "secret1", [&](Result<AuthResponse> r) { got = std::move(r); });
  auto request = transport->take();
  EXPECT_EQ(request.request.url, std::string(kTestUrl) + "/auth/v1/token?grant_type=password");
  EXPECT_EQ(Json::parse(request.request.body), Json::parse(R"({"email":"a@b.c","password":"secret1"})"));
  EXPECT_EQ(request.header("apikey"), kTestAnonKey);
  request.done(HttpResponse{200, {}, tokenAnswer("a1", "r1", 3600).dump(), {}});
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(got->value().session->accessToken, "a1");
  EXPECT_EQ(events.back(), kSignedIn);
  Json stored = Json::parse(env->storage.at(kSessionStorageKey));
  EXPECT_EQ(stored["refresh_token"], "r1");
  EXPECT_EQ(stored["expires_at"], env->nowMs() / 1000 + 3600);
}

TEST_F(AuthTest, WrongPasswordPassesTheMessageAndKeepsSignedOut) {
  makeClient();
  std::optional<Result<AuthResponse>> got;
  client->auth().signInWithPassword("a@b.c", "bad", [&](Result<AuthResponse> r) { got = std::move(r); });
  transport->answer(400, R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})");
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error().message, "Invalid login credentials");
  EXPECT_EQ(got->error().code, "invalid_credentials");
  EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
}

TEST_F(AuthTest, UsernameSignInSendsNameAndTellsNotFoundApart) {
  makeClient();
  std::optional<Result<AuthResponse>> got;
  client->auth().signInWithUsername("Ana", "secret1", [&](Result<AuthResponse> r) { got = std::move(r); });
  auto request = transport->take();
  EXPECT_EQ(request.request.url, std::string(kTestUrl) + kUsernameSignInPath);
  EXPECT_EQ(Json::parse(request.request.body), Json::parse(R"({"username":"Ana","password":"secret1"})"));
  request.done(HttpResponse{404, {}, R"({"error_code":"user_not_found","msg":"User not found"})", {}});
  ASSERT_TRUE(got && !got->ok());
  EXPECT_EQ(got->error().code, kUserNotFoundCode);
}

TEST_F(AuthTest, SignUpWithoutSessionDoesNotSignIn) {
  makeClient();
  std::optional<Result<AuthResponse>> got;
  client->auth().signUp("a@b.c", "secret1", Json{{"username", "ana"}},
                        [&](Result<AuthResponse> r) { got = std::move(r); });
  auto request = transport->take();
  EXPECT_EQ(request.request.url, std::string(kTestUrl) + "/auth/v1/signup");
  EXPECT_EQ(Json::parse(request.request.body)["data"], Json::parse(R"({"username":"ana"})"));
  request.done(HttpResponse{200, {}, R"({"id":"u9","email":"a@b.c"})", {}});
  ASSERT_TRUE(got && got->ok());
  EXPECT_FALSE(got->value().session);
  EXPECT_EQ(got->value().user["id"], "u9");
  EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
}

struct SignOutCase {
  const char* name;
  int status;
  bool signedOut;  // the device forgets the session and the caller hears success
};

void PrintTo(const SignOutCase& c, std::ostream* os) { *os << c.name; }

class SignOutTest : public AuthTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SignOutTest, SessionEndsOnlyWhenTheBackendAgrees) {
  storeSession("a1", 3600);
  makeClient();
  std::optional<Result<void>> got;
  client->auth().signOut([&](Result<void> r) { got = std::move(r); });
  auto request = transport->take();
  EXPECT_EQ(request.header("Authorization"), "Bearer a1");
  EXPECT_TRUE(client->auth().currentSession()) << "kept while the backend has not answered";
  EXPECT_EQ(events.back(), kInitialSession);

  request.done(HttpResponse{
      GetParam().status, {}, R"({"message":"database unavailable"})", GetParam().status == 0 ? "offline" : ""});
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ok(), GetParam().signedOut);
  EXPECT_EQ(!client->auth().currentSession(), GetParam().signedOut);
  EXPECT_EQ(env->storage.count(kSessionStorageKey), GetParam().signedOut ? 0u : 1u);
  EXPECT_EQ(events.back(), GetParam().signedOut ? kSignedOut : kInitialSession);
}

INSTANTIATE_TEST_SUITE_P(SignOut, SignOutTest,
                         ::testing::Values(SignOutCase{"accepted", 204, true}, SignOutCase{"token_expired", 401, true},
                                           SignOutCase{"session_already_gone", 403, true},
                                           SignOutCase{"server_fault", 500, false}, SignOutCase{"offline", 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthTest, SignOutAnsweredAfterAnotherSignInLeavesTheNewUserSignedIn) {
  storeSession("a1", 3600);
  makeClient();
  std::optional<Result<void>> got;
  client->auth().signOut([&](Result<void> r) { got = std::move(r); });
  auto logout = transport->take();
  client->auth().signInWithPassword("bo@example.com", "secret1", [](Result<AuthResponse>) {});
  transport->answer(200, tokenAnswer("b1", "rb1", 3600, "u2").dump());
  logout.done(HttpResponse{204, {}, {}, {}});
  ASSERT_TRUE(got && got->ok());
  ASSERT_TRUE(client->auth().currentSession());
  EXPECT_EQ(client->auth().currentSession()->userId(), "u2");
}

TEST_F(AuthTest, UpdateUserKeepsSessionAndTellsUserUpdated) {
  storeSession("a1", 3600);
  makeClient();
  std::optional<Result<Json>> got;
  client->auth().updateUser(Json{{"data", {{"avatar_url", "x"}}}}, [&](Result<Json> r) { got = std::move(r); });
  auto request = transport->take();
  EXPECT_EQ(request.request.method, "PUT");
  EXPECT_EQ(request.header("Authorization"), "Bearer a1");
  request.done(HttpResponse{200, {}, R"({"id":"u1","user_metadata":{"avatar_url":"x"}})", {}});
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(events.back(), kUserUpdated);
  EXPECT_EQ(lastSession->user["user_metadata"]["avatar_url"], "x");
  EXPECT_EQ(lastSession->accessToken, "a1");
}

TEST_F(AuthTest, GetUserWithoutSessionIsAnErrorWithoutRequest) {
  makeClient();
  std::optional<Result<Json>> got;
  client->auth().getUser([&](Result<Json> r) { got = std::move(r); });
  ASSERT_TRUE(got && !got->ok());
  EXPECT_TRUE(transport->pending.empty());
}

// ---- renewal timing ----

TEST_F(AuthTest, RenewsOnTheFirstTickWithinNinetySecondsOfExpiry) {
  storeSession("a1", 300);  // expires 300 s from now
  makeClient();
  // Ticks at 30, 60, ... s; at 210 s 90 s remain (not within), at 240 s 60 s remain.
  env->clock.advance(210'000);
  EXPECT_TRUE(refreshRequests().empty());
  env->clock.advance(30'000);
  ASSERT_EQ(refreshRequests().size(), 1u);
  EXPECT_EQ(Json::parse(refreshRequests()[0])["refresh_token"], "r-a1");
  transport->answer(200, tokenAnswer("a2", "r2", 3600).dump());
  EXPECT_EQ(events.back(), kTokenRefreshed);
  EXPECT_EQ(lastSession->accessToken, "a2");
  EXPECT_EQ(lastSession->userId(), "u1");
  env->clock.advance(30'000);
  EXPECT_TRUE(refreshRequests().empty());
}

TEST_F(AuthTest, NoRenewalWhileHiddenAndACheckOnReturn) {
  storeSession("a1", 300);
  makeClient();
  env->setVisible(false);
  env->clock.advance(280'000);
  EXPECT_TRUE(refreshRequests().empty());
  env->setVisible(true);
  EXPECT_EQ(refreshRequests().size(), 1u);
}

TEST_F(AuthTest, ExpiredStoredSessionIsRenewedBeforeStartCompletes) {
  storeSession("a1", 30);
  makeClient();
  EXPECT_TRUE(events.empty());  // the initial session waits for the renewal
  ASSERT_EQ(refreshRequests().size(), 1u);
  transport->answer(200, tokenAnswer("a2", "r2", 3600).dump());
  EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
  EXPECT_EQ(lastSession->accessToken, "a2");
}

TEST_F(AuthTest, ConcurrentRequestsShareOneRenewal) {
  storeSession("a1", 3600);
  makeClient();
  env->setVisible(false);         // keep the ticker out of it
  env->clock.advance(3'550'000);  // 50 s left
  (void)client->from("a").select().exec();
  (void)client->from("b").select().exec();
  ASSERT_EQ(transport->pending.size(), 1u);  // renewal tokens are single-use
  transport->answer(200, tokenAnswer("a2", "r2", 3600).dump());
  ASSERT_EQ(transport->pending.size(), 2u);
  EXPECT_EQ(transport->pending[0].header("Authorization"), "Bearer a2");
  EXPECT_EQ(transport->pending[1].header("Authorization"), "Bearer a2");
}

struct RenewalFailureCase {
  const char* name;
  int status;
  bool signedOut;
};

void PrintTo(const RenewalFailureCase& c, std::ostream* os) { *os << c.name; }

class RenewalFailureTest : public AuthTest, public ::testing::WithParamInterface<RenewalFailureCase> {};

TEST_P(RenewalFailureTest, RefusalEndsSessionOutageKeepsIt) {
  storeSession("a1", 300);
  makeClient();
  env->clock.advance(240'000);
  ASSERT_EQ(refreshRequests().size(), 1u);
  transport->answer(GetParam().status, R"({"error_code":"refresh_token_not_found","msg":"Invalid Refresh Token"})");
  if (GetParam().signedOut) {
    EXPECT_EQ(events.back(), kSignedOut);
    EXPECT_FALSE(client->auth().currentSession());
    EXPECT_EQ(env->storage.count(kSessionStorageKey), 0u);
  } else {
    EXPECT_EQ(events.back(), kInitialSession);
    EXPECT_TRUE(client->auth().currentSession());
    env->clock.advance(30'000);
    EXPECT_EQ(refreshRequests().size(), 1u);  // tried again at the next tick
  }
}

INSTANTIATE_TEST_SUITE_P(Renewal, RenewalFailureTest,
                         ::testing::Values(RenewalFailureCase{"refused", 400, true},
                                           RenewalFailureCase{"unauthorized", 401, true},
                                           RenewalFailureCase{"offline", 0, false},
                                           RenewalFailureCase{"server_fault", 503, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- sessions in the page address ----

struct AddressCase {
  const char* name;
  const char* url;
  const char* cleaned;    // address after start-up
  const char* lastEvent;  // what listeners hear after INITIAL_SESSION, "" for nothing
};

void PrintTo(const AddressCase& c, std::ostream* os) { *os << c.name; }

class AddressSessionTest : public AuthTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressSessionTest, TakesUpAndCleansTheAddress) {
  const AddressCase& c = GetParam();
  env->url = c.url;
  makeClient();
  EXPECT_EQ(env->url, c.cleaned);
  if (std::string(c.lastEvent).empty()) {
    EXPECT_TRUE(transport->pending.empty());
    EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
    return;
  }
  ASSERT_EQ(transport->pending.size(), 1u);
  auto check = transport->take();
  EXPECT_EQ(check.request.url, std::string(kTestUrl) + "/auth/v1/user");
  EXPECT_EQ(check.header("Authorization"), "Bearer at");
  check.done(HttpResponse{200, {}, R"({"id":"u7"})", {}});
  EXPECT_EQ(events, (std::vector<std::string>{kInitialSession, c.lastEvent}));
  ASSERT_TRUE(lastSession);
  EXPECT_EQ(lastSession->userId(), "u7");
  EXPECT_EQ(lastSession->refreshToken, "rt");
  EXPECT_TRUE(env->storage.count(kSessionStorageKey));
}

INSTANTIATE_TEST_SUITE_P(
    Address, AddressSessionTest,
    ::testing::Values(
        AddressCase{
            "recovery_fragment",
            "https://app.example/#access_token=at&expires_in=3600&refresh_token=rt&token_type=bearer&type=recovery",
            "https://app.example/", kPasswordRecovery},
        AddressCase{"recovery_keeps_other_parameters",
                    "https://app.example/?lang=es#access_token=at&refresh_token=rt&expires_in=60&type=recovery&x=1",
                    "https://app.example/?lang=es#x=1", kPasswordRecovery},
        AddressCase{"recovery_in_query", "https://app.example/?access_token=at&refresh_token=rt&type=recovery",
                    "https://app.example/", kPasswordRecovery},
        AddressCase{"sign_in_link", "https://app.example/#access_token=at&refresh_token=rt&type=signup",
                    "https://app.example/", kSignedIn},
        AddressCase{"error_link_is_cleaned",
                    "https://app.example/#error=access_denied&error_code=otp_expired&error_description=Link+expired",
                    "https://app.example/", ""},
        AddressCase{"plain_address_untouched", "https://app.example/project/p1?x=1",
                    "https://app.example/project/p1?x=1", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthTest, RejectedAddressTokenFallsBackToStoredSession) {
  storeSession("a1", 3600);
  env->url = "https://app.example/#access_token=forged&refresh_token=rt&type=recovery";
  makeClient();
  EXPECT_EQ(env->url, "https://app.example/");
  transport->answer(401, R"({"msg":"invalid JWT"})");
  EXPECT_EQ(events, std::vector<std::string>{kInitialSession});
  ASSERT_TRUE(lastSession);
  EXPECT_EQ(lastSession->accessToken, "a1");
}

TEST_F(AuthTest, LateListenerStillHearsTheRecovery) {
  env->url = "https://app.example/#access_token=at&refresh_token=rt&type=recovery";
  client = std::make_unique<BackendClient>(BackendConfig{kTestUrl, kTestAnonKey}, transport, env);
  client->auth().start();
  transport->answer(200, R"({"id":"u7"})");
  std::vector<std::string> heard;
  client->auth().onAuthStateChange([&](const std::string& e, const std::optional<Session>&) { heard.push_back(e); });
  EXPECT_EQ(heard, (std::vector<std::string>{kInitialSession, kPasswordRecovery}));
}

// On the DOM layer: timers on the installed clock, the session in its local storage, and
// the document's visibility events pausing and resuming renewal.
TEST(DomEnvironmentTest, RenewalFollowsTheDocumentVisibility) {
  dom::MemoryDom document;
  dom::FakeClock clock;
  dom::MemoryStorage storage;
  dom::Env previous = dom::setEnv({&document, &clock, &storage});
  {
    auto transport = std::make_shared<FakeTransport>();
    Json stored = tokenAnswer("a1", "r1", 300);
    stored["expires_at"] = static_cast<std::int64_t>(clock.now() / 1000) + 300;
    storage.setItem(kSessionStorageKey, stored.dump());
    BackendClient client(BackendConfig{kTestUrl, kTestAnonKey}, transport, std::make_shared<DomEnvironment>());
    client.auth().start();
    ASSERT_TRUE(client.auth().currentSession());

    auto setVisible = [&](bool visible) {
      clock.setVisible(visible);
      document.dispatch(dom::kDocument, {.type = "visibilitychange", .bubbles = false});
    };
    setVisible(false);
    clock.advance(280'000);
    EXPECT_TRUE(transport->pending.empty());
    setVisible(true);  // 20 s left: renewed at once
    ASSERT_EQ(transport->pending.size(), 1u);
    transport->answer(200, tokenAnswer("a2", "r2", 3600).dump());
    EXPECT_EQ(Json::parse(*storage.getItem(kSessionStorageKey))["access_token"], "a2");
  }
  dom::setEnv(previous);
}

}  // namespace
}  // namespace mirelo::backend::testing
