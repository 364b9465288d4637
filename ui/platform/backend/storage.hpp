#pragma once
// File storage: upload (never overwriting), public addresses, removal and folder listings.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend/core.hpp"

namespace mirelo::backend {

// The size limit of the picture buckets (covers, wiki and board pictures) on the server: a
// larger file is refused before any upload.
inline constexpr std::size_t kPictureBucketMaxBytes = 10485760;  // 10 MiB

// What an upload's refusal means. Only a missing bucket is a reason to try another bucket.
enum class StorageRefusal { Other, MissingBucket, TooLarge, WrongType, Denied };
StorageRefusal storageRefusal(const Error& error);

struct ListOptions {
  int limit = 100;
  int offset = 0;
  std::string sortColumn = "name";
  bool ascending = true;
};

struct UploadOptions {
  // Seconds a browser or proxy may keep the file (sent as "max-age=<seconds>").
  std::string cacheControl = "3600";
};

// The address to show for a stored file address. Addresses of the desktop program's own
// in-process server carry the port it listened on when the file was stored (a loopback
// http address); after the port changed, or on another machine, they lead nowhere although
// the file is there. Such an address is shown at the server in use now when that is a loopback
// one too; every other address is shown as stored. What is stored is never changed.
std::string shownFileAddress(const std::string& stored, const std::string& backendUrl);
// Same, with the backend the interface uses now.
std::string shownFileAddress(const std::string& stored);

class StorageBucket {
 public:
  StorageBucket(std::shared_ptr<ClientCore> core, std::string bucket);

  // Answers {"path": path, "fullPath": bucket/path}; an existing file is an error, not replaced.
  void upload(const std::string& path, std::string bytes, const std::string& contentType,
              std::function<void(Result<Json>)> done) {
    upload(path, std::move(bytes), contentType, UploadOptions{}, std::move(done));
  }
  void upload(const std::string& path, std::string bytes, const std::string& contentType, const UploadOptions& options,
              std::function<void(Result<Json>)> done);
  // Built locally: buckets are public, so no request is needed.
  std::string getPublicUrl(const std::string& path) const;
  // Answers the list of removed objects.
  void remove(const std::vector<std::string>& paths, std::function<void(Result<Json>)> done);
  // Entries of one folder; sub-folders come back with a null id.
  void list(const std::string& folder, ListOptions options, std::function<void(Result<Json>)> done);

  // Awaitable forms.
  async::Future<Result<Json>> upload(const std::string& path, std::string bytes, const std::string& contentType,
                                     UploadOptions options = {}) {
    return answerOf<Json>([&](auto done) { upload(path, std::move(bytes), contentType, options, std::move(done)); });
  }
  async::Future<Result<Json>> remove(const std::vector<std::string>& paths) {
    return answerOf<Json>([&](auto done) { remove(paths, std::move(done)); });
  }
  async::Future<Result<Json>> list(const std::string& folder, ListOptions options = {}) {
    return answerOf<Json>([&](auto done) { list(folder, options, std::move(done)); });
  }

 private:
  std::shared_ptr<ClientCore> m_core;
  std::string m_bucket;
};

}  // namespace mirelo::backend
