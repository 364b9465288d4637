#include "access/rules.hpp"

#include <algorithm>

#include "access/access.hpp"

namespace mirelo::server::access {
namespace {

using Json = nlohmann::json;

// The project columns an editor may write: the manuscript's notes, layout and format.
const std::set<std::string> kEditorProjectColumns = {
    "notes",        "layout_settings", "updated_at",        "canvas_size", "line_height", "inner_margin",
    "outer_margin", "indent_value",    "paragraph_spacing", "font_family", "font_size"};

bool isProjectScoped(const schema::Table& t) { return t.column("project_id") && t.name != "project_members"; }

bool isPerUser(const schema::Table& t) {
  return t.name == "pomodoro_modes" || t.name == "pomodoro_state" || t.name == "support_tickets";
}

std::string readableProjects(const std::string& me) {
  return "(SELECT id FROM projects WHERE user_id = " + me +
         " UNION SELECT project_id FROM project_members WHERE user_id = " + me + ")";
}

std::string writableProjects(const std::string& me) {
  return "(SELECT id FROM projects WHERE user_id = " + me +
         " UNION SELECT project_id FROM project_members WHERE user_id = " + me + " AND role = 'editor')";
}

std::string ownedProjects(const std::string& me) { return "(SELECT id FROM projects WHERE user_id = " + me + ")"; }

std::string str(const Json& row, const char* key) {
  if (!row.is_object() || !row.contains(key) || !row[key].is_string()) return {};
  return row[key].get<std::string>();
}

}  // namespace

db::Error denied(const schema::Table& table) {
  return {"new row violates row-level security policy for table \"" + table.name + "\"", "42501", {}, {}};
}

bool hasAuthorColumn(const schema::Table& t) {
  static const std::set<std::string> tables = {
      "projects",       "chapters",       "wiki_characters", "wiki_locations",  "wiki_factions",
      "wiki_bestiary",  "wiki_flora",     "wiki_artifacts",  "wiki_free_notes", "comparator_characters",
      "pomodoro_modes", "pomodoro_state", "support_tickets"};
  return tables.count(t.name) > 0 && t.column("user_id");
}

std::set<std::string> updatableColumns(const schema::Table& t) {
  if (t.name == "project_members") return {"role"};
  if (t.name == "friendships") return {"status"};
  if (t.name == "profiles") return {"username", "avatar_url", "id"};
  return {};
}

std::string rowPredicate(const schema::Table& t, const auth::Identity& who, Action action, const std::string& a,
                         SqlParams& params, const std::set<std::string>& setColumns) {
  if (who.role == auth::Role::ServiceRole) return "1=1";
  if (!who.signedIn()) return "1=0";
  // Added only when the predicate names it: PostgreSQL refuses parameters it cannot type.
  std::string meText;
  auto meOnce = [&]() -> const std::string& {
    if (meText.empty()) meText = params.add(who.userId);
    return meText;
  };
  const std::string p = a + ".";
  if (t.name == "projects") {
    if (action == Action::Read)
      return "(" + p + "user_id = " + meOnce() + " OR " + p +
             "id IN (SELECT project_id FROM project_members WHERE user_id = " + meOnce() + "))";
    if (action == Action::Delete) return p + "user_id = " + meOnce();
    const bool editorMay = std::all_of(setColumns.begin(), setColumns.end(),
                                       [](const std::string& c) { return kEditorProjectColumns.count(c) > 0; });
    if (!editorMay) return p + "user_id = " + meOnce();
    return "(" + p + "user_id = " + meOnce() + " OR " + p +
           "id IN (SELECT project_id FROM project_members WHERE user_id = " + meOnce() + " AND role = 'editor'))";
  }
  if (t.name == "project_members") {
    if (action == Action::Read) return p + "project_id IN " + readableProjects(meOnce());
    if (action == Action::Update) return p + "project_id IN " + ownedProjects(meOnce());
    return "(" + p + "project_id IN " + ownedProjects(meOnce()) + " OR " + p + "user_id = " + meOnce() + ")";
  }
  if (t.name == "friendships") {
    if (action == Action::Update) return p + "addressee_id = " + meOnce();
    return "(" + p + "requester_id = " + meOnce() + " OR " + p + "addressee_id = " + meOnce() + ")";
  }
  if (t.name == "profiles") {
    if (action == Action::Read) return "1=1";
    if (action == Action::Update) return p + "id = " + meOnce();
    return "1=0";
  }
  if (t.name == "support_tickets") return action == Action::Read ? p + "user_id = " + meOnce() : "1=0";
  if (isPerUser(t)) return p + "user_id = " + meOnce();
  if (isProjectScoped(t))
    return p + "project_id IN " + (action == Action::Read ? readableProjects(meOnce()) : writableProjects(meOnce()));
  return "1=0";
}

db::Result<void> checkNewRow(db::Connection& conn, const schema::Table& t, const auth::Identity& who, const Json& row,
                             const Json& oldRow) {
  if (who.role == auth::Role::ServiceRole) return {};
  if (!who.signedIn()) return denied(t);
  const std::string& me = who.userId;
  const bool insert = oldRow.is_null();
  if (insert && hasAuthorColumn(t) && row.contains("user_id") && str(row, "user_id") != me) return denied(t);
  if (t.name == "projects") return {};
  if (t.name == "project_members") {
    const std::string project = str(row, "project_id");
    if (!isOwner(projectRole(conn, me, project))) return denied(t);
    if (insert) {
      // Only an accepted friend can be invited.
      MIRELO_TRY(db::Rows friends,
                 conn.query("SELECT 1 AS ok FROM friendships WHERE status = 'accepted' AND ((requester_id = $1 AND "
                            "addressee_id = $2) OR (requester_id = $2 AND addressee_id = $1))",
                            {me, str(row, "user_id")}));
      if (friends.empty()) return denied(t);
    } else if (str(row, "project_id") != str(oldRow, "project_id") || str(row, "user_id") != str(oldRow, "user_id")) {
      return denied(t);
    }
    return {};
  }
  if (t.name == "friendships") {
    if (insert) {
      if (str(row, "requester_id") != me || str(row, "status") != "pending") return denied(t);
      return {};
    }
    if (str(oldRow, "addressee_id") != me || str(row, "status") != "accepted" ||
        str(row, "requester_id") != str(oldRow, "requester_id") ||
        str(row, "addressee_id") != str(oldRow, "addressee_id"))
      return denied(t);
    return {};
  }
  if (t.name == "profiles") {
    if (str(row, "id") != me) return denied(t);
    return {};
  }
  if (isPerUser(t)) return {};  // user_id is the caller's (checked above)
  if (isProjectScoped(t)) {
    if (!mayWrite(projectRole(conn, me, str(row, "project_id")))) return denied(t);
    return {};
  }
  return denied(t);
}

}  // namespace mirelo::server::access
