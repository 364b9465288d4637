#include "platform/core/utf8.hpp"

#include <algorithm>

namespace mirelo::utf8 {

CodePoint decode(std::string_view s, std::size_t i) {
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

bool isValid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint c = decode(s, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

void append(std::string& out, char32_t cp) {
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

int nextCharLength(std::string_view s, int i) {
  const int n = static_cast<int>(s.size());
  if (i < 0 || i >= n) return 0;
  int k = i + 1;
  while (k < n && isContinuation(s[static_cast<std::size_t>(k)])) ++k;
  return k - i;
}

int prevCharLength(std::string_view s, int i) {
  i = std::min(i, static_cast<int>(s.size()));
  if (i <= 0) return 0;
  int k = i - 1;
  while (k > 0 && isContinuation(s[static_cast<std::size_t>(k)])) --k;
  return i - k;
}

std::size_t characterCount(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !isContinuation(c); }));
}

std::string firstCharacters(std::string_view s, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isContinuation(s[i])) continue;
    if (n == count) return std::string(s.substr(0, i));
    ++n;
  }
  return std::string(s);
}

std::string firstCharacterUpper(std::string_view s) {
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

namespace {
// UTF-16 units of the character a byte starts: a pair beyond the basic plane.
int unitsOf(unsigned char lead) { return lead >= 0xF0 ? 2 : 1; }
}  // namespace

std::size_t utf16Length(std::string_view s) { return static_cast<std::size_t>(byteToUtf16(s, static_cast<int>(s.size()))); }

int utf16ToByte(std::string_view s, int units) {
  int i = 0, u = 0;
  const int n = static_cast<int>(s.size());
  while (i < n && u < units) {
    u += unitsOf(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]));
    i += nextCharLength(s, i);
  }
  return i;
}

int byteToUtf16(std::string_view s, int bytes) {
  int i = 0, u = 0;
  const int n = std::min(bytes, static_cast<int>(s.size()));
  while (i < n) {
    u += unitsOf(static_cast<unsigned char>(s[static_cast<std::size_t>(i)]));
    i += nextCharLength(s, i);
  }
  return u;
}

}  // namespace mirelo::utf8
