// The REST dialect over tables: transport -> authenticate -> parse -> access rule -> store -> answer.
#include "rest/rest.hpp"

#include <map>
#include <optional>
#include <set>

#include "access/rules.hpp"
#include "auth/identity.hpp"
#include "http/json.hpp"
#include "rest/query.hpp"
#include "rest/values.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::rest {
namespace {

using Json = nlohmann::json;
using access::SqlParams;
using schema::Column;
using schema::Table;

int statusFor(const std::string& code, bool signedIn) {
  if (code == "23505" || code == "23503") return 409;
  if (code == "42501") return signedIn ? 403 : 401;
  if (code == "PGRST116") return 406;
  if (code == "PGRST205") return 404;
  if (code == "55P03") return 503;
  if (code == "XX000" || code.empty()) return 500;
  return 400;
}

// Store messages in the shape clients look for ("duplicate key value violates unique constraint").
mirelo::Error clientError(mirelo::Error e, const Table& t) {
  if (e.code == "23505" && e.message.rfind("duplicate key", 0) != 0) {
    e.details = e.message;
    e.message = "duplicate key value violates unique constraint on table \"" + t.name + "\"";
  } else if (e.code == "23503" && e.message.rfind("insert or update", 0) != 0) {
    e.details = e.message;
    e.message = "insert or update on table \"" + t.name + "\" violates foreign key constraint";
  } else if (e.code == "23502" && e.message.rfind("null value", 0) != 0) {
    e.details = e.message;
    e.message = "null value in a required column of relation \"" + t.name + "\" violates not-null constraint";
  } else if (e.code == "23514" && e.message.rfind("new row", 0) != 0) {
    e.details = e.message;
    e.message = "new row for relation \"" + t.name + "\" violates check constraint";
  }
  return e;
}

mirelo::Error unknownColumn(const Table& t, const std::string& column) {
  return {"column " + t.name + "." + column + " does not exist", "42703", {}, {}};
}

mirelo::Error unknownWriteColumn(const Table& t, const std::string& column) {
  return {"Could not find the '" + column + "' column of '" + t.name + "' in the schema cache", "PGRST204", {}, {}};
}

// ---- Preferences -------------------------------------------------------------------------

struct Prefer {
  std::string returning = "minimal";  // minimal | representation | headers-only
  std::string resolution;             // merge-duplicates | ignore-duplicates
  bool countExact = false;
  std::vector<std::string> applied;
};

Prefer parsePrefer(const http::Request& r) {
  Prefer p;
  for (const auto& [name, value] : r.headers) {
    if (name != "prefer") continue;
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string::npos) end = value.size();
      std::string item = value.substr(start, end - start);
      item.erase(0, item.find_first_not_of(' '));
      item.erase(item.find_last_not_of(' ') + 1);
      if (item == "return=representation" || item == "return=minimal" || item == "return=headers-only") {
        p.returning = item.substr(7);
      } else if (item == "resolution=merge-duplicates" || item == "resolution=ignore-duplicates") {
        p.resolution = item.substr(11);
        p.applied.push_back(item);
      } else if (item == "count=exact") {
        p.countExact = true;
        p.applied.push_back(item);
      }
      start = end + 1;
    }
  }
  return p;
}

bool wantsSingleObject(const http::Request& r) {
  return r.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

// ---- Resolved selects --------------------------------------------------------------------

struct Embed {
  std::string alias;
  const Table* table = nullptr;
  bool inner = false;
  bool toMany = true;         // child rows (array) or the parent row (object)
  std::string localColumn;    // the key in the parent row
  std::string remoteColumn;   // the matching column in the embedded table
  std::vector<std::pair<std::string, const Column*>> columns;  // output name, column
  Condition filters;          // the embed's own filters (And group)
};

struct Selection {
  std::vector<std::pair<std::string, const Column*>> columns;  // output name, column
  std::vector<Embed> embeds;
};

mirelo::Result<std::vector<std::pair<std::string, const Column*>>> resolveColumns(const Table& t,
                                                                                  const std::vector<SelectItem>& items,
                                                                                  bool hasSelect) {
  std::vector<std::pair<std::string, const Column*>> out;
  if (!hasSelect || items.empty()) {
    for (const auto& c : t.columns) out.emplace_back(c.name, &c);
    return out;
  }
  for (const auto& item : items) {
    if (item.kind == SelectItem::Kind::Star) {
      for (const auto& c : t.columns) out.emplace_back(c.name, &c);
    } else if (item.kind == SelectItem::Kind::Column) {
      const Column* c = t.column(item.name);
      if (!c) return unknownColumn(t, item.name);
      out.emplace_back(item.alias.empty() ? item.name : item.alias, c);
    }
  }
  return out;
}

mirelo::Result<Selection> resolveSelection(const Table& t, const Query& q) {
  Selection s;
  MIRELO_TRY(s.columns, resolveColumns(t, q.select, q.hasSelect));
  for (const auto& item : q.select) {
    if (item.kind != SelectItem::Kind::Embed) continue;
    const Table* other = schema::table(item.name);
    if (!other)
      return mirelo::Error{"Could not find a relationship between '" + t.name + "' and '" + item.name +
                               "' in the schema cache",
                           "PGRST200", {}, {}};
    Embed e;
    e.alias = item.alias.empty() ? item.name : item.alias;
    e.table = other;
    e.inner = item.inner;
    bool found = false;
    for (const auto& fk : other->foreignKeys)
      if (fk.table == t.name) {
        e.toMany = true;
        e.localColumn = fk.refColumn;
        e.remoteColumn = fk.column;
        found = true;
      }
    if (!found)
      for (const auto& fk : t.foreignKeys)
        if (fk.table == other->name) {
          e.toMany = false;
          e.localColumn = fk.column;
          e.remoteColumn = fk.refColumn;
          found = true;
        }
    if (!found)
      return mirelo::Error{"Could not find a relationship between '" + t.name + "' and '" + item.name +
                               "' in the schema cache",
                           "PGRST200", {}, {}};
    MIRELO_TRY(e.columns, resolveColumns(*other, item.children, true));
    e.filters.kind = Condition::Kind::And;
    s.embeds.push_back(std::move(e));
  }
  return s;
}

// ---- Conditions to SQL -------------------------------------------------------------------

class SqlBuilder {
 public:
  SqlBuilder(db::Dialect d, SqlParams& params) : m_dialect(d), m_params(params) {}

  mirelo::Result<std::string> condition(const Table& t, const std::string& alias, const Condition& c) {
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

 private:
  // A chain "a OR b OR c ..." is one tree level per term, and SQLite refuses expressions
  // over 1000 levels deep; halves joined pairwise stay log2(terms) deep on both stores.
  static std::string balanced(const std::vector<std::string>& parts, std::size_t from, std::size_t to,
                              const char* op) {
    if (to - from == 1) return parts[from];
    const std::size_t middle = from + (to - from) / 2;
    return "(" + balanced(parts, from, middle, op) + op + balanced(parts, middle, to, op) + ")";
  }

  mirelo::Result<std::string> leaf(const Table& t, const std::string& alias, const Filter& f) {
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
        else if (f.op == Op::Ilike)
          sql = "lower(" + name + ") LIKE lower(" + p + ") ESCAPE '\\'";
        else
          sql = "(" + name + " LIKE " + p + " ESCAPE '\\' AND " + name + " GLOB " + m_params.add(likeToGlob(pattern)) + ")";
        break;
      }
      default: {
        MIRELO_TRY(Json value, filterValue(*col, f.value));
        static const std::map<Op, const char*> ops = {{Op::Eq, " = "}, {Op::Neq, " <> "}, {Op::Gt, " > "},
                                                      {Op::Gte, " >= "}, {Op::Lt, " < "}, {Op::Lte, " <= "}};
        sql = name + ops.at(f.op) + m_params.add(std::move(value));
      }
    }
    return f.negate ? "NOT (" + sql + ")" : "(" + sql + ")";
  }

  // SQLite's LIKE ignores case for ASCII; a GLOB with the same shape keeps "like" case-sensitive.
  static std::string likeToGlob(const std::string& like) {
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

  db::Dialect m_dialect;
  SqlParams& m_params;
};

// Splits the where tree into the main table's conditions and each embed's filters.
mirelo::Result<void> distributeFilters(const Table& t, Query& q, Selection& s) {
  std::vector<Condition> main;
  for (auto& c : q.where.children) {
    if (c.kind == Condition::Kind::Leaf && !c.filter.embed.empty()) {
      auto it = std::find_if(s.embeds.begin(), s.embeds.end(), [&](const Embed& e) {
        return e.alias == c.filter.embed || e.table->name == c.filter.embed;
      });
      if (it == s.embeds.end())
        return mirelo::Error{"filter on \"" + c.filter.embed + "\" needs that table embedded in select", "PGRST108",
                             {}, {}};
      c.filter.embed.clear();
      it->filters.children.push_back(std::move(c));
    } else {
      main.push_back(std::move(c));
    }
  }
  (void)t;
  q.where.children = std::move(main);
  return {};
}

// ---- Rows --------------------------------------------------------------------------------

Json shapeRow(const Json& raw, const std::vector<std::pair<std::string, const Column*>>& columns) {
  Json out = Json::object();
  for (const auto& [name, col] : columns) out[name] = outputValue(*col, raw.contains(col->name) ? raw[col->name] : Json());
  return out;
}

Json fullRow(const Table& t, const Json& raw) {
  Json out = Json::object();
  for (const auto& c : t.columns) out[c.name] = outputValue(c, raw.contains(c.name) ? raw[c.name] : Json());
  return out;
}

std::string columnList(const Table& t, const std::string& alias) {
  std::string out;
  for (const auto& c : t.columns) out += (out.empty() ? "" : ", ") + alias + "." + c.name;
  return out;
}

std::string pkOf(const Table& t) { return t.primaryKey.front(); }

// Only the columns a read answers, plus `extra` (keys that join embeds): a list of chapters
// must not load each chapter's text.
std::string readColumns(const Table& t, const std::string& alias,
                        const std::vector<std::pair<std::string, const Column*>>& shown,
                        std::set<std::string> wanted) {
  for (const auto& [_, c] : shown) wanted.insert(c->name);
  std::string out;
  for (const auto& c : t.columns)
    if (wanted.count(c.name)) out += (out.empty() ? "" : ", ") + alias + "." + c.name;
  return out.empty() ? alias + "." + pkOf(t) : out;
}

// A change as the store answered it; turned into a Change after the commit.
struct RawChange {
  const Table* table;
  const char* type;
  Json newRow;
  Json oldRow;
};

// The changes as subscribers see them, shaped once: for the store's change feed inside the
// transaction and for the hooks after it.
class ShapedChanges {
 public:
  explicit ShapedChanges(const std::vector<RawChange>& raw) : m_raw(raw) {}
  const std::vector<Change>& get() {
    if (!m_shaped) {
      m_shaped.emplace();
      for (const auto& c : m_raw)
        m_shaped->push_back({c.table->name, c.type, c.newRow.is_null() ? Json() : fullRow(*c.table, c.newRow),
                             c.oldRow.is_null() ? Json() : fullRow(*c.table, c.oldRow)});
    }
    return *m_shaped;
  }
  Json feed() {
    Json out = Json::array();
    for (const auto& c : get()) out.push_back({{"table", c.table}, {"type", c.type}, {"new", c.newRow}, {"old", c.oldRow}});
    return out;
  }

 private:
  const std::vector<RawChange>& m_raw;
  std::optional<std::vector<Change>> m_shaped;
};

// ---- Handler -----------------------------------------------------------------------------

class RestHandler {
 public:
  explicit RestHandler(ServerContext& ctx) : m_ctx(ctx) {}

  http::Response handle(const http::Request& request) {
    auto who = auth::authenticate(request, m_ctx.jwtSecret);
    if (!who.ok()) return http::Response::error(401, who.error());
    const std::string name = request.rest;
    const Table* table = schema::table(name);
    if (!table)
      return http::Response::error(
          404, mirelo::Error{"Could not find the table 'public." + name + "' in the schema cache", "PGRST205", {}, {}});
    auto query = parseQuery(request.queryParams(), {m_ctx.options.maxFilterTerms, m_ctx.options.maxFilterDepth});
    if (!query.ok()) return http::Response::error(400, query.error());
    auto answer = dispatch(request, *table, who.value(), query.value());
    if (answer.ok()) return std::move(answer.value());
    // The one place a refusal or a store error becomes an answer.
    const mirelo::Error e = clientError(answer.error(), *table);
    return http::Response::error(statusFor(e.code, who.value().signedIn()), e);
  }

 private:
  mirelo::Result<http::Response> dispatch(const http::Request& request, const Table& t, const auth::Identity& who,
                                          const Query& q) {
    if (request.method == "GET") return get(request, t, who, q);
    if (request.method == "POST") return post(request, t, who, q);
    if (request.method == "PATCH") return patch(request, t, who, q);
    if (request.method == "DELETE") return remove(request, t, who, q);
    return http::Response::error(405, "method not allowed", "PGRST105");
  }

  // SELECT of the visible rows with filters, order and paging.
  mirelo::Result<http::Response> get(const http::Request& request, const Table& t, const auth::Identity& who,
                                     Query q) {
    MIRELO_TRY(Selection s, resolveSelection(t, q));
    MIRELO_TRY_OK(distributeFilters(t, q, s));

    SqlParams params;
    SqlBuilder builder(m_ctx.db->dialect(), params);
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
      sql += " AND EXISTS (SELECT 1 FROM " + e.table->name + " AS e WHERE e." + e.remoteColumn + " = t." +
             e.localColumn + " AND " + access::rowPredicate(*e.table, who, access::Action::Read, "e", params) +
             " AND " + filters + ")";
    }
    MIRELO_TRY(const std::string order, orderBy(t, q));
    sql += order;
    if (q.limit) sql += " LIMIT " + std::to_string(*q.limit);
    else if (q.offset) sql += m_ctx.db->dialect() == db::Dialect::Sqlite ? " LIMIT -1" : "";
    if (q.offset) sql += " OFFSET " + std::to_string(*q.offset);

    Json out = Json::array();
    std::optional<std::int64_t> total;
    auto result = m_ctx.db->read([&](db::Connection& conn) -> db::Result<void> {
      MIRELO_TRY(db::Rows rows, conn.query(sql, params.params()));
      for (const auto& raw : rows) out.push_back(shapeRow(raw, s.columns));
      for (auto& e : s.embeds) MIRELO_TRY_OK(attachEmbed(conn, who, e, rows, out));
      if (parsePrefer(request).countExact) {
        SqlParams countParams;
        SqlBuilder countBuilder(m_ctx.db->dialect(), countParams);
        std::string countSql = "SELECT count(*) AS n FROM " + t.name + " AS t WHERE " +
                               access::rowPredicate(t, who, access::Action::Read, "t", countParams);
        MIRELO_TRY(const std::string cw, countBuilder.condition(t, "t", q.where));
        countSql += " AND " + cw;
        MIRELO_TRY(db::Rows n, conn.query(countSql, countParams.params()));
        const Json& v = n[0]["n"];
        total = v.is_number() ? v.get<std::int64_t>() : std::stoll(v.get<std::string>());
      }
      return {};
    });
    MIRELO_TRY_OK(result);

    const std::int64_t first = q.offset.value_or(0);
    const std::string range = out.empty() ? "*" : std::to_string(first) + "-" + std::to_string(first + out.size() - 1);
    http::Response response;
    if (wantsSingleObject(request)) {
      if (out.size() != 1) return singleError(out.size());
      response = http::Response::json(200, out[0]);
    } else {
      response = http::Response::json(200, out);
    }
    response.setHeader("Content-Range", range + "/" + (total ? std::to_string(*total) : "*"));
    return response;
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

  db::Result<void> attachEmbed(db::Connection& conn, const auth::Identity& who, const Embed& e, const Json& rawRows,
                               Json& out) {
    std::vector<Json> keys;
    std::set<std::string> seen;
    for (const auto& raw : rawRows) {
      const Json& k = raw[e.localColumn];
      if (k.is_null()) continue;
      if (seen.insert(k.dump()).second) keys.push_back(k);
    }
    std::map<std::string, Json> grouped;
    for (std::size_t start = 0; start < keys.size(); start += 500) {
      SqlParams params;
      SqlBuilder builder(m_ctx.db->dialect(), params);
      std::string list;
      for (std::size_t i = start; i < std::min(keys.size(), start + 500); ++i)
        list += (list.empty() ? "" : ", ") + params.add(keys[i]);
      MIRELO_TRY(const std::string filters, builder.condition(*e.table, "t", e.filters));
      const std::string sql = "SELECT " + readColumns(*e.table, "t", e.columns, {e.remoteColumn}) + " FROM " +
                              e.table->name + " AS t WHERE t." +
                              e.remoteColumn + " IN (" + list + ") AND " +
                              access::rowPredicate(*e.table, who, access::Action::Read, "t", params) + " AND " +
                              filters + (e.table->column("created_at") ? " ORDER BY t.created_at ASC" : "");
      MIRELO_TRY(db::Rows rows, conn.query(sql, params.params()));
      for (const auto& raw : rows) {
        Json& slot = grouped[raw[e.remoteColumn].dump()];
        if (!slot.is_array()) slot = Json::array();
        slot.push_back(shapeRow(raw, e.columns));
      }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
      const Json& k = rawRows[i][e.localColumn];
      auto it = grouped.find(k.dump());
      if (e.toMany) out[i][e.alias] = it == grouped.end() ? Json::array() : it->second;
      else out[i][e.alias] = it == grouped.end() || it->second.empty() ? Json(nullptr) : it->second[0];
    }
    return {};
  }

  mirelo::Result<Json> readBody(const http::Request& request) const {
    const std::size_t limit = json::effectiveDepth(m_ctx.options.maxJsonDepth);
    auto read = json::read(request.body, limit);
    if (read.fault == json::Fault::TooDeep) return mirelo::Error{json::tooDeepMessage(limit), "PGRST102", {}, {}};
    if (!read.ok()) return mirelo::Error{"Empty or invalid json", "PGRST102", {}, {}};
    return std::move(read.value);
  }

  static mirelo::Error singleError(std::size_t n) {
    return {"JSON object requested, multiple (or no) rows returned", "PGRST116",
            "The result contains " + std::to_string(n) + " rows", {}};
  }

  // Body keys checked against the table and turned into stored values.
  mirelo::Result<Json> storedRow(const Table& t, const Json& body, const Query& q) {
    if (!body.is_object()) return mirelo::Error{"Empty or invalid json", "PGRST102", "expected a JSON object", {}};
    Json row = Json::object();
    for (auto it = body.begin(); it != body.end(); ++it) {
      if (!q.columns.empty() && std::find(q.columns.begin(), q.columns.end(), it.key()) == q.columns.end()) continue;
      const Column* c = t.column(it.key());
      if (!c) return unknownWriteColumn(t, it.key());
      MIRELO_TRY(row[it.key()], bodyValue(t, *c, it.value()));
    }
    for (const auto& c : q.columns)
      if (!t.column(c)) return unknownWriteColumn(t, c);
    return row;
  }

  static std::string insertSql(const Table& t, const Json& row, SqlParams& params) {
    std::string cols;
    std::string values;
    for (auto it = row.begin(); it != row.end(); ++it) {
      cols += (cols.empty() ? "" : ", ") + it.key();
      values += (values.empty() ? "" : ", ") + params.add(it.value());
    }
    if (cols.empty()) return "INSERT INTO " + t.name + " DEFAULT VALUES RETURNING *";
    return "INSERT INTO " + t.name + " (" + cols + ") VALUES (" + values + ") RETURNING *";
  }

  mirelo::Result<http::Response> post(const http::Request& request, const Table& t, const auth::Identity& who,
                                      const Query& q) {
    if (!who.signedIn() && who.role != auth::Role::ServiceRole) return access::denied(t);
    MIRELO_TRY(const Json body, readBody(request));
    if (!(body.is_object() || body.is_array())) return mirelo::Error{"Empty or invalid json", "PGRST102", {}, {}};
    std::vector<Json> rows;
    for (const auto& item : body.is_array() ? body : Json::array({body})) {
      MIRELO_TRY(Json row, storedRow(t, item, q));
      // The writer is the session's user, never the body's.
      if (access::hasAuthorColumn(t) && who.signedIn()) row["user_id"] = who.userId;
      if (t.name == "friendships" && !row.contains("requester_id") && who.signedIn())
        row["requester_id"] = who.userId;
      if (t.serverUpdatedAt) row["updated_at"] = schema::nowTimestamp();
      rows.push_back(std::move(row));
    }
    const Prefer prefer = parsePrefer(request);
    std::vector<std::string> conflict = q.onConflict.empty() ? t.primaryKey : q.onConflict;
    const bool upsert = !prefer.resolution.empty();
    if (upsert || !q.onConflict.empty()) {
      for (const auto& c : conflict)
        if (!t.column(c)) return unknownColumn(t, c);
      const bool isKey = conflict == t.primaryKey ||
                         std::find(t.uniques.begin(), t.uniques.end(), conflict) != t.uniques.end();
      if (!isKey)
        return mirelo::Error{"there is no unique or exclusion constraint matching the ON CONFLICT target", "42P10",
                             {}, {}};
    }

    Json returned = Json::array();
    std::vector<RawChange> changes;
    ShapedChanges shaped(changes);
    auto result = m_ctx.db->transactionInOrder([&](db::Connection& conn) -> db::Result<void> {
      for (auto& row : rows) {
        Json old;
        if (upsert) {
          bool complete = true;
          for (const auto& c : conflict) complete = complete && row.contains(c) && !row[c].is_null();
          if (complete) {
            SqlParams params;
            std::string sql = "SELECT " + columnList(t, "t") + " FROM " + t.name + " AS t WHERE ";
            for (std::size_t i = 0; i < conflict.size(); ++i)
              sql += (i ? " AND t." : "t.") + conflict[i] + " = " + params.add(row[conflict[i]]);
            sql += lockForWrite();
            MIRELO_TRY(db::Rows existing, conn.query(sql, params.params()));
            if (!existing.empty()) old = existing[0];
          }
        }
        if (!old.is_null()) {
          if (prefer.resolution == "ignore-duplicates") continue;
          // The update half of an upsert: the caller must be allowed to change that row.
          std::set<std::string> setColumns;
          for (auto it = row.begin(); it != row.end(); ++it) setColumns.insert(it.key());
          MIRELO_TRY_OK(mayUpdate(conn, t, who, old, setColumns));
          Json merged = old;
          for (auto it = row.begin(); it != row.end(); ++it) merged[it.key()] = it.value();
          MIRELO_TRY_OK(access::checkNewRow(conn, t, who, merged, old));
          SqlParams params;
          std::string set;
          for (auto it = row.begin(); it != row.end(); ++it) {
            if (std::find(conflict.begin(), conflict.end(), it.key()) != conflict.end()) continue;
            set += (set.empty() ? "" : ", ") + it.key() + " = " + params.add(it.value());
          }
          if (t.touchUpdatedAt && !row.contains("updated_at"))
            set += (set.empty() ? "" : ", ") + std::string("updated_at = ") + params.add(schema::nowTimestamp());
          const std::string pk = pkOf(t);
          Json after = old;
          if (!set.empty()) {
            const std::string sql = "UPDATE " + t.name + " SET " + set + " WHERE " + pk + " = " +
                                    params.add(old[pk]) + " RETURNING *";
            MIRELO_TRY(db::Rows updated, conn.query(sql, params.params()));
            if (!updated.empty()) after = updated[0];
          }
          returned.push_back(after);
          changes.push_back({&t, "UPDATE", after, old});
          continue;
        }
        MIRELO_TRY_OK(access::checkNewRow(conn, t, who, row, Json()));
        SqlParams params;
        MIRELO_TRY(db::Rows inserted, conn.query(insertSql(t, row, params), params.params()));
        for (const auto& r : inserted) {
          returned.push_back(r);
          changes.push_back({&t, "INSERT", r, Json()});
        }
      }
      if (wantsSingleObject(request) && prefer.returning == "representation" && returned.size() != 1)
        return singleError(returned.size());
      return {};
    }, [&] { emit(shaped.get()); }, [&] { return shaped.feed(); });
    MIRELO_TRY_OK(result);
    return writeAnswer(request, t, q, prefer, returned, 201);
  }

  db::Result<void> mayUpdate(db::Connection& conn, const Table& t, const auth::Identity& who, const Json& old,
                             const std::set<std::string>& setColumns) {
    SqlParams params;
    const std::string pk = pkOf(t);
    const std::string sql = "SELECT 1 AS ok FROM " + t.name + " AS t WHERE t." + pk + " = " + params.add(old[pk]) +
                            " AND " + access::rowPredicate(t, who, access::Action::Update, "t", params, setColumns);
    MIRELO_TRY(db::Rows allowed, conn.query(sql, params.params()));
    if (allowed.empty()) return access::denied(t);
    return {};
  }

  mirelo::Result<http::Response> patch(const http::Request& request, const Table& t, const auth::Identity& who,
                                       const Query& q) {
    MIRELO_TRY(const Json body, readBody(request));
    if (!body.is_object()) return mirelo::Error{"Empty or invalid json", "PGRST102", {}, {}};
    MIRELO_TRY(Json row, storedRow(t, body, q));
    if (access::hasAuthorColumn(t) && row.contains("user_id") && who.signedIn()) row["user_id"] = who.userId;
    const auto allowed = access::updatableColumns(t);
    std::set<std::string> setColumns;
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (!allowed.empty() && !allowed.count(it.key()))
        return mirelo::Error{"permission denied to change column \"" + it.key() + "\" of table \"" + t.name + "\"",
                             "42501", {}, {}};
      setColumns.insert(it.key());
    }
    if (t.serverUpdatedAt || (t.touchUpdatedAt && !row.contains("updated_at"))) row["updated_at"] = schema::nowTimestamp();
    if (!who.signedIn() && who.role != auth::Role::ServiceRole) return access::denied(t);

    Json returned = Json::array();
    std::vector<RawChange> changes;
    ShapedChanges shaped(changes);
    const Prefer prefer = parsePrefer(request);
    auto result = m_ctx.db->transactionInOrder([&](db::Connection& conn) -> db::Result<void> {
      MIRELO_TRY(db::Rows old, matching(conn, t, who, q, access::Action::Update, setColumns));
      const std::string pk = pkOf(t);
      for (const auto& before : old) {
        Json merged = before;
        for (auto it = row.begin(); it != row.end(); ++it) merged[it.key()] = it.value();
        MIRELO_TRY_OK(access::checkNewRow(conn, t, who, merged, before));
        SqlParams params;
        std::string set;
        for (auto it = row.begin(); it != row.end(); ++it)
          set += (set.empty() ? "" : ", ") + it.key() + " = " + params.add(it.value());
        if (set.empty()) {
          returned.push_back(before);
          continue;
        }
        // The new row is the old one with the written values: no need to read 60 KB back.
        const std::string sql = "UPDATE " + t.name + " SET " + set + " WHERE " + pk + " = " + params.add(before[pk]);
        MIRELO_TRY_OK(conn.query(sql, params.params()));
        returned.push_back(merged);
        changes.push_back({&t, "UPDATE", std::move(merged), before});
      }
      if (wantsSingleObject(request) && prefer.returning == "representation" && returned.size() != 1)
        return singleError(returned.size());
      return {};
    }, [&] { emit(shaped.get()); }, [&] { return shaped.feed(); });
    MIRELO_TRY_OK(result);
    return writeAnswer(request, t, q, prefer, returned, 200);
  }

  mirelo::Result<http::Response> remove(const http::Request& request, const Table& t, const auth::Identity& who,
                                        const Query& q) {
    if (!who.signedIn() && who.role != auth::Role::ServiceRole) return access::denied(t);
    Json returned = Json::array();
    std::vector<RawChange> changes;
    ShapedChanges shaped(changes);
    std::vector<std::string> deletedProjects;
    const Prefer prefer = parsePrefer(request);
    auto result = m_ctx.db->transactionInOrder([&](db::Connection& conn) -> db::Result<void> {
      MIRELO_TRY(db::Rows old, matching(conn, t, who, q, access::Action::Delete, {}));
      const std::string pk = pkOf(t);
      for (const auto& before : old) {
        if (t.name == "projects") {
          // The project's rows go with it; each leaves a change so live views learn of it.
          for (const auto& child : schema::tables()) {
            if (&child == &t || !child.column("project_id")) continue;
            SqlParams params;
            MIRELO_TRY(db::Rows gone, conn.query("DELETE FROM " + child.name + " WHERE project_id = " +
                                                     params.add(before["id"]) + " RETURNING *",
                                                 params.params()));
            for (const auto& r : gone) changes.push_back({&child, "DELETE", Json(), r});
          }
          deletedProjects.push_back(before["id"].get<std::string>());
        }
        SqlParams params;
        MIRELO_TRY_OK(conn.query("DELETE FROM " + t.name + " WHERE " + pk + " = " + params.add(before[pk]),
                                 params.params()));
        returned.push_back(before);
        changes.push_back({&t, "DELETE", Json(), before});
      }
      if (wantsSingleObject(request) && prefer.returning == "representation" && returned.size() != 1)
        return singleError(returned.size());
      return {};
    }, [&] { emit(shaped.get()); }, [&] { return shaped.feed(); });
    MIRELO_TRY_OK(result);
    for (const auto& id : deletedProjects) m_ctx.hooks.emitProjectDeleted(id);
    return writeAnswer(request, t, q, prefer, returned, 200);
  }

  // The rows a write addresses: the filters plus the caller's rule for the action.
  db::Result<db::Rows> matching(db::Connection& conn, const Table& t, const auth::Identity& who, const Query& q,
                                access::Action action, const std::set<std::string>& setColumns) {
    for (const auto& c : q.where.children)
      if (c.kind == Condition::Kind::Leaf && !c.filter.embed.empty())
        return db::Error{"filters on embedded tables are not allowed in writes", "PGRST100", {}, {}};
    SqlParams params;
    SqlBuilder builder(m_ctx.db->dialect(), params);
    MIRELO_TRY(const std::string where, builder.condition(t, "t", q.where));
    std::string sql = "SELECT " + columnList(t, "t") + " FROM " + t.name + " AS t WHERE " +
                      access::rowPredicate(t, who, action, "t", params, setColumns) + " AND " + where;
    MIRELO_TRY(const std::string order, orderBy(t, q));
    sql += order;
    if (q.limit) sql += " LIMIT " + std::to_string(*q.limit);
    sql += lockForWrite();
    return conn.query(sql, params.params());
  }

  // PostgreSQL lets writers run side by side: the rows a write replaces are locked as they are
  // read, so the old row it reports is the one it replaced, not one a concurrent save already
  // changed (the change feed chains on it). SQLite has one writer at a time.
  std::string lockForWrite() const {
    return m_ctx.db->dialect() == db::Dialect::Postgres ? " FOR UPDATE OF t" : "";
  }

  http::Response writeAnswer(const http::Request& request, const Table& t, const Query& q, const Prefer& prefer,
                             const Json& rawRows, int representationStatus) {
    const int status = request.method == "POST" ? 201 : representationStatus;
    if (prefer.returning != "representation") {
      http::Response r = http::Response::empty(request.method == "POST" ? 201 : 204);
      if (!prefer.applied.empty()) r.setHeader("Preference-Applied", join(prefer.applied));
      r.setHeader("Content-Range", "*/*");
      return r;
    }
    auto columns = resolveColumns(t, q.select, q.hasSelect);
    Json out = Json::array();
    for (const auto& raw : rawRows) out.push_back(columns.ok() ? shapeRow(raw, columns.value()) : fullRow(t, raw));
    http::Response r = wantsSingleObject(request) && out.size() == 1 ? http::Response::json(status, out[0])
                                                                      : http::Response::json(status, out);
    if (!prefer.applied.empty()) r.setHeader("Preference-Applied", join(prefer.applied));
    return r;
  }

  static std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  }

  // Shaped after the commit, outside the writer's lock, in commit order: subscribers must end
  // on the row as stored even when two writers save the same row at once.
  void emit(const std::vector<Change>& changes) const {
    for (const auto& c : changes) m_ctx.hooks.emitChange(c);
  }

  ServerContext& m_ctx;
};

}  // namespace

void mountRest(ServerContext& ctx, http::Router& router) {
  auto handler = std::make_shared<RestHandler>(ctx);
  router.addPrefix("*", "/rest/v1/", [handler](const http::Request& r) { return handler->handle(r); });
}

}  // namespace mirelo::server::rest
