#include "blueprint/node_kinds.hpp"

#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::blueprint {
namespace {

using namespace ui;
using Json = nlohmann::json;

TEST(BoardNodeKinds, ExtractYoutubeVideoId) {
  struct Case { const char* text; std::optional<std::string> id; } cases[] = {
      {"https://www.youtube.com/watch?v=dQw4w9WgXcQ&t=1", "dQw4w9WgXcQ"},
      {"see youtu.be/abc_DEF-123 here", "abc_DEF-123"},
      {"https://youtube.com/embed/dQw4w9WgXcQ", "dQw4w9WgXcQ"},
      {"  dQw4w9WgXcQ  ", "dQw4w9WgXcQ"},
      {"https://www.youtube.com/watch?v=short", std::nullopt},
      {"https://vimeo.com/123456789012", std::nullopt},
      {"", std::nullopt},
      {"dQw4w9WgXc\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extractYoutubeVideoId(c.text), c.id) << c.text;
}

Element card(canvas::NodeProps p) {
  return component(canvas::GraphCanvasScope, canvas::GraphCanvasScopeProps{{component(WikiCardNode, std::move(p))}});
}

TEST(BoardNodeKinds, CardsShowSubtitlesAndSafePictures) {
  struct Case {
    const char* type;
    Json data;
    const char* subtitle;
    bool picture;
    const char* position;
  } cases[] = {
      {"characterNode", {{"label", "Ana"}, {"imageUrl", "https://x/a.png"}, {"imagePositionYPercent", 130}}, "Character", true, "50% 100%"},
      {"locationNode", {{"label", "Port"}, {"imageUrl", "https://x/b.png"}}, "Location", true, "50% 50%"},
      {"powerNode", {{"label", "Fire"}, {"subtitle", "Old magic"}, {"imageUrl", "https://x/c.png"}, {"imagePositionYPercent", 10}}, "Old magic", true, "50% 50%"},
      {"artifactNode", {{"label", "Sword"}, {"imageUrl", "javascript:alert(1)"}}, "Item", false, ""},
      {"default", {{"label", "Idea"}, {"subtitle", "ignored"}, {"imageUrl", "https://x/d.png"}}, "Free idea", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    testkit::Screen s;
    s.render(card({"n1", c.type, c.data, false, false}));
    EXPECT_EQ(s.text(s.byClass("wiki-chrome-card-title")), c.data["label"].get<std::string>());
    EXPECT_EQ(s.text(s.byClass("wiki-chrome-card-subtitle")), c.subtitle);
    auto imgs = s.allByClass("wiki-chrome-card-img");
    EXPECT_EQ(!imgs.empty(), c.picture);
    if (c.picture) EXPECT_EQ(s.style(imgs[0], "object-position"), c.position);
  }
}

TEST(BoardNodeKinds, ChapterCardShowsPlaceholderLinesWithoutPreview) {
  testkit::Screen s;
  s.render(component(canvas::GraphCanvasScope,
                     canvas::GraphCanvasScopeProps{{component(ChapterNode, canvas::NodeProps{"c", "chapterNode", {{"label", "One"}}, false, false})}}));
  EXPECT_EQ(s.text(s.byClass("chapter-node-card-title")), "One");
  EXPECT_EQ(s.text(s.byClass("chapter-node-card-preview")),
            "Chapter preview. Start writing to see content here. Up to 3 lines are shown.");
}

}  // namespace
}  // namespace mirelo::blueprint
