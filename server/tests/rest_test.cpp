// The query shapes the interface sends, over real HTTP, on a fresh database per suite.
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "schema/schema.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

// Shared world: an owner with a project, an editor member, a friend pair, profiles to search.
class World {
 public:
  // The project is made over HTTP with the owner's token; friendship, membership and chapters go
  // in by SQL. The names a_b and axb differ in one character, so a search that treated the
  // underscore as a wildcard would match both.
  World() {
    owner = server.makeUser("owner");
    editor = server.makeUser("editor");
    other = server.makeUser("a_b");
    fourth = server.makeUser("axb");
    exec("INSERT INTO friendships (requester_id, addressee_id, status) VALUES ($1, $2, 'accepted')",
         {owner.id, editor.id});
    auto p = server.request("POST", "/rest/v1/projects", json{{"title", "Book"}}.dump(), owner.token,
                            {{"Prefer", "return=representation"}, {"Accept", "application/vnd.pgrst.object+json"}});
    project = p.json()["id"];
    exec("INSERT INTO project_members (project_id, user_id, role) VALUES ($1, $2, 'editor')", {project, editor.id});
    // Titles run against order_index: Chapter 0 gets 2, Chapter 1 gets 1 and Chapter 2 gets 0. A
    // result in title or insertion order therefore cannot pass for one sorted by order_index.
    for (int i = 0; i < 3; ++i)
      exec("INSERT INTO chapters (project_id, user_id, title, content, order_index) VALUES ($1, $2, $3, '<p></p>', $4)",
           {project, owner.id, "Chapter " + std::to_string(i), 2 - i});
  }

  // Runs SQL on the server's own database without going through HTTP, both to set up rows and to
  // look at what a request left behind. A failed statement throws, so a broken setup ends the test
  // at that point.
  json exec(const std::string& sql, const db::Params& params = {}) {
    auto r = server.context().db->query(sql, params);
    if (!r.ok()) throw std::runtime_error(r.error().message);
    return r.value();
  }

  // Replaces {project}, {owner}, {editor}, {other} in a text.
  std::string fill(std::string text) const {
    const std::pair<const char*, std::string> names[] = {
        {"{project}", project}, {"{owner}", owner.id}, {"{editor}", editor.id}, {"{other}", other.id}};
    // The search starts over after each replacement until the placeholder is gone, so repeated
    // ones are filled too. It ends because no id contains its own placeholder.
    for (const auto& [k, v] : names)
      for (std::size_t pos; (pos = text.find(k)) != std::string::npos;) text.replace(pos, std::strlen(k), v);
    return text;
  }

  TestServer server;
  TestUser owner, editor, other, fourth;
  std::string project;
};

// One request and the answer expected. target and body carry placeholders such as {project}, since
// the table is built before any World exists; fill() puts the ids in when the case runs.
struct Shape {
  const char* name;
  const char* method;
  const char* target;
  const char* body;
  const char* prefer;  // Prefer header or ""
  bool single;         // Accept the single-object type
  int status;
  // Called once the status has matched, with null in place of an empty body. The World lets a
  // check compare ids, or query the database when the answer has nothing to show.
  std::function<void(const json&, World&)> check;
  friend void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }
};

// Accepts version 4 ids in lowercase: the third group starts with 4, the fourth with 8, 9, a or b.
const std::regex kUuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
// Six fraction digits and a +00:00 offset are required: 2026-03-01T10:00:00.123000+00:00 matches,
// 2026-03-01T10:00:00.123Z does not.
const std::regex kTimestamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00$)");

const char* kRep = "return=representation";
const char* kUpsert = "return=representation,resolution=merge-duplicates";

// The order of the cases does not matter, because each runs in a new World: rows inserted or
// deleted by one case cannot upset the counts of another.
std::vector<Shape> shapes() {
  return {
      {"owned_projects_newest_first", "GET", "/rest/v1/projects?select=*&user_id=eq.{owner}&order=created_at.desc", "",
       "", false, 200,
       [](const json& b, World& w) {
         ASSERT_EQ(b.size(), 1u);
         EXPECT_EQ(b[0]["id"], w.project);
         EXPECT_TRUE(b[0]["updated_at"].is_null());
         EXPECT_EQ(b[0]["user_id"], w.owner.id);
       }},
      {"shared_projects_inner_join", "GET",
       "/rest/v1/projects?select=*,project_members!inner(*)&project_members.user_id=eq.{editor}&order=created_at.desc",
       "", "", false, 200,
       [](const json& b, World& w) {
         // The filter on the embedded table also decides which projects come back, as !inner drops
         // a project without a matching member row. The editor has such a row, so one project is
         // found; the owner has none, so the next case gets an empty list.
         ASSERT_EQ(b.size(), 1u);
         ASSERT_EQ(b[0]["project_members"].size(), 1u);
         EXPECT_EQ(b[0]["project_members"][0]["user_id"], w.editor.id);
         EXPECT_EQ(b[0]["project_members"][0]["role"], "editor");
       }},
      {"inner_join_without_match_is_empty", "GET",
       "/rest/v1/projects?select=*,project_members!inner(*)&project_members.user_id=eq.{owner}", "", "", false, 200,
       [](const json& b, World&) { EXPECT_EQ(b.size(), 0u); }},
      {"owner_ids_in_list", "GET", "/rest/v1/profiles?select=id,avatar_url,username&id=in.({owner},{editor})", "", "",
       false, 200,
       [](const json& b, World&) {
         ASSERT_EQ(b.size(), 2u);
         EXPECT_EQ(b[0].size(), 3u);
         EXPECT_TRUE(b[0].contains("avatar_url"));
       }},
      {"word_totals_content_by_projects", "GET",
       "/rest/v1/chapters?select=project_id,content&project_id=in.({project})", "", "", false, 200,
       [](const json& b, World&) {
         ASSERT_EQ(b.size(), 3u);
         EXPECT_EQ(b[0].size(), 2u);
       }},
      {"project_owner_single_row", "GET", "/rest/v1/projects?select=user_id&id=eq.{project}", "", "", true, 200,
       [](const json& b, World& w) {
         EXPECT_EQ(b, json({{"user_id", w.owner.id}}));
       }},
      {"single_row_missing_is_406", "GET",
       "/rest/v1/projects?select=user_id&id=eq.00000000-0000-4000-8000-000000000000", "", "", true, 406,
       [](const json& b, World&) { EXPECT_EQ(b["code"], "PGRST116"); }},
      {"membership_role", "GET", "/rest/v1/project_members?select=role&project_id=eq.{project}&user_id=eq.{editor}", "",
       "", true, 200,
       [](const json& b, World&) {
         EXPECT_EQ(b, json({{"role", "editor"}}));
       }},
      {"chapters_by_order_index", "GET", "/rest/v1/chapters?select=*&project_id=eq.{project}&order=order_index.asc", "",
       "", false, 200,
       [](const json& b, World&) {
         ASSERT_EQ(b.size(), 3u);
         EXPECT_EQ(b[0]["order_index"], 0);
         EXPECT_EQ(b[2]["order_index"], 2);
         EXPECT_EQ(b[0]["title"], "Chapter 2");
       }},
      {"limit_and_offset", "GET",
       "/rest/v1/chapters?select=order_index&project_id=eq.{project}&order=order_index.desc&limit=1&offset=1", "", "",
       false, 200,
       [](const json& b, World&) {
         // Descending order gives 2, 1, 0; offset 1 skips the 2 and limit 1 keeps the 1.
         EXPECT_EQ(b, json::array({{{"order_index", 1}}}));
       }},
      {"insert_project_returns_row", "POST", "/rest/v1/projects",
       R"({"title":"New","user_id":"{other}","cover_position":50})", kRep, true, 201,
       [](const json& b, World& w) {
         EXPECT_TRUE(std::regex_match(b["id"].get<std::string>(), kUuid));
         EXPECT_TRUE(std::regex_match(b["created_at"].get<std::string>(), kTimestamp));
         EXPECT_EQ(b["user_id"], w.owner.id);  // the session's user, not the body's
         EXPECT_EQ(b["cover_position"], 50);
       }},
      {"insert_chapter_returns_row", "POST", "/rest/v1/chapters?select=*",
       R"({"project_id":"{project}","title":"Four","content":"<p></p>","order_index":3})", kRep, true, 201,
       [](const json& b, World&) {
         EXPECT_EQ(b["order_index"], 3);
         EXPECT_TRUE(b["notes"].is_null());
       }},
      {"update_project_notes_and_layout_json", "PATCH", "/rest/v1/projects?id=eq.{project}",
       R"({"notes":"n","layout_settings":{"chaptersVisible":true,"toolbarPosition":null}})", kRep, false, 200,
       [](const json& b, World&) {
         ASSERT_EQ(b.size(), 1u);
         // The nested object comes back as JSON and not as a string holding it, and the member set
         // to null is kept.
         EXPECT_EQ(b[0]["layout_settings"], json({{"chaptersVisible", true}, {"toolbarPosition", nullptr}}));
       }},
      {"update_project_updated_at_normalised", "PATCH", "/rest/v1/projects?id=eq.{project}",
       R"({"updated_at":"2026-03-01T10:00:00.123Z"})", kRep, false, 200,
       [](const json& b, World&) { EXPECT_EQ(b[0]["updated_at"], "2026-03-01T10:00:00.123000+00:00"); }},
      {"format_columns_numbers", "PATCH", "/rest/v1/projects?id=eq.{project}",
       R"({"canvas_size":"A5","line_height":1.75,"inner_margin":3,"outer_margin":"2.5"})", kRep, false, 200,
       [](const json& b, World&) {
         EXPECT_EQ(b[0]["line_height"], 1.75);
         EXPECT_EQ(b[0]["inner_margin"], 3);
         // Sent as the string "2.5" and answered as a number.
         EXPECT_EQ(b[0]["outer_margin"], 2.5);
       }},
      {"wiki_upsert_on_id", "POST", "/rest/v1/wiki_characters?on_conflict=id",
       R"({"id":"11111111-1111-4111-8111-111111111111","project_id":"{project}","user_id":null,"name":"Aelin","role":"hero","image_pos_x":50})",
       kUpsert, false, 201,
       [](const json& b, World& w) {
         ASSERT_EQ(b.size(), 1u);
         EXPECT_EQ(b[0]["name"], "Aelin");
         // The body sent user_id as null; the row is credited to the session's user.
         EXPECT_EQ(b[0]["user_id"], w.owner.id);
       }},
      {"power_system_with_user_id_names_it", "POST", "/rest/v1/power_systems?on_conflict=id",
       R"({"id":"22222222-2222-4222-8222-222222222222","project_id":"{project}","user_id":"{owner}","name":"Magic"})",
       kUpsert, false, 400,
       [](const json& b, World&) {
         EXPECT_EQ(b["code"], "PGRST204");
         // Unlike the wiki characters above, this table refuses a user_id. The message has to name
         // the column, while its exact wording is left open.
         EXPECT_NE(b["message"].get<std::string>().find("user_id"), std::string::npos);
       }},
      {"bestiary_insert_one_row_back", "POST", "/rest/v1/wiki_bestiary?select=*",
       R"({"project_id":"{project}","user_id":"{owner}","name":"Wyrm","habitat":null})", kRep, true, 201,
       [](const json& b, World&) {
         EXPECT_EQ(b["name"], "Wyrm");
         EXPECT_TRUE(std::regex_match(b["id"].get<std::string>(), kUuid));
       }},
      {"update_missing_row_single_is_406", "PATCH",
       "/rest/v1/wiki_flora?id=eq.00000000-0000-4000-8000-000000000000&select=*", R"({"name":"x"})", kRep, true, 406,
       [](const json& b, World&) { EXPECT_EQ(b["code"], "PGRST116"); }},
      {"blueprint_json_columns_back_as_json", "POST", "/rest/v1/blueprint_canvas?select=id,nodes,edges",
       R"({"project_id":"{project}","nodes":[{"id":"a","position":{"x":1,"y":2}}],"edges":[]})", kRep, true, 201,
       [](const json& b, World&) {
         EXPECT_EQ(b["nodes"][0]["position"]["y"], 2);
         EXPECT_TRUE(b["edges"].is_array());
         EXPECT_EQ(b.size(), 3u);
       }},
      {"pomodoro_state_upsert_on_user_id", "POST", "/rest/v1/pomodoro_state?on_conflict=user_id",
       R"({"user_id":"{owner}","time_left":1500,"is_running":true,"sessions_completed":0,"end_timestamp":"2026-01-01T00:25:00.000Z"})",
       kUpsert, false, 201,
       [](const json& b, World&) {
         EXPECT_EQ(b[0]["is_running"], true);
         // Went in as 00:25:00.000Z and comes back with six fraction digits and a +00:00 offset.
         EXPECT_EQ(b[0]["end_timestamp"], "2026-01-01T00:25:00.000000+00:00");
       }},
      {"pomodoro_modes_columns_by_sort_order", "GET",
       "/rest/v1/"
       "pomodoro_modes?select=id,name,duration_minutes,duration_seconds,color,sort_order&user_id=eq.{owner}&order=sort_"
       "order.asc",
       "", "", false, 200, [](const json& b, World&) { EXPECT_TRUE(b.is_array()); }},
      {"comparator_character_insert", "POST", "/rest/v1/comparator_characters",
       R"({"project_id":"{project}","name":"Tall","height":210.5,"color":"#7c3aed","gender":"male"})", kRep, true, 201,
       [](const json& b, World&) { EXPECT_EQ(b["height"], 210.5); }},
      {"support_ticket_insert", "POST", "/rest/v1/support_tickets",
       R"({"user_id":"{owner}","subject":"Help","message":"Text","attachment_url":null})", "", false, 201,
       [](const json&, World& w) { EXPECT_EQ(w.exec("SELECT * FROM support_tickets").size(), 1u); }},
      {"search_profiles_escaped_underscore", "GET",
       "/rest/v1/profiles?select=id,username,avatar_url&username=ilike.%25A%5C_B%25&id=neq.{owner}&limit=24", "", "",
       false, 200,
       [](const json& b, World&) {
         // Decoded, the pattern is %A\_B%. Matching ignores case and the backslash makes the
         // underscore literal, so a_b is found and axb is not. The next case searches for %A% and
         // finds both, while the owner is excluded and editor has no a.
         ASSERT_EQ(b.size(), 1u);
         EXPECT_EQ(b[0]["username"], "a_b");
       }},
      {"search_profiles_wildcard", "GET",
       "/rest/v1/profiles?select=id,username&username=ilike.%25A%25&id=neq.{owner}&limit=24", "", "", false, 200,
       [](const json& b, World&) { EXPECT_EQ(b.size(), 2u); }},
      {"friendships_either_side", "GET",
       "/rest/v1/"
       "friendships?select=id,requester_id,addressee_id,status&or=(requester_id.eq.{owner},addressee_id.eq.{owner})",
       "", "", false, 200,
       [](const json& b, World&) {
         ASSERT_EQ(b.size(), 1u);
         EXPECT_EQ(b[0]["status"], "accepted");
       }},
      {"member_duplicate_is_23505", "POST", "/rest/v1/project_members",
       R"({"project_id":"{project}","user_id":"{editor}","role":"viewer"})", "", false, 409,
       [](const json& b, World&) { EXPECT_EQ(b["code"], "23505"); }},
      {"order_nulls_first", "GET",
       "/rest/v1/chapters?select=title,status&project_id=eq.{project}&order=status.asc.nullsfirst,order_index.asc", "",
       "", false, 200, [](const json& b, World&) { EXPECT_EQ(b[0]["title"], "Chapter 2"); }},
      {"not_in_filter", "GET", "/rest/v1/chapters?select=order_index&project_id=eq.{project}&order_index=not.in.(0,1)",
       "", "", false, 200,
       [](const json& b, World&) {
         EXPECT_EQ(b, json::array({{{"order_index", 2}}}));
       }},
      {"delete_returns_minimal", "DELETE", "/rest/v1/chapters?project_id=eq.{project}&order_index=eq.0", "", "", false,
       204, [](const json&, World& w) { EXPECT_EQ(w.exec("SELECT id FROM chapters").size(), 2u); }},
  };
}

class QueryShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(QueryShapes, AnswerAsTheInterfaceExpects) {
  World world;
  const Shape& s = GetParam();
  std::vector<std::pair<std::string, std::string>> headers;
  // An empty string in the table means that the header is left out altogether, not sent empty.
  if (*s.prefer) headers.emplace_back("Prefer", s.prefer);
  if (s.single) headers.emplace_back("Accept", "application/vnd.pgrst.object+json");
  auto r = world.server.request(s.method, world.fill(s.target), world.fill(s.body), world.owner.token, headers);
  // The status is checked first and with ASSERT, so that s.check does not pick through an error
  // body of another shape. Printing the body shows why the server declined.
  ASSERT_EQ(r.status, s.status) << r.body;
  s.check(r.body.empty() ? json() : r.json(), world);
}

INSTANTIATE_TEST_SUITE_P(Rest, QueryShapes, ::testing::ValuesIn(shapes()),
                         [](const auto& info) { return std::string(info.param.name); });

// Upsert merges only the columns sent; the second write keeps the first's other columns.
TEST(Upsert, MergesOnlySentColumns) {
  World w;
  const std::string id = "33333333-3333-4333-8333-333333333333";
  const auto post = [&](const json& body) {
    return w.server.request("POST", "/rest/v1/wiki_factions?on_conflict=id", body.dump(), w.owner.token,
                            {{"Prefer", kUpsert}});
  };
  ASSERT_EQ(post({{"id", id}, {"project_id", w.project}, {"name", "Guild"}, {"motto", "Gold"}}).status, 201);
  // This body has no motto: an upsert that replaced the row would lose Gold, while one that merges
  // keeps it. The status is 201 for the merge as well.
  auto second = post({{"id", id}, {"project_id", w.project}, {"name", "Guild II"}});
  ASSERT_EQ(second.status, 201) << second.body;
  auto rows = w.exec("SELECT name, motto FROM wiki_factions WHERE id = $1", {id});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["name"], "Guild II");
  EXPECT_EQ(rows[0]["motto"], "Gold");
}

// A stranger cannot take over another project's row through an upsert on its id.
TEST(Upsert, StrangerCannotOverwriteForeignRow) {
  World w;
  const std::string id = "44444444-4444-4444-8444-444444444444";
  ASSERT_EQ(w.server
                .request("POST", "/rest/v1/wiki_characters?on_conflict=id",
                         json{{"id", id}, {"project_id", w.project}, {"name", "Mine"}}.dump(), w.owner.token,
                         {{"Prefer", kUpsert}})
                .status,
            201);
  // The stranger gets a project of their own, so the new row's project_id gives no ground for
  // refusal. What has to stop the write is the existing row with the same id, which belongs to the
  // owner's project.
  auto thief = w.server.makeUser("thief");
  auto theirs = w.server.request("POST", "/rest/v1/projects", json{{"title", "T"}}.dump(), thief.token,
                                 {{"Prefer", "return=representation"}});
  const std::string theirProject = theirs.json()[0]["id"];
  auto r = w.server.request("POST", "/rest/v1/wiki_characters?on_conflict=id",
                            json{{"id", id}, {"project_id", theirProject}, {"name", "Stolen"}}.dump(), thief.token,
                            {{"Prefer", kUpsert}});
  EXPECT_EQ(r.status, 403) << r.body;
  EXPECT_EQ(w.exec("SELECT name FROM wiki_characters WHERE id = $1", {id})[0]["name"], "Mine");
}

TEST(Tables, ChapterUpdatedAtKeptByServer) {
  World w;
  const std::string id = w.exec("SELECT id FROM chapters LIMIT 1")[0]["id"];
  // The PATCH sends content alone, so the time in the answer was set by the server.
  auto r = w.server.request("PATCH", "/rest/v1/chapters?id=eq." + id, R"({"content":"<p>x</p>"})", w.owner.token,
                            {{"Prefer", kRep}});
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(std::regex_match(r.json()[0]["updated_at"].get<std::string>(), kTimestamp));
}

TEST(Tables, OneCanvasPerProject) {
  World w;
  const std::string body = json{{"project_id", w.project}}.dump();
  ASSERT_EQ(w.server.request("POST", "/rest/v1/blueprint_canvas", body, w.owner.token).status, 201);
  // The same body a second time breaks a uniqueness rule, answered as a conflict with 23505, the
  // SQL code for a unique violation.
  auto again = w.server.request("POST", "/rest/v1/blueprint_canvas", body, w.owner.token);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.json()["code"], "23505");
}

TEST(Tables, CanvasWritesAreConditionalOnTheServersVersion) {
  World w;
  auto created = w.server.request("POST", "/rest/v1/blueprint_canvas", json{{"project_id", w.project}}.dump(),
                                  w.owner.token, {{"Prefer", kRep}});
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string id = created.json()[0]["id"];
  const std::string v0 = created.json()[0]["updated_at"];
  ASSERT_TRUE(std::regex_match(v0, kTimestamp)) << "a new row has a version already";
  // Uses the version as a filter, so the write applies while updated_at still equals it. The plus
  // sign in +00:00 is sent as %2B, because a bare plus in a query string is commonly read as a
  // space. The body also tries to set updated_at to a time in 2000, which the server must not
  // adopt.
  auto patch = [&](const std::string& version, const TestUser& who) {
    std::string encoded;
    for (char c : version) encoded += c == '+' ? std::string("%2B") : std::string(1, c);
    return w.server.request(
        "PATCH", "/rest/v1/blueprint_canvas?id=eq." + id + "&updated_at=eq." + encoded,
        json{{"nodes", json::array({{{"id", "n1"}}})}, {"updated_at", "2000-01-01T00:00:00Z"}}.dump(), who.token,
        {{"Prefer", kRep}});
  };
  auto first = patch(v0, w.editor);
  ASSERT_EQ(first.status, 200) << first.body;
  ASSERT_EQ(first.json().size(), 1u) << "an editor may filter on the version";
  const std::string v1 = first.json()[0]["updated_at"];
  EXPECT_NE(v1, v0);
  EXPECT_NE(v1.rfind("2000-", 0), 0u) << "the client's time is not the version";
  // The editor's write replaced v0 by v1, so this one finds no row. The answer is still 200, with
  // an empty list, and a client has to look at the rows to learn that nothing was written.
  auto stale = patch(v0, w.owner);
  ASSERT_EQ(stale.status, 200);
  EXPECT_TRUE(stale.json().empty()) << "a write over an older version matches no row";
  // The owner succeeds with v1, so the previous write missed because of its version and not
  // because of who sent it.
  auto current = patch(v1, w.owner);
  ASSERT_EQ(current.json().size(), 1u);
}

TEST(Tables, OneFriendshipPerPairWhicheverSideAsks) {
  World w;
  // The World already holds this pair with the owner as requester. Here the editor asks, and the
  // rule has to see the same pair in reverse.
  auto r = w.server.request(
      "POST", "/rest/v1/friendships",
      json{{"requester_id", w.editor.id}, {"addressee_id", w.owner.id}, {"status", "pending"}}.dump(), w.editor.token);
  EXPECT_EQ(r.status, 409) << r.body;
  EXPECT_EQ(r.json()["code"], "23505");
}

TEST(Tables, TimestampsSortAsTime) {
  World w;
  // Three offsets whose text order misleads: sorted as text they would come out as 08:59, 09:30,
  // 10:00, yet 10:00+02:00 is the earliest, at 08:00 UTC.
  for (const char* ts : {"2026-01-01T10:00:00+02:00", "2026-01-01T09:30:00Z", "2026-01-01T08:59:59.5-00:30"}) {
    auto r = w.server.request("PATCH", "/rest/v1/projects?id=eq." + w.project, json{{"updated_at", ts}}.dump(),
                              w.owner.token);
    ASSERT_EQ(r.status, 204) << r.body;
    // The project's column serves to convert the value: each time goes in by PATCH, is read back
    // as the server stored it, and is copied to a new chapter titled with the original text.
    w.exec("INSERT INTO chapters (project_id, title, updated_at) VALUES ($1, $2, $3)",
           {w.project, ts, json(w.exec("SELECT updated_at FROM projects")[0]["updated_at"])});
  }
  // The null filter leaves out the World's own three chapters, which were inserted without
  // updated_at, so the three added above remain.
  auto rows =
      w.server.get("/rest/v1/chapters?select=title&updated_at=not.is.null&order=updated_at.asc", w.owner.token).json();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["title"], "2026-01-01T10:00:00+02:00");    // 08:00Z
  EXPECT_EQ(rows[1]["title"], "2026-01-01T08:59:59.5-00:30");  // 09:29:59.5Z
  EXPECT_EQ(rows[2]["title"], "2026-01-01T09:30:00Z");         // 09:30Z
}

TEST(Tables, DeletingProjectDeletesItsRowsAndTellsHooks) {
  World w;
  std::vector<Change> changes;
  std::vector<std::string> deleted;
  std::mutex m;
  // The hooks are registered before the request and their vectors read after its answer; the test
  // relies on the hooks having run by then.
  w.server.context().hooks.onChange([&](const Change& c) {
    std::lock_guard lock(m);
    changes.push_back(c);
  });
  w.server.context().hooks.onProjectDeleted([&](const std::string& id) { deleted.push_back(id); });
  auto r = w.server.request("DELETE", "/rest/v1/projects?id=eq." + w.project, {}, w.owner.token);
  ASSERT_EQ(r.status, 204) << r.body;
  EXPECT_EQ(w.exec("SELECT id FROM chapters").size(), 0u);
  EXPECT_EQ(w.exec("SELECT id FROM project_members").size(), 0u);
  EXPECT_EQ(deleted, std::vector<std::string>{w.project});
  // Rows that go with the project are reported as changes too, so the membership is looked up by
  // table, without assuming its place in the list.
  const auto member =
      std::find_if(changes.begin(), changes.end(), [](const Change& c) { return c.table == "project_members"; });
  ASSERT_NE(member, changes.end());
  EXPECT_EQ(member->type, "DELETE");
  EXPECT_EQ(member->oldRow["project_id"], w.project);
}

TEST(Tables, ChangeHookCarriesFullOldRow) {
  World w;
  std::vector<Change> changes;
  w.server.context().hooks.onChange([&](const Change& c) { changes.push_back(c); });
  // order_index 1 belongs to Chapter 1, as 2 - 1 = 1, which the title check below relies on.
  const std::string id = w.exec("SELECT id FROM chapters WHERE order_index = 1")[0]["id"];
  ASSERT_EQ(w.server.request("PATCH", "/rest/v1/chapters?id=eq." + id, R"({"status":"boceto"})", w.owner.token).status,
            204);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].type, "UPDATE");
  // The PATCH touched status alone; finding the title here shows that the whole old row is handed
  // over and not just the changed column.
  EXPECT_EQ(changes[0].oldRow["title"], "Chapter 1");
  EXPECT_TRUE(changes[0].oldRow["status"].is_null());
  EXPECT_EQ(changes[0].newRow["status"], "boceto");
}

}  // namespace
}  // namespace mirelo::server::testing
