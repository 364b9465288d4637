#include "platform/backend/storage.hpp"

#include <string_view>

#include "platform/backend/client.hpp"
#include "platform/backend/url.hpp"

namespace mirelo::backend {
namespace {

// Leading slashes would make an empty first segment; the backend keys never start with one.
std::string cleanPath(std::string path) {
  while (!path.empty() && path.front() == '/') path.erase(path.begin());
  return path;
}

std::function<void(HttpResponse)> jsonAnswer(std::function<void(Result<Json>)> done) {
  return [done = std::move(done)](HttpResponse response) {
    if (!isSuccess(response)) {
      done(errorFromResponse(response));
      return;
    }
    Json body = response.body.empty() ? Json() : parseJson(response.body);
    if (body.is_discarded()) {
      done(Error{"The backend answered malformed JSON", "", "", ""});
      return;
    }
    done(std::move(body));
  };
}

}  // namespace

StorageRefusal storageRefusal(const Error& e) {
  // The storage answers {statusCode, error, message}; the error names the refusal.
  auto is = [&](std::initializer_list<const char*> names) {
    for (const char* n : names)
      if (e.code == n || e.message == n) return true;
    return false;
  };
  if (is({"Bucket not found", "NoSuchBucket"})) return StorageRefusal::MissingBucket;
  if (is({"Payload too large", "413", "EntityTooLarge"})) return StorageRefusal::TooLarge;
  if (is({"invalid_mime_type", "415"})) return StorageRefusal::WrongType;
  if (is({"Unauthorized", "403", "42501"})) return StorageRefusal::Denied;
  return StorageRefusal::Other;
}

StorageBucket::StorageBucket(std::shared_ptr<ClientCore> core, std::string bucket)
    : m_core(std::move(core)), m_bucket(std::move(bucket)) {}

void StorageBucket::upload(const std::string& path, std::string bytes, const std::string& contentType,
                           const UploadOptions& options, std::function<void(Result<Json>)> done) {
  std::string key = cleanPath(path);
  HttpRequest request{"POST",
                      m_core->endpoint("/storage/v1/object/" + encodePath(m_bucket) + "/" + encodePath(key)),
                      {{"Content-Type", contentType.empty() ? "application/octet-stream" : contentType},
                       {"x-upsert", "false"},
                       {"cache-control", "max-age=" + options.cacheControl}},
                      std::move(bytes)};
  std::string fullPath = m_bucket + "/" + key;
  m_core->send(std::move(request), [key, fullPath, done = std::move(done)](HttpResponse response) {
    if (!isSuccess(response)) {
      done(errorFromResponse(response));
      return;
    }
    done(Json{{"path", key}, {"fullPath", fullPath}});
  });
}

std::string StorageBucket::getPublicUrl(const std::string& path) const {
  return m_core->endpoint("/storage/v1/object/public/" + encodePath(m_bucket) + "/" + encodePath(cleanPath(path)));
}

void StorageBucket::remove(const std::vector<std::string>& paths, std::function<void(Result<Json>)> done) {
  Json prefixes = Json::array();
  for (const auto& path : paths) prefixes.push_back(cleanPath(path));
  HttpRequest request{"DELETE",
                      m_core->endpoint("/storage/v1/object/" + encodePath(m_bucket)),
                      {{"Content-Type", "application/json"}},
                      Json{{"prefixes", prefixes}}.dump()};
  m_core->send(std::move(request), jsonAnswer(std::move(done)));
}

void StorageBucket::list(const std::string& folder, ListOptions options, std::function<void(Result<Json>)> done) {
  Json body{{"prefix", cleanPath(folder)},
            {"limit", options.limit},
            {"offset", options.offset},
            {"sortBy", {{"column", options.sortColumn}, {"order", options.ascending ? "asc" : "desc"}}}};
  HttpRequest request{"POST",
                      m_core->endpoint("/storage/v1/object/list/" + encodePath(m_bucket)),
                      {{"Content-Type", "application/json"}},
                      body.dump()};
  m_core->send(std::move(request), jsonAnswer(std::move(done)));
}

namespace {

constexpr std::string_view kPublicFiles = "/storage/v1/object/public/";

// The length of "http://<loopback host>[:port]" at the start of `url`, or 0.
std::size_t loopbackOrigin(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (!url.starts_with(kScheme)) return 0;
  std::size_t pos = kScheme.size();
  bool host = false;
  for (std::string_view name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (url.substr(pos).starts_with(name)) {
      pos += name.size();
      host = true;
      break;
    }
  }
  if (!host) return 0;
  if (pos < url.size() && url[pos] == ':') {
    std::size_t digits = pos + 1;
    while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9') ++digits;
    if (digits == pos + 1) return 0;
    pos = digits;
  }
  return pos == url.size() || url[pos] == '/' ? pos : 0;
}

}  // namespace

std::string shownFileAddress(const std::string& stored, const std::string& backendUrl) {
  const std::size_t from = loopbackOrigin(stored);
  if (from == 0 || !std::string_view(stored).substr(from).starts_with(kPublicFiles)) return stored;
  std::string_view now = backendUrl;
  while (!now.empty() && now.back() == '/') now.remove_suffix(1);
  if (loopbackOrigin(now) != now.size()) return stored;
  return std::string(now) + stored.substr(from);
}

std::string shownFileAddress(const std::string& stored) { return shownFileAddress(stored, defaultBackendConfig().url); }

}  // namespace mirelo::backend
