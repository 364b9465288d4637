// Look-up of the embedded interface: fallbacks, decoding, media types, script hashes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets.hpp"
#include "log.hpp"

namespace mirelo::host::test {
const AssetTable& fixtureAssets();
}

namespace mirelo::host {
namespace {

std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

struct LookupCase {
  const char* request;
  const char* served;  // nullptr: the look-up fails
};
void PrintTo(const LookupCase& c, std::ostream* os) { *os << '"' << c.request << '"'; }

class AssetLookup : public testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, ServesTheExpectedFile) {
  const auto& c = GetParam();
  auto got = serveAsset(test::fixtureAssets(), c.request);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(got.value().path, c.served);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/", "/index.html"}, LookupCase{"", "/index.html"},
                    LookupCase{"/index.html", "/index.html"}, LookupCase{"/index", "/index.html"},  // ".html" step
                    LookupCase{"/about", "/about.html"},
                    LookupCase{"/project", "/project/index.html"},  // folder's index.html
                    LookupCase{"/project/", "/project/index.html"},
                    LookupCase{"/project/8c1d6a3e-42", "/index.html"},  // client-side route
                    LookupCase{"/project/8c1d6a3e-42/", "/index.html"},
                    LookupCase{"/assets/index-main.js", "/assets/index-main.js"},
                    LookupCase{"/assets/index-main.js/", "/assets/index-main.js"},  // one trailing slash
                    LookupCase{"/assets%2Findex-main.js", "/assets/index-main.js"},
                    LookupCase{"/assets%2findex-main.js", "/assets/index-main.js"},
                    LookupCase{"%2Fassets%2Fdpi-size.js", "/assets/dpi-size.js"},
                    LookupCase{"assets/index-style.css", "/assets/index-style.css"},  // no leading slash
                    LookupCase{"/assets/caf%C3%A9.txt", "/assets/caf\xc3\xa9.txt"},
                    LookupCase{"/assets/caf%E9.txt", "/index.html"},       // Latin-1 byte: U+FFFD, not found
                    LookupCase{"/assets/index-main.js//", "/index.html"},  // only one slash is removed
                    LookupCase{"/%zz", "/index.html"}, LookupCase{"/%", "/index.html"},
                    LookupCase{"/INDEX.HTML", "/index.html"}));  // keys are case-sensitive: fallback

struct DecodeCase {
  const char* in;
  const char* out;
};
void PrintTo(const DecodeCase& c, std::ostream* os) {
  // Test names stay ASCII: raw bytes are shown as \xNN.
  static constexpr char kHex[] = "0123456789abcdef";
  *os << '"';
  for (unsigned char b : std::string_view(c.in)) {
    if (b >= 0x20 && b < 0x7f) *os << static_cast<char>(b);
    else *os << "\\x" << kHex[b >> 4] << kHex[b & 15];
  }
  *os << '"';
}

class PercentDecode : public testing::TestWithParam<DecodeCase> {};

TEST_P(PercentDecode, DecodesToValidUtf8) { EXPECT_EQ(percentDecodePath(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Paths, PercentDecode,
    testing::Values(DecodeCase{"/a%2Fb", "/a/b"}, DecodeCase{"/a%20b", "/a b"},
                    DecodeCase{"/caf%C3%A9", "/caf\xc3\xa9"}, DecodeCase{"/caf%E9", "/caf\xef\xbf\xbd"},
                    DecodeCase{"/%C3", "/\xef\xbf\xbd"}, DecodeCase{"/%FF%FE", "/\xef\xbf\xbd\xef\xbf\xbd"},
                    DecodeCase{"/%E2%82", "/\xef\xbf\xbd"},  // cut short: one U+FFFD
                    DecodeCase{"/%E2%82x", "/\xef\xbf\xbdx"},
                    DecodeCase{"/%ED%A0%80", "/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
                    DecodeCase{"/%F0%9F%90%89", "/\xf0\x9f\x90\x89"}, DecodeCase{"/raw\xff", "/raw\xef\xbf\xbd"},
                    DecodeCase{"/%4", "/%4"}, DecodeCase{"/%g1", "/%g1"}, DecodeCase{"/100%", "/100%"}));

TEST(PercentDecodeNul, KeepsTheNulByte) { EXPECT_EQ(percentDecodePath("/%00x"), std::string("/\0x", 3)); }

TEST(AssetLookupLog, NamesEachFailedCandidateAndTheNext) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view, std::string_view line) { lines.emplace_back(line); });
  auto got = serveAsset(test::fixtureAssets(), "/project/42");
  setLogSink({});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(lines, (std::vector<std::string>{"asset /project/42 not found; trying /project/42.html",
                                             "asset /project/42.html not found; trying /project/42/index.html",
                                             "asset /project/42/index.html not found; trying /index.html"}));
}

TEST(AssetLookupErrors, EmptyTableAnswersNotFoundWithThePath) {
  const AssetTable empty{0, {}, {}, {}};
  setLogSink([](auto, auto) {});
  auto got = serveAsset(empty, "/assets/x.js");
  setLogSink({});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "asset not found: assets/x.js");
}

TEST(AssetTable, FindsEveryKeyAndNothingElse) {
  const auto& table = test::fixtureAssets();
  for (const auto& e : table.slots) EXPECT_EQ(table.find(e.path), &e) << e.path;
  for (auto miss : {"", "/", "index.html", "/index.htm", "/index.html ", "/assets/"})
    EXPECT_EQ(table.find(miss), nullptr) << miss;
}

TEST(AssetTable, DecompressesToTheOriginalBytes) {
  auto got = serveAsset(test::fixtureAssets(), "/assets/index-main.js");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(text(got.value().bytes), "console.log(\"main\");\n");
}

TEST(AssetTable, DamagedEntryIsAnErrorNotGarbage) {
  const std::uint8_t junk[] = {0xde, 0xad, 0xbe, 0xef};
  const AssetEntry e{"/x.js", junk, sizeof junk, 10};
  EXPECT_FALSE(decompressAsset(e).ok());
}

struct TypeCase {
  const char* request;
  const char* type;
};
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.request; }

class MediaType : public testing::TestWithParam<TypeCase> {};

TEST_P(MediaType, FollowsTheServedFile) {
  auto got = serveAsset(test::fixtureAssets(), GetParam().request);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().mediaType, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(Extensions, MediaType,
                         testing::Values(TypeCase{"/", "text/html"}, TypeCase{"/project/1", "text/html"},
                                         TypeCase{"/assets/index-main.js", "text/javascript"},
                                         TypeCase{"/assets/index-style.css", "text/css"},
                                         TypeCase{"/logo.svg", "image/svg+xml"},
                                         TypeCase{"/assets/core.wasm", "application/wasm"},
                                         TypeCase{"/assets/caf%C3%A9.txt", "text/plain"}));

TEST(ScriptHashes, AreTheDigestsOfTheScriptsInPathOrder) {
  // Computed independently with openssl dgst -sha256 -binary | base64.
  const std::vector<std::string> expected{
      "'sha256-TU//P9kULjxHl2CQK+zVciy/FQGQ5+hnsOSJrdn6XsA='",  // /assets/dpi-size.js
      "'sha256-1jcds1C3WMrtOAno0oRQkysi8DTWn5OD+3XNvda8q+s='",  // /assets/index-main.js
  };
  const auto& got = test::fixtureAssets().scriptHashes;
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), expected);
  for (const auto& h : expected) EXPECT_EQ(h.size(), 53u);
}

TEST(EmbeddedInterface, HasThePageAndOneHashPerScript) {
  const auto& table = embeddedAssets();
  auto page = serveAsset(table, "/");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page.value().path, "/index.html");
  EXPECT_NE(text(page.value().bytes).find("<div id=\"root\"></div>"), std::string::npos);
  std::size_t scripts = 0;
  for (const auto& e : table.slots) scripts += e.path.ends_with(".js");
  EXPECT_EQ(table.scriptHashes.size(), scripts);
  for (auto h : table.scriptHashes) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

}  // namespace
}  // namespace mirelo::host
