/*
 * Checks how board nodes look, and how a video id is found in pasted text. Each card is rendered
 * on a test screen inside a canvas scope, then read back by class name for its text, attributes
 * and styles. The last test puts a chapter card on a real canvas and sets its rectangles by hand,
 * since the number of preview lines follows from measured sizes.
 */
#include "blueprint/node_kinds.hpp"

#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::blueprint {
namespace {

using namespace ui;
using Json = nlohmann::json;

TEST(BoardNodeKinds, ExtractYoutubeVideoId) {
  struct Case {
    // An id has 11 characters from letters, digits, "_" and "-". It may stand alone between blanks
    // or inside a known address. "short" has too few characters, and the last row has 11 but ends
    // in a quote.
    const char* text;
    std::optional<std::string> id;
  } cases[] = {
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
  // The card is a child of the canvas scope, so it can be rendered without a whole canvas around
  // it.
  return component(canvas::GraphCanvasScope, canvas::GraphCanvasScopeProps{{component(WikiCardNode, std::move(p))}});
}

TEST(BoardNodeKinds, CardsShowSubtitlesAndSafePictures) {
  struct Case {
    const char* type;
    Json data;
    const char* subtitle;
    // The "javascript:" address gives no image element at all, and the "default" type shows none
    // even with an ordinary address.
    bool picture;
    // The vertical percentage is limited to 100, so 130 gives "50% 100%". It counts for the
    // character card; the power card is given 10 and stays at the middle, as does a card with no
    // value.
    const char* position;
  } cases[] = {
      {"characterNode",
       {{"label", "Ana"}, {"imageUrl", "https://x/a.png"}, {"imagePositionYPercent", 130}},
       "Character",
       true,
       "50% 100%"},
      {"locationNode", {{"label", "Port"}, {"imageUrl", "https://x/b.png"}}, "Location", true, "50% 50%"},
      {"powerNode",
       {{"label", "Fire"}, {"subtitle", "Old magic"}, {"imageUrl", "https://x/c.png"}, {"imagePositionYPercent", 10}},
       "Old magic",
       true,
       "50% 50%"},
      {"artifactNode", {{"label", "Sword"}, {"imageUrl", "javascript:alert(1)"}}, "Item", false, ""},
      {"default",
       {{"label", "Idea"}, {"subtitle", "ignored"}, {"imageUrl", "https://x/d.png"}},
       "Free idea",
       false,
       ""},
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
                     canvas::GraphCanvasScopeProps{{component(
                         ChapterNode, canvas::NodeProps{"c", "chapterNode", {{"label", "One"}}, false, false})}}));
  EXPECT_EQ(s.text(s.byClass("chapter-node-card-title")), "One");
  EXPECT_EQ(s.text(s.byClass("chapter-node-card-preview")),
            "Chapter preview. Start writing to see content here. Up to 3 lines are shown.");
}

TEST(BoardNodeKinds, ChapterCardShowsTheWholeLinesItsBodyHolds) {
  testkit::Screen s;
  canvas::GraphNode n;
  n.id = "c";
  n.type = "chapterNode";
  n.data = {{"label", "One"}, {"previewText", "A long chapter text"}};
  canvas::GraphCanvasProps c;
  c.nodes = {n};
  // The canvas picks the component by the node's type, so this key must equal n.type or the
  // chapter card would not be drawn by ChapterNode.
  c.nodeTypes = std::make_shared<const canvas::NodeTypes>(canvas::NodeTypes{{"chapterNode", &ChapterNode}});
  s.render(component(canvas::GraphCanvasScope, canvas::GraphCanvasScopeProps{{component(canvas::GraphCanvas, c)}}));
  dom::NodeId preview = s.byClass("chapter-node-card-preview");
  // No sizes are set yet, so this is the starting count before a measurement.
  EXPECT_EQ(s.style(preview, "-webkit-line-clamp"), "3");
  EXPECT_EQ(*s.attribute(preview, "title"), "A long chapter text");
  // The stylesheet's line height, as the page computes it.
  s.dom().setStyle(preview, "line-height", "18px");
  s.dom().setStyle(preview, "font-size", "12px");
  // Lines are the body height divided by 18, rounded down: 54 gives 3 and 240 gives 13. A height
  // of 10 still gives one line. The 0.5 step keeps the 5 of the step before it, so the order of
  // the steps matters.
  struct Step {
    double card, body;
    const char* lines;
  } steps[] = {{110, 54, "3"}, {146, 90, "5"}, {120, 0.5, "5"}, {80, 10, "1"}, {300, 240, "13"}};
  for (const auto& st : steps) {
    SCOPED_TRACE(st.body);
    s.dom().setRect(s.byClass("graph-node"), {0, 0, 280, st.card});
    s.dom().setRect(s.byClass("chapter-node-card-body"), {0, 0, 256, st.body});
    // The rectangles are set first and time moves after, so the card can measure the new size
    // before its styles are read.
    s.advance(20);
    EXPECT_EQ(s.style(preview, "-webkit-line-clamp"), st.lines);
    EXPECT_EQ(s.style(s.byClass("chapter-node-card"), "height"), std::to_string(static_cast<int>(st.card)) + "px");
  }
}

}  // namespace
}  // namespace mirelo::blueprint
