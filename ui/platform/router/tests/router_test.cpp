#include <gtest/gtest.h>

#include "platform/router/router.hpp"

namespace mirelo::router {
namespace {

struct MatchCase {
  const char* name;
  const char* pattern;
  bool prefix;
  const char* path;
  std::optional<Params> expected;
};

class MatchPath : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchPath, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(matchPath(c.pattern, c.path, c.prefix), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MatchPath,
    ::testing::Values(
        MatchCase{"root_exact", "/", false, "/", Params{}},
        MatchCase{"root_exact_rejects_more", "/", false, "/project/1", std::nullopt},
        MatchCase{"project_id", "/project/:id", true, "/project/abc", Params{{"id", "abc"}}},
        // Extra segments still count as the project route.
        MatchCase{"project_extra_segments", "/project/:id", true, "/project/abc/wiki/x", Params{{"id", "abc"}}},
        MatchCase{"trailing_slash", "/project/:id", true, "/project/abc/", Params{{"id", "abc"}}},
        MatchCase{"missing_id", "/project/:id", true, "/project/", std::nullopt},
        MatchCase{"missing_id_no_slash", "/project/:id", true, "/project", std::nullopt},
        MatchCase{"other_static", "/project/:id", true, "/projects/abc", std::nullopt},
        MatchCase{"static_ignores_case", "/project/:id", true, "/Project/AbC", Params{{"id", "AbC"}}},
        MatchCase{"param_decoded", "/project/:id", true, "/project/a%20b", Params{{"id", "a b"}}},
        MatchCase{"param_utf8_decoded", "/project/:id", true, "/project/%C3%B1", Params{{"id", "\xC3\xB1"}}},
        MatchCase{"param_bad_escape_kept", "/project/:id", true, "/project/a%2", Params{{"id", "a%2"}}},
        MatchCase{"param_bad_hex_kept", "/project/:id", true, "/project/%zz", Params{{"id", "%zz"}}},
        MatchCase{"exact_rejects_extra", "/project/:id", false, "/project/a/b", std::nullopt},
        MatchCase{"doubled_slashes", "/project/:id", true, "//project//abc", Params{{"id", "abc"}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct LocationCase {
  const char* href;
  Location expected;
};

class ParseLocation : public ::testing::TestWithParam<LocationCase> {};

TEST_P(ParseLocation, SplitsParts) { EXPECT_EQ(parseLocation(GetParam().href), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Cases, ParseLocation,
                         ::testing::Values(LocationCase{"/", {"/", "", ""}}, LocationCase{"", {"/", "", ""}},
                                           LocationCase{"/project/1?x=1#top", {"/project/1", "?x=1", "#top"}},
                                           LocationCase{"/a#h?not-search", {"/a", "", "#h?not-search"}},
                                           LocationCase{"project/1", {"/project/1", "", ""}}));

class RouterTest : public ::testing::Test {
 protected:
  MemoryHistory history{"/"};
  Router router{history, {{"/", false}, {"/project/:id", true}}};
};

TEST_F(RouterTest, PushReplaceAndPop) {
  std::vector<std::string> seen;
  auto sub = router.subscribe(
      [&](const Location& l, const RouteMatch& m) { seen.push_back(l.pathname + "=" + std::to_string(m.route)); });
  EXPECT_EQ(router.match().route, 0);
  router.navigate("/project/p1/wiki");
  EXPECT_EQ(router.match().route, 1);
  EXPECT_EQ(router.param("id"), "p1");
  EXPECT_EQ(history.length(), 2u);
  // Replacing keeps the number of entries: going back then lands on the dashboard.
  router.navigate("/project/p2", {.replace = true});
  EXPECT_EQ(history.length(), 2u);
  EXPECT_EQ(router.param("id"), "p2");
  history.go(-1);
  EXPECT_EQ(router.location().pathname, "/");
  EXPECT_EQ(router.param("id"), "");
  history.go(1);
  EXPECT_EQ(router.param("id"), "p2");
  EXPECT_EQ(seen, (std::vector<std::string>{"/project/p1/wiki=1", "/project/p2=1", "/=0", "/project/p2=1"}));
}

TEST_F(RouterTest, UnknownPathMatchesNothing) {
  router.navigate("/nowhere");
  EXPECT_FALSE(router.match().matched());
  EXPECT_TRUE(router.match().params.empty());
}

TEST_F(RouterTest, PushAfterBackDropsForwardEntries) {
  router.navigate("/project/a");
  router.navigate("/project/b");
  history.go(-1);
  router.navigate("/project/c");
  EXPECT_EQ(history.length(), 3u);
  history.go(1);  // nothing forward any more
  EXPECT_EQ(router.param("id"), "c");
}

TEST(RouterStart, ReadsTheCurrentEntry) {
  MemoryHistory history("/project/x?tab=1");
  Router router(history, {{"/", false}, {"/project/:id", true}});
  EXPECT_EQ(router.param("id"), "x");
  EXPECT_EQ(router.location().search, "?tab=1");
}

}  // namespace
}  // namespace mirelo::router
