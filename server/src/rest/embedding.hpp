#pragma once
// A select list resolved against the catalog, embedded tables fetched beside the rows they
// belong to, and rows shaped as answered.
#include <vector>

#include <nlohmann/json.hpp>

#include "auth/identity.hpp"
#include "common/result.hpp"
#include "db/database.hpp"
#include "rest/query.hpp"
#include "rest/sql_builder.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::rest {

// Every column without a select list (or an empty one).
mirelo::Result<OutputColumns> resolveColumns(const schema::Table& t, const std::vector<SelectItem>& items,
                                             bool hasSelect);
// The select list with each embedded table joined through a foreign key either way.
mirelo::Result<Selection> resolveSelection(const schema::Table& t, const Query& q);
// Moves the filters on embedded tables (table.column=...) from the where tree to their embed.
mirelo::Result<void> distributeFilters(Query& q, Selection& s);

// A stored row as answered: only `columns`, under their output names.
nlohmann::json shapeRow(const nlohmann::json& raw, const OutputColumns& columns);
// A stored row with every column of the table.
nlohmann::json fullRow(const schema::Table& t, const nlohmann::json& raw);

// Fetches the embed's visible rows for `rawRows` (as stored) and sets them on `out` (as
// answered, same order): an array of child rows, or the parent row or null.
db::Result<void> attachEmbed(db::Connection& conn, db::Dialect d, const auth::Identity& who, const Embed& e,
                             const nlohmann::json& rawRows, nlohmann::json& out);

}  // namespace mirelo::server::rest
