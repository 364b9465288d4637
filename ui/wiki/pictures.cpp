/*
 * Turns picture bytes into a stored object and its public address. The bytes are checked for type
 * and size before anything goes over the network. One path is then built and used for both
 * buckets, so the picture has the same name wherever it lands. The character and location entry
 * points add only their folder, and a failure comes back as an Error with a text for the user.
 */
#include "wiki/pictures.hpp"

#include <cmath>

#include "platform/backend/client.hpp"
#include "platform/backend/storage.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/helpers.hpp"

namespace mirelo::wiki {

using backend::Json;

// Folder "characters", project "p1", entry "e7", word "main", time 1700000000000 and extension
// "png" give "characters/p1/e7-main-1700000000000.png". The parts are joined as they come, so a
// slash inside one adds a path level.
std::string wikiPicturePath(std::string_view folder, std::string_view projectId, std::string_view entryId,
                            std::string_view word, long long epochMs, std::string_view extension) {
  std::string path;
  path.append(folder).append("/").append(projectId).append("/").append(entryId).append("-").append(word);
  path.append("-").append(std::to_string(epochMs)).append(".").append(extension);
  return path;
}

namespace {
async::Future<Result<Json>> uploadTo(std::string bucket, std::string path, std::string bytes, std::string type) {
  return backend::backendClient().storage(bucket).upload(path, std::move(bytes), type);
}
}  // namespace

async::Future<Result<std::string>> uploadWikiPicture(std::string folder, std::string projectId, std::string entryId,
                                                     std::string word, std::string bytes) {
  auto type = detectImageType(bytes);
  if (!type) co_return Error{i18n::t("common.err_image_type"), "", "", ""};
  // Both buckets refuse a file this large: nothing is sent.
  if (bytes.size() > backend::kPictureBucketMaxBytes)
    co_return Error{i18n::t("common.err_upload_too_large"), "", "", ""};
  // The time in the name gives a later picture of the same entry a path of its own, unless both
  // fall in the same millisecond.
  const auto ms = static_cast<long long>(std::floor(dom::scheduler().now()));
  const std::string path = wikiPicturePath(folder, projectId, entryId, word, ms, type->extension);
  const std::string contentType(type->contentType);
  // The bytes are copied here because a second attempt may still need them; that attempt is the
  // last and moves them.
  auto firstUpload = uploadTo(kWikiBucket, path, bytes, contentType);
  Result<Json> first = co_await firstUpload;
  if (first) co_return backend::backendClient().storage(kWikiBucket).getPublicUrl(path);
  // Only a missing bucket sends the picture to the other one; a refusal of the file is final.
  if (backend::storageRefusal(first.error()) != backend::StorageRefusal::MissingBucket)
    co_return Error{shell::uploadErrorText(first.error()), first.error().code, "", ""};
  auto secondUpload = uploadTo(kWikiFallbackBucket, path, std::move(bytes), contentType);
  Result<Json> second = co_await secondUpload;
  if (second) co_return backend::backendClient().storage(kWikiFallbackBucket).getPublicUrl(path);
  co_return Error{shell::uploadErrorText(second.error()), second.error().code, "", ""};
}

async::Future<Result<std::string>> uploadCharacterImage(std::string projectId, std::string entryId, std::string word,
                                                        std::string bytes) {
  return uploadWikiPicture("characters", std::move(projectId), std::move(entryId), std::move(word), std::move(bytes));
}

async::Future<Result<std::string>> uploadLocationCover(std::string projectId, std::string entryId, std::string word,
                                                       std::string bytes) {
  return uploadWikiPicture("locations", std::move(projectId), std::move(entryId), std::move(word), std::move(bytes));
}

}  // namespace mirelo::wiki
