#include "access/access.hpp"

namespace mirelo::server::access {

ProjectRole projectRole(db::Connection& conn, const std::string& userId, const std::string& projectId) {
  if (userId.empty() || projectId.empty()) return ProjectRole::None;
  auto rows = conn.query(
      "SELECT p.user_id AS owner, (SELECT m.role FROM project_members m WHERE m.project_id = p.id AND m.user_id = $2) "
      "AS role FROM projects p WHERE p.id = $1",
      {projectId, userId});
  if (!rows.ok() || rows.value().empty()) return ProjectRole::None;
  const auto& row = rows.value()[0];
  if (row["owner"].is_string() && row["owner"].get<std::string>() == userId) return ProjectRole::Owner;
  if (!row["role"].is_string()) return ProjectRole::None;
  const std::string role = row["role"].get<std::string>();
  if (role == "editor") return ProjectRole::Editor;
  if (role == "viewer") return ProjectRole::Viewer;
  return ProjectRole::None;
}

ProjectRole projectRole(db::Database& db, const std::string& userId, const std::string& projectId) {
  ProjectRole role = ProjectRole::None;
  (void)db.read([&](db::Connection& conn) -> db::Result<void> {
    role = projectRole(conn, userId, projectId);
    return {};
  });
  return role;
}

bool mayReadProject(db::Database& db, const std::string& userId, const std::string& projectId) {
  return mayRead(projectRole(db, userId, projectId));
}

bool mayWriteProject(db::Database& db, const std::string& userId, const std::string& projectId) {
  return mayWrite(projectRole(db, userId, projectId));
}

}  // namespace mirelo::server::access
