#pragma once
// The app tables these tests touch, made only when the server's schema has not made them,
// so the account and storage tests stand on their own.
#include <stdexcept>

#include "db/database.hpp"

namespace mirelo::server::testing {

inline void ensureAppTables(db::Database& db) {
  auto r = db.transaction([](db::Connection& conn) {
    return conn.exec(
        "CREATE TABLE IF NOT EXISTS profiles (id TEXT PRIMARY KEY, username TEXT NOT NULL UNIQUE, avatar_url TEXT);"
        "CREATE TABLE IF NOT EXISTS projects (id TEXT PRIMARY KEY, user_id TEXT NOT NULL, title TEXT NOT NULL,"
        " cover_url TEXT);"
        "CREATE TABLE IF NOT EXISTS project_members (id TEXT PRIMARY KEY, project_id TEXT NOT NULL,"
        " user_id TEXT NOT NULL, role TEXT NOT NULL);");
  });
  if (!r.ok()) throw std::runtime_error("cannot make the app tables: " + r.error().message);
}

}  // namespace mirelo::server::testing
