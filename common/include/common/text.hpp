#pragma once
// Small text helpers every layer needs.
#include <string>
#include <string_view>

#include "common/utf8.hpp"

namespace mirelo {

// The script language's white space (trim, \s, split(/\s+/)): ASCII blanks, the no-break and
// other Unicode spaces, line and paragraph separators, and the byte order mark.
inline bool isScriptSpace(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
  }
}

// What trimming takes off the ends of a text.
enum class SpaceSet {
  Ascii,            // space, \t, \n, \r, \f, \v
  AsciiAndNoBreak,  // those and the no-break space (U+00A0)
  Script,           // isScriptSpace
  Html,             // markup's white space: space, \t, \n, \r, \f (no \v)
};

inline bool isSpaceIn(SpaceSet set, char32_t cp) {
  switch (set) {
    case SpaceSet::Ascii: return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r' || cp == '\f' || cp == '\v';
    case SpaceSet::AsciiAndNoBreak: return cp == 0xA0 || isSpaceIn(SpaceSet::Ascii, cp);
    case SpaceSet::Script: return isScriptSpace(cp);
    case SpaceSet::Html: return cp != '\v' && isSpaceIn(SpaceSet::Ascii, cp);
  }
  return false;
}

// The text without the leading and trailing spaces of `set` (ASCII white space by default),
// read by UTF-8 code point; bytes that are not UTF-8 are not space.
inline std::string_view trimSpace(std::string_view s, SpaceSet set = SpaceSet::Ascii) {
  while (!s.empty()) {
    const utf8::CodePoint c = utf8::decode(s, 0);
    if (!c.valid || !isSpaceIn(set, c.value)) break;
    s.remove_prefix(c.length);
  }
  while (!s.empty()) {
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    const utf8::CodePoint c = utf8::decode(s, start);
    if (!c.valid || start + c.length != s.size() || !isSpaceIn(set, c.value)) break;
    s.remove_suffix(c.length);
  }
  return s;
}

// The same, as a string of its own; the set is named at every call.
inline std::string trimText(std::string_view s, SpaceSet set) { return std::string(trimSpace(s, set)); }

// The text with ASCII letters in lower case (other bytes, UTF-8 included, as they are).
inline std::string asciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The value of one hexadecimal digit (either case), -1 for any other character.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace mirelo
