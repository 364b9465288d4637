// Account flows over real HTTP against an in-process server on a fresh database.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <fstream>
#include <regex>
#include <sstream>

#include "app_tables.hpp"
#include "auth/auth_service.hpp"
#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class AuthFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!store.available()) GTEST_SKIP() << "no PostgreSQL cluster";
    ensureAppTables(*server.context().db);
    auth::authServiceFor(server.context())->setHashCost(auth::HashCost::minimal());
  }

  HttpResult signup(const std::string& email, const std::string& password, const std::string& username) {
    return server.request("POST", "/auth/v1/signup",
                          json{{"email", email}, {"password", password}, {"data", {{"username", username}}}}.dump());
  }
  HttpResult signInEmail(const std::string& email, const std::string& password) {
    return server.request("POST", "/auth/v1/token?grant_type=password",
                          json{{"email", email}, {"password", password}}.dump());
  }
  HttpResult signInName(const std::string& username, const std::string& password) {
    return server.request("POST", "/auth/v1/token?grant_type=username",
                          json{{"username", username}, {"password", password}}.dump());
  }
  HttpResult refresh(const std::string& token) {
    return server.request("POST", "/auth/v1/token?grant_type=refresh_token", json{{"refresh_token", token}}.dump());
  }
  int count(const std::string& sql) {
    auto rows = server.context().db->query(sql);
    return rows.ok() ? static_cast<int>(rows.value().size()) : -1;
  }
  fs::path outbox() { return server.context().options.storageDir / "outbox"; }
  std::vector<std::string> mails() {
    std::vector<std::string> out;
    if (!fs::exists(outbox())) return out;
    for (const auto& e : fs::directory_iterator(outbox())) {
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      out.push_back(s.str());
    }
    return out;
  }
  // The reset link of the only mail, as a path on this server.
  std::string linkPath(const std::string& mail) {
    std::smatch m;
    const std::regex link("http://[^/\\s]+(/auth/v1/verify\\?[^\\s]+)");
    if (!std::regex_search(mail, m, link)) return {};
    return m[1];
  }
  static std::string fragmentParam(const std::string& location, const std::string& name) {
    const auto hash = location.find('#');
    if (hash == std::string::npos) return {};
    std::smatch m;
    const std::string fragment = location.substr(hash + 1);
    const std::regex re("(?:^|&)" + name + "=([^&]*)");
    return std::regex_search(fragment, m, re) ? http::percentDecode(m[1].str()) : std::string();
  }

  TestStore store;
  TestServer server{store.options()};
};

TEST_F(AuthFlow, SignUpSignsInAtOnceAndMakesTheProfile) {
  auto r = signup("Ana@Example.com", "secret1", "ana");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = r.json();
  EXPECT_EQ(body["token_type"], "bearer");
  EXPECT_EQ(body["expires_in"], 3600);
  EXPECT_GT(body["expires_at"].get<std::int64_t>(), auth::nowSeconds());
  EXPECT_FALSE(body["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(body["user"]["email"], "ana@example.com");
  EXPECT_EQ(body["user"]["user_metadata"]["username"], "ana");
  const std::string id = body["user"]["id"];
  EXPECT_EQ(count("SELECT 1 FROM profiles WHERE id = '" + id + "' AND username = 'ana'"), 1);

  // The token is a working user token.
  auto me = server.get("/auth/v1/user", body["access_token"]);
  ASSERT_EQ(me.status, 200) << me.body;
  EXPECT_EQ(me.json()["id"], id);
  auto claims = auth::verifyJwt(body["access_token"].get<std::string>(), server.secret(), auth::nowSeconds());
  ASSERT_TRUE(claims.ok());
  EXPECT_EQ(claims.value()["role"], "authenticated");
  EXPECT_FALSE(claims.value().contains("email"));
  // Only a hash of the password is kept.
  auto stored = server.context().db->query("SELECT password_hash FROM auth_users");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored.value()[0]["password_hash"].get<std::string>().rfind("$argon2id$", 0), 0u);
}

struct SignUpCase {
  const char* name;
  json body;  // sent after "ana@example.com"/"ana" exists
  int status;
  const char* errorCode;
};

class SignUpRefusal : public AuthFlow, public ::testing::WithParamInterface<SignUpCase> {};

TEST_P(SignUpRefusal, AnswersAClearErrorAndWritesNothing) {
  ASSERT_EQ(signup("ana@example.com", "secret1", "ana").status, 200);
  const auto& c = GetParam();
  auto r = server.request("POST", "/auth/v1/signup", c.body.is_string() ? c.body.get<std::string>() : c.body.dump());
  EXPECT_EQ(r.status, c.status) << r.body;
  EXPECT_EQ(r.json()["error_code"], c.errorCode) << r.body;
  EXPECT_TRUE(r.json()["msg"].is_string());
  EXPECT_EQ(count("SELECT 1 FROM auth_users"), 1);
  EXPECT_EQ(count("SELECT 1 FROM profiles"), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignUpRefusal,
    ::testing::Values(
        SignUpCase{"TakenEmailAnyCase",
                   {{"email", " ANA@example.com"}, {"password", "secret1"}, {"data", {{"username", "b"}}}},
                   422,
                   "user_already_exists"},
        SignUpCase{"TakenUserName",
                   {{"email", "b@example.com"}, {"password", "secret1"}, {"data", {{"username", "ana"}}}},
                   422,
                   "username_taken"},
        SignUpCase{"FiveCharacterPassword",
                   {{"email", "b@example.com"}, {"password", "12345"}, {"data", {{"username", "b"}}}},
                   422,
                   "weak_password"},
        SignUpCase{"FiveAccentedCharacters",
                   {{"email", "b@example.com"}, {"password", "ñññññ"}, {"data", {{"username", "b"}}}},
                   422,
                   "weak_password"},
        SignUpCase{"NoUserName", {{"email", "b@example.com"}, {"password", "secret1"}}, 422, "validation_failed"},
        SignUpCase{"BlankUserName",
                   {{"email", "b@example.com"}, {"password", "secret1"}, {"data", {{"username", "  "}}}},
                   422,
                   "validation_failed"},
        SignUpCase{"NotAnAddress",
                   {{"email", "b.example.com"}, {"password", "secret1"}, {"data", {{"username", "b"}}}},
                   400,
                   "validation_failed"},
        SignUpCase{"MalformedJson", json("{\"email\": "), 400, "bad_json"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthFlow, SixAccentedCharactersAreEnough) { EXPECT_EQ(signup("b@example.com", "ñññññ1", "b").status, 200); }

struct SignInCase {
  const char* name;
  bool byName;
  const char* identifier;
  const char* password;
  int status;
  const char* errorCode;  // "" on success
};

class SignIn : public AuthFlow, public ::testing::WithParamInterface<SignInCase> {};

TEST_P(SignIn, AnswersASessionOrTheRightError) {
  ASSERT_EQ(signup("ana@example.com", "secret1", "Ana").status, 200);
  const auto& c = GetParam();
  auto r = c.byName ? signInName(c.identifier, c.password) : signInEmail(c.identifier, c.password);
  EXPECT_EQ(r.status, c.status) << r.body;
  if (*c.errorCode) {
    EXPECT_EQ(r.json()["error_code"], c.errorCode) << r.body;
  } else {
    EXPECT_TRUE(r.json()["access_token"].is_string());
    EXPECT_EQ(r.json()["user"]["user_metadata"]["username"], "Ana");
  }
  // A sign-in by user name never tells the account's address, whatever the outcome.
  if (c.byName) EXPECT_EQ(r.body.find("example.com"), std::string::npos) << r.body;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignIn,
    ::testing::Values(SignInCase{"EmailRight", false, "ana@example.com", "secret1", 200, ""},
                      SignInCase{"EmailOtherCase", false, "ANA@Example.COM", "secret1", 200, ""},
                      SignInCase{"EmailWrongPassword", false, "ana@example.com", "secret2", 400, "invalid_credentials"},
                      SignInCase{"EmailUnknown", false, "bob@example.com", "secret1", 400, "invalid_credentials"},
                      SignInCase{"EmailEmptyPassword", false, "ana@example.com", "", 400, "validation_failed"},
                      SignInCase{"NameExact", true, "Ana", "secret1", 200, ""},
                      SignInCase{"NameOtherCase", true, "ana", "secret1", 400, "user_not_found"},
                      SignInCase{"NameWithSpaces", true, " Ana", "secret1", 400, "user_not_found"},
                      SignInCase{"NameUnknown", true, "Bob", "secret1", 400, "user_not_found"},
                      SignInCase{"NameWrongPassword", true, "Ana", "secret2", 400, "invalid_credentials"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadInputCase {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  int status;
  const char* errorCode;
};

class BadInput : public AuthFlow, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInput, AnswersAClearErrorAndChangesNothing) {
  auto session = signup("ana@example.com", "secret1", "ana").json();
  const auto& c = GetParam();
  // No body given: metadata past the size cap.
  const std::string body = c.body ? c.body : json{{"data", {{"blob", std::string(20000, 'x')}}}}.dump();
  auto r = server.request(c.method, c.target, body, session["access_token"]);
  EXPECT_EQ(r.status, c.status) << r.body;
  EXPECT_EQ(r.json()["error_code"], c.errorCode) << r.body;
  auto me = server.get("/auth/v1/user", session["access_token"]).json();
  EXPECT_EQ(me["user_metadata"], json({{"username", "ana"}}));
  EXPECT_EQ(count("SELECT 1 FROM auth_users"), 1);
  EXPECT_EQ(signInEmail("ana@example.com", "secret1").status, 200);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadInputCase{"SignUpArray", "POST", "/auth/v1/signup", "[1,2]", 400, "bad_json"},
        BadInputCase{"SignUpEmailNumber", "POST", "/auth/v1/signup",
                     R"({"email":5,"password":"secret1","data":{"username":"b"}})", 400, "validation_failed"},
        BadInputCase{"SignUpDataText", "POST", "/auth/v1/signup",
                     R"({"email":"b@x.io","password":"secret1","data":"b"})", 422, "validation_failed"},
        BadInputCase{"SignUpUserNameNumber", "POST", "/auth/v1/signup",
                     R"({"email":"b@x.io","password":"secret1","data":{"username":7}})", 422, "validation_failed"},
        BadInputCase{"TokenTruncatedJson", "POST", "/auth/v1/token?grant_type=password", R"({"email":)", 400,
                     "bad_json"},
        BadInputCase{"TokenPasswordArray", "POST", "/auth/v1/token?grant_type=password",
                     R"({"email":"ana@example.com","password":["secret1"]})", 400, "validation_failed"},
        BadInputCase{"TokenUnknownGrant", "POST", "/auth/v1/token?grant_type=magic", "{}", 400, "validation_failed"},
        BadInputCase{"TokenNoGrant", "POST", "/auth/v1/token", "{}", 400, "validation_failed"},
        BadInputCase{"RefreshTokenNumber", "POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":1})",
                     400, "validation_failed"},
        BadInputCase{"RecoverNoAddress", "POST", "/auth/v1/recover", "{}", 400, "validation_failed"},
        BadInputCase{"UserPasswordNumber", "PUT", "/auth/v1/user", R"({"password":123456})", 422, "validation_failed"},
        BadInputCase{"UserDataList", "PUT", "/auth/v1/user", R"({"data":[1]})", 422, "validation_failed"},
        BadInputCase{"UserOtherEmail", "PUT", "/auth/v1/user", R"({"email":"b@x.io"})", 422, "validation_failed"},
        BadInputCase{"UserHugeData", "PUT", "/auth/v1/user", nullptr, 422, "validation_failed"},
        BadInputCase{"LogoutUnknownScope", "POST", "/auth/v1/logout?scope=everyone", "", 400, "validation_failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthFlow, RequestsWithoutTheKeyAreRefused) {
  auto r =
      httpRequest(server.port(), "POST", "/auth/v1/token?grant_type=password",
                  json{{"email", "a@example.com"}, {"password", "x"}}.dump(), {{"Content-Type", "application/json"}});
  EXPECT_EQ(r.status, 401);
  auto forged = server.request("GET", "/auth/v1/user", {}, auth::makeAccessToken("someone", "another-secret"));
  EXPECT_EQ(forged.status, 401);
  EXPECT_EQ(server.get("/auth/v1/user").status, 401);  // the public key is not a user
}

TEST_F(AuthFlow, RefreshTokensRotateAndAreSingleUse) {
  auto first = signup("ana@example.com", "secret1", "ana").json();
  const std::string r1 = first["refresh_token"];
  auto second = refresh(r1);
  ASSERT_EQ(second.status, 200) << second.body;
  const std::string r2 = second.json()["refresh_token"];
  EXPECT_NE(r1, r2);
  EXPECT_EQ(second.json()["user"]["id"], first["user"]["id"]);
  EXPECT_EQ(server.get("/auth/v1/user", second.json()["access_token"]).status, 200);

  auto reused = refresh(r1);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json()["error_code"], "refresh_token_already_used");
  EXPECT_EQ(refresh(r2).status, 200);  // the reuse did not spend the live one
  auto unknown = refresh("not-a-token");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["error_code"], "refresh_token_not_found");
}

TEST_F(AuthFlow, RecoveryLinkGivesARecoverySessionThatSetsANewPassword) {
  ASSERT_EQ(signup("ana@example.com", "secret1", "ana").status, 200);
  EXPECT_EQ(server.request("POST", "/auth/v1/recover", json{{"email", "nobody@example.com"}}.dump()).status, 200);
  EXPECT_TRUE(mails().empty());
  auto asked = server.request("POST", "/auth/v1/recover", json{{"email", "Ana@example.com"}}.dump());
  ASSERT_EQ(asked.status, 200) << asked.body;
  auto sent = mails();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("To: <ana@example.com>"), std::string::npos);
  const std::string link = linkPath(sent[0]);
  ASSERT_FALSE(link.empty()) << sent[0];

  // The link is opened in a browser: no key, a redirect with the session in the fragment.
  auto opened = httpRequest(server.port(), "GET", link);
  ASSERT_EQ(opened.status, 303) << opened.body;
  const std::string location = opened.header("location");
  EXPECT_EQ(location.rfind(server.baseUrl() + "/#", 0), 0u) << location;
  EXPECT_EQ(fragmentParam(location, "type"), "recovery");
  EXPECT_EQ(fragmentParam(location, "token_type"), "bearer");
  const std::string access = fragmentParam(location, "access_token");
  ASSERT_FALSE(access.empty());
  EXPECT_FALSE(fragmentParam(location, "refresh_token").empty());
  EXPECT_EQ(server.get("/auth/v1/user", access).status, 200);

  auto weak = server.request("PUT", "/auth/v1/user", json{{"password", "12345"}}.dump(), access);
  EXPECT_EQ(weak.status, 422);
  auto changed = server.request("PUT", "/auth/v1/user", json{{"password", "newsecret"}}.dump(), access);
  ASSERT_EQ(changed.status, 200) << changed.body;
  EXPECT_EQ(signInEmail("ana@example.com", "secret1").status, 400);
  EXPECT_EQ(signInEmail("ana@example.com", "newsecret").status, 200);

  // Used once, the link only answers the error form.
  auto again = httpRequest(server.port(), "GET", link);
  ASSERT_EQ(again.status, 303);
  EXPECT_EQ(fragmentParam(again.header("location"), "error_code"), "otp_expired");
  EXPECT_TRUE(fragmentParam(again.header("location"), "access_token").empty());
}

struct LinkCase {
  const char* name;
  std::int64_t expiresIn;  // seconds from now
  const char* type;
  const char* redirectTo;
  bool session;
  const char* landsOn;  // "" : the server's own page
};

class RecoveryLink : public AuthFlow, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(RecoveryLink, SessionsOnlyForLiveLinksAndOnlyToOurPages) {
  auto user = signup("ana@example.com", "secret1", "ana").json()["user"];
  const auto& c = GetParam();
  auto service = auth::authServiceFor(server.context());
  ASSERT_TRUE(service);
  auto token = service->accounts().issueLink(user["id"], "recovery", auth::nowSeconds() + c.expiresIn);
  ASSERT_TRUE(token.ok());
  std::string target = "/auth/v1/verify?token=" + http::percentEncode(token.value()) + "&type=" + c.type;
  std::string redirect = c.redirectTo;
  if (redirect == "self") redirect = server.baseUrl() + "/reset?x=1";
  if (!redirect.empty()) target += "&redirect_to=" + http::percentEncode(redirect);
  auto r = httpRequest(server.port(), "GET", target);
  ASSERT_EQ(r.status, 303);
  const std::string location = r.header("location");
  const std::string expected = std::string(c.landsOn) == "self" ? redirect : server.baseUrl() + "/";
  EXPECT_EQ(location.substr(0, location.find('#')), expected);
  EXPECT_EQ(!fragmentParam(location, "access_token").empty(), c.session) << location;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryLink,
    ::testing::Values(LinkCase{"Live", 600, "recovery", "", true, ""},
                      LinkCase{"Expired", -1, "recovery", "", false, ""},
                      LinkCase{"OtherType", 600, "signup", "", false, ""},
                      LinkCase{"OwnPageKept", 600, "recovery", "self", true, "self"},
                      LinkCase{"ForeignPageIgnored", 600, "recovery", "https://evil.example/steal", true, ""},
                      LinkCase{"UserInfoTrickIgnored", 600, "recovery", "http://127.0.0.1@evil.example/", true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AuthFlow, UserUpdateMergesMetadataAndKeepsTheUserName) {
  auto session = signup("ana@example.com", "secret1", "ana").json();
  const std::string token = session["access_token"];
  auto r = server.request("PUT", "/auth/v1/user",
                          json{{"data", {{"avatar_url", "http://x/a.png"}, {"username", "mallory"}}}}.dump(), token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["user_metadata"]["avatar_url"], "http://x/a.png");
  EXPECT_EQ(r.json()["user_metadata"]["username"], "ana");
  auto again = server.request("PUT", "/auth/v1/user", json{{"data", {{"theme", "dark"}}}}.dump(), token);
  EXPECT_EQ(again.json()["user_metadata"]["avatar_url"], "http://x/a.png");
  EXPECT_EQ(server.get("/auth/v1/user", token).json()["user_metadata"]["theme"], "dark");

  // A refused part refuses the whole update.
  auto refused =
      server.request("PUT", "/auth/v1/user", json{{"password", "123"}, {"data", {{"theme", "navy"}}}}.dump(), token);
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(server.get("/auth/v1/user", token).json()["user_metadata"]["theme"], "dark");
  EXPECT_EQ(signInEmail("ana@example.com", "secret1").status, 200);
}

TEST_F(AuthFlow, LogoutEndsTheSessionsOfTheAccount) {
  auto a = signup("ana@example.com", "secret1", "ana").json();
  auto b = signInName("ana", "secret1").json();
  auto out = server.request("POST", "/auth/v1/logout?scope=local", {}, a["access_token"]);
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(refresh(a["refresh_token"]).json()["error_code"], "refresh_token_not_found");
  EXPECT_EQ(server.get("/auth/v1/user", a["access_token"]).status, 403);
  EXPECT_EQ(server.get("/auth/v1/user", b["access_token"]).status, 200);  // the other device stays

  EXPECT_EQ(server.request("POST", "/auth/v1/logout", {}, b["access_token"]).status, 204);
  EXPECT_EQ(refresh(b["refresh_token"]).status, 400);
  EXPECT_EQ(server.get("/auth/v1/user", b["access_token"]).status, 403);
}

TEST_F(AuthFlow, FailedSignInsAreLimitedPerAccountAndPerAddress) {
  auto service = auth::authServiceFor(server.context());
  ASSERT_TRUE(service);
  service->accountLimiter().configure(3, std::chrono::minutes(15));
  service->addressLimiter().configure(6, std::chrono::minutes(15));
  ASSERT_EQ(signup("ana@example.com", "secret1", "ana").status, 200);
  ASSERT_EQ(signup("bob@example.com", "secret1", "bob").status, 200);

  for (int i = 0; i < 3; ++i) EXPECT_EQ(signInEmail("ana@example.com", "wrong!").status, 400);
  // Locked: even the right password waits, by e-mail and by user name alike.
  auto locked = signInEmail("ana@example.com", "secret1");
  EXPECT_EQ(locked.status, 429);
  EXPECT_FALSE(locked.header("retry-after").empty());
  EXPECT_EQ(signInName("ana", "secret1").status, 429);
  // Another account from the same address still signs in.
  EXPECT_EQ(signInEmail("bob@example.com", "secret1").status, 200);

  // Guesses spread over accounts and names fill the address's allowance.
  EXPECT_EQ(signInName("nobody1", "x").status, 400);
  EXPECT_EQ(signInName("nobody2", "x").status, 400);
  EXPECT_EQ(signInEmail("carol@example.com", "x").status, 400);
  EXPECT_EQ(signInEmail("bob@example.com", "secret1").status, 429);
}

TEST_F(AuthFlow, RecoveryMailsAreCappedPerEmailAndAnsweredAlike) {
  ASSERT_EQ(signup("ana@example.com", "secret1", "ana").status, 200);
  auto recover = [&](const std::string& email) {
    return server.request("POST", "/auth/v1/recover", json{{"email", email}}.dump());
  };
  auth::authServiceFor(server.context())->recoveryAddressLimiter().configure(10, std::chrono::hours(1));
  // Ten requests for one address: three mails, and every answer is the usual one.
  for (int i = 0; i < 10; ++i) {
    auto r = recover(i % 2 ? "ana@example.com" : "ANA@example.com ");
    ASSERT_EQ(r.status, 200) << i;
    EXPECT_EQ(r.json(), json::object());
  }
  EXPECT_EQ(mails().size(), 3u);
  // Past the client address's allowance: refused like failed sign-ins, whatever the address.
  auto limited = recover("nobody@example.com");
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(limited.header("retry-after").empty());
  EXPECT_EQ(limited.json()["error_code"], "over_request_rate_limit");
}

TEST_F(AuthFlow, RecoveryForUnknownAndCappedAddressesLooksTheSame) {
  ASSERT_EQ(signup("ana@example.com", "secret1", "ana").status, 200);
  auto service = auth::authServiceFor(server.context());
  service->recoveryMailLimiter().configure(1, std::chrono::hours(1));
  auto first = server.request("POST", "/auth/v1/recover", R"({"email":"ana@example.com"})");
  auto capped = server.request("POST", "/auth/v1/recover", R"({"email":"ana@example.com"})");
  auto unknown = server.request("POST", "/auth/v1/recover", R"({"email":"nobody@example.com"})");
  for (const auto* r : {&first, &capped, &unknown}) {
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, first.body);
  }
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(AuthFlow, SignUpsAreLimitedPerClientAddress) {
  auth::authServiceFor(server.context())->signupLimiter().configure(3, std::chrono::hours(1));
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(signup("w" + std::to_string(i) + "@example.com", "secret1", "w" + std::to_string(i)).status, 200);
  auto refused = signup("w3@example.com", "secret1", "w3");
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.json()["error_code"], "over_request_rate_limit");
  EXPECT_FALSE(refused.header("retry-after").empty());
  EXPECT_EQ(count("SELECT id FROM auth_users"), 3);
}

// Hashing runs on its own small pool: a flood of sign-ups at full cost leaves other
// requests answered at once, long before the flood is through.
TEST(AuthLanes, SignUpFloodDoesNotHoldOtherRequests) {
  TestStore store;
  if (!store.available()) GTEST_SKIP() << "no PostgreSQL cluster";
  Options options = store.options();
  options.passwordThreads = 1;
  TestServer server(options);
  ensureAppTables(*server.context().db);
  auto user = server.makeUser("reader");
  ASSERT_EQ(server.get("/auth/v1/user", user.token).status, 403);  // the store's connections are open
  constexpr int kFlood = 6;
  std::atomic<int> signedUp{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < kFlood; ++i) {
    flood.emplace_back([&, i] {
      auto r = server.request("POST", "/auth/v1/signup",
                              json{{"email", "f" + std::to_string(i) + "@example.com"},
                                   {"password", "secret-123"},
                                   {"data", {{"username", "f" + std::to_string(i)}}}}
                                  .dump());
      if (r.status == 200) signedUp++;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Each read is answered while the flood is still hashing (a read queued behind the hashes
  // would only come back after the last sign-up); no wall-clock bound, so a loaded machine
  // does not fail it.
  for (int i = 0; i < 5; ++i) {
    auto r = server.get("/auth/v1/user", user.token);
    EXPECT_EQ(r.status, 403);  // made without an account: answered, not waiting
    EXPECT_LT(signedUp.load(), kFlood) << "read " << i << " waited for the whole flood";
  }
  for (auto& t : flood) t.join();
  EXPECT_EQ(signedUp.load(), kFlood);
}

}  // namespace
}  // namespace mirelo::server::testing
