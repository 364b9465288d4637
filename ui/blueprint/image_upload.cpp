/*
 * Checks a picture locally, then offers it to the storage buckets one after another and answers
 * the public address from the one that took it. The path and content type come from the detected
 * type and are settled before the first attempt, so they are the same for each bucket.
 */
#include "blueprint/image_upload.hpp"

#include <cmath>
#include <utility>

#include "platform/backend/client.hpp"
#include "platform/core/image_type.hpp"
#include "platform/backend/storage.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/helpers.hpp"

namespace mirelo::blueprint {

// The time stamp gives a later upload for the same node a new path: "p1", "n7", 1500 and "png"
// make "blueprint/p1/n7-1500.png".
std::string blueprintImagePath(std::string_view projectId, std::string_view nodeId, long long epochMs,
                               std::string_view extension) {
  std::string path = "blueprint/";
  path.append(projectId).append("/").append(nodeId).append("-").append(std::to_string(epochMs));
  path.append(".").append(extension);
  return path;
}

async::Future<Result<std::string>> uploadBlueprintImage(std::string projectId, std::string nodeId, std::string bytes) {
  // The type is tested before the size, so an oversized file that is no picture reports the type
  // error.
  const auto type = detectImageType(bytes);
  if (!type) {
    Error notPicture{i18n::t("wiki.blueprint.image_err_file_type"), "image_type", "", ""};
    co_return notPicture;
  }
  // Every bucket refuses a file this large: nothing is sent.
  if (bytes.size() > backend::kPictureBucketMaxBytes)
    co_return Error{i18n::t("common.err_upload_too_large"), "", "", ""};
  const auto ms = static_cast<long long>(std::floor(dom::scheduler().now()));
  const std::string path = blueprintImagePath(projectId, nodeId, ms, type->extension);
  const std::string contentType(type->contentType);
  // A starting value only: each failed attempt replaces it with that bucket's own error.
  Error last{i18n::t("wiki.blueprint.image_err_upload"), "", "", ""};
  for (const char* bucket : kBlueprintImageBuckets) {
    auto upload = backend::backendClient().storage(bucket).upload(path, bytes, contentType);
    Result<backend::Json> stored = co_await upload;
    if (stored) {
      std::string address = backend::backendClient().storage(bucket).getPublicUrl(path);
      co_return address;
    }
    last = Error{shell::uploadErrorText(stored.error()), stored.error().code, "", ""};
    // Only a missing bucket sends the picture on to the next one; a refusal of the file is final.
    if (backend::storageRefusal(stored.error()) != backend::StorageRefusal::MissingBucket) break;
  }
  co_return last;
}

}  // namespace mirelo::blueprint
