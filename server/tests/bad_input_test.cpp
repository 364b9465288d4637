// Bad input gets a clear 4xx in the error shape, writes nothing, and the server keeps serving.
#include <gtest/gtest.h>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

// Says which credentials go with a request: User sends the public key and the owner's own token,
// NoKey sends no credentials, and Anon sends the public key alone. Forged and Expired send a token
// for the real owner that fails on its signature or its expiry time.
enum class Auth { User, NoKey, Forged, Expired, Anon };

// One refused request and the answer it must get. The name becomes part of the test's name, so it
// must be unique and hold letters, digits and underscores alone.
struct BadCase {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  Auth auth;
  int status;
  const char* code;
  const char* messageHas;  // a text the message must contain, or ""
  friend void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }
};

// Each row runs as its own test against a fresh server. {project} and {friend} stand for ids that
// exist once that server has made its rows, so they are filled in at run time.
const BadCase kBad[] = {
    {"malformed_json", "POST", "/rest/v1/projects", "{\"title\": ", Auth::User, 400, "PGRST102", ""},
    {"json_not_object", "POST", "/rest/v1/projects", "42", Auth::User, 400, "PGRST102", ""},
    {"array_of_non_objects", "POST", "/rest/v1/projects", "[1,2]", Auth::User, 400, "PGRST102", ""},
    {"patch_with_array", "PATCH", "/rest/v1/projects?id=eq.{project}", "[]", Auth::User, 400, "PGRST102", ""},
    {"unknown_table", "GET", "/rest/v1/secrets", "", Auth::User, 404, "PGRST205", "secrets"},
    {"auth_table_not_exposed", "GET", "/rest/v1/sqlite_master", "", Auth::User, 404, "PGRST205", ""},
    {"unknown_select_column", "GET", "/rest/v1/projects?select=id,colour", "", Auth::User, 400, "42703", "colour"},
    {"unknown_filter_column", "GET", "/rest/v1/projects?colour=eq.red", "", Auth::User, 400, "42703", "colour"},
    {"unknown_order_column", "GET", "/rest/v1/projects?order=colour.desc", "", Auth::User, 400, "42703", "colour"},
    {"unknown_body_column", "POST", "/rest/v1/projects", R"({"title":"x","colour":"red"})", Auth::User, 400, "PGRST204",
     "colour"},
    {"unknown_operator", "GET", "/rest/v1/projects?title=regex.x", "", Auth::User, 400, "PGRST100", "regex"},
    {"missing_operator", "GET", "/rest/v1/projects?title=x", "", Auth::User, 400, "PGRST100", ""},
    {"wrong_integer_type", "POST", "/rest/v1/projects", R"({"title":"x","cover_position":"half"})", Auth::User, 400,
     "22P02", "half"},
    {"wrong_json_type_for_text", "POST", "/rest/v1/projects", R"({"title":{"a":1}})", Auth::User, 400, "22P02", ""},
    {"bad_uuid_filter", "GET", "/rest/v1/projects?id=eq.not-a-uuid", "", Auth::User, 400, "22P02", "not-a-uuid"},
    {"bad_timestamp", "PATCH", "/rest/v1/projects?id=eq.{project}", R"({"updated_at":"yesterday"})", Auth::User, 400,
     "22P02", ""},
    {"bad_limit", "GET", "/rest/v1/projects?limit=-1", "", Auth::User, 400, "PGRST100", ""},
    {"unbalanced_or", "GET", "/rest/v1/projects?or=(title.eq.a,title.eq.b", "", Auth::User, 400, "PGRST100", ""},
    {"select_injection", "GET", "/rest/v1/projects?select=id;DROP%20TABLE%20projects", "", Auth::User, 400, "PGRST100",
     ""},
    {"order_injection", "GET", "/rest/v1/projects?order=title;DROP", "", Auth::User, 400, "PGRST100", ""},
    {"on_conflict_not_unique", "POST", "/rest/v1/projects?on_conflict=title", R"({"title":"x"})", Auth::User, 400,
     "42P10", ""},
    {"member_role_outside_check", "POST", "/rest/v1/project_members",
     R"({"project_id":"{project}","user_id":"{friend}","role":"admin"})", Auth::User, 400, "23514", ""},
    {"missing_required_title", "POST", "/rest/v1/projects", R"({"genre":"x"})", Auth::User, 400, "23502", ""},
    {"embed_without_relation", "GET", "/rest/v1/projects?select=*,friendships(*)", "", Auth::User, 400, "PGRST200", ""},
    {"no_api_key", "GET", "/rest/v1/projects", "", Auth::NoKey, 401, "PGRST301", ""},
    {"forged_token", "GET", "/rest/v1/projects", "", Auth::Forged, 401, "PGRST301", ""},
    {"expired_token", "GET", "/rest/v1/projects", "", Auth::Expired, 401, "PGRST301", ""},
    {"anonymous_insert", "POST", "/rest/v1/projects", R"({"title":"x"})", Auth::Anon, 401, "42501", ""},
};

class BadInput : public ::testing::TestWithParam<BadCase> {};

// Stores one good project, sends the bad request, then reads back as the owner. The good row is
// the yardstick: an extra row or a changed one means the refused request wrote something.
TEST_P(BadInput, RefusedCleanly) {
  const BadCase& c = GetParam();
  TestServer server;
  auto user = server.makeUser("owner");
  auto buddy = server.makeUser("buddy");
  // The friendship goes straight into the database. With an accepted friend as user_id, the role
  // is what remains wrong in member_role_outside_check.
  ASSERT_TRUE(server.context()
                  .db
                  ->query("INSERT INTO friendships (requester_id, addressee_id, status) VALUES ($1, $2, 'accepted')",
                          {user.id, buddy.id})
                  .ok());
  // The Prefer header makes the reply carry the stored row, which is where the project's id comes
  // from.
  auto made = server.request("POST", "/rest/v1/projects", R"({"title":"Kept"})", user.token,
                             {{"Prefer", "return=representation"}});
  const std::string project = made.json()[0]["id"];
  auto fill = [&](std::string s) {
    // Replaces every occurrence, searching from the start each time, so a value must not contain
    // its own placeholder or the loop would not end. For patch_with_array the target's
    // id=eq.{project} becomes id=eq. followed by the id of "Kept".
    for (const auto& [k, v] : {std::pair<std::string, std::string>{"{project}", project}, {"{friend}", buddy.id}})
      for (std::size_t pos; (pos = s.find(k)) != std::string::npos;) s.replace(pos, k.size(), v);
    return s;
  };
  std::vector<std::pair<std::string, std::string>> headers;
  const std::string target = fill(c.target);
  const std::string body = fill(c.body);
  if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
  switch (c.auth) {
    case Auth::User:
      headers.emplace_back("apikey", server.anonKey());
      headers.emplace_back("Authorization", "Bearer " + user.token);
      break;
    case Auth::NoKey: break;
    case Auth::Forged:
      headers.emplace_back("apikey", server.anonKey());
      // The claims name the real owner, so the wrong signing secret is the reason left for
      // refusing this token.
      headers.emplace_back("Authorization",
                           "Bearer " + auth::makeAccessToken(user.id, "some-other-secret-some-other-secret"));
      break;
    case Auth::Expired:
      headers.emplace_back("apikey", server.anonKey());
      // Signed with the server's own secret, but -10 puts its expiry in the past, so the signature
      // holds and the time check has to refuse it.
      headers.emplace_back("Authorization", "Bearer " + auth::makeAccessToken(user.id, server.secret(), -10));
      break;
    case Auth::Anon: headers.emplace_back("apikey", server.anonKey()); break;
  }
  auto r = httpRequest(server.port(), c.method, target, body, headers);
  EXPECT_EQ(r.status, c.status) << r.body;
  const json e = r.json();
  // Stops here if the body is not an object, because the lookups by key below would throw on an
  // array or a string.
  ASSERT_TRUE(e.is_object()) << r.body;
  EXPECT_EQ(e["code"], c.code) << r.body;
  for (const char* key : {"message", "code", "details", "hint"}) EXPECT_TRUE(e.contains(key)) << key;
  // An empty messageHas starts with the terminating zero, which skips this check. Otherwise the
  // message must name the offending part, as "colour" in unknown_filter_column.
  if (*c.messageHas) EXPECT_NE(e["message"].get<std::string>().find(c.messageHas), std::string::npos) << r.body;
  // Nothing was written and the server still answers.
  auto rows = server.get("/rest/v1/projects?select=title,updated_at", user.token).json();
  // A POST that was refused but still stored would make this 2. It must stop the test on failure,
  // since rows[0] is read next.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["title"], "Kept");
  // A new project has no updated_at, so a value here would mean that a refused PATCH such as
  // bad_timestamp had reached the row.
  EXPECT_TRUE(rows[0]["updated_at"].is_null());
  // Making a project adds no member row, so a row here could come from member_role_outside_check
  // alone.
  EXPECT_EQ(server.get("/rest/v1/project_members", user.token).json().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rest, BadInput, ::testing::ValuesIn(kBad),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo::server::testing
