#include "pg_fixture.hpp"

#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>

#include "db/database.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::testing {
namespace {

bool isPostgresUrl(const std::string& url) {
  return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

// Creating and dropping databases goes through one connection per process: each new
// connection costs the cluster a process start, more than the statement itself.
void run(const std::string& url, const std::string& sql) {
  static std::mutex mutex;
  static PGconn* conn = nullptr;  // left open at exit: static objects may drop databases late
  static std::string connUrl;
  std::lock_guard lock(mutex);
  if (conn && (connUrl != url || PQstatus(conn) != CONNECTION_OK)) {
    PQfinish(conn);
    conn = nullptr;
  }
  if (!conn) {
    conn = PQconnectdb(url.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = PQerrorMessage(conn);
      PQfinish(conn);
      conn = nullptr;
      throw std::runtime_error("test cluster: " + message);
    }
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    connUrl = url;
  }
  PGresult* res = PQexec(conn, sql.c_str());
  bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  std::string message = PQerrorMessage(conn);
  PQclear(res);
  if (!ok) throw std::runtime_error("test cluster: " + message);
}

// Same server, another database: replace the path of the URL.
std::string withDatabase(const std::string& url, const std::string& name) {
  auto scheme = url.find("://");
  auto slash = url.find('/', scheme + 3);
  auto query = url.find('?', scheme + 3);
  std::string base = url.substr(0, slash == std::string::npos ? query : slash);
  std::string tail = query == std::string::npos ? "" : url.substr(query);
  return base + "/" + name + tail;
}

// The schema template pg_start.sh made in its own cluster; none for a cluster named by
// MIRELO_TEST_DATABASE_URL.
std::string schemaTemplate() {
  if (const char* env = std::getenv("MIRELO_TEST_DATABASE_URL"); env && isPostgresUrl(env)) return {};
  const char* state = std::getenv("MIRELO_TEST_PG_STATE");
  if (!state) return {};
  std::ifstream in(std::string(state) + "/template");
  std::string name;
  if (!in || !std::getline(in, name)) return {};
  for (char c : name)
    if (!(std::islower(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
      return {};
  return name;
}

}  // namespace

void makeSchemaTemplate(const std::string& adminUrl, const std::string& name) {
  run(adminUrl, "CREATE DATABASE " + name);
  {
    auto opened = db::openDatabase(withDatabase(adminUrl, name));
    if (!opened.ok()) throw std::runtime_error("schema template: " + opened.error().message);
    auto applied = schema::apply(*opened.value());
    if (!applied.ok()) throw std::runtime_error("schema template: " + applied.error().message);
  }
  run(adminUrl, "ALTER DATABASE " + name + " WITH ALLOW_CONNECTIONS false IS_TEMPLATE true");
}

std::optional<std::string> postgresClusterUrl() {
  if (const char* env = std::getenv("MIRELO_TEST_DATABASE_URL"); env && isPostgresUrl(env)) return std::string(env);
  if (const char* state = std::getenv("MIRELO_TEST_PG_STATE")) {
    std::ifstream in(std::string(state) + "/url");
    std::string url;
    if (in && std::getline(in, url) && isPostgresUrl(url)) return url;
  }
  return std::nullopt;
}

FreshPostgresDatabase::FreshPostgresDatabase(Contents contents) {
  auto cluster = postgresClusterUrl();
  if (!cluster) return;
  m_admin = *cluster;
  std::random_device rd;
  m_name = "mirelo_t_" + std::to_string(rd()) + std::to_string(rd());
  const std::string from = contents == Contents::ServerSchema ? schemaTemplate() : std::string();
  // A file copy of a small database beats the default block-by-block copy through the log.
  run(m_admin, "CREATE DATABASE " + m_name + (from.empty() ? "" : " TEMPLATE " + from) + " STRATEGY FILE_COPY");
  m_url = withDatabase(m_admin, m_name);
}

FreshPostgresDatabase::~FreshPostgresDatabase() {
  if (m_name.empty()) return;
  try {
    run(m_admin, "DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
  } catch (...) {
  }
}

}  // namespace mirelo::server::testing
