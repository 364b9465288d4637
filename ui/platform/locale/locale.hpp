#pragma once
// The web view's number and date formatting for the interface's two locales, "en-US" and
// "es-ES" (screens pick "en-US" for English and "es-ES" otherwise). In the browser it is the
// page's own Intl formatting; natively (tests) an in-memory stand-in that writes the same
// texts for those two locales, with times in UTC.
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::locale {

// "en-US" for the language code "en", "es-ES" for anything else.
std::string_view localeFor(std::string_view languageCode);

class Formatter {
 public:
  virtual ~Formatter() = default;
  // A whole number with the locale's digit grouping: "12,345" (en-US); "12.345" but "1234"
  // (es-ES leaves four-digit numbers ungrouped).
  virtual std::string number(double value, std::string_view locale) const = 0;
  // A time stamp text (ISO 8601) as a medium date and short time, "Jan 5, 2026, 3:04 PM" /
  // "5 ene 2026, 15:04"; nothing when the text is not a readable time.
  virtual std::optional<std::string> dateTime(std::string_view timestamp, std::string_view locale) const = 0;
};

// The page's formatter in the browser, the in-memory one natively.
const Formatter& formatter();
void setFormatter(const Formatter* f);  // tests; nullptr restores the default

class MemoryFormatter final : public Formatter {
 public:
  std::string number(double value, std::string_view locale) const override;
  std::optional<std::string> dateTime(std::string_view timestamp, std::string_view locale) const override;
};

inline std::string formatNumber(double value, std::string_view locale) { return formatter().number(value, locale); }
inline std::optional<std::string> formatDateTime(std::string_view timestamp, std::string_view locale) {
  return formatter().dateTime(timestamp, locale);
}

}  // namespace mirelo::locale
