/*
 * Reads ISO 8601 text into epoch milliseconds and writes log lines to the browser console. The
 * parser checks the fixed-width date and time first, then walks an index over the optional
 * fraction and zone, and accepts the text only if that index ends exactly at its end.
 */
#include "tools/common/backend_calls.hpp"

#include <cmath>
#include <cstdio>

#include "platform/core/civil_date.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>
#endif

namespace mirelo::tools {

namespace {

// The length is checked before any character is read, so callers may probe past the end. On
// failure out may hold a partial number and must not be used.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<double> parseIsoTime(std::string_view s) {
  int year, month, day, hour, minute, second;
  if (!digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  // Second 60 is let through for leap seconds; the sum below carries it over, so 23:59:60 equals
  // 00:00:00 of the next day.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t i = 19;
  double fraction = 0;
  if (i < s.size() && s[i] == '.') {
    double scale = 0.1;
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      fraction += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
  }
  int offsetMinutes = 0;
  if (i < s.size()) {
    if (s[i] == 'Z' || s[i] == 'z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      const int sign = s[i] == '-' ? -1 : 1;
      int oh, om = 0;
      if (!digits(s, i + 1, 2, oh)) return std::nullopt;
      i += 3;
      // The colon and the minutes are both optional: "+02", "+0200" and "+02:00" all give 120
      // minutes.
      if (i < s.size() && s[i] == ':') ++i;
      if (i < s.size()) {
        if (!digits(s, i, 2, om)) return std::nullopt;
        i += 2;
      }
      offsetMinutes = sign * (oh * 60 + om);
    }
  }
  if (i != s.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00+02:00 becomes 10:00.
  const double seconds = static_cast<double>(daysFromCivil(year, month, day)) * 86400 + hour * 3600 + minute * 60 +
                         second - offsetMinutes * 60;
  // Rounding removes the binary error of the summed decimals, so a fraction of .2 gives exactly
  // 200 ms.
  return std::round((seconds + fraction) * 1000);
}

void logInfo(std::string_view prefix, std::string_view detail) {
#ifdef __EMSCRIPTEN__
  emscripten::val::global("console").call<void>("log", emscripten::val(std::string(prefix)),
                                                emscripten::val(std::string(detail)));
#else
  (void)prefix;
  (void)detail;
#endif
}

}  // namespace mirelo::tools
