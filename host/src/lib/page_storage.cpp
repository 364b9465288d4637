#include "page_storage.hpp"

#include <glib.h>
#include <sqlite3.h>

namespace mirelo::host {

std::optional<std::string> readPageStorage(const std::string& dataDir, std::string_view key) {
  // The web engine names the file after the origin "mirelo-app://app" and keeps each value as
  // UTF-16 text.
  const std::string path = dataDir + "/localstorage/mirelo-app_app_0.localstorage";
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return std::nullopt;
  }
  std::optional<std::string> value;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT value FROM ItemTable WHERE key = ?", -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(stmt, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
    const int size = sqlite3_column_bytes(stmt, 0);
    if (bytes != nullptr && size % 2 == 0) {
      glong written = 0;
      gchar* text = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(bytes), size / 2, nullptr, &written, nullptr);
      if (text != nullptr) value = std::string(text, static_cast<std::size_t>(written));
      g_free(text);
    } else if (size == 0) {
      value = std::string();
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return value;
}

}  // namespace mirelo::host
