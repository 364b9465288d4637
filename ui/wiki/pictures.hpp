#pragma once
// Pictures of characters and locations: what the bytes are, where they are stored, and the
// upload into "wiki_assets" with "wiki-assets" as the fallback bucket.
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.hpp"
#include "platform/core/image_type.hpp"
#include "common/result.hpp"

namespace mirelo::wiki {

using mirelo::detectImageType;  // PNG, JPEG, GIF or WebP by the leading bytes

inline constexpr const char* kWikiBucket = "wiki_assets";
inline constexpr const char* kWikiFallbackBucket = "wiki-assets";

// "<folder>/<project>/<entry>-<word>-<ms>.<extension>".
std::string wikiPicturePath(std::string_view folder, std::string_view projectId, std::string_view entryId,
                            std::string_view word, long long epochMs, std::string_view extension);

// Uploads to the first bucket, else the second; answers the public address of the path in the
// bucket that took it, or the second bucket's error. The bytes must be a picture.
async::Future<Result<std::string>> uploadWikiPicture(std::string folder, std::string projectId, std::string entryId,
                                                     std::string word, std::string bytes);
async::Future<Result<std::string>> uploadCharacterImage(std::string projectId, std::string entryId, std::string word,
                                                        std::string bytes);
async::Future<Result<std::string>> uploadLocationCover(std::string projectId, std::string entryId, std::string word,
                                                       std::string bytes);

}  // namespace mirelo::wiki
