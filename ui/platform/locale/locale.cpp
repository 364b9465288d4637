#include "platform/locale/locale.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "platform/core/civil_date.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>
#endif

namespace mirelo::locale {

std::string_view localeFor(std::string_view languageCode) { return languageCode == "en" ? "en-US" : "es-ES"; }

namespace {

bool spanish(std::string_view locale) { return locale.substr(0, 2) == "es"; }

// Reads "YYYY-MM-DD[THH:MM[:SS[.fff...]]][Z|±HH:MM]" into UTC minutes since the epoch.
std::optional<std::int64_t> parseIsoMinutes(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&](int n, int& out) {
    if (i + n > s.size()) return false;
    out = 0;
    for (int k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    i += n;
    return true;
  };
  auto expect = [&](char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  };
  int y, mo, d, h = 0, mi = 0, sec = 0;
  if (!digits(4, y) || !expect('-') || !digits(2, mo) || !expect('-') || !digits(2, d)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  std::int64_t offset = 0;
  if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) {
    ++i;
    if (!digits(2, h) || !expect(':') || !digits(2, mi)) return std::nullopt;
    if (expect(':') && !digits(2, sec)) return std::nullopt;
    if (expect('.'))
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (h > 23 || mi > 59 || sec > 60) return std::nullopt;
    if (i < s.size()) {
      if (s[i] == 'Z' || s[i] == 'z') ++i;
      else if (s[i] == '+' || s[i] == '-') {
        int sign = s[i] == '-' ? -1 : 1, oh, om = 0;
        ++i;
        if (!digits(2, oh)) return std::nullopt;
        if (expect(':')) {
          if (!digits(2, om)) return std::nullopt;
        } else if (i < s.size()) {
          if (!digits(2, om)) return std::nullopt;
        }
        offset = sign * (oh * 60 + om);
      }
    }
  }
  if (i != s.size()) return std::nullopt;
  return daysFromCivil(y, mo, d) * 1440 + h * 60 + mi - offset;
}

const char* kEnMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* kEsMonths[] = {"ene", "feb", "mar", "abr", "may", "jun", "jul", "ago", "sept", "oct", "nov", "dic"};

}  // namespace

std::string MemoryFormatter::number(double value, std::string_view locale) const {
  const bool negative = value < 0;
  std::string digits = std::to_string(static_cast<long long>(std::llround(std::fabs(value))));
  const bool es = spanish(locale);
  const char sep = es ? '.' : ',';
  // es-ES groups only from five digits on.
  if (!(es && digits.size() <= 4)) {
    for (int pos = static_cast<int>(digits.size()) - 3; pos > 0; pos -= 3)
      digits.insert(static_cast<std::size_t>(pos), 1, sep);
  }
  return negative ? "-" + digits : digits;
}

std::optional<std::string> MemoryFormatter::dateTime(std::string_view timestamp, std::string_view locale) const {
  auto minutes = parseIsoMinutes(timestamp);
  if (!minutes) return std::nullopt;
  std::int64_t days = *minutes >= 0 ? *minutes / 1440 : -((-*minutes + 1439) / 1440);
  const int inDay = static_cast<int>(*minutes - days * 1440);
  std::int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  const int h = inDay / 60, mi = inDay % 60;
  char buf[64];
  if (spanish(locale)) {
    std::snprintf(buf, sizeof buf, "%u %s %lld, %d:%02d", d, kEsMonths[m - 1], static_cast<long long>(y), h, mi);
  } else {
    const int h12 = h % 12 == 0 ? 12 : h % 12;
    std::snprintf(buf, sizeof buf, "%s %u, %lld, %d:%02d %s", kEnMonths[m - 1], d, static_cast<long long>(y), h12, mi,
                  h < 12 ? "AM" : "PM");
  }
  return std::string(buf);
}

#ifdef __EMSCRIPTEN__
namespace {
class BrowserFormatter final : public Formatter {
 public:
  std::string number(double value, std::string_view locale) const override {
    return numberFormat(locale).call<std::string>("format", emscripten::val(value));
  }
  std::optional<std::string> dateTime(std::string_view timestamp, std::string_view locale) const override {
    using emscripten::val;
    if (timestamp.empty()) return std::nullopt;
    val date = val::global("Date").new_(val(std::string(timestamp)));
    const double time = date.call<double>("getTime");
    if (std::isnan(time)) return std::nullopt;
    return dateFormat(locale).call<std::string>("format", date);
  }

 private:
  // Making an Intl formatter costs far more than using one: one per locale, kept.
  emscripten::val numberFormat(std::string_view locale) const {
    auto it = m_numbers.find(locale);
    if (it == m_numbers.end())
      it = m_numbers
               .emplace(std::string(locale),
                        emscripten::val::global("Intl")["NumberFormat"].new_(emscripten::val(std::string(locale))))
               .first;
    return it->second;
  }
  emscripten::val dateFormat(std::string_view locale) const {
    using emscripten::val;
    auto it = m_dates.find(locale);
    if (it == m_dates.end()) {
      val options = val::object();
      options.set("dateStyle", val("medium"));
      options.set("timeStyle", val("short"));
      it = m_dates
               .emplace(std::string(locale),
                        val::global("Intl")["DateTimeFormat"].new_(val(std::string(locale)), options))
               .first;
    }
    return it->second;
  }
  mutable std::map<std::string, emscripten::val, std::less<>> m_numbers;
  mutable std::map<std::string, emscripten::val, std::less<>> m_dates;
};
}  // namespace
#endif

namespace {
const Formatter*& current() {
  static const Formatter* f = nullptr;
  return f;
}
const Formatter& fallback() {
#ifdef __EMSCRIPTEN__
  static BrowserFormatter f;
#else
  static MemoryFormatter f;
#endif
  return f;
}
}  // namespace

const Formatter& formatter() { return current() ? *current() : fallback(); }
void setFormatter(const Formatter* f) { current() = f; }

}  // namespace mirelo::locale
