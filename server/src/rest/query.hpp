#pragma once
// The REST dialect's query string, parsed into a typed query. No schema knowledge here:
// names are checked against the table catalog afterwards.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace mirelo::server::rest {

struct SelectItem {
  enum class Kind { Star, Column, Embed };
  Kind kind = Kind::Column;
  std::string name;                  // column or embedded table
  std::string alias;                 // empty: the name
  bool inner = false;                // embedded with !inner: parents without a match are left out
  std::vector<SelectItem> children;  // embedded select list
};

enum class Op { Eq, Neq, Gt, Gte, Lt, Lte, Like, Ilike, In, Is };

struct Filter {
  std::string embed;  // empty: the main table; otherwise an embedded table's name
  std::string column;
  Op op = Op::Eq;
  bool negate = false;
  std::string value;              // the operand (for is: "null", "true", "false")
  std::vector<std::string> list;  // the operands of in
};

struct Condition {
  enum class Kind { Leaf, And, Or };
  Kind kind = Kind::And;
  bool negate = false;
  Filter filter;                    // Leaf
  std::vector<Condition> children;  // And / Or
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nullsFirst;
};

struct Query {
  bool hasSelect = false;
  std::vector<SelectItem> select;  // empty with hasSelect false: every column
  Condition where;                 // an And group
  std::vector<OrderTerm> order;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
  std::vector<std::string> onConflict;
  std::vector<std::string> columns;  // restricts the keys taken from an inserted body
};

// Bounds on one logic tree (or=, and=, not.or=, not.and=): leaf terms and nesting (the
// tree itself is depth 1).
struct QueryLimits {
  std::size_t maxLogicTerms = 200;
  std::size_t maxLogicDepth = 32;
};

// Parses decoded query parameters (name, value) in order. Errors carry code "PGRST100".
mirelo::Result<Query> parseQuery(const std::vector<std::pair<std::string, std::string>>& params,
                                 const QueryLimits& limits = {});
// Splits and percent-decodes a raw query string first.
mirelo::Result<Query> parseQueryString(std::string_view raw);

mirelo::Result<std::vector<SelectItem>> parseSelect(std::string_view text);
const char* opName(Op op);

}  // namespace mirelo::server::rest
