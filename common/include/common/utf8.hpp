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
#include <algorithm>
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
inline CodePoint decode(std::string_view s, std::size_t i);

// Whether the whole text is well-formed UTF-8.
inline bool isValid(std::string_view s);

// Appends one code point; a surrogate or anything beyond U+10FFFF is written as U+FFFD.
inline void append(std::string& out, char32_t cp);

inline bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
inline bool isContinuation(char byte) { return isContinuation(static_cast<unsigned char>(byte)); }

// Byte length of the character that starts at / ends at byte i (0 at the end / start).
inline int nextCharLength(std::string_view s, int i);
inline int prevCharLength(std::string_view s, int i);

// How many characters the text holds.
inline std::size_t characterCount(std::string_view s);
// The text up to its `count`th character (all of it when shorter).
inline std::string firstCharacters(std::string_view s, std::size_t count);

// The first character, upper-cased when it is ASCII or one of the Latin-1 letters writers'
// names use most (á é ñ ü ç ...); empty for empty text.
inline std::string firstCharacterUpper(std::string_view s);

// The text's length in UTF-16 code units (a string's length on the page).
inline std::size_t utf16Length(std::string_view s);
// Converts between a UTF-16 offset and a byte offset into `s` (clamped to the text).
inline int utf16ToByte(std::string_view s, int units);
inline int byteToUtf16(std::string_view s, int bytes);

// --- definitions (header-only: the server and the host use it too)

inline CodePoint decode(std::string_view s, std::size_t i) {
  if (i >= s.size()) return {kReplacement, 0, false};
  const CodePoint invalid{kReplacement, 1, false};
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  // The well-formed ranges: the second byte's bounds shut out overlong forms, surrogates and
  // code points beyond U+10FFFF.
  std::size_t n;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return invalid;
  }
  if (s.size() - i < n) return invalid;
  for (std::size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return invalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, n, true};
}

inline bool isValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = decode(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

inline void append(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

inline int nextCharLength(std::string_view s, int i) {
  const int n = static_cast<int>(s.size());
  if (i < 0 || i >= n) return 0;
  int k = i + 1;
  while (k < n && isContinuation(s[static_cast<std::size_t>(k)])) ++k;
  return k - i;
}

inline int prevCharLength(std::string_view s, int i) {
  i = std::min(i, static_cast<int>(s.size()));
  if (i <= 0) return 0;
  int k = i - 1;
  while (k > 0 && isContinuation(s[static_cast<std::size_t>(k)])) --k;
  return i - k;
}

inline std::size_t characterCount(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !isContinuation(c); }));
}

inline std::string firstCharacters(std::string_view s, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isContinuation(s[i])) continue;
    if (n == count) return std::string(s.substr(0, i));
    ++n;
  }
  return std::string(s);
}

inline std::string firstCharacterUpper(std::string_view s) {
  if (s.empty()) return {};
  std::string out(s.substr(0, decode(s, 0).length));
  const auto lead = static_cast<unsigned char>(out[0]);
  if (out.size() == 1 && lead >= 'a' && lead <= 'z') out[0] = static_cast<char>(lead - 0x20);
  // à..þ (but not ÷) sit 0x20 above À..Þ.
  if (out.size() == 2 && lead == 0xC3) {
    const auto second = static_cast<unsigned char>(out[1]);
    if (second >= 0xA0 && second <= 0xBE && second != 0xB7) out[1] = static_cast<char>(second - 0x20);
  }
  return out;
}

// UTF-16 units of the character a lead byte starts: a pair beyond the basic plane.
inline int utf16UnitsOf(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }

inline std::size_t utf16Length(std::string_view s) {
  return static_cast<std::size_t>(byteToUtf16(s, static_cast<int>(s.size())));
}

inline int utf16ToByte(std::string_view s, int units) {
  int i = 0, u = 0;
  const int n = static_cast<int>(s.size());
  while (i < n && u < units) {
    u += utf16UnitsOf(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]));
    i += nextCharLength(s, i);
  }
  return i;
}

inline int byteToUtf16(std::string_view s, int bytes) {
  int i = 0, u = 0;
  const int n = std::min(bytes, static_cast<int>(s.size()));
  while (i < n) {
    u += utf16UnitsOf(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]));
    i += nextCharLength(s, i);
  }
  return u;
}

}  // namespace mirelo::utf8
