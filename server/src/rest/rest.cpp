// The REST dialect over tables: transport -> authenticate -> parse -> access rule -> store -> answer.
// Requests only: the SQL text comes from sql_builder, select lists and embeds from embedding.
#include "rest/rest.hpp"

#include <algorithm>
#include <optional>
#include <set>

#include "access/rules.hpp"
#include "auth/identity.hpp"
#include "http/json.hpp"
#include "rest/embedding.hpp"
#include "rest/query.hpp"
#include "rest/sql_builder.hpp"
#include "rest/values.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::rest {
namespace {

using Json = nlohmann::json;
using access::SqlParams;
using schema::Column;
using schema::Table;

// Maps an error code to the HTTP status. A code not listed counts as the caller's mistake and
// gives 400, while a missing code gives 500. A refusal is 401 for a caller who isn't signed in,
// since signing in may help, and 403 for one who is.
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
  // Each branch tests how the message begins, so one already in the expected wording passes
  // untouched with its details. Otherwise the store's text moves to details, replacing what was
  // there. The code never changes, so statusFor gives the same status before and after.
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

// For columns named in a body or in the columns parameter. The code has no entry in statusFor, so
// the answer is 400.
mirelo::Error unknownWriteColumn(const Table& t, const std::string& column) {
  return {"Could not find the '" + column + "' column of '" + t.name + "' in the schema cache", "PGRST204", {}, {}};
}

// ---- Preferences -------------------------------------------------------------------------

struct Prefer {
  // The default means a write answers without a body unless the client asks for one.
  std::string returning = "minimal";  // minimal | representation | headers-only
  std::string resolution;             // merge-duplicates | ignore-duplicates
  bool countExact = false;
  // Items echoed in Preference-Applied. The return choice is honoured but not listed here.
  std::vector<std::string> applied;
};

// Reads every header named prefer and each comma-separated item in it. Unknown items are ignored,
// and for a repeated setting the last one wins.
Prefer parsePrefer(const http::Request& r) {
  Prefer p;
  for (const auto& [name, value] : r.headers) {
    if (name != "prefer") continue;
    std::size_t start = 0;
    while (start <= value.size()) {
      std::size_t end = value.find(',', start);
      if (end == std::string::npos) end = value.size();
      std::string item = value.substr(start, end - start);
      // An item of spaces only is handled too: the first erase empties it, and the second then
      // starts at npos + 1, which is 0.
      item.erase(0, item.find_first_not_of(' '));
      item.erase(item.find_last_not_of(' ') + 1);
      if (item == "return=representation" || item == "return=minimal" || item == "return=headers-only") {
        // 7 is the length of "return=", just as 11 below is the length of "resolution=".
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

// A substring search, so the type is found among others in the header or with parameters after it.
bool wantsSingleObject(const http::Request& r) {
  return r.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

// ---- Changes -----------------------------------------------------------------------------

// A change as the store answered it; turned into a Change after the commit.
struct RawChange {
  // Points at the catalog's entry, not a copy, and is read again when the change is shaped after
  // the row work is done.
  const Table* table;
  const char* type;
  // Null for a DELETE, as oldRow is null for an INSERT. An UPDATE carries both.
  Json newRow;
  Json oldRow;
};

// The changes as subscribers see them, shaped once: for the store's change feed inside the
// transaction and for the hooks after it.
class ShapedChanges {
 public:
  // Keeps a reference, so the vector must outlive this object. The handlers create it while the
  // vector is still empty and call it only from the transaction's later callbacks.
  explicit ShapedChanges(const std::vector<RawChange>& raw) : m_raw(raw) {}
  const std::vector<Change>& get() {
    // The first call fixes the result: a change added to the raw vector afterwards would not
    // appear. All rows must therefore be recorded before get or feed runs.
    if (!m_shaped) {
      m_shaped.emplace();
      // A null row stays null instead of being shaped, so subscribers can tell a missing side from
      // an empty row.
      for (const auto& c : m_raw)
        m_shaped->push_back({c.table->name, c.type, c.newRow.is_null() ? Json() : fullRow(*c.table, c.newRow),
                             c.oldRow.is_null() ? Json() : fullRow(*c.table, c.oldRow)});
    }
    return *m_shaped;
  }
  Json feed() {
    Json out = Json::array();
    for (const auto& c : get())
      out.push_back({{"table", c.table}, {"type", c.type}, {"new", c.newRow}, {"old", c.oldRow}});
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

  // Authentication comes before the table lookup, so a request that fails it gets 401 whether or
  // not the table exists. Refusals from dispatch come back as errors and are worded and given a
  // status in one step at the end.
  http::Response handle(const http::Request& request) {
    auto who = auth::authenticate(request, m_ctx.jwtSecret);
    if (!who.ok()) return http::Response::error(401, who.error());
    const std::string name = request.rest;
    const Table* table = schema::table(name);
    if (!table)
      return http::Response::error(
          404, mirelo::Error{"Could not find the table 'public." + name + "' in the schema cache", "PGRST205", {}, {}});
    // The server's configured limits replace the defaults of QueryLimits, in field order: terms,
    // then depth.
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
    // A finished response and not an error, because statusFor would turn this code into 400.
    return http::Response::error(405, "method not allowed", "PGRST105");
  }

  // SELECT of the visible rows with filters, order and paging.
  mirelo::Result<http::Response> get(const http::Request& request, const Table& t, const auth::Identity& who, Query q) {
    // q is this method's own copy, which distributeFilters can change while dispatch keeps its
    // const query.
    MIRELO_TRY(Selection s, resolveSelection(t, q));
    // Must run before selectSql and countSql, which both read q: a filter on an embedded table has
    // to leave the main where tree first.
    MIRELO_TRY_OK(distributeFilters(q, s));
    const db::Dialect dialect = m_ctx.db->dialect();
    SqlParams params;
    // Built before the read begins, so a request whose SQL can't be built is refused without
    // running a query.
    MIRELO_TRY(const std::string sql, selectSql(t, who, q, s, dialect, params));

    Json out = Json::array();
    std::optional<std::int64_t> total;
    auto result = m_ctx.db->read([&](db::Connection& conn) -> db::Result<void> {
      MIRELO_TRY(db::Rows rows, conn.query(sql, params.params()));
      // Adds one shaped row for each stored row in the same order. attachEmbed relies on that
      // pairing, and gets the stored rows too because shaping may have dropped the columns that
      // link the tables.
      for (const auto& raw : rows) out.push_back(shapeRow(raw, s.columns));
      for (auto& e : s.embeds) MIRELO_TRY_OK(attachEmbed(conn, dialect, who, e, rows, out));
      // The total costs a second query, so it runs only for count=exact. Separate parameters keep
      // the first statement's bound values out of it.
      if (parsePrefer(request).countExact) {
        SqlParams countParams;
        MIRELO_TRY(const std::string count, countSql(t, who, q, dialect, countParams));
        MIRELO_TRY(db::Rows n, conn.query(count, countParams.params()));
        const Json& v = n[0]["n"];
        // The count may arrive as a number or as text, depending on the connection, and both are
        // accepted.
        total = v.is_number() ? v.get<std::int64_t>() : std::stoll(v.get<std::string>());
      }
      return {};
    });
    MIRELO_TRY_OK(result);

    const std::int64_t first = q.offset.value_or(0);
    // Offset 20 with 5 rows gives "20-24", and a total of 57 makes the header "20-24/57". The
    // empty case is split off because size() - 1 would wrap around at zero.
    const std::string range = out.empty() ? "*" : std::to_string(first) + "-" + std::to_string(first + out.size() - 1);
    http::Response response;
    if (wantsSingleObject(request)) {
      // Zero rows fail as well as two or more, with status 406.
      if (out.size() != 1) return singleError(out.size());
      response = http::Response::json(200, out[0]);
    } else {
      response = http::Response::json(200, out);
    }
    response.setHeader("Content-Range", range + "/" + (total ? std::to_string(*total) : "*"));
    return response;
  }

  // Gives the parsed body or a PGRST102 error, which becomes 400. The limit quoted to the client
  // is the effective one used for reading, which may differ from the configured option.
  mirelo::Result<Json> readBody(const http::Request& request) const {
    const std::size_t limit = json::effectiveDepth(m_ctx.options.maxJsonDepth);
    auto read = json::read(request.body, limit);
    // Tested before the general failure so that a body nested too deeply gets its own message.
    if (read.fault == json::Fault::TooDeep) return mirelo::Error{json::tooDeepMessage(limit), "PGRST102", {}, {}};
    if (!read.ok()) return mirelo::Error{"Empty or invalid json", "PGRST102", {}, {}};
    return std::move(read.value);
  }

  // The write methods return this from inside the transaction callback, so the request fails there
  // and not after the commit.
  static mirelo::Error singleError(std::size_t n) {
    return {"JSON object requested, multiple (or no) rows returned",
            "PGRST116",
            "The result contains " + std::to_string(n) + " rows",
            {}};
  }

  // Body keys checked against the table and turned into stored values.
  mirelo::Result<Json> storedRow(const Table& t, const Json& body, const Query& q) {
    if (!body.is_object()) return mirelo::Error{"Empty or invalid json", "PGRST102", "expected a JSON object", {}};
    Json row = Json::object();
    for (auto it = body.begin(); it != body.end(); ++it) {
      // Skipped before the catalog is asked, so a key left out by the columns parameter may be
      // unknown to the table without causing an error.
      if (!q.columns.empty() && std::find(q.columns.begin(), q.columns.end(), it.key()) == q.columns.end()) continue;
      const Column* c = t.column(it.key());
      if (!c) return unknownWriteColumn(t, it.key());
      MIRELO_TRY(row[it.key()], bodyValue(t, *c, it.value()));
    }
    // Names in the columns parameter are checked even when the body has no such key.
    for (const auto& c : q.columns)
      if (!t.column(c)) return unknownWriteColumn(t, c);
    return row;
  }

  mirelo::Result<http::Response> post(const http::Request& request, const Table& t, const auth::Identity& who,
                                      const Query& q) {
    // Refused before the body is read. The service role passes without a signed-in user.
    if (!who.signedIn() && who.role != auth::Role::ServiceRole) return access::denied(t);
    MIRELO_TRY(const Json body, readBody(request));
    if (!(body.is_object() || body.is_array())) return mirelo::Error{"Empty or invalid json", "PGRST102", {}, {}};
    std::vector<Json> rows;
    // A single object is wrapped in an array so both forms take the same path. An empty array
    // writes nothing and still reaches the answer.
    for (const auto& item : body.is_array() ? body : Json::array({body})) {
      MIRELO_TRY(Json row, storedRow(t, item, q));
      // The writer is the session's user, never the body's.
      if (access::hasAuthorColumn(t) && who.signedIn()) row["user_id"] = who.userId;
      // Filled only when absent. A value sent by the client stays and is judged by the access
      // check on the new row.
      if (t.name == "friendships" && !row.contains("requester_id") && who.signedIn()) row["requester_id"] = who.userId;
      if (t.serverUpdatedAt) row["updated_at"] = schema::nowTimestamp();
      rows.push_back(std::move(row));
    }
    const Prefer prefer = parsePrefer(request);
    std::vector<std::string> conflict = q.onConflict.empty() ? t.primaryKey : q.onConflict;
    // Only a resolution preference makes this an upsert. With on_conflict alone the target is
    // validated, but each row is then inserted as usual.
    const bool upsert = !prefer.resolution.empty();
    if (upsert || !q.onConflict.empty()) {
      for (const auto& c : conflict)
        if (!t.column(c)) return unknownColumn(t, c);
      // The lists are compared as they stand, order included: "b,a" does not match a key declared
      // as a, b.
      const bool isKey =
          conflict == t.primaryKey || std::find(t.uniques.begin(), t.uniques.end(), conflict) != t.uniques.end();
      if (!isKey)
        return mirelo::Error{
            "there is no unique or exclusion constraint matching the ON CONFLICT target", "42P10", {}, {}};
    }

    Json returned = Json::array();
    std::vector<RawChange> changes;
    // Must be declared before the transaction, as its callbacks capture it by reference. The row
    // work fills changes, then both later callbacks read the shaped form.
    ShapedChanges shaped(changes);
    auto result = m_ctx.db->transactionInOrder(
        [&](db::Connection& conn) -> db::Result<void> {
          // Rows are written one at a time on one connection, so a key repeated within the body
          // finds the row written just before and takes the update path under merge-duplicates.
          for (auto& row : rows) {
            Json old;
            if (upsert) {
              bool complete = true;
              // A null or missing key column can't match an existing row, so the lookup is skipped
              // and the row goes on to be inserted.
              for (const auto& c : conflict) complete = complete && row.contains(c) && !row[c].is_null();
              if (complete) {
                SqlParams params;
                const std::string sql = conflictRowSql(t, conflict, row, m_ctx.db->dialect(), params);
                MIRELO_TRY(db::Rows existing, conn.query(sql, params.params()));
                // One row is enough: the target was verified to be a unique key.
                if (!existing.empty()) old = existing[0];
              }
            }
            if (!old.is_null()) {
              // A skipped row appears neither in the answer nor in the changes, so a request for a
              // single object can fail here although the row exists.
              if (prefer.resolution == "ignore-duplicates") continue;
              // The update half of an upsert: the caller must be allowed to change that row.
              std::set<std::string> setColumns;
              // Includes columns filled in by the server, such as updated_at, since they are part
              // of the row by now.
              for (auto it = row.begin(); it != row.end(); ++it) setColumns.insert(it.key());
              MIRELO_TRY_OK(mayUpdate(conn, t, who, old, setColumns));
              // Sent values laid over the stored ones: {id 1, a 2, b 3} with {id 1, b 5} gives {id
              // 1, a 2, b 5}. The rule must judge this whole row, because the body may lack
              // columns it depends on.
              Json merged = old;
              for (auto it = row.begin(); it != row.end(); ++it) merged[it.key()] = it.value();
              MIRELO_TRY_OK(access::checkNewRow(conn, t, who, merged, old));
              SqlParams params;
              // Starts as the old row, which stands if there is nothing to set or the statement
              // returns no row.
              Json after = old;
              if (const auto sql = upsertUpdateSql(t, row, conflict, old, params)) {
                MIRELO_TRY(db::Rows updated, conn.query(*sql, params.params()));
                if (!updated.empty()) after = updated[0];
              }
              returned.push_back(after);
              changes.push_back({&t, "UPDATE", after, old});
              continue;
            }
            // The null old row tells the check that this is an insert.
            MIRELO_TRY_OK(access::checkNewRow(conn, t, who, row, Json()));
            SqlParams params;
            MIRELO_TRY(db::Rows inserted, conn.query(insertSql(t, row, params), params.params()));
            // Uses the rows the statement hands back and not the body, so values filled in by the
            // database reach the answer and the subscribers.
            for (const auto& r : inserted) {
              returned.push_back(r);
              changes.push_back({&t, "INSERT", r, Json()});
            }
          }
          // Tested inside the transaction, so a wrong count fails the write itself. It matters
          // only when the rows are to be returned.
          if (wantsSingleObject(request) && prefer.returning == "representation" && returned.size() != 1)
            return singleError(returned.size());
          return {};
        },
        [&] { emit(shaped.get()); }, [&] { return shaped.feed(); });
    MIRELO_TRY_OK(result);
    return writeAnswer(request, t, q, prefer, returned, 201);
  }

  // The rule is evaluated by the database: the statement returns a row only if the caller may
  // change these columns of the old row, and an empty result is a refusal.
  db::Result<void> mayUpdate(db::Connection& conn, const Table& t, const auth::Identity& who, const Json& old,
                             const std::set<std::string>& setColumns) {
    SqlParams params;
    const std::string sql = mayUpdateSql(t, who, old, setColumns, params);
    MIRELO_TRY(db::Rows allowed, conn.query(sql, params.params()));
    if (allowed.empty()) return access::denied(t);
    return {};
  }

  mirelo::Result<http::Response> patch(const http::Request& request, const Table& t, const auth::Identity& who,
                                       const Query& q) {
    MIRELO_TRY(const Json body, readBody(request));
    if (!body.is_object()) return mirelo::Error{"Empty or invalid json", "PGRST102", {}, {}};
    MIRELO_TRY(Json row, storedRow(t, body, q));
    // A sent user_id is replaced by the caller's, but a missing one is not added, so a patch that
    // doesn't mention the author leaves it alone.
    if (access::hasAuthorColumn(t) && row.contains("user_id") && who.signedIn()) row["user_id"] = who.userId;
    const auto allowed = access::updatableColumns(t);
    std::set<std::string> setColumns;
    for (auto it = row.begin(); it != row.end(); ++it) {
      // An empty set means the table has no column restriction. A single forbidden column refuses
      // the whole patch.
      if (!allowed.empty() && !allowed.count(it.key()))
        return mirelo::Error{
            "permission denied to change column \"" + it.key() + "\" of table \"" + t.name + "\"", "42501", {}, {}};
      setColumns.insert(it.key());
    }
    // Comes after the column check, so the server's own time stamp is neither refused nor counted
    // among the columns the caller sets. With serverUpdatedAt a sent value is overwritten; with
    // touchUpdatedAt it is kept.
    if (t.serverUpdatedAt || (t.touchUpdatedAt && !row.contains("updated_at")))
      row["updated_at"] = schema::nowTimestamp();
    if (!who.signedIn() && who.role != auth::Role::ServiceRole) return access::denied(t);

    Json returned = Json::array();
    std::vector<RawChange> changes;
    ShapedChanges shaped(changes);
    const Prefer prefer = parsePrefer(request);
    auto result = m_ctx.db->transactionInOrder(
        [&](db::Connection& conn) -> db::Result<void> {
          // Rows the caller may not update are simply not found, so a patch that matches nothing
          // succeeds with an empty result.
          MIRELO_TRY(db::Rows old, matching(conn, t, who, q, access::Action::Update, setColumns));
          for (const auto& before : old) {
            Json merged = before;
            for (auto it = row.begin(); it != row.end(); ++it) merged[it.key()] = it.value();
            // Judges each row as it would become. One refusal ends the request for all matched
            // rows.
            MIRELO_TRY_OK(access::checkNewRow(conn, t, who, merged, before));
            SqlParams params;
            const auto sql = updateByKeySql(t, row, before, params);
            // No statement means nothing to write. The row still counts as returned, but no change
            // is reported for it.
            if (!sql) {
              returned.push_back(before);
              continue;
            }
            // The new row is the old one with the written values: no need to read 60 KB back.
            MIRELO_TRY_OK(conn.query(*sql, params.params()));
            // Copied here first, because the next line moves merged away.
            returned.push_back(merged);
            changes.push_back({&t, "UPDATE", std::move(merged), before});
          }
          if (wantsSingleObject(request) && prefer.returning == "representation" && returned.size() != 1)
            return singleError(returned.size());
          return {};
        },
        [&] { emit(shaped.get()); }, [&] { return shaped.feed(); });
    MIRELO_TRY_OK(result);
    return writeAnswer(request, t, q, prefer, returned, 200);
  }

  mirelo::Result<http::Response> remove(const http::Request& request, const Table& t, const auth::Identity& who,
                                        const Query& q) {
    if (!who.signedIn() && who.role != auth::Role::ServiceRole) return access::denied(t);
    Json returned = Json::array();
    std::vector<RawChange> changes;
    ShapedChanges shaped(changes);
    // Collected during the transaction and announced only after it has succeeded.
    std::vector<std::string> deletedProjects;
    const Prefer prefer = parsePrefer(request);
    auto result = m_ctx.db->transactionInOrder(
        [&](db::Connection& conn) -> db::Result<void> {
          MIRELO_TRY(db::Rows old, matching(conn, t, who, q, access::Action::Delete, {}));
          for (const auto& before : old) {
            if (t.name == "projects") {
              // The project's rows go with it; each leaves a change so live views learn of it.
              for (const auto& child : schema::tables()) {
                // Applies to tables with a project_id column, leaving out projects itself. These
                // rows go before the project's own row, so references to it are gone when it is
                // deleted.
                if (&child == &t || !child.column("project_id")) continue;
                SqlParams params;
                MIRELO_TRY(db::Rows gone,
                           conn.query(deleteProjectRowsSql(child, before["id"], params), params.params()));
                for (const auto& r : gone) changes.push_back({&child, "DELETE", Json(), r});
              }
              deletedProjects.push_back(before["id"].get<std::string>());
            }
            SqlParams params;
            MIRELO_TRY_OK(conn.query(deleteByKeySql(t, before, params), params.params()));
            // The row as read before the delete is what the client and the subscribers get, since
            // nothing is left to read afterwards.
            returned.push_back(before);
            changes.push_back({&t, "DELETE", Json(), before});
          }
          if (wantsSingleObject(request) && prefer.returning == "representation" && returned.size() != 1)
            return singleError(returned.size());
          return {};
        },
        [&] { emit(shaped.get()); }, [&] { return shaped.feed(); });
    MIRELO_TRY_OK(result);
    // A failed transaction has already returned above, so the hook never hears of a project that
    // is still there.
    for (const auto& id : deletedProjects) m_ctx.hooks.emitProjectDeleted(id);
    return writeAnswer(request, t, q, prefer, returned, 200);
  }

  // The rows a write addresses: the filters plus the caller's rule for the action.
  db::Result<db::Rows> matching(db::Connection& conn, const Table& t, const auth::Identity& who, const Query& q,
                                access::Action action, const std::set<std::string>& setColumns) {
    // An empty result is no error here. The rows come back as stored, and patch and remove build
    // their by-key statements from them.
    SqlParams params;
    MIRELO_TRY(const std::string sql, matchingSql(t, who, q, action, setColumns, m_ctx.db->dialect(), params));
    return conn.query(sql, params.params());
  }

  http::Response writeAnswer(const http::Request& request, const Table& t, const Query& q, const Prefer& prefer,
                             const Json& rawRows, int representationStatus) {
    // A POST is always 201, even when an upsert only updated rows. The parameter serves the other
    // methods.
    const int status = request.method == "POST" ? 201 : representationStatus;
    // "minimal" and "headers-only" are answered alike, without a body: 201 for POST and 204
    // otherwise.
    if (prefer.returning != "representation") {
      http::Response r = http::Response::empty(request.method == "POST" ? 201 : 204);
      if (!prefer.applied.empty()) r.setHeader("Preference-Applied", join(prefer.applied));
      r.setHeader("Content-Range", "*/*");
      return r;
    }
    // The write is already committed, so a select list that can't be resolved must not turn into
    // an error. Full rows are sent instead.
    auto columns = resolveColumns(t, q.select, q.hasSelect);
    Json out = Json::array();
    for (const auto& raw : rawRows) out.push_back(columns.ok() ? shapeRow(raw, columns.value()) : fullRow(t, raw));
    // The write methods have already refused any other count for a single object, so the array
    // form serves ordinary requests.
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

  // The only state, and a reference: the context must outlive the handler. Everything about one
  // request stays in locals, so a single handler can serve them all.
  ServerContext& m_ctx;
};

}  // namespace

// The route's closure shares ownership of the handler, which lives as long as the router keeps the
// route. The "*" lets every method through, leaving dispatch to answer 405 for those it doesn't
// support.
void mountRest(ServerContext& ctx, http::Router& router) {
  auto handler = std::make_shared<RestHandler>(ctx);
  router.addPrefix("*", "/rest/v1/", [handler](const http::Request& r) { return handler->handle(r); });
}

}  // namespace mirelo::server::rest
