// The in-memory stand-in writes what the web view writes for the two locales.
#include <gtest/gtest.h>

#include "platform/locale/locale.hpp"

namespace mirelo::locale {
namespace {

TEST(Locale, NumbersAreGroupedAsEachLocaleDoes) {
  struct Case {
    double value;
    const char* en;
    const char* es;
  };
  const Case cases[] = {
      {0, "0", "0"},
      {999, "999", "999"},
      {1234, "1,234", "1234"},
      {12345, "12,345", "12.345"},
      {1234567, "1,234,567", "1.234.567"},
      {-12345, "-12,345", "-12.345"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value, "en-US"), c.en) << c.value;
    EXPECT_EQ(formatNumber(c.value, "es-ES"), c.es) << c.value;
  }
}

TEST(Locale, TimeStampsBecomeMediumDateAndShortTime) {
  struct Case {
    const char* stamp;
    std::optional<std::string> en, es;
  };
  const Case cases[] = {
      {"2026-01-05T15:04:00Z", "Jan 5, 2026, 3:04 PM", "5 ene 2026, 15:04"},
      {"2026-12-17T00:30:59.123456+00:00", "Dec 17, 2026, 12:30 AM", "17 dic 2026, 0:30"},
      {"2026-03-01T01:00:00+02:00", "Feb 28, 2026, 11:00 PM", "28 feb 2026, 23:00"},
      {"2026-09-09T12:00:00", "Sep 9, 2026, 12:00 PM", "9 sept 2026, 12:00"},
      {"", std::nullopt, std::nullopt},
      {"yesterday", std::nullopt, std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDateTime(c.stamp, "en-US"), c.en) << c.stamp;
    EXPECT_EQ(formatDateTime(c.stamp, "es-ES"), c.es) << c.stamp;
  }
}

TEST(Locale, EnglishIsEnUsAndEverythingElseEsEs) {
  EXPECT_EQ(localeFor("en"), "en-US");
  EXPECT_EQ(localeFor("es"), "es-ES");
  EXPECT_EQ(localeFor(""), "es-ES");
}

}  // namespace
}  // namespace mirelo::locale
