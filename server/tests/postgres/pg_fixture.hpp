#pragma once
// The test cluster of pg_start.sh (CTest fixture "server_postgres") and a fresh database in it
// per test, dropped afterwards.
#include <optional>
#include <string>

namespace mirelo::server::testing {

// MIRELO_TEST_DATABASE_URL when it names PostgreSQL, else the URL that pg_start.sh wrote into
// $MIRELO_TEST_PG_STATE/url; nothing when no cluster is up.
std::optional<std::string> postgresClusterUrl();

// What a fresh database holds at first. ServerSchema: a copy of the template that pg_start.sh
// made with the server's own schema step (so each test skips that step's cost); an empty
// database when the cluster has no such template (one named by MIRELO_TEST_DATABASE_URL).
enum class Contents { Empty, ServerSchema };

// Makes database `name` in the cluster of adminUrl with the server's schema, as a template
// that accepts no connections (copying needs it idle).
void makeSchemaTemplate(const std::string& adminUrl, const std::string& name);

class FreshPostgresDatabase {
 public:
  // Creates a database in the cluster; url() is empty when there is no cluster.
  explicit FreshPostgresDatabase(Contents contents = Contents::Empty);
  ~FreshPostgresDatabase();
  FreshPostgresDatabase(const FreshPostgresDatabase&) = delete;
  FreshPostgresDatabase& operator=(const FreshPostgresDatabase&) = delete;

  const std::string& url() const { return m_url; }
  explicit operator bool() const { return !m_url.empty(); }

 private:
  std::string m_admin;
  std::string m_name;
  std::string m_url;
};

}  // namespace mirelo::server::testing
