#pragma once
// The tables the interface uses, their columns and types, and the DDL for each dialect.
#include <optional>
#include <string>
#include <vector>

#include "db/database.hpp"

namespace mirelo::server::schema {

enum class Type { Text, Uuid, Integer, Real, Boolean, Json, Timestamp, Date };

struct Column {
  std::string name;
  Type type = Type::Text;
  bool nullable = true;
  bool serverDefault = false;  // id / created_at / updated_at filled by the server when absent
};

struct ForeignKey {
  std::string column;     // in this table
  std::string table;      // referenced table
  std::string refColumn;  // usually "id"
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::string> primaryKey;
  std::vector<std::vector<std::string>> uniques;  // each usable as on_conflict
  std::vector<ForeignKey> foreignKeys;
  bool touchUpdatedAt = false;  // the server sets updated_at on every update
  // updated_at is always the server's time of the write (insert or update), whatever the client
  // sent: writers use it as the row's version in a conditional update.
  bool serverUpdatedAt = false;

  const Column* column(const std::string& name) const;
};

// Every table the REST layer serves, by name.
const std::vector<Table>& tables();
const Table* table(const std::string& name);

// Creates missing tables and indexes (idempotent).
db::Result<void> apply(db::Database& db);

// The current time as ISO 8601 UTC with microseconds and offset ("2026-01-02T03:04:05.678901+00:00"):
// fixed width, so text order is time order.
std::string nowTimestamp();
// A random (version 4) UUID.
std::string newUuid();

}  // namespace mirelo::server::schema
