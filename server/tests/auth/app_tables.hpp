#pragma once
// The store under test (a temporary SQLite file, or a fresh PostgreSQL database when built
// with MIRELO_TESTS_ON_POSTGRES), and the app tables these tests touch, made only when the
// server's schema has not made them, so the account and storage tests stand on their own.
#include <stdexcept>

#include "db/database.hpp"
#include "http/context.hpp"

#ifdef MIRELO_TESTS_ON_POSTGRES
#include "pg_fixture.hpp"
#endif

namespace mirelo::server::testing {

class TestStore {
 public:
  // False when the PostgreSQL variant finds no cluster: the test is skipped.
  bool available() const {
#ifdef MIRELO_TESTS_ON_POSTGRES
    return static_cast<bool>(m_pg);
#else
    return true;
#endif
  }
  Options options() const {
    Options options;
#ifdef MIRELO_TESTS_ON_POSTGRES
    if (m_pg) options.databaseUrl = m_pg.url();
#endif
    return options;
  }

 private:
#ifdef MIRELO_TESTS_ON_POSTGRES
  FreshPostgresDatabase m_pg{Contents::ServerSchema};
#endif
};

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
