#pragma once
// Turning outside values into a column's stored form and stored values back into JSON.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "schema/schema.hpp"
#include "common/result.hpp"

namespace mirelo::server::rest {

// Stored JSON text or a filter operand to a value; discarded (is_discarded()) when it is not
// JSON or nests deeper than json::kDepthCeiling. Bodies go through json::read with the
// server's limit instead.
nlohmann::json parseJson(std::string_view text);

// A value from a JSON body for the column; errors carry code "22P02".
mirelo::Result<nlohmann::json> bodyValue(const schema::Table& table, const schema::Column& column,
                                         const nlohmann::json& value);
// A filter operand from the query string (text) for the column.
mirelo::Result<nlohmann::json> filterValue(const schema::Column& column, const std::string& text);
// A value as the store answered it, in the column's JSON form.
nlohmann::json outputValue(const schema::Column& column, const nlohmann::json& raw);

// ISO 8601 with or without offset (no offset: UTC) to the fixed-width UTC form.
mirelo::Result<std::string> normalizeTimestamp(const std::string& text);
bool isUuid(const std::string& text);

}  // namespace mirelo::server::rest
