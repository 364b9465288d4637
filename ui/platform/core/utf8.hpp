#pragma once
// Reading and writing UTF-8, and counting it as the page counts its strings.
//
// Decoding is strict: a byte that does not start a well-formed sequence (a stray continuation
// byte, C0, C1 or F5-FF, an overlong form, an encoded surrogate, a code point beyond U+10FFFF, a
// sequence cut short) reads as U+FFFD one byte long, so the next read starts at the next byte.
//
// Walking (character lengths, counts, UTF-16 offsets) goes by the bytes' shape instead: a
// character is a lead byte and the continuation bytes after it. That never fails, agrees with
// decoding on valid text, and counts text the page handed over as the page does, including a
// lone surrogate (three bytes from the page's encoder, one UTF-16 unit).
#include <cstddef>
#include <string>
#include <string_view>

namespace mirelo::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes read: 1 for an invalid byte, 0 only past the end
  bool valid;
};

// The code point that starts at byte i.
CodePoint decode(std::string_view s, std::size_t i);

// Whether the whole text is well-formed UTF-8.
bool isValid(std::string_view s);

// Appends one code point; a surrogate or anything beyond U+10FFFF is written as U+FFFD.
void append(std::string& out, char32_t cp);

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
inline bool isContinuation(char byte) { return isContinuation(static_cast<unsigned char>(byte)); }

// Byte length of the character that starts at / ends at byte i (0 at the end / start).
int nextCharLength(std::string_view s, int i);
int prevCharLength(std::string_view s, int i);

// How many characters the text holds.
std::size_t characterCount(std::string_view s);
// The text up to its `count`th character (all of it when shorter).
std::string firstCharacters(std::string_view s, std::size_t count);

// The first character, upper-cased when it is ASCII or one of the Latin-1 letters writers'
// names use most (á é ñ ü ç ...); empty for empty text.
std::string firstCharacterUpper(std::string_view s);

// The text's length in UTF-16 code units (a string's length on the page).
std::size_t utf16Length(std::string_view s);
// Converts between a UTF-16 offset and a byte offset into `s` (clamped to the text).
int utf16ToByte(std::string_view s, int units);
int byteToUtf16(std::string_view s, int bytes);

}  // namespace mirelo::utf8
