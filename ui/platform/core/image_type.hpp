#pragma once
// What an image file really is, read from its first bytes (never from its name or the type the
// browser guessed): PNG, JPEG, GIF and WebP are the pictures the interface stores and shows.
#include <optional>
#include <string_view>

namespace mirelo {

struct ImageType {
  std::string_view contentType;  // "image/png"
  std::string_view extension;    // "png", without the dot
  bool operator==(const ImageType&) const = default;
};

// The type of the picture that starts with `bytes`; nothing for anything else.
inline std::optional<ImageType> detectImageType(std::string_view bytes) {
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
  };
  using namespace std::string_view_literals;
  if (starts("\x89PNG\r\n\x1a\n"sv)) return ImageType{"image/png", "png"};
  if (starts("\xff\xd8\xff"sv)) return ImageType{"image/jpeg", "jpg"};
  if (starts("GIF87a"sv) || starts("GIF89a"sv)) return ImageType{"image/gif", "gif"};
  if (starts("RIFF"sv) && starts("WEBP"sv, 8)) return ImageType{"image/webp", "webp"};
  return std::nullopt;
}

}  // namespace mirelo
