#pragma once
// The store interface. One SQL store behind it: SQLite (embedded, one writer) or PostgreSQL.
//
// Statements use $1..$n placeholders in both dialects (SQLite binds them as named
// parameters "$1"...). Values are bound from JSON: null, bool, number, string; objects and
// arrays are bound as their JSON text. Rows come back as JSON objects keyed by column name
// with the store's raw types (SQLite: integer, real, text, null; PostgreSQL: text for
// everything but null); the REST layer turns them into the column's type.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace mirelo::server::db {

using mirelo::Error;
using mirelo::Result;
using Json = nlohmann::json;
using Params = std::vector<Json>;
// A JSON array of row objects.
using Rows = Json;

enum class Dialect { Sqlite, Postgres };

// SQLSTATE-like codes the REST layer and the interface rely on.
namespace codes {
inline constexpr const char* kUniqueViolation = "23505";
inline constexpr const char* kForeignKeyViolation = "23503";
inline constexpr const char* kNotNullViolation = "23502";
inline constexpr const char* kCheckViolation = "23514";
inline constexpr const char* kInvalidText = "22P02";
inline constexpr const char* kBusy = "55P03";
inline constexpr const char* kInternal = "XX000";
}  // namespace codes

// One open connection. Not thread-safe; a Database hands one to one caller at a time.
class Connection {
 public:
  virtual ~Connection() = default;
  virtual Dialect dialect() const = 0;
  // One statement with bound parameters; answers every row it yields (RETURNING included).
  virtual Result<Rows> query(std::string_view sql, const Params& params = {}) = 0;
  // Several statements without parameters (schema scripts).
  virtual Result<void> exec(std::string_view script) = 0;
};

class Database {
 public:
  virtual ~Database() = default;
  virtual Dialect dialect() const = 0;
  // One statement in its own implicit transaction.
  virtual Result<Rows> query(std::string_view sql, const Params& params = {}) = 0;
  // Runs `work` inside one transaction: committed when it answers ok, rolled back otherwise
  // (its error is answered). Writes go through here so a request's statements land together.
  virtual Result<void> transaction(const std::function<Result<void>(Connection&)>& work) = 0;
  // transaction(work), then, once committed, `committed` outside the store's locks. Where
  // the store orders its writers (SQLite), these calls run one at a time in commit order, so
  // whoever reports the changes (the change feed) reports them in the order they landed. A
  // write made from inside `committed` reports at once, before writes still waiting.
  virtual Result<void> transactionInOrder(const std::function<Result<void>(Connection&)>& work,
                                          const std::function<void()>& committed) {
    auto result = transaction(work);
    if (result.ok() && committed) committed();
    return result;
  }
  // transactionInOrder(work, committed), where `changes` (what `work` wrote, as a JSON array)
  // can also travel with the transaction: a store with a change feed (setChangeFeed) hands
  // them to it inside the transaction, before the commit, so every listener gets them only
  // once the transaction commits and in commit order. Without a feed `changes` is never called.
  virtual Result<void> transactionInOrder(const std::function<Result<void>(Connection&)>& work,
                                          const std::function<void()>& committed,
                                          const std::function<Json()>& changes) {
    (void)changes;
    return transactionInOrder(work, committed);
  }
  // Where the store sends changes inside their transaction (see above); a failure rolls the
  // transaction back. Stores that cannot do this ignore it. Set before serving.
  using ChangeFeed = std::function<Result<void>(Connection&, const Json& changes)>;
  virtual void setChangeFeed(ChangeFeed feed) { (void)feed; }
  // Figures of the store's own upkeep, for benchmarks (SQLite: the log's largest size in
  // frames, how often it started again, the longest time a checkpoint held the writer's turn).
  virtual Json housekeeping() const { return nullptr; }
  // Read-only work on a connection (snapshot reads; may run beside the writer).
  virtual Result<void> read(const std::function<Result<void>(Connection&)>& work) = 0;
  // One read-only statement through read(): it never waits for the writer.
  Result<Rows> select(std::string_view sql, const Params& params = {}) {
    Rows rows;
    auto done = read([&](Connection& conn) -> Result<void> {
      MIRELO_TRY(rows, conn.query(sql, params));
      return {};
    });
    MIRELO_TRY_OK(done);
    return rows;
  }
};

// "sqlite:PATH" (":memory:" allowed) or, when built in, "postgresql://..." / "postgres://...".
Result<std::unique_ptr<Database>> openDatabase(const std::string& url);

// SQLite with WAL, a busy timeout, foreign keys on and a single writer connection.
Result<std::unique_ptr<Database>> openSqlite(const std::string& path);

#ifdef MIRELO_SERVER_HAS_POSTGRES
// Defined in postgres*.cpp; openDatabase hands postgresql:// URLs to it.
Result<std::unique_ptr<Database>> openPostgres(const std::string& url);
// True on a thread while it runs the `committed` step of a transactionInOrder whose changes the
// store's change feed already carried: whoever listens to the feed reports them, not this step.
bool changesCarriedByFeed();
#endif

// Placeholder text for the n-th (1-based) parameter; the same in both dialects.
std::string placeholder(int n);

}  // namespace mirelo::server::db
