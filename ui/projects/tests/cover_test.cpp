// What a chosen cover file becomes before it is uploaded: its type from its bytes, its key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/image_type.hpp"
#include "projects/cover.hpp"

namespace mirelo::projects {
namespace {

using namespace std::string_literals;

// Checks that a name or an extension plays no part: only the leading bytes are passed in. The
// signature must be whole, so a PNG cut after six bytes gives no type, and RIFF alone is not
// enough without WEBP after the length.
TEST(ImageTypeCheck, TheFirstBytesDecide) {
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> contentType;
  };
  // The s suffix keeps the zero bytes inside the texts; a plain literal would end at the first
  // one.
  const std::vector<Case> cases = {
      {"png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"jpeg", "\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"gif87", "GIF87a..", "image/gif"},
      {"gif89", "GIF89a..", "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"riff that is not webp", "RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
      {"text", "hello world, this is text", std::nullopt},
      {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>", std::nullopt},
      {"cut png", "\x89PNG\r\n", std::nullopt},
      {"empty", "", std::nullopt},
      {"html named .png", "<!doctype html><p>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto type = detectImageType(c.bytes);
    EXPECT_EQ(type ? std::optional<std::string>(std::string(type->contentType)) : std::nullopt, c.contentType)
        << c.name;
  }
}

TEST(CoverKey, KeepsTheShapeButNotTheRawName) {
  const ImageType png{"image/png", "png"}, jpg{"image/jpeg", "jpg"};
  struct Case {
    std::string name;
    ImageType type;
    std::string key;
  };
  // The key is the number, a dash, the cleaned name and the extension of the type. Runs of other
  // characters become one dash, and outer dashes go. The name is cut to 60 characters before the
  // last trim: 59 letters and " b" become 59 letters and "-b", the cut leaves a dash at the end,
  // and 59 letters remain.
  const std::vector<Case> cases = {
      {"Mi portada (final)#2.PNG", png, "1700-Mi-portada-final-2.png"},
      {"cover.jpeg", jpg, "1700-cover.jpg"},
      {"photo.png", jpg, "1700-photo.jpg"},  // the bytes' type names the extension
      {"no extension", png, "1700-no-extension.png"},
      {"a.b.c.png", png, "1700-a-b-c.png"},
      {"--__x__--.png", png, "1700-__x__.png"},
      {"???.png", png, "1700-cover.png"},
      {".png", png, "1700-cover.png"},
      {"", png, "1700-cover.png"},
      {"Canción ñ.png", png, "1700-Canci-n.png"},
      {"tab\tand\nnewline\\back%20?q#f.png", png, "1700-tab-and-newline-back-20-q-f.png"},
      {std::string(70, 'a') + ".png", png, "1700-" + std::string(60, 'a') + ".png"},
      {std::string(59, 'a') + " b.png", png, "1700-" + std::string(59, 'a') + ".png"},
  };
  for (const auto& c : cases) EXPECT_EQ(coverObjectKey(1700, c.name, c.type), c.key) << c.name;
}

}  // namespace
}  // namespace mirelo::projects
