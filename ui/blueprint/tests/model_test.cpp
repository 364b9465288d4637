/*
 * Checks the functions that work on board data alone: ordering nodes, styling edge labels,
 * normalising handles and colours, and choosing which uploaded images to delete. Small nodes and
 * edges are built by hand and the returned values compared, with no screen or backend. Connections
 * pass through several functions in turn: a drawn connection is normalised, turned into an edge
 * and then inserted, so a repeated drag meets the stored edge in the same form.
 */
#include "blueprint/model.hpp"

#include <gtest/gtest.h>

using namespace mirelo;
using namespace mirelo::blueprint;

namespace {
BlueprintNode node(std::string id, std::string parent = "") {
  BlueprintNode n;
  n.id = std::move(id);
  n.type = "postItNode";
  n.parentNode = std::move(parent);
  return n;
}
std::vector<std::string> ids(const std::vector<BlueprintNode>& nodes) {
  std::vector<std::string> out;
  for (auto& n : nodes) out.push_back(n.id);
  return out;
}
BlueprintNode image(std::string id, std::string url) {
  BlueprintNode n;
  n.id = std::move(id);
  n.type = "imageNode";
  n.data = {{"imageUrl", std::move(url)}};
  return n;
}
// What follows this prefix starts with the bucket name, so each address below chooses its bucket,
// folder and project by its suffix.
const std::string kBase = "http://127.0.0.1:1/storage/v1/object/public/";
}  // namespace

TEST(SortNodesByDepth, ParentsFirstThenById) {
  struct Case {
    const char* name;
    std::vector<BlueprintNode> in;
    std::vector<std::string> out;
  };
  // Depth decides first and the id only breaks ties. In "two levels" g sits in c and c in f,
  // giving depths 2, 1 and 0, so f comes first although c sorts before it. With the parent "gone",
  // z has depth 0 and is ordered against a by id. Plain byte order would put "B" and "C" before
  // "a".
  std::vector<Case> cases{
      {"child listed before its frame", {node("b", "f"), node("f"), node("a")}, {"a", "f", "b"}},
      {"two levels", {node("g", "c"), node("c", "f"), node("f")}, {"f", "c", "g"}},
      {"missing parent counts as none", {node("z", "gone"), node("a")}, {"a", "z"}},
      {"a loop stops", {node("x", "y"), node("y", "x"), node("a")}, {"a", "x", "y"}},
      {"ids ignore case first", {node("B"), node("a"), node("C")}, {"a", "B", "C"}},
      {"empty", {}, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids(sortNodesByDepth(c.in)), c.out);
  }
}

TEST(ApplyEdgeLabel, LabelsAndColours) {
  // Animation and an extra style key are set beforehand, so the checks show that labelling turns
  // the first off and adds to the style instead of replacing it.
  BlueprintEdge plain = connectionEdge({"a", "b", "out-right", "in-left"});
  plain.animated = true;
  plain.style["extra"] = 1;

  // The label is trimmed. The first colour goes to the cable's stroke, the second to the border of
  // the label's background.
  BlueprintEdge labelled = applyEdgeLabel("  allies ", plain, {"#ff0000", "#00ff00"});
  EXPECT_EQ(labelled.label, "allies");
  EXPECT_FALSE(labelled.animated);
  EXPECT_EQ(labelled.style, (Json{{"strokeWidth", 2}, {"stroke", "#ff0000"}, {"extra", 1}}));
  EXPECT_EQ(labelled.labelStyle, (Json{{"fill", "#334155"}, {"fontWeight", 500}, {"fontSize", 12}}));
  EXPECT_EQ(labelled.labelBgStyle,
            (Json{{"fill", "#ffffff"}, {"fillOpacity", 0.95}, {"stroke", "#00ff00"}, {"strokeWidth", 1}}));
  EXPECT_EQ(labelled.labelBgPadding, (std::array<double, 2>{8, 4}));
  EXPECT_EQ(labelled.labelBgBorderRadius, 4);

  // Without given colours the edge's own stay; a cleared label removes the styling, keeps the cable.
  BlueprintEdge relabelled = applyEdgeLabel("enemies", labelled);
  EXPECT_EQ(relabelled.style["stroke"], "#ff0000");
  EXPECT_EQ(relabelled.labelBgStyle["stroke"], "#00ff00");
  // A label of blanks trims to nothing and counts as cleared. The given cable colour is still
  // applied, while the second colour has no label background left to go to.
  BlueprintEdge cleared = applyEdgeLabel("   ", labelled, {"#123456", "#654321"});
  EXPECT_FALSE(cleared.label.has_value());
  EXPECT_TRUE(cleared.labelStyle.is_null());
  EXPECT_TRUE(cleared.labelBgStyle.is_null());
  EXPECT_FALSE(cleared.labelBgPadding.has_value());
  EXPECT_FALSE(cleared.labelBgBorderRadius.has_value());
  EXPECT_EQ(cleared.style["stroke"], "#123456");

  BlueprintEdge bare;
  bare.source = "a";
  bare.target = "b";
  // The style is null here, not an empty object, so the function has to create the object before
  // it can fill in the default width and stroke.
  bare.style = nullptr;
  BlueprintEdge defaulted = applyEdgeLabel("x", bare);
  EXPECT_EQ(defaulted.style, (Json{{"strokeWidth", 2}, {"stroke", "#cbd5e1"}}));
  EXPECT_EQ(defaulted.labelBgStyle["stroke"], "#cbd5e1");
}

TEST(Handles, NormalizeEdgeAndConnection) {
  struct Case {
    std::optional<std::string> source, target, wantSource, wantTarget;
  };
  // A source handle must start with "out-" and a target handle with "in-". Only the prefix is
  // swapped and the side stays: "in-left" as a source becomes "out-left". An empty string turns
  // into no handle, and "custom" passes through unchanged.
  std::vector<Case> cases{
      {"in-left", "out-top", "out-left", "in-top"},
      {"out-right", "in-left", "out-right", "in-left"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt, std::nullopt},
      {"custom", "in-x", "custom", "in-x"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.source.value_or("(none)") + " " + c.target.value_or("(none)"));
    BlueprintEdge e = connectionEdge({"a", "b", c.source, c.target});
    e = normalizeEdgeHandles(e);
    EXPECT_EQ(e.sourceHandle, c.wantSource);
    EXPECT_EQ(e.targetHandle, c.wantTarget);
    // The same row runs through the edge and the connection version, so the two cannot drift apart
    // unnoticed.
    canvas::Connection n = normalizeConnectionHandles({"a", "b", c.source, c.target});
    EXPECT_EQ(n.sourceHandle, c.wantSource);
    EXPECT_EQ(n.targetHandle, c.wantTarget);
    EXPECT_EQ(n.source, "a");
  }
}

TEST(Connecting, DragFromTargetHandleIsStoredFromTheOtherEnd) {
  // Dragged from A's "in-left" onto B's "in-top": B is the source.
  canvas::Connection drawn{"B", "A", "in-top", "in-left"};
  canvas::Connection stored = normalizeConnectionHandles(drawn);
  EXPECT_EQ(stored, (canvas::Connection{"B", "A", "out-top", "in-left"}));
  // Twice gives one edge.
  auto edges = canvas::insertEdge(connectionEdge(stored), {});
  // The second insert gets the list the first one returned. Source, target and both handles are
  // equal, so the list stays at one edge.
  edges = canvas::insertEdge(connectionEdge(stored), edges);
  EXPECT_EQ(edges.size(), 1u);
}

TEST(NormalizeHexColor, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Blanks are trimmed, letters lowered and three digits doubled: "#ABC" becomes "#aabbcc". Other
  // lengths, such as 5 or 7 digits, and characters outside hex give the fallback.
  for (Case c : std::vector<Case>{{"#ABC", "#aabbcc"},
                                  {"#AbCdEf", "#abcdef"},
                                  {"  #123456 ", "#123456"},
                                  {"#12345", "#cbd5e1"},
                                  {"red", "#cbd5e1"},
                                  {"#ggg", "#cbd5e1"},
                                  {"", "#cbd5e1"},
                                  {"#1234567", "#cbd5e1"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalizeHexColor(c.in, "#cbd5e1"), c.out);
  }
}

TEST(ImageFiles, OnlyThisBoardsOwnUploadsThatNoNodeStillShows) {
  // The path after the bucket is "blueprint", the project id, the node id and the file name. The
  // project id must equal the "p1" passed below.
  std::string own = kBase + "blueprint_assets/blueprint/p1/n1/pic.png";
  struct Case {
    const char* name;
    std::string url;
    bool deleted;
  };
  // The bucket alone does not decide: "wiki_assets" holds both a deletable board upload and a
  // character portrait that must stay. Steps such as ".." are refused even when written "%2e%2e",
  // because two of them lead out of the project's folder while the address still begins with it.
  std::vector<Case> cases{
      {"board upload", own, true},
      {"fallback bucket", kBase + "wiki_assets/blueprint/p1/n2/a.jpg", true},
      {"second fallback bucket", kBase + "wiki-assets/blueprint/p1/n2/a.jpg", true},
      {"character portrait", kBase + "wiki_assets/characters/c1.png", false},
      {"cover", kBase + "covers/p1.png", false},
      {"avatar", kBase + "avatars/u1/me.png", false},
      {"another project's board", kBase + "blueprint_assets/blueprint/p2/n1/pic.png", false},
      {"a step out of the folder", kBase + "blueprint_assets/blueprint/p1/../../avatars/u1/me.png", false},
      {"an encoded step out", kBase + "blueprint_assets/blueprint/p1/%2e%2e/%2e%2e/avatars/me.png", false},
      {"the folder itself", kBase + "blueprint_assets/blueprint/p1/", false},
      {"outside address", "https://example.org/pic.png", false},
      {"blank", "   ", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The arguments are the removed nodes, the nodes still on the board and the project id. With
    // nothing left on the board, only the address decides the result.
    auto out = imageFilesToDelete({image("x", c.url)}, {}, "p1");
    EXPECT_EQ(out.size(), c.deleted ? 1u : 0u);
  }
  // A node left on the board that shows the same picture keeps it.
  EXPECT_TRUE(imageFilesToDelete({image("x", own)}, {image("y", " " + own + " ")}, "p1").empty());
  // Not an image node, or no project: nothing.
  BlueprintNode note = image("z", own);
  // The image address stays in the data, so the node's type alone makes the difference.
  note.type = "postItNode";
  EXPECT_TRUE(imageFilesToDelete({note}, {}, "p1").empty());
  EXPECT_TRUE(imageFilesToDelete({image("x", own)}, {}, "").empty());
  // The same address twice is deleted once.
  EXPECT_EQ(imageFilesToDelete({image("a", own), image("b", own)}, {}, "p1").size(), 1u);
}
