#pragma once
// JSON without exceptions (the interface builds without them): parsing that answers a discarded
// value, text that survives invalid UTF-8, and field readers that fall back on a wrong type.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo {

using Json = nlohmann::json;

// A discarded value (is_discarded()) when the text is not JSON.
inline Json parseJson(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// JSON text that never fails on invalid UTF-8 (replaced), which plain dump() would.
inline std::string dumpJson(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A field as text: a string as it is, any other value as its JSON, "" when missing or null.
inline std::string jsonText(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return dumpJson(*it);
}

// Field readers that keep the fallback when the field is missing or of another type.
inline bool jsonBool(const Json& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}
inline std::string jsonString(const Json& obj, const char* key, std::string fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}
// A string field, nullopt when it is missing, null or of another type.
inline std::optional<std::string> jsonOptionalString(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
}
inline double jsonNumber(const Json& obj, const char* key, double fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace mirelo
