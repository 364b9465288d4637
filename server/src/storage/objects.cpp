/*
 * Keeps uploaded objects in two places: a row in storage_objects with the key and metadata, and a
 * file on disk named by the row's id. put writes the file before the row, and removeWhere deletes
 * the row before the file, so a row normally has its file in place. A reader calls find for the
 * record and passes it to read, which only touches the disk. Folders exist just as slashes in
 * keys, and list derives them. put does not call checkKey, so key checks have to come before it.
 */
#include "storage/objects.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "schema/schema.hpp"
#include "common/utf8.hpp"

namespace mirelo::server::storage {
namespace {

using db::Connection;
using db::Error;
using db::Result;

// The same text runs on both dialects, which is why ids and times are TEXT here. UNIQUE (bucket,
// name) is what makes put fail on a key already taken.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS storage_objects (
  id TEXT PRIMARY KEY,
  bucket TEXT NOT NULL,
  name TEXT NOT NULL,
  owner TEXT,
  size BIGINT NOT NULL,
  mime_type TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  UNIQUE (bucket, name)
);
)sql";

// Shared by the SELECTs and by RETURNING. toRecord reads by name, so the order is free, but a new
// field has to be added here, in kSchema, in toRecord and in the INSERT of put.
constexpr const char* kColumns = "id, bucket, name, owner, size, mime_type, created_at, updated_at";

// Missing and null both become an empty string, and a non-string is printed as JSON: the number
// 2048 gives "2048".
std::string text(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

ObjectRecord toRecord(const Json& row) {
  ObjectRecord r;
  r.id = text(row, "id");
  r.bucket = text(row, "bucket");
  r.name = text(row, "name");
  r.owner = text(row, "owner");
  // Going through text accepts a size delivered as a number or as a string. stoull throws on empty
  // or non-numeric text, and the size is then 0.
  try {
    r.size = std::stoull(text(row, "size"));
  } catch (...) {
    r.size = 0;
  }
  r.mimeType = text(row, "mime_type");
  r.createdAt = text(row, "created_at");
  r.updatedAt = text(row, "updated_at");
  return r;
}

// Rows whose name starts with the prefix, without LIKE (its wildcards may be in keys).
constexpr const char* kStartsWith = "substr(name, 1, length(CAST($2 AS TEXT))) = CAST($2 AS TEXT)";

}  // namespace

// The name is also a folder under the storage root and part of the unique key, so wiki_assets and
// wiki-assets hold separate objects.
const std::vector<Bucket>& buckets() {
  static const std::vector<Bucket> all{
      {"covers", 10 * kMiB, true},      {"wiki_assets", 10 * kMiB, true},
      {"wiki-assets", 10 * kMiB, true}, {"blueprint_assets", 10 * kMiB, true},
      {"avatars", 5 * kMiB, true},      {"support_attachments", 10 * kMiB, false},
  };
  return all;
}

const Bucket* bucket(std::string_view name) {
  for (const auto& b : buckets())
    if (b.name == name) return &b;
  return nullptr;
}

// Keeps empty parts: "a/b" gives a and b, "a/" gives a and an empty string, and an empty key gives
// one empty string. checkKey relies on this to catch leading, trailing and doubled slashes.
std::vector<std::string> segments(std::string_view key) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto slash = key.find('/', start);
    out.emplace_back(key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

mirelo::Result<void> checkKey(std::string_view key) {
  auto bad = [](std::string reason) { return mirelo::Error{"Invalid key: " + reason, "InvalidKey", {}, {}}; };
  if (key.empty()) return bad("it is empty");
  if (key.size() > 1024) return bad("it is longer than 1024 bytes");
  if (!utf8::isValid(key)) return bad("it is not valid UTF-8");
  // Read as unsigned char, because bytes of 0x80 and up in UTF-8 text could be negative as plain
  // char and would pass for control characters.
  for (unsigned char c : key)
    if (c < 0x20 || c == 0x7f) return bad("it holds a control character");
  if (key.find('\\') != std::string_view::npos) return bad("it holds a backslash");
  for (const auto& part : segments(key)) {
    if (part.empty()) return bad("it has an empty folder name");
    if (part == "." || part == "..") return bad("it names a relative folder");
  }
  return {};
}

std::string sniffImageType(std::string_view b) {
  // The size is checked before substr, which throws when the offset lies past the end, so short or
  // empty input simply does not match.
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() && b.substr(at, magic.size()) == magic;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 of a RIFF file hold its length, so the format name is compared at offset 8.
  if (starts("RIFF") && starts("WEBP", 8)) return "image/webp";
  return {};
}

Result<void> ObjectStore::ensureSchema() {
  return m_db.transaction([](Connection& conn) { return conn.exec(kSchema); });
}

// An id starting with 3fa8 in covers lands in covers/3f/ under the root; two hex digits spread a
// bucket over at most 256 folders.
std::filesystem::path ObjectStore::fileOf(const ObjectRecord& record) const {
  // Files are named by object id: a key never becomes a path on disk.
  return m_root / record.bucket / record.id.substr(0, 2) / record.id;
}

Result<ObjectRecord> ObjectStore::put(const std::string& bucketName, const std::string& name, std::string_view bytes,
                                      const std::string& mimeType, const std::string& owner) {
  ObjectRecord record;
  record.id = schema::newUuid();
  record.bucket = bucketName;
  record.name = name;
  record.owner = owner;
  record.size = bytes.size();
  record.mimeType = mimeType;
  record.createdAt = record.updatedAt = schema::nowTimestamp();

  const auto path = fileOf(record);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error{"cannot create the storage folder: " + ec.message(), "500", {}, {}};
  // The bytes go to a .part name in the same folder and are renamed when complete, so the final
  // name does not show a half-written file.
  const auto partial = path.string() + ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing before the test brings out errors still hidden in the buffer, such as a full disk.
    // The enclosing block closes the stream before the rename.
    out.flush();
    if (!out) {
      std::filesystem::remove(partial, ec);
      return Error{"cannot write the file", "500", {}, {}};
    }
  }
  std::filesystem::rename(partial, path, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return Error{"cannot write the file", "500", {}, {}};
  }

  // An empty owner is stored as NULL and read back as an empty string. $7 fills both times, so
  // they are equal on a new object.
  auto inserted = m_db.query(
      "INSERT INTO storage_objects (id, bucket, name, owner, size, mime_type, created_at, updated_at) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $7)",
      {record.id, bucketName, name, owner.empty() ? Json() : Json(owner), record.size, mimeType, record.createdAt});
  if (!inserted.ok()) {
    // Without a row nothing would refer to the file. The id is new, so this removes the bytes just
    // written and not those of the object that already has the key.
    std::filesystem::remove(path, ec);
    if (inserted.error().code == db::codes::kUniqueViolation)
      return Error{"The resource already exists", "409", {}, {}};
    return inserted.error();
  }
  return record;
}

// The unique key allows at most one row. No match is a success holding an empty optional; an error
// means the query failed.
Result<std::optional<ObjectRecord>> ObjectStore::find(const std::string& bucketName, const std::string& name) {
  MIRELO_TRY(db::Rows rows,
             m_db.query(std::string("SELECT ") + kColumns + " FROM storage_objects WHERE bucket = $1 AND name = $2",
                        {bucketName, name}));
  if (rows.empty()) return std::optional<ObjectRecord>();
  return std::optional<ObjectRecord>(toRecord(rows[0]));
}

Result<std::string> ObjectStore::read(const ObjectRecord& record) {
  std::ifstream in(fileOf(record), std::ios::binary);
  if (!in) return Error{"Object not found", "404", {}, {}};
  std::ostringstream out;
  // For an empty file this sets the fail bit on out, but str() still returns an empty string, so a
  // zero-byte object reads correctly.
  out << in.rdbuf();
  return out.str();
}

// The condition is pasted into the SQL, so it must be fixed text from this code; values go in
// extra and are numbered from $2, as $1 is the bucket. RETURNING supplies the ids needed to find
// the files.
Result<std::vector<ObjectRecord>> ObjectStore::removeWhere(const std::string& bucketName, const std::string& condition,
                                                           const db::Params& extra) {
  db::Params params{bucketName};
  params.insert(params.end(), extra.begin(), extra.end());
  MIRELO_TRY(db::Rows rows, m_db.query(std::string("DELETE FROM storage_objects WHERE bucket = $1 AND ") + condition +
                                           " RETURNING " + kColumns,
                                       params));
  std::vector<ObjectRecord> removed;
  for (const auto& row : rows) {
    removed.push_back(toRecord(row));
    std::error_code ec;
    // The error_code overload does not throw, so a file that is already gone does not stop the
    // loop.
    std::filesystem::remove(fileOf(removed.back()), ec);
  }
  return removed;
}

Result<std::vector<ObjectRecord>> ObjectStore::remove(const std::string& bucketName,
                                                      const std::vector<std::string>& names) {
  std::vector<ObjectRecord> removed;
  for (const auto& name : names) {
    // Each name is its own statement; a name without a row adds nothing to the result.
    MIRELO_TRY(const std::vector<ObjectRecord> gone, removeWhere(bucketName, "name = $2", {name}));
    removed.insert(removed.end(), gone.begin(), gone.end());
  }
  return removed;
}

Result<std::vector<ObjectRecord>> ObjectStore::removeUnder(const std::string& bucketName, const std::string& prefix) {
  // An empty prefix matches every name, so without this line the call would empty the bucket. The
  // match is on characters, not folders: "a/b" also covers "a/bc", while "a/b/" stays inside the
  // folder.
  if (prefix.empty()) return std::vector<ObjectRecord>();
  return removeWhere(bucketName, kStartsWith, {prefix});
}

Result<std::vector<ListEntry>> ObjectStore::list(const std::string& bucketName, const std::string& folder) {
  // The added slash keeps "ab/x" out of a listing of "a". The folder is passed without a trailing
  // slash; an empty one lists the top level.
  const std::string prefix = folder.empty() ? std::string() : folder + "/";
  MIRELO_TRY(db::Rows rows, m_db.query(std::string("SELECT ") + kColumns +
                                           " FROM storage_objects WHERE bucket = $1 AND " + kStartsWith,
                                       {bucketName, prefix}));
  // The map sorts by name and merges the many keys below one subfolder into a single entry.
  std::map<std::string, ListEntry> entries;
  for (const auto& row : rows) {
    ObjectRecord record = toRecord(row);
    const std::string rest = record.name.substr(prefix.size());
    const auto slash = rest.find('/');
    // Listing "a" with the keys a/d.png and a/b/c.png gives d.png with its record and b without
    // one.
    if (slash == std::string::npos) {
      entries[rest] = ListEntry{rest, std::move(record)};
    } else {
      const std::string sub = rest.substr(0, slash);
      // If an object and a folder share a name, the object's record wins in either row order: this
      // branch does not replace an entry, while the one above overwrites it.
      if (!entries.count(sub)) entries[sub] = ListEntry{sub, std::nullopt};
    }
  }
  std::vector<ListEntry> out;
  out.reserve(entries.size());
  for (auto& [name, entry] : entries) out.push_back(std::move(entry));
  return out;
}

}  // namespace mirelo::server::storage
