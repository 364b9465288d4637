// The compiled-in configuration, the grant of window "main" and the settings file.
#include <gtest/gtest.h>

#include <set>

#include "config.hpp"
#include "assets.hpp"
#include "common/version.hpp"

namespace mirelo::host::test {
// Pins the compiled-in configuration value by value: the grant's keys and scopes, the window and
// plugin settings, and the updater channel. Because the expected values are written out here, an
// intended change to the configuration has to be repeated in these tests. The parameterised cases
// pass text straight to the settings parser and the address checks, with no file or network
// involved. The fixture asset table serves just to show that the context points at the table it
// was given.
const AssetTable& fixtureAssets();
}

namespace mirelo::host {
namespace {

TEST(Grant, HasTheKeysOfEachService) {
  const Grant g = mainWindowGrant();
  std::map<std::string, int> perService;
  for (const auto& [key, grants] : g.commands) {
    // The prefix has to hold before the next line cuts the key at a fixed position.
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // 7 is the length of "plugin:". In "plugin:fs|write_file" the bar is at 9, so two characters
    // are taken from position 7: "fs".
    perService[key.substr(7, key.find('|') - 7)]++;
  }
  // The counts below add up to this total, 93 for the first nine names and 26 for the other six,
  // so granting one more command changes two numbers.
  EXPECT_EQ(g.commands.size(), 119u);
  EXPECT_EQ(perService, (std::map<std::string, int>{{"app", 7},
                                                    {"event", 4},
                                                    {"image", 5},
                                                    {"menu", 22},
                                                    {"path", 8},
                                                    {"resources", 1},
                                                    {"tray", 11},
                                                    {"webview", 4},
                                                    {"window", 31},
                                                    {"dialog", 5},
                                                    {"fs", 12},
                                                    {"opener", 2},
                                                    {"process", 2},
                                                    {"shell", 1},
                                                    {"updater", 4}}));
}

TEST(Grant, EveryKeyIsLocalToWindowMainAndSaveIsListedTwice) {
  const Grant g = mainWindowGrant();
  for (const auto& [key, grants] : g.commands) {
    // A key maps to a list of grants, and listing it twice adds an entry instead of replacing the
    // first.
    EXPECT_EQ(grants.size(), key == "plugin:dialog|save" ? 2u : 1u) << key;
    for (const auto& c : grants) {
      // This flag and the window pattern are the two conditions a sender has to meet: a local
      // origin and the label main.
      EXPECT_TRUE(c.localOnly) << key;
      EXPECT_EQ(c.windowPattern, "main") << key;
      EXPECT_EQ(c.webviewPattern, "") << key;
    }
  }
}

TEST(Grant, GlobalScopes) {
  const Grant g = mainWindowGrant();
  // Compared as a list, so the order counts too. The folder variables such as $HOME are still
  // unexpanded at this point.
  EXPECT_EQ(
      g.allowScopes.at("fs"),
      (std::vector<nlohmann::json>{
          {{"path", "$HOME/**"}}, {{"path", "$DOCUMENT/**"}}, {{"path", "$DOWNLOAD/**"}}, {{"path", "$DESKTOP/**"}}}));
  EXPECT_EQ(g.allowScopes.at("opener"),
            (std::vector<nlohmann::json>{
                {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}}));
  EXPECT_TRUE(g.denyScopes.empty());
  // Together with the two lookups above, this shows that no service other than fs and opener has a
  // global scope.
  EXPECT_EQ(g.allowScopes.size(), 2u);
}

TEST(Config, IdentityWindowAndPlugins) {
  // The updater settings are made up, so finding them again under plugins shows that they were
  // passed through and not taken from the build.
  const AppContext ctx = buildAppContextFrom({{"https://u.example/updater.json"}, "KEY"}, test::fixtureAssets());
  const auto& c = ctx.config;
  EXPECT_EQ(c.package.productName, "Mirelo Studio");
  EXPECT_EQ(c.package.version, MIRELO_VERSION);
  EXPECT_EQ(c.package.identifier, "mirelo");
  ASSERT_EQ(c.windows.size(), 1u);
  const auto& w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Mirelo Studio");
  EXPECT_EQ(w.width, 800);
  EXPECT_EQ(w.height, 600);
  EXPECT_EQ(w.url, "index.html");
  // One flag set to true is enough to fail this line, while the next one needs its four flags to
  // be true together.
  EXPECT_FALSE(w.center || w.maximized || w.fullscreen || w.alwaysOnTop || w.incognito);
  EXPECT_TRUE(w.resizable && w.decorations && w.visible && w.closable);
  EXPECT_FALSE(c.security.contentSecurityPolicy);
  EXPECT_EQ(c.plugins.size(), 2u);
  EXPECT_EQ(c.plugins["deep-link"], (nlohmann::json{{"desktop", {{"schemes", {"mirelo"}}}}}));
  EXPECT_EQ(c.plugins["updater"]["endpoints"], nlohmann::json({"https://u.example/updater.json"}));
  EXPECT_EQ(c.plugins["updater"]["pubkey"], "KEY");
  // Compares addresses: the context refers to the given table and holds no copy.
  EXPECT_EQ(ctx.assets, &test::fixtureAssets());
}

// The build's settings, or no channel at all: a placeholder address would be asked on every start.
TEST(Config, CompiledInUpdaterDefaults) {
  const auto s = defaultUpdaterConfig();
  const std::string endpoint = MIRELO_BUILD_UPDATER_ENDPOINT;
  // The build settings decide which branch runs. Without an endpoint the key must be empty as
  // well, so a key alone does not make a channel.
  if (endpoint.empty()) {
    EXPECT_TRUE(s.endpoints.empty());
    EXPECT_TRUE(s.pubkey.empty());
  } else {
    EXPECT_EQ(s.endpoints, std::vector<std::string>{endpoint});
    EXPECT_EQ(s.pubkey, MIRELO_BUILD_UPDATER_PUBKEY);
  }
}

struct ConfigSettingsCase {
  const char* text;
  bool ok;
  std::vector<std::string> endpoints;  // when ok
  const char* pubkey;                  // when ok
};
void PrintTo(const ConfigSettingsCase& c, std::ostream* os) { *os << c.text; }

class SettingsFile : public testing::TestWithParam<ConfigSettingsCase> {};

TEST_P(SettingsFile, OverridesOnlyWhatItNames) {
  const auto& c = GetParam();
  // Both defaults are recognisable, so the result shows for each field whether it was kept or
  // replaced.
  auto got = applySettingsFile({{"https://default.example/updater.json"}, "SECRETKEY"}, c.text);
  ASSERT_EQ(got.ok(), c.ok) << (got.ok() ? "" : got.error().message);
  if (!c.ok) {
    // An error message must repeat neither the configured key nor the one in the file. The cut-off
    // JSON and the case with a string as updater carry OTHERKEY to test this.
    EXPECT_EQ(got.error().message.find("SECRETKEY"), std::string::npos);
    EXPECT_EQ(got.error().message.find("OTHERKEY"), std::string::npos);
    return;
  }
  EXPECT_EQ(got.value().endpoints, c.endpoints);
  EXPECT_EQ(got.value().pubkey, c.pubkey);
}

// A field left out keeps its default, and a list of endpoints replaces the default instead of
// adding to it. A plain http endpoint, an empty list, an empty key or a wrong type refuses the
// whole file. {} is valid, but empty text is an error because it is not JSON.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsFile,
    testing::Values(
        ConfigSettingsCase{"{}", true, {"https://default.example/updater.json"}, "SECRETKEY"},
        ConfigSettingsCase{
            R"({"updater":{"pubkey":"OTHERKEY"}})", true, {"https://default.example/updater.json"}, "OTHERKEY"},
        ConfigSettingsCase{R"({"updater":{"endpoints":["https://a.example/u.json","https://b.example/u.json"]}})",
                           true,
                           {"https://a.example/u.json", "https://b.example/u.json"},
                           "SECRETKEY"},
        ConfigSettingsCase{R"({"updater":{"endpoints":["http://a.example/u.json"]}})", false, {}, ""},
        ConfigSettingsCase{R"({"updater":{"endpoints":[]}})", false, {}, ""},
        ConfigSettingsCase{R"({"updater":{"endpoints":"https://a.example"}})", false, {}, ""},
        ConfigSettingsCase{R"({"updater":{"pubkey":""}})", false, {}, ""},
        ConfigSettingsCase{R"({"updater":{"pubkey":5}})", false, {}, ""},
        ConfigSettingsCase{R"({"updater":"OTHERKEY"})", false, {}, ""}, ConfigSettingsCase{"[]", false, {}, ""},
        ConfigSettingsCase{"{\"updater\":{\"pubkey\":\"OTHERKEY\"", false, {}, ""},
        ConfigSettingsCase{"", false, {}, ""}));

struct OriginCase {
  const char* uri;
  bool own;
  const char* path;
};
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.uri; }

class HostOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(HostOrigin, IsDecidedFromTheAddressAlone) {
  EXPECT_EQ(isHostOrigin(GetParam().uri), GetParam().own) << GetParam().uri;
  // The path is asked for foreign addresses too, and for them the answer is "/".
  EXPECT_EQ(requestPath(GetParam().uri), GetParam().path) << GetParam().uri;
}

// The host must be app in full: app.evil.example and apple merely begin with it, and the https
// address merely contains the scheme's text. Query and fragment are cut off, so
// app/project/7?tab=1#x gives /project/7. A missing path becomes "/", and %2F stays encoded
// instead of turning into a separator.
INSTANTIATE_TEST_SUITE_P(Addresses, HostOrigin,
                         testing::Values(OriginCase{"mirelo-app://app/", true, "/"},
                                         OriginCase{"mirelo-app://app", true, "/"},
                                         OriginCase{"mirelo-app://app/project/7?tab=1#x", true, "/project/7"},
                                         OriginCase{"mirelo-app://app/assets%2Fa.js", true, "/assets%2Fa.js"},
                                         OriginCase{"mirelo-app://app?x", true, "/"},
                                         OriginCase{"mirelo-app://app.evil.example/", false, "/"},
                                         OriginCase{"mirelo-app://apple/", false, "/"},
                                         OriginCase{"https://mirelo-app://app/", false, "/"},
                                         OriginCase{"https://www.youtube-nocookie.com/embed/x", false, "/"},
                                         OriginCase{"about:blank", false, "/"}));

}  // namespace
}  // namespace mirelo::host
