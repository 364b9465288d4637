#include "backend_settings.hpp"

#include <nlohmann/json.hpp>

namespace mirelo::host {
namespace {

// scheme://authority[/path]: an authority that is not empty and holds no white space.
bool isServerAddress(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return rest.find_first_of("?#") == std::string_view::npos;
}

}  // namespace

Result<std::optional<SharedBackend>> sharedBackendFromSettings(std::string_view settingsText) {
  const auto doc = nlohmann::json::parse(settingsText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return Failure{"the settings file is not a JSON object"};
  const bool hasUrl = doc.contains("backendUrl");
  const bool hasKey = doc.contains("backendAnonKey");
  if (!hasUrl && !hasKey) return std::optional<SharedBackend>{};
  if (!hasUrl) return Failure{"settings: \"backendAnonKey\" is set without \"backendUrl\""};
  if (!hasKey) return Failure{"settings: \"backendUrl\" is set without \"backendAnonKey\""};
  const auto& url = doc["backendUrl"];
  if (!url.is_string() || !isServerAddress(url.get<std::string>()))
    return Failure{"settings: \"backendUrl\" must be an http:// or https:// address"};
  // The key is never echoed, not even in an error.
  const auto& key = doc["backendAnonKey"];
  if (!key.is_string() || key.get<std::string>().empty())
    return Failure{"settings: \"backendAnonKey\" must be a non-empty text"};
  SharedBackend shared{url.get<std::string>(), key.get<std::string>()};
  while (shared.url.size() > 1 && shared.url.back() == '/') shared.url.pop_back();
  return std::optional<SharedBackend>{std::move(shared)};
}

std::string backendHandoverScript(const BackendHandover& handover) {
  // JSON text is a valid script literal; ASCII-only output keeps U+2028/U+2029 escaped too.
  const nlohmann::json value = {{"url", handover.url}, {"anonKey", handover.anonKey}};
  return "window.__MIRELO_BACKEND__ = Object.freeze(" +
         value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

LocalServerFiles localServerFiles(std::string_view dataDir) {
  std::string base(dataDir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return {base + "/mirelo.db", base + "/storage", base + "/server-secret"};
}

}  // namespace mirelo::host
