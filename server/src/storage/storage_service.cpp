#include "storage/storage_service.hpp"

#include <algorithm>
#include <iostream>

#include "access/access.hpp"
#include "auth/identity.hpp"
#include "http/json.hpp"
#include "http/modules.hpp"

namespace mirelo::server::storage {
namespace {

constexpr const char* kPublicMarker = "/storage/v1/object/public/";
constexpr int kDefaultListLimit = 100;
constexpr int kMaxListLimit = 1000;

// The storage service's error shape.
http::Response storageError(int status, const std::string& error, const std::string& message) {
  return http::Response::json(status,
                              Json{{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

http::Response internal(const mirelo::Error& e) {
  std::cerr << "mirelo-server: storage error: " << e.message << "\n";
  return storageError(500, "internal", "The storage failed; try again.");
}

// "<bucket>/<key>" split at the first "/".
std::pair<std::string, std::string> splitBucket(const std::string& rest) {
  const auto slash = rest.find('/');
  if (slash == std::string::npos) return {rest, {}};
  return {rest.substr(0, slash), rest.substr(slash + 1)};
}

bool isProjectFolder(const std::string& word) {
  return word == "characters" || word == "locations" || word == "blueprint";
}

Json objectJson(const ObjectRecord& r) {
  return Json{{"name", r.name},
              {"bucket_id", r.bucket},
              {"owner", r.owner.empty() ? Json() : Json(r.owner)},
              {"id", r.id},
              {"updated_at", r.updatedAt},
              {"created_at", r.createdAt},
              {"last_accessed_at", r.updatedAt},
              {"metadata", {{"size", r.size}, {"mimetype", r.mimeType}, {"cacheControl", "max-age=3600"}}}};
}

// A file name safe inside a quoted Content-Disposition value.
std::string dispositionName(const std::string& key) {
  std::string name = key.substr(key.rfind('/') == std::string::npos ? 0 : key.rfind('/') + 1);
  std::string out;
  for (unsigned char c : name) out += (c < 0x20 || c == '"' || c == '\\' || c >= 0x7f) ? '_' : static_cast<char>(c);
  return out.empty() ? "file" : out;
}

}  // namespace

bool mayAccess(db::Database& db, const std::string& userId, Action action, const std::string& bucketName,
               const std::string& key, const std::string& uploader) {
  if (userId.empty()) return false;
  const auto parts = segments(key);
  const bool listing = action == Action::List;
  // A listing names a folder; a write names a file inside one.
  const std::size_t minParts = listing ? 1 : 2;
  if (bucketName == "avatars" || bucketName == "support_attachments")
    return parts.size() >= minParts && parts[0] == userId;
  if (bucketName == "covers") {
    if (action == Action::Upload) return true;
    if (action == Action::Remove) return !uploader.empty() && uploader == userId;
    return false;
  }
  const bool wiki = bucketName == "wiki_assets" || bucketName == "wiki-assets";
  const bool board = bucketName == "blueprint_assets";
  if (!wiki && !board) return false;
  if (parts.size() < minParts + 1 || parts[1].empty()) return false;
  if (board ? parts[0] != "blueprint" : !isProjectFolder(parts[0])) return false;
  const auto role = access::projectRole(db, userId, parts[1]);
  return listing ? access::mayRead(role) : access::mayWrite(role);
}

StorageService::StorageService(ServerContext& ctx) : m_ctx(ctx), m_objects(*ctx.db, ctx.options.storageDir) {}

void StorageService::mount(http::Router& router, const std::shared_ptr<StorageService>& self) {
  auto bind = [self](http::Response (StorageService::*fn)(const http::Request&)) {
    return [self, fn](const http::Request& r) { return ((*self).*fn)(r); };
  };
  router.addPrefix("GET", kPublicMarker, bind(&StorageService::readPublic));
  router.addPrefix("POST", "/storage/v1/object/list/", bind(&StorageService::list));
  router.addPrefix("POST", "/storage/v1/object/", bind(&StorageService::upload));
  router.addPrefix("DELETE", "/storage/v1/object/", bind(&StorageService::remove));
}

http::Response StorageService::upload(const http::Request& request) {
  auto identity = auth::authenticate(request, m_ctx.jwtSecret);
  if (!identity.ok()) return storageError(401, "Unauthorized", identity.error().message);
  const auto [bucketName, key] = splitBucket(request.rest);
  const Bucket* b = bucket(bucketName);
  if (!b) return storageError(404, "Bucket not found", "Bucket not found");
  if (auto ok = checkKey(key); !ok.ok()) return storageError(400, "InvalidKey", ok.error().message);
  if (!mayAccess(*m_ctx.db, identity.value().userId, Action::Upload, bucketName, key))
    return storageError(403, "Unauthorized", "You may not upload to this path");
  if (request.body.size() > b->maxBytes)
    return storageError(413, "Payload too large", "The object exceeded the maximum allowed size");

  // What the bytes are decides how they are served, never what the uploader claims.
  std::string type = sniffImageType(request.body);
  if (type.empty()) {
    if (b->imagesOnly)
      return storageError(415, "invalid_mime_type", "Only PNG, JPEG, GIF and WebP images may be stored in this bucket");
    type = "application/octet-stream";
  }
  auto stored = m_objects.put(bucketName, key, request.body, type, identity.value().userId);
  if (!stored.ok()) {
    if (stored.error().code == "409") return storageError(409, "Duplicate", "The resource already exists");
    return internal(stored.error());
  }
  return http::Response::json(200, Json{{"Key", bucketName + "/" + key}, {"Id", stored.value().id}});
}

http::Response StorageService::readPublic(const http::Request& request) {
  const auto [bucketName, key] = splitBucket(request.rest);
  if (!bucket(bucketName)) return storageError(404, "Bucket not found", "Bucket not found");
  if (auto ok = checkKey(key); !ok.ok()) return storageError(400, "InvalidKey", ok.error().message);
  auto record = m_objects.find(bucketName, key);
  if (!record.ok()) return internal(record.error());
  if (!record.value()) return storageError(404, "not_found", "Object not found");
  auto bytes = m_objects.read(*record.value());
  if (!bytes.ok()) return storageError(404, "not_found", "Object not found");

  const std::string type = sniffImageType(bytes.value());
  http::Response r;
  r.status = 200;
  r.body = std::move(bytes.value());
  r.setHeader("X-Content-Type-Options", "nosniff");
  r.setHeader("Cache-Control", "max-age=3600");
  r.setHeader("ETag", "\"" + record.value()->id + "\"");
  if (!type.empty()) {
    r.setHeader("Content-Type", type);
  } else {
    // Anything but a known picture is a download, never a page the browser runs.
    r.setHeader("Content-Type", "application/octet-stream");
    r.setHeader("Content-Disposition", "attachment; filename=\"" + dispositionName(key) + "\"");
    r.setHeader("Content-Security-Policy", "default-src 'none'; sandbox");
  }
  return r;
}

http::Response StorageService::remove(const http::Request& request) {
  auto identity = auth::authenticate(request, m_ctx.jwtSecret);
  if (!identity.ok()) return storageError(401, "Unauthorized", identity.error().message);
  const std::string bucketName = request.rest;
  if (!bucket(bucketName)) return storageError(404, "Bucket not found", "Bucket not found");
  Json body = json::read(request.body, json::effectiveDepth(m_ctx.options.maxJsonDepth)).value;
  if (!body.is_object() || !body.contains("prefixes") || !body["prefixes"].is_array())
    return storageError(400, "invalid_request", "The body must be {\"prefixes\": [keys]}");
  std::vector<std::string> keys;
  for (const auto& p : body["prefixes"]) {
    if (!p.is_string()) return storageError(400, "invalid_request", "Every key must be a string");
    if (auto ok = checkKey(p.get<std::string>()); !ok.ok()) return storageError(400, "InvalidKey", ok.error().message);
    keys.push_back(p.get<std::string>());
  }
  if (keys.size() > 1000) return storageError(400, "invalid_request", "At most 1000 keys at once");

  // Keys the caller may not remove (or that do not exist) are left alone and not answered.
  std::vector<std::string> allowed;
  for (const auto& key : keys) {
    auto record = m_objects.find(bucketName, key);
    if (!record.ok()) return internal(record.error());
    if (!record.value()) continue;
    if (mayAccess(*m_ctx.db, identity.value().userId, Action::Remove, bucketName, key, record.value()->owner))
      allowed.push_back(key);
  }
  auto removed = m_objects.remove(bucketName, allowed);
  if (!removed.ok()) return internal(removed.error());
  Json out = Json::array();
  for (const auto& r : removed.value()) out.push_back(objectJson(r));
  return http::Response::json(200, out);
}

http::Response StorageService::list(const http::Request& request) {
  auto identity = auth::authenticate(request, m_ctx.jwtSecret);
  if (!identity.ok()) return storageError(401, "Unauthorized", identity.error().message);
  const std::string bucketName = request.rest;
  if (!bucket(bucketName)) return storageError(404, "Bucket not found", "Bucket not found");
  Json body = request.body.empty() ? Json::object()
                                   : json::read(request.body, json::effectiveDepth(m_ctx.options.maxJsonDepth)).value;
  if (!body.is_object()) return storageError(400, "invalid_request", "The body must be a JSON object");

  std::string folder = body.contains("prefix") && body["prefix"].is_string() ? body["prefix"].get<std::string>() : "";
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  while (!folder.empty() && folder.front() == '/') folder.erase(folder.begin());
  if (!folder.empty())
    if (auto ok = checkKey(folder); !ok.ok()) return storageError(400, "InvalidKey", ok.error().message);
  int limit = kDefaultListLimit;
  int offset = 0;
  if (body.contains("limit") && body["limit"].is_number_integer()) limit = body["limit"].get<int>();
  if (body.contains("offset") && body["offset"].is_number_integer()) offset = body["offset"].get<int>();
  limit = std::clamp(limit, 0, kMaxListLimit);
  offset = std::max(offset, 0);
  bool descending = false;
  if (body.contains("sortBy") && body["sortBy"].is_object())
    descending = body["sortBy"].value("order", std::string("asc")) == "desc";

  // Folders one may not read answer as empty, like folders that hold nothing.
  if (folder.empty() || !mayAccess(*m_ctx.db, identity.value().userId, Action::List, bucketName, folder))
    return http::Response::json(200, Json::array());
  auto entries = m_objects.list(bucketName, folder);
  if (!entries.ok()) return internal(entries.error());
  auto& all = entries.value();
  if (descending) std::reverse(all.begin(), all.end());
  Json out = Json::array();
  for (std::size_t i = static_cast<std::size_t>(offset); i < all.size() && out.size() < static_cast<std::size_t>(limit);
       ++i) {
    const auto& e = all[i];
    if (e.object) {
      Json j = objectJson(*e.object);
      j["name"] = e.name;
      j.erase("bucket_id");
      j.erase("owner");
      out.push_back(std::move(j));
    } else {
      out.push_back(Json{{"name", e.name},
                         {"id", nullptr},
                         {"updated_at", nullptr},
                         {"created_at", nullptr},
                         {"last_accessed_at", nullptr},
                         {"metadata", nullptr}});
    }
  }
  return http::Response::json(200, out);
}

void StorageService::projectDeleted(const std::string& projectId) {
  if (projectId.empty() || projectId.find('/') != std::string::npos) return;
  const std::vector<std::pair<std::string, std::string>> folders{
      {"wiki_assets", "characters/"},    {"wiki_assets", "locations/"}, {"wiki_assets", "blueprint/"},
      {"wiki-assets", "characters/"},    {"wiki-assets", "locations/"}, {"wiki-assets", "blueprint/"},
      {"blueprint_assets", "blueprint/"}};
  for (const auto& [bucketName, top] : folders) {
    auto r = m_objects.removeUnder(bucketName, top + projectId + "/");
    if (!r.ok())
      std::cerr << "mirelo-server: could not remove a deleted project's files: " << r.error().message << "\n";
  }
}

void StorageService::coverReleased(const std::string& coverUrl, const std::string& projectOwner) {
  // The host part is left aside: the interface may know this server by another name.
  const std::string marker = std::string(kPublicMarker) + "covers/";
  const auto at = coverUrl.find(marker);
  if (projectOwner.empty() || at == std::string::npos) return;
  std::string key = coverUrl.substr(at + marker.size());
  key = key.substr(0, key.find_first_of("?#"));
  key = http::percentDecode(key, false);
  if (!checkKey(key).ok()) return;
  auto record = m_objects.find("covers", key);
  // Only the owner's own upload: a cover address copied from someone else stays theirs.
  if (!record.ok() || !record.value() || record.value()->owner != projectOwner) return;
  (void)m_objects.remove("covers", {key});
}

}  // namespace mirelo::server::storage

namespace mirelo::server {

void mountStorage(ServerContext& ctx, http::Router& router) {
  auto service = std::make_shared<storage::StorageService>(ctx);
  if (auto r = service->objects().ensureSchema(); !r.ok())
    std::cerr << "mirelo-server: cannot create the storage table: " << r.error().message << "\n";
  service->mount(router, service);
  std::weak_ptr<storage::StorageService> weak = service;
  ctx.hooks.onProjectDeleted([weak](const std::string& projectId) {
    if (auto s = weak.lock()) s->projectDeleted(projectId);
  });
  ctx.hooks.onChange([weak](const Change& change) {
    if (change.table != "projects" || change.type != "DELETE" || !change.oldRow.is_object()) return;
    auto s = weak.lock();
    if (!s) return;
    const auto& old = change.oldRow;
    if (old.contains("cover_url") && old["cover_url"].is_string() && old.contains("user_id") &&
        old["user_id"].is_string())
      s->coverReleased(old["cover_url"].get<std::string>(), old["user_id"].get<std::string>());
  });
}

}  // namespace mirelo::server
