// The REST dialect's statements as SQL text: names only from the catalog, values only as placeholders.
#include "rest/sql_builder.hpp"

#include <algorithm>
#include <map>

#include "rest/values.hpp"

namespace mirelo::server::rest {
namespace {

using Json = nlohmann::json;
using access::SqlParams;
using schema::Column;
using schema::Table;

// A chain "a OR b OR c ..." is one tree level per term, and SQLite refuses expressions
// over 1000 levels deep; halves joined pairwise stay log2(terms) deep on both stores.
std::string balanced(const std::vector<std::string>& parts, std::size_t from, std::size_t to, const char* op) {
  if (to - from == 1) return parts[from];
  const std::size_t middle = from + (to - from) / 2;
  return "(" + balanced(parts, from, middle, op) + op + balanced(parts, middle, to, op) + ")";
}

// SQLite's LIKE ignores case for ASCII; a GLOB with the same shape keeps "like" case-sensitive.
std::string likeToGlob(const std::string& like) {
  std::string out;
  for (std::size_t i = 0; i < like.size(); ++i) {
    const char c = like[i];
    if (c == '\\' && i + 1 < like.size()) {
      const char n = like[++i];
      if (n == '*' || n == '?' || n == '[') out += std::string("[") + n + "]";
      else out.push_back(n);
    } else if (c == '%') out.push_back('*');
    else if (c == '_') out.push_back('?');
    else if (c == '*' || c == '?' || c == '[') out += std::string("[") + c + "]";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

mirelo::Error unknownColumn(const Table& t, const std::string& column) {
  return {"column " + t.name + "." + column + " does not exist", "42703", {}, {}};
}

std::string pkOf(const Table& t) { return t.primaryKey.front(); }

std::string columnList(const Table& t, const std::string& alias) {
  std::string out;
  for (const auto& c : t.columns) out += (out.empty() ? "" : ", ") + alias + "." + c.name;
  return out;
}

std::string readColumns(const Table& t, const std::string& alias, const OutputColumns& shown,
                        std::set<std::string> wanted) {
  for (const auto& [_, c] : shown) wanted.insert(c->name);
  std::string out;
  for (const auto& c : t.columns)
    if (wanted.count(c.name)) out += (out.empty() ? "" : ", ") + alias + "." + c.name;
  return out.empty() ? alias + "." + pkOf(t) : out;
}

// ---- Conditions --------------------------------------------------------------------------

mirelo::Result<std::string> SqlBuilder::condition(const Table& t, const std::string& alias, const Condition& c) {
  if (c.kind == Condition::Kind::Leaf) return leaf(t, alias, c.filter);
  if (c.children.empty()) return std::string(c.negate ? "NOT (1=1)" : "1=1");
  std::vector<std::string> parts;
  for (const auto& child : c.children) {
    MIRELO_TRY(std::string part, condition(t, alias, child));
    parts.push_back(std::move(part));
  }
  const std::string sql = balanced(parts, 0, parts.size(), c.kind == Condition::Kind::Or ? " OR " : " AND ");
  return std::string(c.negate ? "NOT (" : "(") + sql + ")";
}

mirelo::Result<std::string> SqlBuilder::leaf(const Table& t, const std::string& alias, const Filter& f) {
  const Column* col = t.column(f.column);
  if (!col) return unknownColumn(t, f.column);
  const std::string name = alias + "." + col->name;
  std::string sql;
  switch (f.op) {
    case Op::Is:
      if (f.value == "null" || f.value == "unknown") sql = name + " IS NULL";
      else if (col->type != schema::Type::Boolean)
        return mirelo::Error{"is." + f.value + " needs a boolean column", "22P02", f.column, {}};
      else sql = name + " = " + m_params.add(f.value == "true");
      break;
    case Op::In: {
      if (f.list.empty()) {
        sql = "1=0";
        break;
      }
      std::string items;
      for (const auto& v : f.list) {
        MIRELO_TRY(Json value, filterValue(*col, v));
        items += (items.empty() ? "" : ", ") + m_params.add(std::move(value));
      }
      sql = name + " IN (" + items + ")";
      break;
    }
    case Op::Like:
    case Op::Ilike: {
      // "*" is the URL-friendly "%"; after a backslash it is a literal star, as "\%" and
      // "\_" are literal. A lone backslash at the end means itself on both stores.
      std::string pattern;
      for (std::size_t i = 0; i < f.value.size(); ++i) {
        const char ch = f.value[i];
        if (ch == '\\') {
          pattern += '\\';
          pattern += i + 1 < f.value.size() ? f.value[++i] : '\\';
        } else {
          pattern += ch == '*' ? '%' : ch;
        }
      }
      const std::string p = m_params.add(pattern);
      if (m_dialect == db::Dialect::Postgres)
        sql = name + "::text " + (f.op == Op::Ilike ? "ILIKE " : "LIKE ") + p + " ESCAPE '\\'";
      else if (f.op == Op::Ilike) sql = "lower(" + name + ") LIKE lower(" + p + ") ESCAPE '\\'";
      else
        sql =
            "(" + name + " LIKE " + p + " ESCAPE '\\' AND " + name + " GLOB " + m_params.add(likeToGlob(pattern)) + ")";
      break;
    }
    default: {
      MIRELO_TRY(Json value, filterValue(*col, f.value));
      static const std::map<Op, const char*> ops = {{Op::Eq, " = "},   {Op::Neq, " <> "}, {Op::Gt, " > "},
                                                    {Op::Gte, " >= "}, {Op::Lt, " < "},   {Op::Lte, " <= "}};
      sql = name + ops.at(f.op) + m_params.add(std::move(value));
    }
  }
  return f.negate ? "NOT (" + sql + ")" : "(" + sql + ")";
}

mirelo::Result<std::string> orderBy(const Table& t, const Query& q) {
  std::string sql;
  for (const auto& o : q.order) {
    const Column* c = t.column(o.column);
    if (!c) return unknownColumn(t, o.column);
    const bool nullsFirst = o.nullsFirst.value_or(o.descending);
    sql += std::string(sql.empty() ? " ORDER BY " : ", ") + "t." + c->name + (o.descending ? " DESC" : " ASC") +
           (nullsFirst ? " NULLS FIRST" : " NULLS LAST");
  }
  // A stable order for paging when none is asked: the key.
  sql += std::string(sql.empty() ? " ORDER BY " : ", ") + "t." + pkOf(t) + " ASC";
  if (q.order.empty()) {
    const Column* created = t.column("created_at");
    if (created) sql = " ORDER BY t.created_at ASC, t." + pkOf(t) + " ASC";
  }
  return sql;
}

std::string lockForWrite(db::Dialect d) { return d == db::Dialect::Postgres ? " FOR UPDATE OF t" : ""; }

// ---- Reads -------------------------------------------------------------------------------

mirelo::Result<std::string> selectSql(const Table& t, const auth::Identity& who, const Query& q, const Selection& s,
                                      db::Dialect d, SqlParams& params) {
  SqlBuilder builder(d, params);
  std::set<std::string> embedKeys;
  for (const auto& e : s.embeds) embedKeys.insert(e.localColumn);
  const std::string columns = readColumns(t, "t", s.columns, std::move(embedKeys));
  std::string sql = "SELECT " + columns + " FROM " + t.name + " AS t WHERE " +
                    access::rowPredicate(t, who, access::Action::Read, "t", params);
  MIRELO_TRY(const std::string where, builder.condition(t, "t", q.where));
  sql += " AND " + where;
  for (const auto& e : s.embeds) {
    if (!e.inner) continue;
    MIRELO_TRY(const std::string filters, builder.condition(*e.table, "e", e.filters));
    sql += " AND EXISTS (SELECT 1 FROM " + e.table->name + " AS e WHERE e." + e.remoteColumn + " = t." + e.localColumn +
           " AND " + access::rowPredicate(*e.table, who, access::Action::Read, "e", params) + " AND " + filters + ")";
  }
  MIRELO_TRY(const std::string order, orderBy(t, q));
  sql += order;
  if (q.limit) sql += " LIMIT " + std::to_string(*q.limit);
  else if (q.offset) sql += d == db::Dialect::Sqlite ? " LIMIT -1" : "";
  if (q.offset) sql += " OFFSET " + std::to_string(*q.offset);
  return sql;
}

mirelo::Result<std::string> countSql(const Table& t, const auth::Identity& who, const Query& q, db::Dialect d,
                                     SqlParams& params) {
  SqlBuilder builder(d, params);
  std::string sql = "SELECT count(*) AS n FROM " + t.name + " AS t WHERE " +
                    access::rowPredicate(t, who, access::Action::Read, "t", params);
  MIRELO_TRY(const std::string where, builder.condition(t, "t", q.where));
  sql += " AND " + where;
  return sql;
}

mirelo::Result<std::string> embedSql(const Embed& e, const auth::Identity& who, const std::vector<Json>& keys,
                                     db::Dialect d, SqlParams& params) {
  SqlBuilder builder(d, params);
  std::string list;
  for (const auto& key : keys) list += (list.empty() ? "" : ", ") + params.add(key);
  MIRELO_TRY(const std::string filters, builder.condition(*e.table, "t", e.filters));
  return "SELECT " + readColumns(*e.table, "t", e.columns, {e.remoteColumn}) + " FROM " + e.table->name +
         " AS t WHERE t." + e.remoteColumn + " IN (" + list + ") AND " +
         access::rowPredicate(*e.table, who, access::Action::Read, "t", params) + " AND " + filters +
         (e.table->column("created_at") ? " ORDER BY t.created_at ASC" : "");
}

// ---- Writes ------------------------------------------------------------------------------

mirelo::Result<std::string> matchingSql(const Table& t, const auth::Identity& who, const Query& q,
                                        access::Action action, const std::set<std::string>& setColumns, db::Dialect d,
                                        SqlParams& params) {
  for (const auto& c : q.where.children)
    if (c.kind == Condition::Kind::Leaf && !c.filter.embed.empty())
      return mirelo::Error{"filters on embedded tables are not allowed in writes", "PGRST100", {}, {}};
  SqlBuilder builder(d, params);
  MIRELO_TRY(const std::string where, builder.condition(t, "t", q.where));
  std::string sql = "SELECT " + columnList(t, "t") + " FROM " + t.name + " AS t WHERE " +
                    access::rowPredicate(t, who, action, "t", params, setColumns) + " AND " + where;
  MIRELO_TRY(const std::string order, orderBy(t, q));
  sql += order;
  if (q.limit) sql += " LIMIT " + std::to_string(*q.limit);
  sql += lockForWrite(d);
  return sql;
}

std::string mayUpdateSql(const Table& t, const auth::Identity& who, const Json& old,
                         const std::set<std::string>& setColumns, SqlParams& params) {
  const std::string pk = pkOf(t);
  return "SELECT 1 AS ok FROM " + t.name + " AS t WHERE t." + pk + " = " + params.add(old.at(pk)) + " AND " +
         access::rowPredicate(t, who, access::Action::Update, "t", params, setColumns);
}

std::string insertSql(const Table& t, const Json& row, SqlParams& params) {
  std::string cols;
  std::string values;
  for (auto it = row.begin(); it != row.end(); ++it) {
    cols += (cols.empty() ? "" : ", ") + it.key();
    values += (values.empty() ? "" : ", ") + params.add(it.value());
  }
  if (cols.empty()) return "INSERT INTO " + t.name + " DEFAULT VALUES RETURNING *";
  return "INSERT INTO " + t.name + " (" + cols + ") VALUES (" + values + ") RETURNING *";
}

std::string conflictRowSql(const Table& t, const std::vector<std::string>& conflict, const Json& row, db::Dialect d,
                           SqlParams& params) {
  std::string sql = "SELECT " + columnList(t, "t") + " FROM " + t.name + " AS t WHERE ";
  for (std::size_t i = 0; i < conflict.size(); ++i)
    sql += (i ? " AND t." : "t.") + conflict[i] + " = " + params.add(row.at(conflict[i]));
  sql += lockForWrite(d);
  return sql;
}

std::optional<std::string> upsertUpdateSql(const Table& t, const Json& row, const std::vector<std::string>& conflict,
                                           const Json& old, SqlParams& params) {
  std::string set;
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (std::find(conflict.begin(), conflict.end(), it.key()) != conflict.end()) continue;
    set += (set.empty() ? "" : ", ") + it.key() + " = " + params.add(it.value());
  }
  if (t.touchUpdatedAt && !row.contains("updated_at"))
    set += (set.empty() ? "" : ", ") + std::string("updated_at = ") + params.add(schema::nowTimestamp());
  if (set.empty()) return std::nullopt;
  const std::string pk = pkOf(t);
  return "UPDATE " + t.name + " SET " + set + " WHERE " + pk + " = " + params.add(old.at(pk)) + " RETURNING *";
}

std::optional<std::string> updateByKeySql(const Table& t, const Json& row, const Json& before, SqlParams& params) {
  std::string set;
  for (auto it = row.begin(); it != row.end(); ++it)
    set += (set.empty() ? "" : ", ") + it.key() + " = " + params.add(it.value());
  if (set.empty()) return std::nullopt;
  const std::string pk = pkOf(t);
  return "UPDATE " + t.name + " SET " + set + " WHERE " + pk + " = " + params.add(before.at(pk));
}

std::string deleteByKeySql(const Table& t, const Json& before, SqlParams& params) {
  const std::string pk = pkOf(t);
  return "DELETE FROM " + t.name + " WHERE " + pk + " = " + params.add(before.at(pk));
}

std::string deleteProjectRowsSql(const Table& child, const Json& projectId, SqlParams& params) {
  return "DELETE FROM " + child.name + " WHERE project_id = " + params.add(projectId) + " RETURNING *";
}

}  // namespace mirelo::server::rest
