/*
 * Reads the backend choice and the local port out of the settings text, and prepares what the page
 * and the in-process server need from that choice. The two settings readers parse the text
 * independently and report a bad value as an Error instead of falling back to a default. The
 * remaining functions only build strings: the handover for the page and the file paths under the
 * data folder. No file is opened here; callers pass the text in.
 */
#include "backend_settings.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "http/handover.hpp"

namespace mirelo::host {
namespace {

// scheme://authority[/path]: an authority that is not empty and holds no white space.
bool isServerAddress(std::string_view url) {
  // What follows the scheme, which is matched in lower case only.
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  const auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and be
  // refused as white space.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
  return rest.find_first_of("?#") == std::string_view::npos;
}

}  // namespace

Result<std::optional<SharedBackend>> sharedBackendFromSettings(std::string_view settingsText) {
  // With false as the last argument, bad JSON gives a discarded value instead of an exception.
  // Empty text is bad JSON and so an error, whereas "{}" means no shared server.
  const auto doc = nlohmann::json::parse(settingsText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"the settings file is not a JSON object"};
  // Presence is settled before doc[...] is used, because operator[] on a const object requires the
  // key to exist. A key set to null counts as present and fails the type check below.
  const bool hasUrl = doc.contains("backendUrl");
  const bool hasKey = doc.contains("backendAnonKey");
  if (!hasUrl && !hasKey) return std::optional<SharedBackend>{};
  if (!hasUrl) return Error{"settings: \"backendAnonKey\" is set without \"backendUrl\""};
  if (!hasKey) return Error{"settings: \"backendUrl\" is set without \"backendAnonKey\""};
  const auto& url = doc["backendUrl"];
  if (!url.is_string() || !isServerAddress(url.get<std::string>()))
    return Error{"settings: \"backendUrl\" must be an http:// or https:// address"};
  // The key is never echoed, not even in an error.
  const auto& key = doc["backendAnonKey"];
  if (!key.is_string() || key.get<std::string>().empty())
    return Error{"settings: \"backendAnonKey\" must be a non-empty text"};
  SharedBackend shared{url.get<std::string>(), key.get<std::string>()};
  while (shared.url.size() > 1 && shared.url.back() == '/') shared.url.pop_back();
  return std::optional<SharedBackend>{std::move(shared)};
}

Result<unsigned short> localServerPortFromSettings(std::string_view settingsText) {
  const auto doc = nlohmann::json::parse(settingsText, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"the settings file is not a JSON object"};
  if (!doc.contains("localServerPort")) return kDefaultLocalServerPort;
  const auto& port = doc["localServerPort"];
  // An unsigned JSON number is also an integer; 1.0 and "8080" are not.
  if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
    return Error{"settings: \"localServerPort\" must be a whole number from 1 to 65535"};
  // The range check makes this narrowing lossless. An unsigned value above the int64 range turns
  // negative in get and has already been refused as below 1.
  return static_cast<unsigned short>(port.get<std::int64_t>());
}

std::string backendHandoverScript(const BackendHandover& handover) {
  return server::http::handoverScript("__MIRELO_BACKEND__", {handover.url, handover.anonKey});
}

std::string withBackendHandover(std::string_view html, const BackendHandover& handover) {
  return server::http::withServedHandover(html, {handover.url, handover.anonKey});
}

// Only computes the paths and creates nothing. "/data/" and "/data" both give "/data/mirelo.db".
LocalServerFiles localServerFiles(std::string_view dataDir) {
  std::string base(dataDir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return {base + "/mirelo.db", base + "/storage", base + "/server-secret"};
}

}  // namespace mirelo::host
