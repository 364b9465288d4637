// Who may read, insert, update and delete what: owner, editor, viewer, stranger, anonymous.
#include <gtest/gtest.h>

#include "schema/schema.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

using nlohmann::json;

enum Who { Owner, Editor, Viewer, Stranger, Anon };
const char* kWhoNames[] = {"owner", "editor", "viewer", "stranger", "anon"};

// One line per table: the actions (R)ead, (I)nsert, (U)pdate, (D)elete each caller may do.
struct Rule {
  const char* table;
  const char* allowed[5];  // owner, editor, viewer, stranger, anon
};

const Rule kRules[] = {
    {"projects", {"RIUD", "RIU", "RI", "I", ""}},  // editors update notes; anyone signed in makes own projects
    {"chapters", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_characters", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_locations", {"RIUD", "RIUD", "R", "", ""}},
    {"power_systems", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_factions", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_bestiary", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_flora", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_artifacts", {"RIUD", "RIUD", "R", "", ""}},
    {"wiki_free_notes", {"RIUD", "RIUD", "R", "", ""}},
    {"blueprint_canvas", {"RIUD", "RIUD", "R", "", ""}},
    {"comparator_characters", {"RIUD", "RIUD", "R", "", ""}},
    {"project_members", {"RIUD", "R", "RD", "", ""}},  // a member may remove themself (the viewer's row)
};

struct Case {
  std::string table;
  Who who;
  char action;
  bool allowed;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.table << "/" << kWhoNames[c.who] << "/" << c.action; }
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (const auto& rule : kRules)
    for (int w = 0; w < 5; ++w)
      for (char a : std::string("RIUD"))
        out.push_back({rule.table, static_cast<Who>(w), a, std::string(rule.allowed[w]).find(a) != std::string::npos});
  return out;
}

class AccessMatrix : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    s_server = new TestServer();
    s_users[Owner] = s_server->makeUser("owner");
    s_users[Editor] = s_server->makeUser("editor");
    s_users[Viewer] = s_server->makeUser("viewer");
    s_users[Stranger] = s_server->makeUser("stranger");
    s_friend = s_server->makeUser("friend");
    for (const auto* u : {&s_users[Editor], &s_users[Viewer], &s_friend})
      exec("INSERT INTO friendships (requester_id, addressee_id, status) VALUES ($1, $2, 'accepted')",
           {s_users[Owner].id, u->id});
  }
  static void TearDownTestSuite() {
    delete s_server;
    s_server = nullptr;
  }

  static json exec(const std::string& sql, const db::Params& params) {
    auto r = s_server->context().db->query(sql, params);
    if (!r.ok()) throw std::runtime_error(r.error().message + " in " + sql);
    return r.value();
  }

  // A project of the owner with the editor and the viewer as members.
  static std::string seedProject() {
    const std::string id = schema::newUuid();
    exec("INSERT INTO projects (id, user_id, title) VALUES ($1, $2, 'Book')", {id, s_users[Owner].id});
    exec("INSERT INTO project_members (project_id, user_id, role) VALUES ($1, $2, 'editor')", {id, s_users[Editor].id});
    exec("INSERT INTO project_members (project_id, user_id, role) VALUES ($1, $2, 'viewer')", {id, s_users[Viewer].id});
    return id;
  }

  static std::string textColumn(const std::string& table) {
    if (table == "projects") return "notes";
    if (table == "project_members") return "role";
    if (table == "blueprint_canvas") return "nodes";
    if (table == "wiki_free_notes" || table == "chapters") return "title";
    return "name";
  }

  static json newValue(const std::string& table) {
    if (table == "project_members") return "editor";
    if (table == "blueprint_canvas") return json::array({{{"id", "n1"}}});
    return "changed";
  }

  // The row each case works on (project_members: the viewer's membership).
  static std::string seedRow(const std::string& table, const std::string& project) {
    if (table == "projects") return project;
    if (table == "project_members")
      return exec("SELECT id FROM project_members WHERE project_id = $1 AND user_id = $2",
                  {project, s_users[Viewer].id})[0]["id"];
    const std::string id = schema::newUuid();
    if (table == "blueprint_canvas")
      exec("INSERT INTO blueprint_canvas (id, project_id) VALUES ($1, $2)", {id, project});
    else
      exec("INSERT INTO " + table + " (id, project_id, " + textColumn(table) + ") VALUES ($1, $2, 'before')",
           {id, project});
    return id;
  }

  static json insertBody(const std::string& table, const std::string& project) {
    if (table == "projects") return {{"title", "Mine"}};
    if (table == "project_members") return {{"project_id", project}, {"user_id", s_friend.id}, {"role", "viewer"}};
    if (table == "blueprint_canvas")
      return {{"project_id", project}, {"nodes", json::array()}, {"edges", json::array()}};
    return {{"project_id", project}, {textColumn(table), "new"}};
  }

  static HttpResult as(Who who, const std::string& method, const std::string& target, const std::string& body = {}) {
    return s_server->request(method, target, body, who == Anon ? "" : s_users[who].token,
                             {{"Prefer", "return=representation"}});
  }

  static std::size_t count(const std::string& table, const std::string& column, const std::string& value) {
    return exec("SELECT count(*) AS n FROM " + table + " WHERE " + column + " = $1", {value})[0]["n"]
        .get<std::size_t>();
  }

  static TestServer* s_server;
  static TestUser s_users[4];
  static TestUser s_friend;
};

TestServer* AccessMatrix::s_server = nullptr;
TestUser AccessMatrix::s_users[4];
TestUser AccessMatrix::s_friend;

TEST_P(AccessMatrix, RuleHolds) {
  const Case& c = GetParam();
  const std::string project = seedProject();
  const std::string base = "/rest/v1/" + c.table;
  switch (c.action) {
    case 'R': {
      const std::string row = seedRow(c.table, project);
      auto r = as(c.who, "GET", base + "?id=eq." + row);
      ASSERT_EQ(r.status, 200) << r.body;
      EXPECT_EQ(r.json().size(), c.allowed ? 1u : 0u) << r.body;
      break;
    }
    case 'I': {
      auto r = as(c.who, "POST", base, insertBody(c.table, project).dump());
      if (c.allowed) {
        ASSERT_EQ(r.status, 201) << r.body;
      } else {
        EXPECT_TRUE(r.status == 401 || r.status == 403) << r.status << " " << r.body;
        EXPECT_EQ(r.json()["code"], "42501");
        if (c.table == "project_members") EXPECT_EQ(count("project_members", "user_id", s_friend.id), 0u);
        else if (c.table != "projects") EXPECT_EQ(count(c.table, "project_id", project), 0u);
      }
      if (c.allowed && c.table == "project_members")
        exec("DELETE FROM project_members WHERE user_id = $1", {s_friend.id});
      break;
    }
    case 'U': {
      const std::string row = seedRow(c.table, project);
      const std::string column = textColumn(c.table);
      auto r = as(c.who, "PATCH", base + "?id=eq." + row, json{{column, newValue(c.table)}}.dump());
      const json stored = exec("SELECT " + column + " AS v FROM " + c.table + " WHERE id = $1", {row})[0]["v"];
      const bool changed = stored != (c.table == "project_members"    ? json("viewer")
                                      : c.table == "blueprint_canvas" ? json("[]")
                                      : c.table == "projects"         ? json(nullptr)
                                                                      : json("before"));
      EXPECT_EQ(changed, c.allowed) << r.status << " " << r.body;
      if (c.allowed) EXPECT_EQ(r.json().size(), 1u) << r.body;
      break;
    }
    case 'D': {
      const std::string row = seedRow(c.table, project);
      auto r = as(c.who, "DELETE", base + "?id=eq." + row);
      EXPECT_EQ(count(c.table, "id", row) == 0, c.allowed) << r.status << " " << r.body;
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Tables, AccessMatrix, ::testing::ValuesIn(cases()), [](const auto& info) {
  return info.param.table + "_" + kWhoNames[info.param.who] + "_" + std::string(1, info.param.action);
});

}  // namespace
}  // namespace mirelo::server::testing
