/*
 * Turns request parameters into a typed Query by recursive descent, stopping at the first
 * malformed piece with a PGRST100 error. parseQuery walks the parameters in order: the name picks
 * the parser, and a name with no special meaning is read as a filter on a column. Select lists and
 * logic trees both cut their text with splitTopLevel and then recurse into each bracketed part
 * under a depth limit. The pieces are views into the caller's text until a parser copies them into
 * the result, so that text must stay alive while parsing runs. Filters and logic trees end up side
 * by side in one And group, so a row has to satisfy them all.
 */
#include "rest/query.hpp"

#include <cctype>
#include <charconv>

#include "http/message.hpp"

namespace mirelo::server::rest {
namespace {

// Bounds the recursion of parseSelectList. The outermost list is depth 0, so lists at depths 0 to
// 8 are read and one at depth 9 is refused.
constexpr int kMaxSelectDepth = 8;

mirelo::Error parseError(std::string message, std::string details = {}) {
  return mirelo::Error{std::move(message), "PGRST100", std::move(details), {}};
}

// Checks form only: 1 to 63 letters, digits or underscores, and a leading digit passes. Dots,
// quotes and spaces fail, which is how leftover syntax in a name is caught by the parsers below.
bool isIdentifier(std::string_view s) {
  if (s.empty() || s.size() > 63) return false;
  // The cast matters: isalnum is undefined for a negative char, which bytes above 127 can be.
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// Returns a narrower view of the same text, not a copy. Text of spaces only becomes empty.
std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Drops white space outside double quotes, so "a, b" and "a,b" parse alike while a quoted name
// keeps its spaces.
std::string stripSpaces(std::string_view s) {
  std::string out;
  bool quoted = false;
  for (char c : s) {
    if (c == '"') quoted = !quoted;
    if (!quoted && std::isspace(static_cast<unsigned char>(c))) continue;
    out.push_back(c);
  }
  return out;
}

// Splits on commas outside parentheses and double quotes.
mirelo::Result<std::vector<std::string_view>> splitTopLevel(std::string_view s) {
  // n separating commas give n + 1 parts: "a,b(c,d)" gives "a" and "b(c,d)". Empty text gives one
  // empty part, so callers test for emptiness themselves.
  std::vector<std::string_view> parts;
  int depth = 0;
  bool quoted = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      // Steps over the escaped character so that \" does not end the quoted stretch. A backslash
      // at the very end runs the loop out with quoted still set, which is reported below.
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(') ++depth;
    else if (c == ')') {
      // Tested at each bracket and not just at the end, because ")(" sums to zero and would
      // otherwise pass.
      if (--depth < 0) return parseError("unbalanced parentheses");
    } else if (c == ',' && depth == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return parseError("unterminated quoted value");
  if (depth != 0) return parseError("unbalanced parentheses");
  parts.push_back(s.substr(start));
  return parts;
}

// A value that may be double-quoted (backslash escapes the next character).
std::string unquote(std::string_view v) {
  // Text without both quotes comes back unchanged, backslashes included.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (std::size_t i = 1; i + 1 < v.size(); ++i) {
      // The bound keeps the closing quote out of reach: a backslash right before it is copied as
      // an ordinary character.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out.push_back(v[i]);
    }
    return out;
  }
  return std::string(v);
}

// Exact, case-sensitive match. No match gives nullopt, which parseOperation turns into an error
// naming the operator.
std::optional<Op> opFromName(std::string_view name) {
  static const std::pair<const char*, Op> ops[] = {
      {"eq", Op::Eq},   {"neq", Op::Neq},   {"gt", Op::Gt},       {"gte", Op::Gte}, {"lt", Op::Lt},
      {"lte", Op::Lte}, {"like", Op::Like}, {"ilike", Op::Ilike}, {"in", Op::In},   {"is", Op::Is}};
  for (const auto& [n, op] : ops)
    if (name == n) return op;
  return std::nullopt;
}

// "[not.]op.value" for one column.
mirelo::Result<Filter> parseOperation(std::string embed, std::string column, std::string_view text) {
  Filter f;
  f.embed = std::move(embed);
  f.column = std::move(column);
  // "not.eq.5" becomes negate with Eq and "5".
  if (text.rfind("not.", 0) == 0) {
    f.negate = true;
    text.remove_prefix(4);
  }
  // Only the first dot separates, so an operand may hold dots: "eq.1.5" compares with "1.5".
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return parseError("missing operator or value in filter on " + f.column);
  const auto op = opFromName(text.substr(0, dot));
  if (!op) return parseError("unknown operator: " + std::string(text.substr(0, dot)));
  f.op = *op;
  const std::string_view operand = text.substr(dot + 1);
  if (f.op == Op::In) {
    if (operand.size() < 2 || operand.front() != '(' || operand.back() != ')')
      return parseError("the in operator needs a list in parentheses", f.column);
    const std::string_view inner = operand.substr(1, operand.size() - 2);
    // splitTopLevel would turn "()" into one empty string, so the empty list is kept apart and
    // f.list stays empty. With (1,"a,b") the list holds 1 and a,b.
    if (!inner.empty()) {
      MIRELO_TRY(const std::vector<std::string_view> items, splitTopLevel(inner));
      for (auto item : items) f.list.push_back(unquote(item));
    }
  } else if (f.op == Op::Is) {
    std::string v(operand);
    // Lower-cased before the test, so "IS.NULL"-style operands are stored in the one spelling
    // later code has to handle.
    for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v != "null" && v != "true" && v != "false" && v != "unknown")
      return parseError("is accepts only null, true, false or unknown", f.column);
    f.value = v;
  } else {
    f.value = unquote(operand);
  }
  return f;
}

// Counts a logic tree's terms while it is read; refuses it past the limits.
struct LogicBudget {
  // Held by reference, so the limits must outlive the budget. The same budget is passed through
  // the whole recursion, which makes terms a total for the tree and not for one group.
  const QueryLimits& limits;
  std::size_t terms = 0;
};

// Declared ahead because it and parseLogicItem call each other.
mirelo::Result<Condition> parseLogic(bool isOr, bool negate, std::string_view inner, std::size_t depth,
                                     LogicBudget& budget);

// One item of a logic tree: "col.op.value", "and(...)", "or(...)", with optional "not.".
mirelo::Result<Condition> parseLogicItem(std::string_view item, std::size_t depth, LogicBudget& budget) {
  item = trim(item);
  bool negate = false;
  std::string_view rest = item;
  // The prefix negates a group only when and( or or( follows. In "not.eq.1" it is therefore a
  // column named not, and "age.not.eq.5" leaves the negation to parseOperation.
  if (rest.rfind("not.", 0) == 0 && (rest.substr(4).rfind("and(", 0) == 0 || rest.substr(4).rfind("or(", 0) == 0)) {
    negate = true;
    rest.remove_prefix(4);
  }
  for (const auto& [prefix, isOr] : {std::pair<std::string_view, bool>{"and(", false}, {"or(", true}}) {
    if (rest.rfind(prefix, 0) == 0) {
      if (rest.back() != ')') return parseError("unbalanced parentheses in logic tree");
      // Strips the prefix and the last bracket: "or(a.eq.1)" has 10 characters, so 10 - 3 - 1 = 6
      // remain, "a.eq.1".
      return parseLogic(isOr, negate, rest.substr(prefix.size(), rest.size() - prefix.size() - 1), depth + 1, budget);
    }
  }
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return parseError("malformed logic tree item: " + std::string(item));
  const std::string column(rest.substr(0, dot));
  if (!isIdentifier(column)) return parseError("malformed column name in logic tree: " + column);
  // Only leaves count, groups do not. Counting before comparing lets exactly maxLogicTerms
  // through.
  if (++budget.terms > budget.limits.maxLogicTerms)
    return parseError("logic tree has more than " + std::to_string(budget.limits.maxLogicTerms) + " terms");
  Condition c;
  c.kind = Condition::Kind::Leaf;
  // The embed name stays empty, so a leaf addresses the main table. "a.b.eq.1" takes b for the
  // operator and fails.
  MIRELO_TRY(c.filter, parseOperation({}, column, rest.substr(dot + 1)));
  return c;
}

mirelo::Result<Condition> parseLogic(bool isOr, bool negate, std::string_view inner, std::size_t depth,
                                     LogicBudget& budget) {
  // Tested on entry, before the text is split, so hostile nesting cannot drive the recursion
  // deeper than the limit.
  if (depth > budget.limits.maxLogicDepth)
    return parseError("logic tree nested more than " + std::to_string(budget.limits.maxLogicDepth) + " deep");
  Condition group;
  group.kind = isOr ? Condition::Kind::Or : Condition::Kind::And;
  group.negate = negate;
  if (inner.empty()) return parseError("empty logic tree");
  MIRELO_TRY(const std::vector<std::string_view> items, splitTopLevel(inner));
  for (auto item : items) {
    // Catches a stray comma, as in "a.eq.1,", whose second part is empty.
    if (trim(item).empty()) return parseError("empty item in logic tree");
    MIRELO_TRY(Condition child, parseLogicItem(item, depth, budget));
    group.children.push_back(std::move(child));
  }
  return group;
}

// Expects text already stripped by parseSelect, since isIdentifier refuses any remaining space.
// Nested lists are slices of the same text and need no second pass.
mirelo::Result<std::vector<SelectItem>> parseSelectList(std::string_view text, int depth) {
  if (depth > kMaxSelectDepth) return parseError("select nested too deeply");
  std::vector<SelectItem> out;
  MIRELO_TRY(const std::vector<std::string_view> parts, splitTopLevel(text));
  for (auto part : parts) {
    if (part.empty()) return parseError("failed to parse select parameter", "empty item");
    SelectItem item;
    if (part == "*") {
      item.kind = SelectItem::Kind::Star;
      out.push_back(std::move(item));
      continue;
    }
    std::string_view rest = part;
    const std::size_t paren = rest.find('(');
    const std::size_t colon = rest.find(':');
    // A colon counts as an alias mark only before the first bracket. In "p:posts(t:title)" the
    // first names the embed and the second is left for the nested list.
    if (colon != std::string_view::npos && (paren == std::string_view::npos || colon < paren)) {
      if (colon + 1 < rest.size() && rest[colon + 1] == ':') return parseError("casts are not supported in select");
      item.alias = std::string(rest.substr(0, colon));
      if (!isIdentifier(item.alias)) return parseError("failed to parse select parameter", std::string(part));
      rest.remove_prefix(colon + 1);
    }
    // Searched again because removing the alias shifted the positions in rest.
    const std::size_t open = rest.find('(');
    if (open == std::string_view::npos) {
      if (!isIdentifier(rest)) return parseError("failed to parse select parameter", std::string(part));
      item.kind = SelectItem::Kind::Column;
      item.name = std::string(rest);
    } else {
      if (rest.back() != ')') return parseError("failed to parse select parameter", std::string(part));
      std::string_view head = rest.substr(0, open);
      const std::size_t bang = head.find('!');
      if (bang != std::string_view::npos) {
        const std::string_view hint = head.substr(bang + 1);
        // "left" is accepted but sets nothing, as keeping parents without a match is the default.
        if (hint == "inner") item.inner = true;
        else if (hint != "left") return parseError("unsupported embedding hint: " + std::string(hint));
        head = head.substr(0, bang);
      }
      if (!isIdentifier(head)) return parseError("failed to parse select parameter", std::string(part));
      item.kind = SelectItem::Kind::Embed;
      item.name = std::string(head);
      // Takes what lies between the outer brackets: in "posts(id)" open is 5 and the size 9, so 2
      // characters remain.
      const std::string_view inner = rest.substr(open + 1, rest.size() - open - 2);
      if (inner.empty()) {
        // "posts()" asks for every column of the embedded table, the same as "posts(*)".
        item.children.push_back(SelectItem{SelectItem::Kind::Star, {}, {}, false, {}});
      } else {
        MIRELO_TRY(item.children, parseSelectList(inner, depth + 1));
      }
    }
    out.push_back(std::move(item));
  }
  return out;
}

mirelo::Result<std::int64_t> parseCount(const std::string& name, const std::string& value) {
  std::int64_t n = 0;
  const auto* end = value.data() + value.size();
  auto [ptr, ec] = std::from_chars(value.data(), end, n);
  // from_chars stops at the first character it can't use, so "12a" is caught by ptr and a number
  // too large for 64 bits by ec.
  if (value.empty() || ec != std::errc() || ptr != end || n < 0)
    return parseError(name + " must be a whole number, 0 or more", value);
  return n;
}

// Plain split with no regard for quotes. An empty value or a trailing comma yields an empty name,
// which the callers refuse through isIdentifier.
std::vector<std::string> splitNames(const std::string& value) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    if (end == std::string::npos) end = value.size();
    out.push_back(value.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

const char* opName(Op op) {
  switch (op) {
    case Op::Eq: return "eq";
    case Op::Neq: return "neq";
    case Op::Gt: return "gt";
    case Op::Gte: return "gte";
    case Op::Lt: return "lt";
    case Op::Lte: return "lte";
    case Op::Like: return "like";
    case Op::Ilike: return "ilike";
    case Op::In: return "in";
    case Op::Is: return "is";
  }
  // Reached only by a value outside the enum.
  return "?";
}

mirelo::Result<std::vector<SelectItem>> parseSelect(std::string_view text) {
  const std::string compact = stripSpaces(text);
  // An empty list is a success, not an error; parseQuery still sets hasSelect for it.
  if (compact.empty()) return std::vector<SelectItem>{};
  return parseSelectList(compact, 0);
}

// Repeated order, filter and logic parameters add up, while a later select, limit or offset
// replaces the earlier one.
mirelo::Result<Query> parseQuery(const std::vector<std::pair<std::string, std::string>>& params,
                                 const QueryLimits& limits) {
  Query q;
  q.where.kind = Condition::Kind::And;
  for (const auto& [name, value] : params) {
    if (name == "select") {
      MIRELO_TRY(q.select, parseSelect(value));
      q.hasSelect = true;
    } else if (name == "order") {
      for (const auto& term : splitNames(stripSpaces(value))) {
        OrderTerm t;
        std::vector<std::string> bits;
        std::size_t start = 0;
        while (start <= term.size()) {
          std::size_t end = term.find('.', start);
          if (end == std::string::npos) end = term.size();
          bits.push_back(term.substr(start, end - start));
          start = end + 1;
        }
        if (bits.empty() || !isIdentifier(bits[0])) return parseError("failed to parse order parameter", value);
        t.column = bits[0];
        // Suffixes may come in either order and the last of a kind wins: "name.desc.nullslast"
        // sets both. Without a nulls suffix nullsFirst stays unset, which is distinct from false.
        for (std::size_t i = 1; i < bits.size(); ++i) {
          if (bits[i] == "asc") t.descending = false;
          else if (bits[i] == "desc") t.descending = true;
          else if (bits[i] == "nullsfirst") t.nullsFirst = true;
          else if (bits[i] == "nullslast") t.nullsFirst = false;
          else return parseError("failed to parse order parameter", value);
        }
        q.order.push_back(std::move(t));
      }
    } else if (name == "limit") {
      MIRELO_TRY(q.limit, parseCount(name, value));
    } else if (name == "offset") {
      MIRELO_TRY(q.offset, parseCount(name, value));
    } else if (name == "on_conflict" || name == "columns") {
      auto& target = name == "on_conflict" ? q.onConflict : q.columns;
      for (auto& c : splitNames(stripSpaces(value))) {
        const std::string col = unquote(c);
        if (!isIdentifier(col)) return parseError("failed to parse " + name + " parameter", value);
        target.push_back(col);
      }
    } else if (name == "or" || name == "and" || name == "not.or" || name == "not.and") {
      const bool negate = name.rfind("not.", 0) == 0;
      // Only four names reach this branch, and "or" occurs in just the two that mean it.
      const bool isOr = name.find("or") != std::string::npos;
      const std::string compact(trim(value));
      if (compact.size() < 2 || compact.front() != '(' || compact.back() != ')')
        return parseError("failed to parse logic tree", value);
      // A fresh budget for each parameter, so two trees in one request don't share their
      // allowance.
      LogicBudget budget{limits};
      MIRELO_TRY(Condition group,
                 parseLogic(isOr, negate, std::string_view(compact).substr(1, compact.size() - 2), 1, budget));
      q.where.children.push_back(std::move(group));
    } else {
      // A filter: "column" or "embedded.column" = "[not.]op.value".
      std::string embed;
      std::string column = name;
      // Splits at the first dot. With "a.b.c" the column would be "b.c", which isIdentifier
      // refuses, so filters reach one level of embedding.
      const std::size_t dot = name.find('.');
      if (dot != std::string::npos) {
        embed = name.substr(0, dot);
        column = name.substr(dot + 1);
        if (!isIdentifier(embed)) return parseError("failed to parse filter: " + name);
      }
      if (!isIdentifier(column)) return parseError("failed to parse filter: " + name);
      Condition leaf;
      leaf.kind = Condition::Kind::Leaf;
      MIRELO_TRY(leaf.filter, parseOperation(embed, column, value));
      q.where.children.push_back(std::move(leaf));
    }
  }
  return q;
}

// Borrows the request's own splitting and decoding, so a raw string is read as a real request
// would be. The default limits apply.
mirelo::Result<Query> parseQueryString(std::string_view raw) {
  http::Request r;
  r.query = std::string(raw);
  return parseQuery(r.queryParams());
}

}  // namespace mirelo::server::rest
