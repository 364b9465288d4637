#pragma once
// Who may do what with a project. Used by the table rules and by storage paths.
#include <string>

#include "db/database.hpp"

namespace mirelo::server::access {

enum class ProjectRole { None, Viewer, Editor, Owner };

// The caller's role on a project (None for unknown projects, empty ids or anonymous callers).
ProjectRole projectRole(db::Connection& conn, const std::string& userId, const std::string& projectId);
ProjectRole projectRole(db::Database& db, const std::string& userId, const std::string& projectId);

inline bool mayRead(ProjectRole r) { return r != ProjectRole::None; }
inline bool mayWrite(ProjectRole r) { return r == ProjectRole::Editor || r == ProjectRole::Owner; }
inline bool isOwner(ProjectRole r) { return r == ProjectRole::Owner; }

bool mayReadProject(db::Database& db, const std::string& userId, const std::string& projectId);
bool mayWriteProject(db::Database& db, const std::string& userId, const std::string& projectId);

}  // namespace mirelo::server::access
