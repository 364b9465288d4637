#pragma once
// Cover pictures: the storage key a chosen file is uploaded under.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/image_type.hpp"

namespace mirelo::projects {

inline constexpr const char* kCoversBucket = "covers";

// '<ms>-<name>.<ext>': the file's base name reduced to ASCII letters, digits, "-" and "_"
// (every other run becomes one "-"), trimmed of "-", at most 60 characters, "cover" when
// nothing is left; the extension is the detected type's. Raw names may hold characters the
// storage refuses ("\", control characters) or that break addresses ("#", "?", "%").
std::string coverObjectKey(std::int64_t nowMs, std::string_view fileName, const ImageType& type);

}  // namespace mirelo::projects
