#pragma once
// Files picked in a file input: the platform's, under this area's names.
#include "platform/files/picked_file.hpp"

namespace mirelo::wiki {
using files::createObjectUrl;
using files::PickedFile;
using files::pickedFile;
using files::readFileBytes;
using files::releaseFile;
using files::revokeObjectUrl;
namespace testing {
using files::testing::liveObjectUrls;
using files::testing::pickFile;
}  // namespace testing
}  // namespace mirelo::wiki
