// PostgreSQL store through libpq: a small pool of connections, parameters sent as text, rows
// answered with SQLite's JSON types; SQLSTATE codes pass through unchanged.
#include <libpq-fe.h>

#include <condition_variable>
#include <mutex>

#include "db/database.hpp"

namespace mirelo::server::db {
namespace {

// Per pool: writers and readers have their own, so reads never wait for a connection that
// writes hold (on their row locks, or queued behind a slow statement).
constexpr std::size_t kMaxConnections = 8;

std::string field(const PGresult* res, int code) {
  const char* v = res ? PQresultErrorField(res, code) : nullptr;
  return v ? v : "";
}

Error resultError(PGconn* conn, const PGresult* res) {
  std::string message = field(res, PG_DIAG_MESSAGE_PRIMARY);
  if (message.empty()) message = conn ? PQerrorMessage(conn) : "PostgreSQL request failed";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::string code = field(res, PG_DIAG_SQLSTATE);
  if (code.empty()) code = codes::kInternal;
  return Error{std::move(message), std::move(code), field(res, PG_DIAG_MESSAGE_DETAIL),
               field(res, PG_DIAG_MESSAGE_HINT)};
}

std::optional<std::string> paramText(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return std::nullopt;
    case Json::value_t::boolean: return value.get<bool>() ? "true" : "false";
    case Json::value_t::string: return value.get<std::string>();
    default: return value.dump();
  }
}

// Column values as SQLite would answer them: integers and floats as numbers, booleans as
// booleans, everything else (text, uuid, numeric, timestamps, json) as its text.
Json value(const PGresult* res, int r, int c) {
  if (PQgetisnull(res, r, c)) return nullptr;
  const char* raw = PQgetvalue(res, r, c);
  std::string text(raw, static_cast<std::size_t>(PQgetlength(res, r, c)));
  switch (PQftype(res, c)) {
    case 16: return text == "t";  // bool
    case 20:                      // int8
    case 21:                      // int2
    case 23: {                    // int4
      try {
        return static_cast<std::int64_t>(std::stoll(text));
      } catch (...) {
        return text;
      }
    }
    case 700:    // float4
    case 701: {  // float8
      Json parsed = Json::parse(text, nullptr, false);
      return parsed.is_number() ? parsed : Json(text);  // NaN and Infinity stay text
    }
    default: return text;
  }
}

// Whether the statement names parameter n ("$n" not followed by another digit).
bool mentions(const std::string& sql, std::size_t n) {
  const std::string token = "$" + std::to_string(n);
  for (auto at = sql.find(token); at != std::string::npos; at = sql.find(token, at + 1)) {
    const auto next = at + token.size();
    if (next >= sql.size() || !std::isdigit(static_cast<unsigned char>(sql[next]))) return true;
  }
  return false;
}

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* conn) : m_conn(conn) {}
  ~PgConnection() override { PQfinish(m_conn); }

  Dialect dialect() const override { return Dialect::Postgres; }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    std::vector<std::optional<std::string>> texts;
    texts.reserve(params.size());
    for (const auto& p : params) texts.push_back(paramText(p));
    std::vector<const char*> values;
    values.reserve(texts.size());
    for (const auto& t : texts) values.push_back(t ? t->c_str() : nullptr);
    const std::string text(sql);
    // PostgreSQL infers each parameter's type from where it is used; one that the statement
    // never names has no type and fails the whole statement, so it is declared as text.
    std::vector<Oid> types(values.size(), 0);
    for (std::size_t i = 0; i < types.size(); ++i)
      if (!mentions(text, i + 1)) types[i] = 25;  // text
    PGresult* res = PQexecParams(m_conn, text.c_str(), static_cast<int>(values.size()), types.data(), values.data(),
                                 nullptr, nullptr, 0);
    const auto status = PQresultStatus(res);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      Error error = resultError(m_conn, res);
      PQclear(res);
      return error;
    }
    Rows rows = Json::array();
    const int n = PQntuples(res);
    const int columns = PQnfields(res);
    for (int r = 0; r < n; ++r) {
      Json row = Json::object();
      for (int c = 0; c < columns; ++c) {
        row[PQfname(res, c)] = value(res, r, c);
      }
      rows.push_back(std::move(row));
    }
    PQclear(res);
    return rows;
  }

  Result<void> exec(std::string_view script) override {
    const std::string text(script);
    PGresult* res = PQexec(m_conn, text.c_str());
    const auto status = PQresultStatus(res);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK && status != PGRES_EMPTY_QUERY) {
      Error error = resultError(m_conn, res);
      PQclear(res);
      return error;
    }
    PQclear(res);
    return {};
  }

  bool healthy() const { return PQstatus(m_conn) == CONNECTION_OK; }
  bool idle() const { return PQtransactionStatus(m_conn) == PQTRANS_IDLE; }

 private:
  PGconn* m_conn;
};

Result<std::unique_ptr<PgConnection>> connect(const std::string& url) {
  PGconn* conn = PQconnectdb(url.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string message = PQerrorMessage(conn);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
    PQfinish(conn);
    // The URL may carry a password: it is never put into the error.
    return Error{"cannot connect to PostgreSQL: " + message, "08006", {}, {}};
  }
  auto c = std::make_unique<PgConnection>(conn);
  // Notices (e.g. "relation already exists, skipping") are not errors and are not logged.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  MIRELO_TRY_OK(c->exec("SET client_encoding = 'UTF8'; SET TIME ZONE 'UTC'"));
  return c;
}

class PgDatabase final : public Database {
 public:
  explicit PgDatabase(std::string url) : m_url(std::move(url)) {}

  Dialect dialect() const override { return Dialect::Postgres; }

  Result<void> prime() {
    MIRELO_TRY(auto conn, acquire(m_writers));
    release(m_writers, std::move(conn));
    return {};
  }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    MIRELO_TRY(auto conn, acquire(m_writers));
    auto rows = conn->query(sql, params);
    release(m_writers, std::move(conn));
    return rows;
  }

  Result<void> transaction(const std::function<Result<void>(Connection&)>& work) override {
    return inTransaction(m_writers, "BEGIN", work);
  }

  Result<void> read(const std::function<Result<void>(Connection&)>& work) override {
    return inTransaction(m_readers, "BEGIN READ ONLY", work);
  }

  Result<void> transactionInOrder(const std::function<Result<void>(Connection&)>& work,
                                  const std::function<void()>& committed,
                                  const std::function<Json()>& changes) override {
    ChangeFeed feed;
    {
      std::lock_guard lock(m_feedMutex);
      feed = m_feed;
    }
    if (!feed || !changes) return Database::transactionInOrder(work, committed);
    // The changes leave inside the transaction: PostgreSQL hands notifications to listeners
    // only for committed transactions and in commit order, which a send after the commit
    // (from whichever thread gets there first) cannot promise.
    bool carried = false;
    auto result = inTransaction(m_writers, "BEGIN", [&](Connection& conn) -> Result<void> {
      MIRELO_TRY_OK(work(conn));
      Json list = changes();
      if (!list.is_array() || list.empty()) return {};
      MIRELO_TRY_OK(feed(conn, list));
      carried = true;
      return {};
    });
    if (!result.ok() || !committed) return result;
    struct Carried {
      bool previous = t_carried;
      ~Carried() { t_carried = previous; }
    } scope;
    t_carried = carried;
    committed();
    return result;
  }

  void setChangeFeed(ChangeFeed feed) override {
    std::lock_guard lock(m_feedMutex);
    m_feed = std::move(feed);
  }

  static thread_local bool t_carried;

 private:
  struct Pool {
    std::mutex mutex;
    std::condition_variable available;
    std::vector<std::unique_ptr<PgConnection>> idle;
    std::size_t open = 0;
  };

  Result<void> inTransaction(Pool& pool, const char* begin, const std::function<Result<void>(Connection&)>& work) {
    MIRELO_TRY(std::unique_ptr<PgConnection> conn, acquire(pool));
    Result<void> result = [&]() -> Result<void> {
      MIRELO_TRY_OK(conn->exec(begin));
      Result<void> inner = [&]() -> Result<void> {
        try {
          return work(*conn);
        } catch (...) {
          // A handler that throws rolls back and gives its connection back to the pool.
          (void)conn->exec("ROLLBACK");
          release(pool, std::move(conn));
          throw;
        }
      }();
      if (!inner.ok()) {
        (void)conn->exec("ROLLBACK");
        return inner;
      }
      if (auto r = conn->exec("COMMIT"); !r.ok()) {
        (void)conn->exec("ROLLBACK");
        return r.error();
      }
      return {};
    }();
    release(pool, std::move(conn));
    return result;
  }

  Result<std::unique_ptr<PgConnection>> acquire(Pool& pool) {
    {
      std::unique_lock lock(pool.mutex);
      pool.available.wait(lock, [&] { return !pool.idle.empty() || pool.open < kMaxConnections; });
      if (!pool.idle.empty()) {
        auto conn = std::move(pool.idle.back());
        pool.idle.pop_back();
        return conn;
      }
      ++pool.open;
    }
    auto conn = connect(m_url);
    if (!conn.ok()) {
      std::lock_guard lock(pool.mutex);
      --pool.open;
      pool.available.notify_one();
    }
    return conn;
  }

  void release(Pool& pool, std::unique_ptr<PgConnection> conn) {
    std::lock_guard lock(pool.mutex);
    // A broken connection, or one left inside a transaction, is not handed out again.
    if (conn->healthy() && conn->idle()) pool.idle.push_back(std::move(conn));
    else --pool.open;
    pool.available.notify_one();
  }

  std::string m_url;
  Pool m_writers;
  Pool m_readers;
  std::mutex m_feedMutex;
  ChangeFeed m_feed;  // guarded by m_feedMutex
};

thread_local bool PgDatabase::t_carried = false;

}  // namespace

bool changesCarriedByFeed() { return PgDatabase::t_carried; }

Result<std::unique_ptr<Database>> openPostgres(const std::string& url) {
  auto db = std::make_unique<PgDatabase>(url);
  MIRELO_TRY_OK(db->prime());
  return std::unique_ptr<Database>(std::move(db));
}

}  // namespace mirelo::server::db
