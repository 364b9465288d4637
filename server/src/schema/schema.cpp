/*
 * Holds the table catalog as data and turns it into DDL for SQLite or Postgres. build fills the
 * list once, tables keeps it for the life of the process, and table and Table::column look names
 * up in it. apply renders each table through ddl, adds the indexes and runs the script in one
 * transaction. On SQLite relayoutSqlite goes first, because it may drop a table together with its
 * index, which the script then creates again. The timestamp and UUID helpers at the end give the
 * same text shapes as the SQLite column defaults.
 */
#include "schema/schema.hpp"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace mirelo::server::schema {
namespace {

// The two flags are nullable, then serverDefault. ddl matches serverDefault columns by the names
// id and created_at, so renaming either one here would lose its DEFAULT.
Column id() { return {"id", Type::Uuid, false, true}; }
Column createdAt() { return {"created_at", Type::Timestamp, false, true}; }
// Nullable and without a default in the DDL: the column stays null unless the insert or a later
// update supplies a time.
Column updatedAt() { return {"updated_at", Type::Timestamp, true, false}; }
Column text(std::string name, bool nullable = true) { return {std::move(name), Type::Text, nullable, false}; }
Column uuid(std::string name, bool nullable = true) { return {std::move(name), Type::Uuid, nullable, false}; }
Column integer(std::string name) { return {std::move(name), Type::Integer, true, false}; }
Column real(std::string name) { return {std::move(name), Type::Real, true, false}; }

// A table of one project: id, project_id, the texts, timestamps.
Table projectTable(std::string name, std::vector<Column> extra, bool withUser = true) {
  Table t;
  t.name = std::move(name);
  // The order of the pushes is the column order of the created table: id, project_id, user_id if
  // wanted, the extra columns, then the two times.
  t.columns = {id(), uuid("project_id", false)};
  if (withUser) t.columns.push_back(uuid("user_id"));
  for (auto& c : extra) t.columns.push_back(std::move(c));
  t.columns.push_back(createdAt());
  t.columns.push_back(updatedAt());
  t.primaryKey = {"id"};
  t.foreignKeys = {{"project_id", "projects", "id"}};
  t.touchUpdatedAt = true;
  return t;
}

// Each column comes out nullable, because text is called with its default second argument.
std::vector<Column> texts(std::initializer_list<const char*> names) {
  std::vector<Column> out;
  for (const char* n : names) out.push_back(text(n));
  return out;
}

// The list order is also the order of creation in apply. Postgres refuses a foreign key to a table
// that does not exist yet, so projects has to stay ahead of the tables that reference it.
std::vector<Table> build() {
  std::vector<Table> all;

  Table projects;
  projects.name = "projects";
  projects.columns = {id(),
                      uuid("user_id", false),
                      text("title", false),
                      text("description"),
                      text("genre"),
                      text("cover_url"),
                      integer("cover_position"),
                      text("notes"),
                      {"layout_settings", Type::Json, true, false},
                      text("canvas_size"),
                      real("line_height"),
                      real("inner_margin"),
                      real("outer_margin"),
                      real("indent_value"),
                      real("paragraph_spacing"),
                      text("font_family"),
                      real("font_size"),
                      createdAt(),
                      updatedAt()};
  projects.primaryKey = {"id"};
  // updated_at is the client's: null until the first change.
  all.push_back(projects);

  // The long texts come last: a row's columns after a 60 KB text sit at the end of its chain of
  // overflow pages, and the chapter list would walk the whole chain for each row.
  Table chapters = projectTable("chapters", {text("title"), integer("order_index"), text("status")});
  // Pushed after projectTable has returned, so these two follow even created_at and updated_at.
  // relayoutSqlite brings a SQLite table stored in another order to this one.
  for (const char* name : {"notes", "content"}) chapters.columns.push_back(text(name));
  all.push_back(chapters);

  Table members;
  members.name = "project_members";
  members.columns = {id(), uuid("project_id", false), uuid("user_id", false), text("role", false), createdAt()};
  members.primaryKey = {"id"};
  // One row per user and project. The index behind this constraint starts with project_id, so it
  // also serves lookups by project, and apply adds a separate one for user_id.
  members.uniques = {{"project_id", "user_id"}};
  members.foreignKeys = {{"project_id", "projects", "id"}};
  all.push_back(members);

  Table profiles;
  profiles.name = "profiles";
  // The id is spelled out instead of using id(): serverDefault is false, so the table has no
  // DEFAULT for it and an insert must bring its own.
  profiles.columns = {
      {"id", Type::Uuid, false, false}, text("username", false), text("avatar_url"), createdAt(), updatedAt()};
  profiles.primaryKey = {"id"};
  profiles.uniques = {{"username"}};
  profiles.touchUpdatedAt = true;
  all.push_back(profiles);

  Table friendships;
  friendships.name = "friendships";
  // No entry in uniques here: the rule of one row per pair holds in both directions, which a plain
  // column list cannot express, so apply creates an index on expressions for it.
  friendships.columns = {
      id(), uuid("requester_id", false), uuid("addressee_id", false), text("status", false), createdAt(), updatedAt()};
  friendships.primaryKey = {"id"};
  friendships.touchUpdatedAt = true;
  all.push_back(friendships);

  auto characters = texts({"name", "role", "personality", "motivations", "image_url"});
  characters.push_back(real("image_pos_x"));
  // Appended after image_pos_x to keep that column between the texts; the temporary vector lives
  // until the loop ends.
  for (auto& c : texts({"epithets", "age", "lineage", "appearance", "need", "flaw", "ghost", "bond", "voice",
                        "skill_or_magic", "belonging", "arc_start", "arc_catalyst", "arc_end", "cover_url"}))
    characters.push_back(c);
  all.push_back(projectTable("wiki_characters", characters));

  auto locations = texts({"name", "type", "description", "history_culture", "image_url", "cover_url"});
  locations.push_back(real("image_pos_y"));
  for (auto& c : texts({"vibe", "narrative_function", "etymology", "landmarks", "climate", "sensory_details",
                        "historical_scar", "laws_taboos", "population_power", "hazards", "secrets", "economy"}))
    locations.push_back(c);
  all.push_back(projectTable("wiki_locations", locations));

  // The false at the end leaves out user_id, so rows of this table are tied to a project but carry
  // no user.
  all.push_back(projectTable("power_systems",
                             texts({"name",
                                    "type",
                                    "description",
                                    "rules",
                                    "limitations",
                                    "origin",
                                    "access_rules",
                                    "catalyst",
                                    "capabilities",
                                    "cost",
                                    "visual_manifestation",
                                    "sensory_immersion",
                                    "physical_mark",
                                    "classification",
                                    "fuel",
                                    "power_scale",
                                    "dangers_of_abuse",
                                    "social_status",
                                    "economic_impact",
                                    "warfare_impact"}),
                             false));
  all.push_back(
      projectTable("wiki_factions", texts({"name", "aliases", "sigil_colors", "motto", "public_objective",
                                           "hidden_agenda", "core_values", "hierarchy", "entry_requirements",
                                           "resources_assets", "uniform_fashion", "headquarters", "unique_customs"})));
  all.push_back(projectTable("wiki_bestiary",
                             texts({"name", "common_names", "anatomy", "habitat", "strengths_weaknesses", "drops"})));
  all.push_back(projectTable("wiki_flora", texts({"name", "appearance", "properties", "rarity", "preparation"})));
  all.push_back(projectTable("wiki_artifacts", texts({"name", "aliases", "origin", "visual_description", "powers",
                                                      "curse_price", "current_owner"})));
  all.push_back(projectTable("wiki_free_notes", texts({"title", "content"})));

  Table canvas;
  canvas.name = "blueprint_canvas";
  canvas.columns = {id(),
                    uuid("project_id", false),
                    {"nodes", Type::Json, false, false},
                    {"edges", Type::Json, false, false},
                    createdAt(),
                    updatedAt()};
  canvas.primaryKey = {"id"};
  // One board per project. The unique index already covers lookups by project_id, so apply skips
  // this table when it adds the project indexes.
  canvas.uniques = {{"project_id"}};
  canvas.foreignKeys = {{"project_id", "projects", "id"}};
  // Every write gets a new updated_at from the server: two editors' boards write only over the
  // version they last saw.
  canvas.serverUpdatedAt = true;
  all.push_back(canvas);

  Table modes;
  modes.name = "pomodoro_modes";
  modes.columns = {id(),
                   uuid("user_id", false),
                   text("name"),
                   integer("duration_minutes"),
                   integer("duration_seconds"),
                   text("color"),
                   integer("sort_order"),
                   createdAt(),
                   updatedAt()};
  modes.primaryKey = {"id"};
  modes.touchUpdatedAt = true;
  all.push_back(modes);

  Table state;
  state.name = "pomodoro_state";
  // There is no id column: user_id is the primary key, which allows one state row per user, and it
  // has no default, so the insert must name the user.
  state.columns = {uuid("user_id", false),
                   uuid("current_mode_id"),
                   integer("time_left"),
                   {"is_running", Type::Boolean, true, false},
                   integer("sessions_completed"),
                   {"end_timestamp", Type::Timestamp, true, false},
                   createdAt(),
                   updatedAt()};
  state.primaryKey = {"user_id"};
  state.touchUpdatedAt = true;
  all.push_back(state);

  all.push_back(projectTable("comparator_characters", {text("name"), real("height"), text("color"), text("gender")}));

  Table tickets;
  tickets.name = "support_tickets";
  // Without an updated_at column touchUpdatedAt has to stay false, as it does by default.
  tickets.columns = {
      id(),       uuid("user_id", false), text("subject", false), text("message", false), text("attachment_url"),
      createdAt()};
  tickets.primaryKey = {"id"};
  all.push_back(tickets);
  return all;
}

// SQLite gets TEXT for UUIDs, JSON and times and INTEGER for booleans. The declared type there no
// longer tells a UUID from JSON, so the catalog's Type is what distinguishes them.
std::string sqlType(Type type, db::Dialect d) {
  const bool pg = d == db::Dialect::Postgres;
  switch (type) {
    case Type::Text: return "TEXT";
    case Type::Uuid: return pg ? "UUID" : "TEXT";
    case Type::Integer: return pg ? "BIGINT" : "INTEGER";
    case Type::Real: return pg ? "DOUBLE PRECISION" : "REAL";
    case Type::Boolean: return pg ? "BOOLEAN" : "INTEGER";
    case Type::Json: return pg ? "JSONB" : "TEXT";
    case Type::Timestamp: return pg ? "TIMESTAMPTZ" : "TEXT";
    case Type::Date: return pg ? "DATE" : "TEXT";
  }
  // Reached only by a value outside the enumerators, since the switch handles each of them; a new
  // Type needs its own case or it falls through to TEXT.
  return "TEXT";
}

// Fixed-width UTC text in SQLite so that text order is time order.
const char* kSqliteNow = "(strftime('%Y-%m-%dT%H:%M:%f000+00:00','now'))";
// Builds a version 4 UUID in SQL. randomblob(4) gives 8 hex digits and randomblob(2) gives 4;
// substr(...,2) drops one of the four to make room for the fixed 4 or the variant digit. The
// variant is picked from 89ab at position 1 to 4, since substr counts from 1. The outer
// parentheses are required by SQLite for a default that is an expression.
const char* kSqliteUuid =
    "(lower(hex(randomblob(4)))||'-'||lower(hex(randomblob(2)))||'-4'||substr(lower(hex(randomblob(2))),2)||'-'||"
    "substr('89ab',1+(abs(random())%4),1)||substr(lower(hex(randomblob(2))),2)||'-'||lower(hex(randomblob(6))))";

// Names are joined in unquoted, so catalog names must be plain identifiers in both dialects. Each
// line before the primary key ends in a comma, which means PRIMARY KEY has to stay last and every
// table needs at least one key column.
std::string ddl(const Table& t, db::Dialect d) {
  const bool pg = d == db::Dialect::Postgres;
  std::string sql = "CREATE TABLE IF NOT EXISTS " + t.name + " (\n";
  for (const auto& c : t.columns) {
    sql += "  " + c.name + " " + sqlType(c.type, d);
    if (!c.nullable) sql += " NOT NULL";
    if (c.serverDefault && c.name == "id") sql += std::string(" DEFAULT ") + (pg ? "gen_random_uuid()" : kSqliteUuid);
    // The SQLite default has milliseconds padded with 000, as in 03:04:05.678000+00:00, so it has
    // the same width as nowTimestamp and both sort together as text.
    if (c.serverDefault && c.name == "created_at") sql += std::string(" DEFAULT ") + (pg ? "now()" : kSqliteNow);
    // Required JSON columns start as an empty array, so an insert may leave out nodes or edges.
    if (c.type == Type::Json && !c.nullable) sql += " DEFAULT '[]'";
    sql += ",\n";
  }
  // Deleting a project deletes its rows in these tables too, wherever the database enforces
  // foreign keys.
  for (const auto& fk : t.foreignKeys)
    sql += "  FOREIGN KEY (" + fk.column + ") REFERENCES " + fk.table + "(" + fk.refColumn + ") ON DELETE CASCADE,\n";
  // The name is built from table and columns: project_members with project_id and user_id gives
  // project_members_project_id_user_id_key.
  for (const auto& u : t.uniques) {
    std::string name = t.name;
    std::string cols;
    for (const auto& c : u) {
      name += "_" + c;
      cols += (cols.empty() ? "" : ", ") + c;
    }
    sql += "  CONSTRAINT " + name + "_key UNIQUE (" + cols + "),\n";
  }
  // Allowed values are tied to table names here, not to the catalog, so a new role or status means
  // changing this text. A table that already exists keeps its old CHECK.
  if (t.name == "project_members") sql += "  CHECK (role IN ('editor', 'viewer')),\n";
  if (t.name == "friendships")
    sql += "  CHECK (status IN ('pending', 'accepted')),\n  CHECK (requester_id <> addressee_id),\n";
  std::string pk;
  for (const auto& c : t.primaryKey) pk += (pk.empty() ? "" : ", ") + c;
  sql += "  PRIMARY KEY (" + pk + ")\n);\n";
  return sql;
}

}  // namespace

// The pointer refers into this table's own vector and is null for an unknown name. It stays valid
// as long as columns is not changed.
const Column* Table::column(const std::string& n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

// Built on the first call; C++ makes that initialization safe across threads. The list is const
// afterwards, so pointers from table stay valid until the process exits.
const std::vector<Table>& tables() {
  static const std::vector<Table> all = build();
  return all;
}

const Table* table(const std::string& name) {
  for (const auto& t : tables())
    if (t.name == name) return &t;
  return nullptr;
}

namespace {

// SQLite keeps a table's columns in the order it was created with. A table whose stored order
// differs from the catalog's (same columns) is copied into the catalog's layout in one
// transaction: all or nothing, every row kept.
db::Result<void> relayoutSqlite(db::Database& database) {
  for (const auto& t : tables()) {
    // Limited to chapters, which no catalog table references. Dropping a referenced table in
    // SQLite with foreign keys on first deletes its rows, and that would cascade into the tables
    // pointing at it.
    if (t.name != "chapters") continue;
    MIRELO_TRY(db::Rows stored, database.query("SELECT name FROM pragma_table_info('" + t.name + "') ORDER BY cid"));
    std::vector<std::string> have;
    for (const auto& row : stored) have.push_back(row["name"].get<std::string>());
    std::vector<std::string> want;
    for (const auto& c : t.columns) want.push_back(c.name);
    if (have.empty() || have == want) continue;
    // Goes on only when both lists hold the same names. With a column missing the SELECT would
    // fail, and with an extra one its data would be lost in the copy.
    if (!std::is_permutation(have.begin(), have.end(), want.begin(), want.end())) continue;
    std::string columns;
    for (const auto& c : want) columns += (columns.empty() ? "" : ", ") + c;
    Table copy = t;
    copy.name = t.name + "_relayout";
    // Fills a copy in the catalog's order, then drops the old table and renames the copy. Both
    // column lists are named, so values are matched by name although the stored order differs. The
    // first DROP clears any table already holding the copy's name, which CREATE TABLE IF NOT
    // EXISTS would otherwise reuse.
    const std::string script = "DROP TABLE IF EXISTS " + copy.name + ";\n" + ddl(copy, db::Dialect::Sqlite) +
                               "INSERT INTO " + copy.name + " (" + columns + ") SELECT " + columns + " FROM " + t.name +
                               ";\nDROP TABLE " + t.name + ";\nALTER TABLE " + copy.name + " RENAME TO " + t.name +
                               ";\n";
    MIRELO_TRY_OK(database.transaction([&](db::Connection& conn) { return conn.exec(script); }));
  }
  return {};
}

}  // namespace

// Existing tables are left as they are by IF NOT EXISTS: a column added to the catalog does not
// reach a table that is already there.
db::Result<void> apply(db::Database& database) {
  const db::Dialect d = database.dialect();
  if (d == db::Dialect::Sqlite) MIRELO_TRY_OK(relayoutSqlite(database));
  const bool pg = d == db::Dialect::Postgres;
  std::string script;
  for (const auto& t : tables()) script += ddl(t, d);
  // One row per pair of users, whichever side asked.
  script += std::string("CREATE UNIQUE INDEX IF NOT EXISTS friendships_pair_key ON friendships (") +
            (pg ? "LEAST(requester_id, addressee_id), GREATEST(requester_id, addressee_id)"
                : "min(requester_id, addressee_id), max(requester_id, addressee_id)") +
            ");\n";
  script += "CREATE INDEX IF NOT EXISTS friendships_addressee ON friendships (addressee_id);\n";
  // The unique index on project_members starts with project_id and is of little use for finding a
  // user's projects, hence one on user_id alone.
  script += "CREATE INDEX IF NOT EXISTS project_members_user ON project_members (user_id);\n";
  script += "CREATE INDEX IF NOT EXISTS projects_user ON projects (user_id);\n";
  script += "CREATE INDEX IF NOT EXISTS pomodoro_modes_user ON pomodoro_modes (user_id);\n";
  // The two excluded tables already have a unique index that starts with project_id.
  for (const auto& t : tables())
    if (t.column("project_id") && t.name != "project_members" && t.name != "blueprint_canvas")
      script += "CREATE INDEX IF NOT EXISTS " + t.name + "_project ON " + t.name + " (project_id);\n";
  // SQLite and Postgres both allow DDL inside a transaction, so a failing statement undoes the
  // whole script. A relayout done before it has its own transaction and stays.
  return database.transaction([&](db::Connection& conn) { return conn.exec(script); });
}

std::string nowTimestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const auto us = duration_cast<microseconds>(now.time_since_epoch()).count();
  // Splits the count into whole seconds and the rest: 1767323045678901 gives 1767323045, which is
  // 2026-01-02T03:04:05, and 678901. The format pads the rest to six digits, so 42 prints as
  // .000042.
  const std::time_t secs = static_cast<std::time_t>(us / 1000000);
  std::tm tm{};
  // gmtime_r fills the local tm, so concurrent callers do not share the static buffer that gmtime
  // uses.
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(us % 1000000));
  return buf;
}

std::string newUuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Keeps the low four bits and sets the version: 0xab becomes 0x4b. The next line does the same
  // for the variant in the top two bits: 0xff becomes 0xbf, so that digit is 8, 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating zero.
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace mirelo::server::schema
