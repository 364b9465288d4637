/*
 * Checks the settings and the link reader together. A table feeds raw strings to
 * applyVideoServiceSettings on a fresh object and compares the three resulting fields; a second
 * test then puts other domains into the shared videoService() object and reads links through it.
 * That second test changes state the whole program sees, so it saves the object first and puts it
 * back last.
 */
#include "blueprint/video_service.hpp"

#include <gtest/gtest.h>

namespace mirelo::blueprint {
namespace {

TEST(BoardVideoService, SettingsReplaceTheDefaultsOnlyWithWellFormedValues) {
  struct Case {
    const char* name;
    const char* main;
    const char* shortForm;
    const char* base;
    // A default-built VideoService as the expected value means that each input of the row was
    // empty or refused.
    VideoService expected;
  } cases[] = {
      {"nothing set", "", "", "", VideoService{}},
      {"loopback stand-in", "127.0.0.1:5400", " localhost:5400 ", "http://127.0.0.1:5400/player/",
       VideoService{"127.0.0.1:5400", "localhost:5400", "http://127.0.0.1:5400/player/"}},
      {"not web addresses", "you tube.com", "a/b", "javascript:alert(1)/", VideoService{}},
      {"player base breaking out", "", "", "https://x.test/\"><script>/", VideoService{}},
      {"player base with a query", "", "", "https://x.test/embed?x=/", VideoService{}},
      {"player base without the last slash", "", "", "https://x.test/embed", VideoService{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoService s;
    applyVideoServiceSettings(s, c.main, c.shortForm, c.base);
    EXPECT_EQ(s.mainDomain, c.expected.mainDomain);
    EXPECT_EQ(s.shortDomain, c.expected.shortDomain);
    EXPECT_EQ(s.playerBase, c.expected.playerBase);
  }
}

TEST(BoardVideoService, LinksAreReadWithTheConfiguredDomains) {
  VideoService saved = videoService();
  applyVideoServiceSettings(videoService(), "127.0.0.1:5400", "v.test", "http://127.0.0.1:5400/player/");
  EXPECT_EQ(extractYoutubeVideoId("http://127.0.0.1:5400/watch?v=dQw4w9WgXcQ"), "dQw4w9WgXcQ");
  EXPECT_EQ(extractYoutubeVideoId("https://v.test/abc_DEF-123"), "abc_DEF-123");
  EXPECT_EQ(extractYoutubeVideoId("https://youtube.com/watch?v=dQw4w9WgXcQ"), std::nullopt);
  // EXPECT_EQ carries on after a failure, so this restore is reached even when a link above is
  // misread.
  videoService() = saved;
}

}  // namespace
}  // namespace mirelo::blueprint
