#pragma once
// The test cluster of pg_start.sh (CTest fixture "server_postgres") and a fresh database in it
// per test, dropped afterwards.
#include <optional>
#include <string>

namespace mirelo::server::testing {

// MIRELO_TEST_DATABASE_URL when it names PostgreSQL, else the URL that pg_start.sh wrote into
// $MIRELO_TEST_PG_STATE/url; nothing when no cluster is up.
std::optional<std::string> postgresClusterUrl();

class FreshPostgresDatabase {
 public:
  // Creates an empty database in the cluster; url() is empty when there is no cluster.
  FreshPostgresDatabase();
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
