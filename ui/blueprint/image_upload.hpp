#pragma once
// Pictures uploaded onto the board: what the bytes are decides the stored type and ending (never
// the file's name or the type the browser guessed); the file goes to the first bucket that takes it.
#include <string>
#include <string_view>

#include "platform/async/future.hpp"
#include "common/result.hpp"

namespace mirelo::blueprint {

inline constexpr const char* kBlueprintImageBuckets[] = {"blueprint_assets", "wiki_assets", "wiki-assets"};

// "blueprint/<project>/<node>-<ms>.<extension>".
std::string blueprintImagePath(std::string_view projectId, std::string_view nodeId, long long epochMs,
                               std::string_view extension);

// Stores a picture (PNG, JPEG, GIF or WebP by its leading bytes) under blueprintImagePath, trying
// the buckets in order; answers the public address in the bucket that took it. Bytes that are not
// such a picture fail with "wiki.blueprint.image_err_file_type" before anything is sent; when
// every bucket refuses, the last refusal is the error.
async::Future<Result<std::string>> uploadBlueprintImage(std::string projectId, std::string nodeId, std::string bytes);

}  // namespace mirelo::blueprint
