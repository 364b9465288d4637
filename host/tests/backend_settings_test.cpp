// The backend choice: the writer's shared server from settings.json, or none (the host runs
// its own), and what the page is handed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend_settings.hpp"
#include "http/handover.hpp"

namespace mirelo::host {
namespace {

struct SettingsCase {
  const char* name;
  const char* text;
  bool ok;
  const char* url;    // expected shared server, "" = none
  const char* error;  // part of the expected error
};

class SharedBackendSettings : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SharedBackendSettings, ChoosesOrRefuses) {
  const auto& c = GetParam();
  auto got = sharedBackendFromSettings(c.text);
  ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message);
  if (!c.ok) {
    EXPECT_NE(got.error().message.find(c.error), std::string::npos) << got.error().message;
    // The key itself is never echoed.
    EXPECT_EQ(got.error().message.find("secret-anon"), std::string::npos) << got.error().message;
    return;
  }
  if (std::string(c.url).empty()) {
    EXPECT_FALSE(got.value().has_value());
  } else {
    ASSERT_TRUE(got.value().has_value());
    EXPECT_EQ(got.value()->url, c.url);
    EXPECT_EQ(got.value()->anonKey, "secret-anon");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SharedBackendSettings,
    ::testing::Values(
        SettingsCase{"EmptyObject", "{}", true, "", ""},
        SettingsCase{"OnlyUpdaterSettings", R"({"updater": {"pubkey": "x"}})", true, "", ""},
        SettingsCase{"Https", R"({"backendUrl": "https://mirelo.example.org", "backendAnonKey": "secret-anon"})", true,
                     "https://mirelo.example.org", ""},
        SettingsCase{"HttpWithPortAndTrailingSlashes",
                     R"({"backendUrl": "http://10.0.0.5:54321//", "backendAnonKey": "secret-anon"})", true,
                     "http://10.0.0.5:54321", ""},
        SettingsCase{"WithPath", R"({"backendUrl": "https://h.example/mirelo", "backendAnonKey": "secret-anon"})", true,
                     "https://h.example/mirelo", ""},
        SettingsCase{"UrlWithoutKey", R"({"backendUrl": "https://h.example"})", false, "",
                     "without \"backendAnonKey\""},
        SettingsCase{"KeyWithoutUrl", R"({"backendAnonKey": "secret-anon"})", false, "", "without \"backendUrl\""},
        SettingsCase{"OtherScheme", R"({"backendUrl": "ftp://h.example", "backendAnonKey": "secret-anon"})", false, "",
                     "http:// or https://"},
        SettingsCase{"NoHost", R"({"backendUrl": "https://", "backendAnonKey": "secret-anon"})", false, "",
                     "http:// or https://"},
        SettingsCase{"NoHostBeforePath", R"({"backendUrl": "http:///x", "backendAnonKey": "secret-anon"})", false, "",
                     "http:// or https://"},
        SettingsCase{"WhiteSpace", R"({"backendUrl": "https://h.example /x", "backendAnonKey": "secret-anon"})", false,
                     "", "http:// or https://"},
        SettingsCase{"QueryString", R"({"backendUrl": "https://h.example/?a=1", "backendAnonKey": "secret-anon"})",
                     false, "", "http:// or https://"},
        SettingsCase{"UrlNotText", R"({"backendUrl": 5, "backendAnonKey": "secret-anon"})", false, "",
                     "http:// or https://"},
        SettingsCase{"EmptyKey", R"({"backendUrl": "https://h.example", "backendAnonKey": ""})", false, "",
                     "non-empty text"},
        SettingsCase{"KeyNotText", R"({"backendUrl": "https://h.example", "backendAnonKey": ["secret-anon"]})", false,
                     "", "non-empty text"},
        SettingsCase{"NotAnObject", R"(["backendUrl"])", false, "", "not a JSON object"},
        SettingsCase{"Malformed", R"({"backendUrl": )", false, "", "not a JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// The script must hand over exactly the values, whatever characters they hold.
TEST(BackendHandoverScript, CarriesTheValuesAsAnAsciiLiteral) {
  const BackendHandover h{"http://127.0.0.1:4242", "k\"e'y</script>\u2028\\end"};
  const std::string script = backendHandoverScript(h);
  const std::string head = "window.__MIRELO_BACKEND__ = Object.freeze(";
  ASSERT_TRUE(script.starts_with(head)) << script;
  ASSERT_TRUE(script.ends_with(");")) << script;
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
  const auto literal = script.substr(head.size(), script.size() - head.size() - 2);
  const auto parsed = nlohmann::json::parse(literal);
  EXPECT_EQ(parsed, (nlohmann::json{{"url", h.url}, {"anonKey", h.anonKey}}));
}

struct PortCase {
  const char* name;
  const char* text;
  int port;  // expected; 0 = refused
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class LocalServerPortSetting : public ::testing::TestWithParam<PortCase> {};

TEST_P(LocalServerPortSetting, TakesOrRefuses) {
  const auto& c = GetParam();
  auto got = localServerPortFromSettings(c.text);
  if (c.port == 0) {
    ASSERT_FALSE(got.ok()) << got.value();
    EXPECT_NE(got.error().message.find("\"localServerPort\""), std::string::npos) << got.error().message;
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value(), c.port);
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalServerPortSetting,
                         ::testing::Values(PortCase{"Absent", "{}", kDefaultLocalServerPort},
                                           PortCase{"AbsentBesideASharedServer",
                                                    R"({"backendUrl": "https://h.example", "backendAnonKey": "k"})",
                                                    kDefaultLocalServerPort},
                                           PortCase{"Valid", R"({"localServerPort": 40123})", 40123},
                                           PortCase{"Lowest", R"({"localServerPort": 1})", 1},
                                           PortCase{"Highest", R"({"localServerPort": 65535})", 65535},
                                           PortCase{"Zero", R"({"localServerPort": 0})", 0},
                                           PortCase{"Negative", R"({"localServerPort": -80})", 0},
                                           PortCase{"TooLarge", R"({"localServerPort": 70000})", 0},
                                           PortCase{"WrapsToAValidPort", R"({"localServerPort": 65616})", 0},
                                           PortCase{"Huge", R"({"localServerPort": 18446744073709551615})", 0},
                                           PortCase{"Text", R"({"localServerPort": "abc"})", 0},
                                           PortCase{"NumberAsText", R"({"localServerPort": "8080"})", 0},
                                           PortCase{"Fraction", R"({"localServerPort": 1.5})", 0},
                                           PortCase{"WholeFraction", R"({"localServerPort": 8080.0})", 0},
                                           PortCase{"Boolean", R"({"localServerPort": true})", 0},
                                           PortCase{"Null", R"({"localServerPort": null})", 0},
                                           PortCase{"List", R"({"localServerPort": [8080]})", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LocalServerPortSetting, DefaultIsInTheDynamicRange) { EXPECT_GE(kDefaultLocalServerPort, 49152); }

// The pages the in-process server serves carry the same handover as mirelo-server's, under the
// global the interface ranks after the window's own; the escaping is tested with the server.
TEST(HandoverPage, IsTheServedHandover) {
  const BackendHandover h{"http://127.0.0.1:4242", "key</script>"};
  const std::string page = withBackendHandover("<!doctype html><head></head>", h);
  EXPECT_EQ(page, server::http::withServedHandover("<!doctype html><head></head>", {h.url, h.anonKey}));
  EXPECT_NE(page.find("window.__MIRELO_SERVED_BACKEND__ = Object.freeze("), std::string::npos) << page;
  EXPECT_EQ(page.find("</script><"), page.find("</script></head>")) << page;
}

TEST(LocalServerFiles, AllUnderTheDataFolder) {
  for (const char* dir : {"/d/mirelo", "/d/mirelo/"}) {
    const auto f = localServerFiles(dir);
    EXPECT_EQ(f.database, "/d/mirelo/mirelo.db");
    EXPECT_EQ(f.storage, "/d/mirelo/storage");
    EXPECT_EQ(f.secret, "/d/mirelo/server-secret");
  }
}

}  // namespace
}  // namespace mirelo::host
