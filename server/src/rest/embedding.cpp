// Select lists against the catalog, embedded tables, rows as answered.
#include "rest/embedding.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "rest/values.hpp"

namespace mirelo::server::rest {
namespace {

using Json = nlohmann::json;
using schema::Column;
using schema::Table;

mirelo::Error noRelationship(const Table& t, const std::string& name) {
  return {"Could not find a relationship between '" + t.name + "' and '" + name + "' in the schema cache",
          "PGRST200",
          {},
          {}};
}

// Keys bound in one statement of an embed's fetch.
constexpr std::size_t kKeysPerFetch = 500;

}  // namespace

mirelo::Result<OutputColumns> resolveColumns(const Table& t, const std::vector<SelectItem>& items, bool hasSelect) {
  OutputColumns out;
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
    if (!other) return noRelationship(t, item.name);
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
    if (!found) return noRelationship(t, item.name);
    MIRELO_TRY(e.columns, resolveColumns(*other, item.children, true));
    e.filters.kind = Condition::Kind::And;
    s.embeds.push_back(std::move(e));
  }
  return s;
}

mirelo::Result<void> distributeFilters(Query& q, Selection& s) {
  std::vector<Condition> main;
  for (auto& c : q.where.children) {
    if (c.kind == Condition::Kind::Leaf && !c.filter.embed.empty()) {
      auto it = std::find_if(s.embeds.begin(), s.embeds.end(), [&](const Embed& e) {
        return e.alias == c.filter.embed || e.table->name == c.filter.embed;
      });
      if (it == s.embeds.end())
        return mirelo::Error{
            "filter on \"" + c.filter.embed + "\" needs that table embedded in select", "PGRST108", {}, {}};
      c.filter.embed.clear();
      it->filters.children.push_back(std::move(c));
    } else {
      main.push_back(std::move(c));
    }
  }
  q.where.children = std::move(main);
  return {};
}

Json shapeRow(const Json& raw, const OutputColumns& columns) {
  Json out = Json::object();
  for (const auto& [name, col] : columns)
    out[name] = outputValue(*col, raw.contains(col->name) ? raw[col->name] : Json());
  return out;
}

Json fullRow(const Table& t, const Json& raw) {
  Json out = Json::object();
  for (const auto& c : t.columns) out[c.name] = outputValue(c, raw.contains(c.name) ? raw[c.name] : Json());
  return out;
}

db::Result<void> attachEmbed(db::Connection& conn, db::Dialect d, const auth::Identity& who, const Embed& e,
                             const Json& rawRows, Json& out) {
  std::vector<Json> keys;
  std::set<std::string> seen;
  for (const auto& raw : rawRows) {
    const Json& k = raw[e.localColumn];
    if (k.is_null()) continue;
    if (seen.insert(k.dump()).second) keys.push_back(k);
  }
  std::map<std::string, Json> grouped;
  for (std::size_t start = 0; start < keys.size(); start += kKeysPerFetch) {
    const std::vector<Json> batch(keys.begin() + start, keys.begin() + std::min(keys.size(), start + kKeysPerFetch));
    access::SqlParams params;
    MIRELO_TRY(const std::string sql, embedSql(e, who, batch, d, params));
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

}  // namespace mirelo::server::rest
