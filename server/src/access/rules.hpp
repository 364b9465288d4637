#pragma once
// Row rules of the tables: which rows a caller sees, may change or delete, and which new rows
// they may write. Predicates are SQL over a table alias with bound parameters.
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "auth/identity.hpp"
#include "db/database.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::access {

// Collects bound parameters while SQL text is built.
class SqlParams {
 public:
  std::string add(nlohmann::json value) {
    m_params.push_back(std::move(value));
    return db::placeholder(static_cast<int>(m_params.size()));
  }
  const db::Params& params() const { return m_params; }

 private:
  db::Params m_params;
};

enum class Action { Read, Update, Delete };

// A boolean SQL expression over `alias` restricting the rows for the action. For updates,
// `setColumns` are the columns being written (the project's editors may write only some).
std::string rowPredicate(const schema::Table& table, const auth::Identity& who, Action action, const std::string& alias,
                         SqlParams& params, const std::set<std::string>& setColumns = {});

// Whether the table records its writer in user_id (taken from the session, never the body).
bool hasAuthorColumn(const schema::Table& table);

// Checks a row about to be inserted (oldRow null) or the new values of an updated row.
// `row` holds the stored values of the written columns (merged with the old row for updates).
// Answers a 42501 error when the rule refuses it.
db::Result<void> checkNewRow(db::Connection& conn, const schema::Table& table, const auth::Identity& who,
                             const nlohmann::json& row, const nlohmann::json& oldRow);

// Columns a caller may name in an update body of the table (empty: any).
std::set<std::string> updatableColumns(const schema::Table& table);

db::Error denied(const schema::Table& table);

}  // namespace mirelo::server::access
