// UTF-8 reading, writing and counting.
#include "common/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace mirelo;

namespace {

// Every code point a text reads as, from start to end.
std::vector<char32_t> readAll(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    utf8::CodePoint c = utf8::decode(s, i);
    out.push_back(c.value);
    // A bad byte has length 1, so reading resumes at the very next byte. Length 0 comes only past
    // the end, which the loop condition rules out, so the walk always advances.
    i += c.length;
  }
  return out;
}

// In the table this stands both for a bad byte and for a real U+FFFD in the text, since readAll
// keeps only the values.
constexpr char32_t R = utf8::kReplacement;

TEST(Utf8, DecodesWellFormedAndReplacesEachBadByte) {
  struct Case {
    const char* name;
    // A view rather than a C string, so the row with an embedded NUL can give its length and keep
    // the byte after it.
    std::string_view bytes;
    std::vector<char32_t> read;
  };
  // Rows sit on both sides of decode's bounds: ED 9F BF reads as U+D7FF, while ED A0 80 fails on
  // its second byte. Each bad byte then counts by itself, so that row expects three replacements:
  // one for ED and one for each stray continuation byte.
  const Case cases[] = {
      {"empty", "", {}},
      {"ascii", "aZ~", {'a', 'Z', '~'}},
      {"nul", std::string_view("a\0b", 3), {'a', 0, 'b'}},
      {"two bytes", "\xC3\xA9\xDF\xBF", {0xE9, 0x7FF}},
      {"three bytes", "\xE0\xA0\x80\xE2\x82\xAC\xEF\xBF\xBF", {0x800, 0x20AC, 0xFFFF}},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
      {"four bytes", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", {0x10000, 0x1F600, 0x10FFFF}},
      {"a real replacement character", "\xEF\xBF\xBD", {R}},
      {"two bytes cut short", "\xC3", {R}},
      {"three bytes cut short", "\xE2\x82", {R, R}},
      {"four bytes cut short", "\xF0\x9F\x98x", {R, R, R, 'x'}},
      {"lead then ascii",
       "\xE2"
       "ab",
       {R, 'a', 'b'}},
      {"overlong two bytes", "\xC0\xAF\xC1\xBF", {R, R, R, R}},
      {"overlong three bytes", "\xE0\x80\xAF", {R, R, R}},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", {R, R, R, R}},
      {"high surrogate", "\xED\xA0\x80", {R, R, R}},
      {"low surrogate", "\xED\xBF\xBF", {R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
      {"stray continuation bytes",
       "a\x80\xBF"
       "b",
       {'a', R, R, 'b'}},
      {"F5 to FF", "\xF5\xF7\xF8\xFB\xFC\xFE\xFF", {R, R, R, R, R, R, R}},
      {"F5 with continuations", "\xF5\x80\x80\x80", {R, R, R, R}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readAll(c.bytes), c.read) << c.name;
    // Validity comes from decode's flag, not from the values: EF BF BD is well formed although it
    // reads as U+FFFD.
    bool wellFormed = true;
    for (std::size_t i = 0; i < c.bytes.size(); i += utf8::decode(c.bytes, i).length)
      wellFormed = wellFormed && utf8::decode(c.bytes, i).valid;
    EXPECT_EQ(utf8::isValid(c.bytes), wellFormed) << c.name;
  }
  EXPECT_TRUE(utf8::isValid("\xEF\xBF\xBD"));
  EXPECT_FALSE(utf8::isValid("ok\xC3"));
  // Index 1 is the size of the text, the one case that answers length 0.
  const auto end = utf8::decode("a", 1);
  EXPECT_EQ(end.length, 0u);
  EXPECT_FALSE(end.valid);
}

TEST(Utf8, AppendWritesShortestFormsAndReplacesTheUnwritable) {
  struct Case {
    char32_t cp;
    std::string_view bytes;
  };
  // Pairs of neighbours mark where the form grows: 0x7F takes one byte and 0x80 two, 0x7FF two and
  // 0x800 three, 0xFFFF three and 0x10000 four.
  const Case cases[] = {
      {0, std::string_view("\0", 1)},
      {'A', "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    std::string out;
    utf8::append(out, c.cp);
    // The cast prints the code point as a number; a narrow stream has no output for char32_t since
    // C++20.
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<unsigned>(c.cp);
    // Only writable code points survive the round trip; 0xD800 would read back as U+FFFD.
    if (c.cp <= 0x10FFFF && (c.cp < 0xD800 || c.cp > 0xDFFF)) EXPECT_EQ(readAll(out), std::vector<char32_t>{c.cp});
  }
}

TEST(Utf8, CountsAndOffsetsAsThePageDoes) {
  // c, é (2 bytes), 😀 (4 bytes, a surrogate pair on the page), x; then a lone surrogate as the
  // page encodes it (3 bytes, one unit).
  const std::string_view text = "c\xC3\xA9\xF0\x9F\x98\x80x";
  // The literal is split because a hex escape takes every hex digit that follows, and b is one.
  const std::string_view lone =
      "a\xED\xA0\x80"
      "b";
  struct Case {
    std::string_view s;
    std::size_t characters, units;
  };
  // The emoji's lead byte F0 counts two units, so text has 4 characters but 1 + 1 + 2 + 1 = 5
  // units.
  const Case cases[] = {{"", 0, 0}, {"abc", 3, 3}, {text, 4, 5}, {lone, 3, 3}, {"\xE2\x82\xAC\xE2\x82\xAC", 2, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::characterCount(c.s), c.characters) << c.s;
    EXPECT_EQ(utf8::utf16Length(c.s), c.units) << c.s;
  }
  // Matching offsets at character boundaries, which convert both ways. Unit 3 is left out because
  // it falls inside the pair and has no byte offset of its own.
  const int units[] = {0, 1, 2, 4, 5};
  const int bytes[] = {0, 1, 3, 7, 8};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(utf8::utf16ToByte(text, units[k]), bytes[k]) << k;
    EXPECT_EQ(utf8::byteToUtf16(text, bytes[k]), units[k]) << k;
  }
  EXPECT_EQ(utf8::utf16ToByte(text, 3), 7);  // inside the pair: after it
  EXPECT_EQ(utf8::utf16ToByte(text, 99), 8);
  EXPECT_EQ(utf8::byteToUtf16(text, 99), 5);
  // Byte 4 is just after the surrogate: one unit for a, one for the lead byte ED.
  EXPECT_EQ(utf8::byteToUtf16(lone, 4), 2);

  EXPECT_EQ(utf8::nextCharLength(text, 0), 1);
  EXPECT_EQ(utf8::nextCharLength(text, 1), 2);
  EXPECT_EQ(utf8::nextCharLength(text, 3), 4);
  EXPECT_EQ(utf8::nextCharLength(text, 8), 0);
  // Steps back from byte 7 over three continuation bytes to the lead byte at 3.
  EXPECT_EQ(utf8::prevCharLength(text, 7), 4);
  EXPECT_EQ(utf8::prevCharLength(text, 3), 2);
  EXPECT_EQ(utf8::prevCharLength(text, 0), 0);

  EXPECT_EQ(utf8::firstCharacters(text, 2), "c\xC3\xA9");
  EXPECT_EQ(utf8::firstCharacters(text, 3), "c\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(utf8::firstCharacters(text, 0), "");
  EXPECT_EQ(utf8::firstCharacters(text, 10), text);
}

}  // namespace
