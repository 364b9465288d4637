#pragma once
// Stored files: the buckets, the checks on object keys, the sniffing of image bytes, and the
// store that keeps each object's record in the database and its bytes under the storage folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/database.hpp"

namespace mirelo::server::storage {

using Json = nlohmann::json;

struct Bucket {
  std::string name;
  std::uint64_t maxBytes;
  bool imagesOnly;  // refuses anything but png, jpeg, gif and webp
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;

const std::vector<Bucket>& buckets();
const Bucket* bucket(std::string_view name);

// Ok when the key may name an object: not empty, at most 1024 bytes, valid UTF-8, no
// control characters, no backslash, no empty, "." or ".." segment, no leading or trailing "/".
mirelo::Result<void> checkKey(std::string_view key);
// The key's "/"-separated segments.
std::vector<std::string> segments(std::string_view key);

// "image/png", "image/jpeg", "image/gif", "image/webp" from the leading bytes, else empty.
std::string sniffImageType(std::string_view bytes);

struct ObjectRecord {
  std::string id;
  std::string bucket;
  std::string name;
  std::string owner;  // who uploaded it; empty when unknown
  std::uint64_t size = 0;
  std::string mimeType;  // what it is served as
  std::string createdAt;
  std::string updatedAt;
};

struct ListEntry {
  std::string name;
  std::optional<ObjectRecord> object;  // none for a folder
};

class ObjectStore {
 public:
  ObjectStore(db::Database& db, std::filesystem::path root) : m_db(db), m_root(std::move(root)) {}

  db::Result<void> ensureSchema();

  // Never replaces: an existing key answers code "409".
  db::Result<ObjectRecord> put(const std::string& bucket, const std::string& name, std::string_view bytes,
                               const std::string& mimeType, const std::string& owner);
  db::Result<std::optional<ObjectRecord>> find(const std::string& bucket, const std::string& name);
  db::Result<std::string> read(const ObjectRecord& record);
  // Removes the records and then the files; answers the records removed.
  db::Result<std::vector<ObjectRecord>> remove(const std::string& bucket, const std::vector<std::string>& names);
  // Every object whose key starts with `prefix` (a folder and all below it).
  db::Result<std::vector<ObjectRecord>> removeUnder(const std::string& bucket, const std::string& prefix);
  // The direct entries of one folder ("" is the bucket's top), sorted by name.
  db::Result<std::vector<ListEntry>> list(const std::string& bucket, const std::string& folder);

  std::filesystem::path fileOf(const ObjectRecord& record) const;

 private:
  db::Result<std::vector<ObjectRecord>> removeWhere(const std::string& bucket, const std::string& condition,
                                                    const db::Params& extra);
  db::Database& m_db;
  std::filesystem::path m_root;
};

}  // namespace mirelo::server::storage
