// Rules of the personal and social tables: friendships, profiles, invitations, pomodoro rows, tickets.
#include <gtest/gtest.h>

#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

// Alice and Bob have a pending request from Alice; Carol is Alice's accepted friend; Dave is
// nobody's. Alice owns a project.
struct Social {
  Social() {
    alice = server.makeUser("alice");
    bob = server.makeUser("bob");
    carol = server.makeUser("carol");
    dave = server.makeUser("dave");
    // The seed rows go straight into the database through exec, not through server.request, so the
    // starting state doesn't depend on the rules that the cases test.
    pending =
        exec("INSERT INTO friendships (requester_id, addressee_id, status) VALUES ($1, $2, 'pending') RETURNING id",
             {alice.id, bob.id})[0]["id"];
    // Carol is the requester here and Alice the addressee. The owner_invites_friend case therefore
    // needs a friendship to count from the addressee's side too.
    accepted =
        exec("INSERT INTO friendships (requester_id, addressee_id, status) VALUES ($1, $2, 'accepted') RETURNING id",
             {carol.id, alice.id})[0]["id"];
    project = exec("INSERT INTO projects (user_id, title) VALUES ($1, 'P') RETURNING id", {alice.id})[0]["id"];
    mode =
        exec("INSERT INTO pomodoro_modes (user_id, name) VALUES ($1, 'Escritura') RETURNING id", {alice.id})[0]["id"];
  }
  // A failed query becomes an exception, so a broken seed or a mistyped effect query fails the
  // test with the database's message instead of passing as an empty result.
  json exec(const std::string& sql, const db::Params& p = {}) {
    auto r = server.context().db->query(sql, p);
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return r.value();
  }
  // A name that isn't alice, bob or carol ends up as dave, so a misspelt name in the table would
  // run as the outsider. The empty name must not get here; the test handles it first.
  const TestUser& user(const std::string& name) const {
    return name == "alice" ? alice : name == "bob" ? bob : name == "carol" ? carol : dave;
  }
  // Swaps the placeholders for the ids of this run: "id=eq.{pending}" becomes "id=eq." plus the id
  // of the pending friendship. The braces of a JSON body stay, because only the exact names listed
  // are matched. The search restarts at the front after each replacement, so it ends only because
  // no id contains its own placeholder. Ids go in as plain text, which is why the effect queries
  // carry their own quotes.
  std::string fill(std::string s) const {
    const std::pair<std::string, std::string> names[] = {
        {"{alice}", alice.id},  {"{bob}", bob.id},        {"{carol}", carol.id},  {"{dave}", dave.id},
        {"{pending}", pending}, {"{accepted}", accepted}, {"{project}", project}, {"{mode}", mode}};
    for (const auto& [k, v] : names)
      for (std::size_t pos; (pos = s.find(k)) != std::string::npos;) s.replace(pos, k.size(), v);
    return s;
  }
  TestServer server;
  TestUser alice, bob, carol, dave;
  std::string pending, accepted, project, mode;
};

// One request and its expected result. Target, body and effect hold placeholders because the ids
// exist only once a Social has been built.
struct RuleCase {
  const char* name;
  // A name for Social::user, or "" for a request without a session.
  const char* as;
  const char* method;
  const char* target;
  const char* body;
  // For a GET, whether the row comes back; for a write, whether effect then finds exactly one row.
  // It doesn't speak of the HTTP status.
  bool allowed;
  // A query that counts 1 when the write took effect.
  const char* effect;
  friend void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }
};

// A refused case needs an effect that isn't already true of the seed data, or it would fail
// without any write. Deletes use NOT EXISTS, which gives one row once the target is gone. The two
// cases where Bob names Alice as user_id are allowed, yet their effect looks for a row under Bob:
// the session decides the owner, not the body.
const RuleCase kCases[] = {
    {"request_as_self_pending", "dave", "POST", "/rest/v1/friendships",
     R"({"requester_id":"{dave}","addressee_id":"{bob}","status":"pending"})", true,
     "SELECT 1 FROM friendships WHERE requester_id = '{dave}'"},
    {"request_in_someone_elses_name", "dave", "POST", "/rest/v1/friendships",
     R"({"requester_id":"{carol}","addressee_id":"{bob}","status":"pending"})", false,
     "SELECT 1 FROM friendships WHERE addressee_id = '{bob}' AND requester_id = '{carol}'"},
    {"request_already_accepted", "dave", "POST", "/rest/v1/friendships",
     R"({"requester_id":"{dave}","addressee_id":"{bob}","status":"accepted"})", false,
     "SELECT 1 FROM friendships WHERE requester_id = '{dave}'"},
    {"addressee_accepts", "bob", "PATCH", "/rest/v1/friendships?id=eq.{pending}", R"({"status":"accepted"})", true,
     "SELECT 1 FROM friendships WHERE id = '{pending}' AND status = 'accepted'"},
    {"requester_cannot_accept", "alice", "PATCH", "/rest/v1/friendships?id=eq.{pending}", R"({"status":"accepted"})",
     false, "SELECT 1 FROM friendships WHERE id = '{pending}' AND status = 'accepted'"},
    {"outsider_cannot_accept", "dave", "PATCH", "/rest/v1/friendships?id=eq.{pending}", R"({"status":"accepted"})",
     false, "SELECT 1 FROM friendships WHERE id = '{pending}' AND status = 'accepted'"},
    {"addressee_declines", "bob", "DELETE", "/rest/v1/friendships?id=eq.{pending}", "", true,
     "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM friendships WHERE id = '{pending}')"},
    {"requester_withdraws", "alice", "DELETE", "/rest/v1/friendships?id=eq.{pending}", "", true,
     "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM friendships WHERE id = '{pending}')"},
    {"outsider_cannot_delete", "dave", "DELETE", "/rest/v1/friendships?id=eq.{accepted}", "", false,
     "SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM friendships WHERE id = '{accepted}')"},
    {"outsider_cannot_read_friendship", "dave", "GET", "/rest/v1/friendships?id=eq.{accepted}", "", false, ""},
    {"own_avatar_update", "bob", "PATCH", "/rest/v1/profiles?id=eq.{bob}", R"({"avatar_url":"http://x/a.png"})", true,
     "SELECT 1 FROM profiles WHERE id = '{bob}' AND avatar_url IS NOT NULL"},
    {"others_avatar_update", "bob", "PATCH", "/rest/v1/profiles?id=eq.{alice}", R"({"avatar_url":"http://x/a.png"})",
     false, "SELECT 1 FROM profiles WHERE id = '{alice}' AND avatar_url IS NOT NULL"},
    {"profiles_readable_signed_in", "dave", "GET", "/rest/v1/profiles?id=eq.{alice}", "", true, ""},
    {"profiles_hidden_from_anonymous", "", "GET", "/rest/v1/profiles?id=eq.{alice}", "", false, ""},
    {"owner_invites_friend", "alice", "POST", "/rest/v1/project_members",
     R"({"project_id":"{project}","user_id":"{carol}","role":"editor"})", true,
     "SELECT 1 FROM project_members WHERE user_id = '{carol}'"},
    {"owner_cannot_invite_non_friend", "alice", "POST", "/rest/v1/project_members",
     R"({"project_id":"{project}","user_id":"{dave}","role":"viewer"})", false,
     "SELECT 1 FROM project_members WHERE user_id = '{dave}'"},
    {"pending_friend_cannot_be_invited", "alice", "POST", "/rest/v1/project_members",
     R"({"project_id":"{project}","user_id":"{bob}","role":"viewer"})", false,
     "SELECT 1 FROM project_members WHERE user_id = '{bob}'"},
    {"non_owner_cannot_invite", "carol", "POST", "/rest/v1/project_members",
     R"({"project_id":"{project}","user_id":"{alice}","role":"editor"})", false,
     "SELECT 1 FROM project_members WHERE user_id = '{alice}'"},
    {"own_pomodoro_modes", "alice", "GET", "/rest/v1/pomodoro_modes?id=eq.{mode}", "", true, ""},
    {"others_pomodoro_modes", "bob", "GET", "/rest/v1/pomodoro_modes?id=eq.{mode}", "", false, ""},
    {"others_pomodoro_mode_update", "bob", "PATCH", "/rest/v1/pomodoro_modes?id=eq.{mode}", R"({"name":"x"})", false,
     "SELECT 1 FROM pomodoro_modes WHERE name = 'x'"},
    {"pomodoro_state_for_someone_else", "bob", "POST", "/rest/v1/pomodoro_state?on_conflict=user_id",
     R"({"user_id":"{alice}","time_left":1})", true, "SELECT 1 FROM pomodoro_state WHERE user_id = '{bob}'"},
    {"ticket_user_from_session", "bob", "POST", "/rest/v1/support_tickets",
     R"({"user_id":"{alice}","subject":"s","message":"m"})", true,
     "SELECT 1 FROM support_tickets WHERE user_id = '{bob}'"},
    {"anonymous_ticket", "", "POST", "/rest/v1/support_tickets", R"({"subject":"s","message":"m"})", false,
     "SELECT 1 FROM support_tickets"},
};

class SocialRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(SocialRules, Hold) {
  const RuleCase& c = GetParam();
  // Built anew for each case, since some cases accept or delete the pending friendship that others
  // start from.
  Social s;
  std::vector<std::pair<std::string, std::string>> headers = {{"Prefer", "return=representation"}};
  // An upsert needs the merge preference as well as on_conflict in the target. The whole list is
  // replaced, so return=representation has to be repeated.
  if (std::string(c.target).find("on_conflict") != std::string::npos)
    headers = {{"Prefer", "return=representation,resolution=merge-duplicates"}};
  // Tests the first character: "" gives an empty token and never reaches user(), which would
  // answer with Dave.
  const std::string token = *c.as ? s.user(c.as).token : "";
  auto r = s.server.request(c.method, s.fill(c.target), s.fill(c.body), token, headers);
  if (std::string(c.method) == "GET") {
    // A hidden row is no error: the answer is still 200, with an empty array. Stopping here on
    // another status keeps an error object from being taken for a visible row.
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(!r.json().empty(), c.allowed) << r.body;
  } else {
    // Writes are judged by what the store holds, because a PATCH or DELETE whose filter matches no
    // permitted row can answer with success and change nothing.
    EXPECT_EQ(s.exec(s.fill(c.effect)).size() == 1, c.allowed) << r.status << " " << r.body;
    // 42501 is PostgreSQL's insufficient_privilege. It is checked only when the refusal came as an
    // error, so that a bad request or a constraint failure can't pass for a denied permission.
    if (!c.allowed && r.status >= 400) EXPECT_EQ(r.json()["code"], "42501") << r.body;
  }
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, SocialRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo::server::testing
