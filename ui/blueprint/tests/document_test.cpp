/*
 * Checks the functions that turn stored board data into nodes and edges and back, along with
 * helpers for the texts on the cards. Stored JSON is treated as untidy input: entries that cannot
 * be used are dropped, and wrong values are replaced by defaults or left out, so that what was
 * read can be written and read again unchanged. The text tests cover HTML reduced to plain text,
 * cuts at whole characters, the accepted forms of colours and ids, and chapter rows applied to
 * cards.
 */
#include "blueprint/document.hpp"

#include <gtest/gtest.h>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::blueprint {
namespace {

Json J(const char* text) { return Json::parse(text); }

TEST(BoardReaders, NodeListsThatAreNotArraysOrEntriesWithoutIdAreDropped) {
  testkit::Screen s;
  EXPECT_TRUE(toBlueprintNodes(J(R"J({"a":1})J")).empty());
  EXPECT_TRUE(toBlueprintNodes(Json()).empty());
  auto nodes = toBlueprintNodes(J(R"J([1, null, "x", {"type":"postItNode"}, {"id":"a","type":"postItNode"}])J"));
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].id, "a");
}

// Places follow the index in the list: four columns 180 apart and rows 120 apart, starting at (80,
// 80). n5 is in row 1, column 1: 80 + 180 = 260 and 80 + 120 = 200. n4 has a position of its own,
// where "12" reads as 12 and "zz" as 0, but it still uses up its slot.
TEST(BoardReaders, NodesWithoutPositionsGetGridPlaces) {
  testkit::Screen s;
  auto nodes = toBlueprintNodes(J(
      R"J([{"id":"n0"},{"id":"n1"},{"id":"n2"},{"id":"n3"},{"id":"n4","position":{"x":"12","y":"zz"}},{"id":"n5"}])J"));
  ASSERT_EQ(nodes.size(), 6u);
  struct Case {
    const char* id;
    double x, y;
  } cases[] = {{"n0", 80, 80}, {"n1", 260, 80}, {"n2", 440, 80}, {"n3", 620, 80}, {"n4", 12, 0}, {"n5", 260, 200}};
  for (const auto& c : cases) {
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const BlueprintNode& n) { return n.id == c.id; });
    ASSERT_NE(it, nodes.end()) << c.id;
    EXPECT_EQ(it->position.x, c.x) << c.id;
    EXPECT_EQ(it->position.y, c.y) << c.id;
  }
}

TEST(BoardReaders, TypesAndDataPerKind) {
  testkit::Screen s;
  auto nodes = toBlueprintNodes(J(R"J([
    {"id":"a","type":"weird","data":{"label":"Kept"}},
    {"id":"b","type":"postItNode","data":{"title":3,"text":"t","backgroundColor":"url(http://x)"}},
    {"id":"c","type":"characterNode","data":{"kind":"character","image_pos_x":30,"wikiId":7}},
    {"id":"d","type":"locationNode","data":{"kind":"location","image_pos_y":55,"imageUrl":null,"label":"L"}},
    {"id":"e","type":"youtubeNode","data":{"videoId":"abc\"><script"}},
    {"id":"f","type":"youtubeNode","data":{"videoId":"dQw4w9WgXcQ"}},
    {"id":"g","type":"imageNode","data":{"imageUrl":5}},
    {"id":"h","type":"default","data":"broken"},
    {"id":"i","type":"postItNode","data":{"backgroundColor":"#FEF08A"}}
  ])J"));
  std::map<std::string, BlueprintNode> byId;
  for (auto& n : nodes) byId[n.id] = n;
  // An unknown type becomes "default" and gains the kind "idea", while its label is kept.
  EXPECT_EQ(byId["a"].type, "default");
  EXPECT_EQ(byId["a"].data, J(R"J({"label":"Kept","kind":"idea"})J"));
  // A title that is no text becomes empty, and a background that is no plain colour is left out
  // altogether.
  EXPECT_EQ(byId["b"].data, J(R"J({"title":"","text":"t"})J"));
  // Either stored field, image_pos_x here or image_pos_y for the location below, ends up in the
  // one percent field.
  EXPECT_EQ(byId["c"].data["imagePositionYPercent"], 30);
  EXPECT_EQ(byId["c"].data["wikiId"], "7");
  EXPECT_EQ(byId["c"].data["label"], "Untitled");
  EXPECT_EQ(byId["d"].data["imagePositionYPercent"], 55);
  EXPECT_TRUE(byId["d"].data["imageUrl"].is_null());
  EXPECT_EQ(byId["e"].data["videoId"], "");
  EXPECT_EQ(byId["f"].data["videoId"], "dQw4w9WgXcQ");
  EXPECT_EQ(byId["g"].data["imageUrl"], "");
  // Without usable data the label is built from the place in the list: h is the eighth entry.
  EXPECT_EQ(byId["h"].data["label"], "Node 8");
  EXPECT_EQ(byId["i"].data["backgroundColor"], "#FEF08A");
}

TEST(BoardReaders, StylesKeepOnlySizesAndLayer) {
  testkit::Screen s;
  auto nodes = toBlueprintNodes(J(R"J([
    {"id":"a","style":{"width":300,"height":"120","position":"fixed","inset":0,"backgroundImage":"url(http://evil)","zIndex":-1}},
    {"id":"b","style":{"width":-5,"height":"1e999","zIndex":1.5}},
    {"id":"c","type":"group","data":{}}
  ])J"));
  EXPECT_EQ(nodes[0].style, J(R"J({"width":300,"height":"120","zIndex":-1})J"));
  // A negative width, a height too large for a double and a fractional layer are each dropped.
  EXPECT_EQ(nodes[1].style, J(R"J({})J"));
  EXPECT_EQ(nodes[2].dragHandle, ".group-drag-handle");
  EXPECT_EQ(nodes[2].data["label"], "New group");
}

// A card without any size gets 280 by 200, and a missing side alone is filled in: 300 stays and
// the height becomes 200. When width and height stand on the node itself, no style is added.
TEST(BoardReaders, ChapterCardsAlwaysHaveASize) {
  testkit::Screen s;
  struct Case {
    const char* node;
    Json style;
  } cases[] = {
      {R"J({"id":"a","type":"chapterNode"})J", J(R"J({"width":280,"height":200})J")},
      {R"J({"id":"a","type":"chapterNode","style":{"width":300}})J", J(R"J({"width":300,"height":200})J")},
      {R"J({"id":"a","type":"chapterNode","width":310,"height":150})J", Json()},
  };
  for (const auto& c : cases) {
    auto nodes = toBlueprintNodes(Json::array({J(c.node)}));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].style, c.style) << c.node;
  }
}

TEST(BoardReaders, ParentsComeBeforeChildren) {
  testkit::Screen s;
  // The child is stored first, so the reader has to move its parent ahead of it.
  auto nodes = toBlueprintNodes(J(R"J([{"id":"child","parentNode":"frame"},{"id":"frame","type":"group"}])J"));
  EXPECT_EQ(nodes[0].id, "frame");
  EXPECT_EQ(nodes[1].parentNode, "frame");
}

TEST(BoardReaders, Edges) {
  testkit::Screen s;
  auto edges = toBlueprintEdges(J(R"J([
    {"source":"x","target":"y","id":"keep","sourceHandle":"in-left","targetHandle":"out-top","animated":true},
    {"source":"a","target":""},
    {"source":"a","target":"b","sourceHandle":""},
    {"source":"a","target":"b","label":"  loves  ","style":{"stroke":"#ff0000","strokeWidth":9},"labelBgStyle":{"stroke":"#00ff00"},"animated":true},
    {"source":"a","target":"b","label":"   "},
    {"source":"a","target":"b","style":{"stroke":"red;background:url(x)","strokeWidth":400,"filter":"blur(3px)"}},
    {"target":"b"}, 7
  ])J"));
  // Eight entries go in. The empty target, the missing source and the bare 7 are dropped, which
  // leaves five.
  ASSERT_EQ(edges.size(), 5u);
  EXPECT_EQ(edges[0].id, "keep");
  // Handle names are corrected by role: a source gets "out", a target "in", and the side stays.
  EXPECT_EQ(edges[0].sourceHandle, "out-left");
  EXPECT_EQ(edges[0].targetHandle, "in-top");
  EXPECT_TRUE(edges[0].animated);
  // A generated id takes the index in the stored list, 2, although one entry before it was
  // dropped.
  EXPECT_EQ(edges[1].id, "e-a-b-2");
  EXPECT_FALSE(edges[1].sourceHandle.has_value());
  EXPECT_EQ(edges[2].label, "loves");
  EXPECT_FALSE(edges[2].animated);
  EXPECT_EQ(edges[2].style["stroke"], "#ff0000");
  EXPECT_EQ(edges[2].style["strokeWidth"], 2);
  EXPECT_EQ(edges[2].labelBgStyle["stroke"], "#00ff00");
  EXPECT_FALSE(edges[3].label.has_value());
  EXPECT_TRUE(edges[3].labelStyle.is_null());
  // A stroke that is no plain colour falls back to the default one, the width of 400 becomes 2,
  // and the filter is removed.
  EXPECT_EQ(edges[4].style, J(R"J({"stroke":"#cbd5e1","strokeWidth":2})J"));
}

TEST(BoardReaders, WhatIsWrittenReadsBackTheSame) {
  testkit::Screen s;
  Json stored = J(R"J([
    {"id":"f","type":"group","position":{"x":1,"y":2},"data":{"label":"Act"},"style":{"width":400,"height":300,"zIndex":-1},"zIndex":-1,"selectable":true,"draggable":true},
    {"id":"n","type":"postItNode","position":{"x":5,"y":6},"parentNode":"f","data":{"title":"T","text":"ü \"quoted\"","backgroundColor":"#fbcfe8"},"width":140,"height":141}
  ])J");
  Json storedEdges = J(
      R"J([{"id":"e1","source":"f","target":"n","label":"rel","style":{"stroke":"#123456"},"labelBgStyle":{"stroke":"#654321"}}])J");
  auto nodes = toBlueprintNodes(stored);
  auto edges = toBlueprintEdges(storedEdges);
  Json write = blueprintWrite(nodes, edges);
  // The lists go through text and back, so a value that changed its type or got lost on the way
  // would show.
  EXPECT_EQ(toBlueprintNodes(Json::parse(write["nodes"].dump())), nodes);
  EXPECT_EQ(toBlueprintEdges(Json::parse(write["edges"].dump())), edges);
  // 24 characters fit a UTC time with milliseconds: 10 for the day, 1 for T, 12 for the time and 1
  // for Z.
  EXPECT_EQ(write["updated_at"].get<std::string>().size(), 24u);
}

TEST(BoardTexts, HtmlToPlainText) {
  // Tags are removed before entities are decoded, so an escaped tag comes out as visible text.
  // Decoding runs once: an escaped ampersand before "quot;" does not turn into a quote. Numeric
  // entities work in decimal and hex, 65 and x42 being A and B, while an unknown name such as
  // eacute stays as written.
  struct Case {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>Hello <b>world</b></p>", "Hello world"},
      {"<style>p{color:red}</style><SCRIPT>alert(1)</SCRIPT>Text", "Text"},
      {"a &lt;b&gt; &amp;quot; &quot;q&quot; &#39;s&apos; x&nbsp;y", "a <b> &quot; \"q\" 's' x y"},
      {"&#65;&#x42;&#X43; &unknown; & alone", "ABC &unknown; & alone"},
      {"  many \n\t spaces  ", "many spaces"},
      {"&#233;t&eacute;", "ét&eacute;"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToPlainText(c.html), c.text) << c.html;
}

// The call with a limit must agree with the full text on two points: the characters up to the
// limit, and whether there are more. It may run past the limit by at most 8 characters.
TEST(BoardTexts, APlainTextPrefixIsTheWholeTextsBeginning) {
  std::string chapter = "<style>p{}</style>";
  for (int i = 0; i < 400; ++i) chapter += "<p>Ünd &amp; <em>so</em>&nbsp;on,   " + std::to_string(i) + "</p>\n";
  const std::string whole = htmlToPlainText(chapter);
  for (std::size_t limit : {0u, 1u, 7u, 140u, 2500u, 100000u}) {
    SCOPED_TRACE(limit);
    std::string prefix = htmlToPlainText(chapter, limit);
    EXPECT_EQ(utf8::characterCount(prefix) > limit, utf8::characterCount(whole) > limit);
    EXPECT_EQ(utf8::firstCharacters(prefix, limit), utf8::firstCharacters(whole, limit));
    EXPECT_LE(utf8::characterCount(prefix), limit + 8);
  }
  EXPECT_EQ(chapterPreviewText(Json(chapter)),
            trimText(utf8::firstCharacters(whole, 2500), SpaceSet::AsciiAndNoBreak) + "…");
}

// 2600 two-byte characters are cut to 2500, and the ellipsis makes 2501. The ellipsis takes three
// bytes in UTF-8, hence the comparison of the last three.
TEST(BoardTexts, ChapterPreviewCutsAtCharactersNotBytes) {
  EXPECT_EQ(chapterPreviewText(Json(5)), "");
  EXPECT_EQ(chapterPreviewText(Json("<p></p>")), "");
  std::string long_;
  for (int i = 0; i < 2600; ++i) long_ += "é";
  std::string preview = chapterPreviewText(Json(long_));
  EXPECT_EQ(utf8::characterCount(preview), 2501u);
  EXPECT_TRUE(Json(preview).dump().size() > 0);
  EXPECT_EQ(preview.substr(preview.size() - 3), "…");
}

TEST(BoardTexts, SafeForms) {
  // Hex colours need 3, 4, 6 or 8 digits, so five fail, and text after the closing bracket fails
  // the whole value.
  struct Colour {
    const char* text;
    bool ok;
  } colours[] = {{"#abc", true},
                 {"#abcd", true},
                 {"#aabbcc", true},
                 {"#aabbccdd", true},
                 {"#abcde", false},
                 {"rgb(1, 2, 3)", true},
                 {"rgba(1,2,3,0.5)", true},
                 {"rgb(1,2,3);x:y", false},
                 {"red", true},
                 {"url(x)", false},
                 {"", false},
                 {"expression(alert(1))", false}};
  for (const auto& c : colours) EXPECT_EQ(isSafeColor(c.text), c.ok) << c.text;
  // An id has exactly 11 letters, digits, underscores or hyphens; one more, or a quote among them,
  // is refused.
  struct Id {
    const char* text;
    bool ok;
  } ids[] = {
      {"dQw4w9WgXcQ", true}, {"abc_def-123", true}, {"short", false}, {"dQw4w9WgXcQx", false}, {"dQw4w9WgX\"Q", false}};
  for (const auto& c : ids) EXPECT_EQ(isYoutubeId(c.text), c.ok) << c.text;
  EXPECT_TRUE(isWebAddress("HTTPS://x/a.png"));
  EXPECT_FALSE(isWebAddress("javascript:alert(1)"));
  EXPECT_FALSE(isWebAddress("data:image/png;base64,xx"));
}

TEST(BoardTexts, NodeReferencesSource) {
  // The source may be named by the node's own id or by wikiId, refId or id in its data, and a null
  // wikiId does not hide a matching refId. Data that is itself the text "s" is no reference.
  struct Case {
    const char* node;
    bool match;
  } cases[] = {{R"J({"id":"s"})J", true},
               {R"J({"id":"x","data":{"wikiId":"s"}})J", true},
               {R"J({"id":"x","data":{"refId":"s"}})J", true},
               {R"J({"id":"x","data":{"id":"s"}})J", true},
               {R"J({"id":"x","data":{"wikiId":null,"refId":"s"}})J", true},
               {R"J({"id":"x","data":"s"})J", false},
               {R"J({"data":{"wikiId":"t"}})J", false}};
  for (const auto& c : cases) EXPECT_EQ(nodeReferencesSource(Json::parse(c.node), "s"), c.match) << c.node;
}

TEST(BoardTexts, ChapterRowsUpdateCards) {
  testkit::Screen s;
  auto nodes = toBlueprintNodes(J(R"J([
    {"id":"c1","type":"chapterNode","data":{"wikiId":"ch1","kind":"chapter","label":"Old","subtitle":"#1","previewText":"p"}},
    {"id":"c2","type":"chapterNode","data":{"wikiId":"ch2","kind":"chapter","label":"Keep"}},
    {"id":"c3","type":"chapterNode","data":{"wikiId":"gone","kind":"chapter","label":"Gone"}}
  ])J"));
  // order_index counts from zero, so 0 gives "#1" and "4" as text gives "#5". An empty title
  // leaves the old label, and a chapter without a row, such as the one of c3, leaves its card
  // untouched.
  Json rows = J(
      R"J([{"id":"ch1","title":" New ","order_index":0,"content":"<p>Body</p>"},{"id":"ch2","title":"","order_index":"4","content":null},{"id":"","title":"x"}])J");
  auto fresh = applyChapterRows(nodes, rows);
  EXPECT_EQ(fresh[0].data["label"], "New");
  EXPECT_EQ(fresh[0].data["subtitle"], "#1");
  EXPECT_EQ(fresh[0].data["previewText"], "Body");
  EXPECT_EQ(fresh[1].data["label"], "Keep");
  EXPECT_EQ(fresh[1].data["subtitle"], "#5");
  EXPECT_EQ(fresh[2], nodes[2]);
  // Applying the same rows again yields an equal list, which lets a caller tell a refresh without
  // news from a real change.
  EXPECT_EQ(applyChapterRows(fresh, rows), fresh);
  EXPECT_FALSE(hasChapterCard(toBlueprintNodes(J(R"J([{"id":"a","type":"postItNode"}])J"))));
}

}  // namespace
}  // namespace mirelo::blueprint
