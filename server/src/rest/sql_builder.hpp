#pragma once
// The REST dialect's statements as SQL text. Every name in the text comes from the table
// catalog (a column is looked up there before it is written); every value from outside is a
// bound placeholder added through SqlParams, never text.
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "access/rules.hpp"
#include "auth/identity.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "rest/query.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::rest {

// The columns a read answers: output name (the alias, else the column's name) and column.
using OutputColumns = std::vector<std::pair<std::string, const schema::Column*>>;

// An embedded table of a select, joined through a foreign key either way.
struct Embed {
  std::string alias;
  const schema::Table* table = nullptr;
  bool inner = false;
  bool toMany = true;        // child rows (array) or the parent row (object)
  std::string localColumn;   // the key in the parent row
  std::string remoteColumn;  // the matching column in the embedded table
  OutputColumns columns;
  Condition filters;  // the embed's own filters (And group)
};

// A select list resolved against the catalog.
struct Selection {
  OutputColumns columns;
  std::vector<Embed> embeds;
};

mirelo::Error unknownColumn(const schema::Table& t, const std::string& column);

std::string pkOf(const schema::Table& t);
// Every column of the table, as alias.column.
std::string columnList(const schema::Table& t, const std::string& alias);
// Only the columns a read answers, plus `wanted` (keys that join embeds): a list of chapters
// must not load each chapter's text.
std::string readColumns(const schema::Table& t, const std::string& alias, const OutputColumns& shown,
                        std::set<std::string> wanted);

// A filter tree as a boolean SQL expression over a table alias.
class SqlBuilder {
 public:
  SqlBuilder(db::Dialect d, access::SqlParams& params) : m_dialect(d), m_params(params) {}

  mirelo::Result<std::string> condition(const schema::Table& t, const std::string& alias, const Condition& c);

 private:
  mirelo::Result<std::string> leaf(const schema::Table& t, const std::string& alias, const Filter& f);

  db::Dialect m_dialect;
  access::SqlParams& m_params;
};

// " ORDER BY ..." over alias t: the asked order, then the key (default: created_at, then the key).
mirelo::Result<std::string> orderBy(const schema::Table& t, const Query& q);

// PostgreSQL lets writers run side by side: the rows a write replaces are locked as they are
// read, so the old row it reports is the one it replaced, not one a concurrent save already
// changed (the change feed chains on it). SQLite has one writer at a time.
std::string lockForWrite(db::Dialect d);

// A read: the visible rows that pass the filters and have a visible match in every !inner
// embed, ordered and paged.
mirelo::Result<std::string> selectSql(const schema::Table& t, const auth::Identity& who, const Query& q,
                                      const Selection& s, db::Dialect d, access::SqlParams& params);
// The number of visible rows that pass the filters (count=exact).
mirelo::Result<std::string> countSql(const schema::Table& t, const auth::Identity& who, const Query& q, db::Dialect d,
                                     access::SqlParams& params);
// An embed's visible rows whose remote column is one of `keys`.
mirelo::Result<std::string> embedSql(const Embed& e, const auth::Identity& who, const std::vector<nlohmann::json>& keys,
                                     db::Dialect d, access::SqlParams& params);
// The rows a write addresses: the filters plus the caller's rule for the action, locked.
mirelo::Result<std::string> matchingSql(const schema::Table& t, const auth::Identity& who, const Query& q,
                                        access::Action action, const std::set<std::string>& setColumns, db::Dialect d,
                                        access::SqlParams& params);
// One row when the caller's update rule lets them change the stored row `old`, else none.
std::string mayUpdateSql(const schema::Table& t, const auth::Identity& who, const nlohmann::json& old,
                         const std::set<std::string>& setColumns, access::SqlParams& params);

// `row` holds stored values keyed by catalog columns.
std::string insertSql(const schema::Table& t, const nlohmann::json& row, access::SqlParams& params);
// The stored row whose `conflict` columns equal the row's, locked (the existing half of an upsert).
std::string conflictRowSql(const schema::Table& t, const std::vector<std::string>& conflict, const nlohmann::json& row,
                           db::Dialect d, access::SqlParams& params);
// The update half of an upsert: the row's columns except the conflict target (and updated_at
// where the table keeps it), returning the row; none when nothing changes.
std::optional<std::string> upsertUpdateSql(const schema::Table& t, const nlohmann::json& row,
                                           const std::vector<std::string>& conflict, const nlohmann::json& old,
                                           access::SqlParams& params);
// Every column of `row` on the row with the key of `before`; none when `row` is empty.
std::optional<std::string> updateByKeySql(const schema::Table& t, const nlohmann::json& row,
                                          const nlohmann::json& before, access::SqlParams& params);
std::string deleteByKeySql(const schema::Table& t, const nlohmann::json& before, access::SqlParams& params);
// A deleted project's rows in one of its tables, returning them.
std::string deleteProjectRowsSql(const schema::Table& child, const nlohmann::json& projectId,
                                 access::SqlParams& params);

}  // namespace mirelo::server::rest
