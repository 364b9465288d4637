/*
 * Exercises the functions that size, place, reparent and delete board nodes, on plain vectors with
 * no screen or backend. A child's position is an offset from its parent, so many expectations turn
 * on converting between that offset and board coordinates. Reparenting keeps the board position
 * and changes the offset; removing a frame either lifts its direct children onto the board or
 * drops its whole subtree. Deletion is planned first, with one frame held back from the nodes and
 * edges that go at once.
 */
#include "blueprint/frames.hpp"

#include <gtest/gtest.h>

using namespace mirelo;
using namespace mirelo::blueprint;

namespace {
// Width and height are written over the style that makeFrameNode sets, which is where nodeBoxSize
// reads them.
BlueprintNode frame(std::string id, double x, double y, double w, double h) {
  BlueprintNode f = makeFrameNode(std::move(id), {x, y}, "Frame");
  f.style["width"] = w;
  f.style["height"] = h;
  return f;
}
// With a parent the position is an offset from it; without one it is the place on the board.
BlueprintNode note(std::string id, double x, double y, std::string parent = "") {
  BlueprintNode n;
  n.id = std::move(id);
  n.type = "postItNode";  // 180 x 140 by default
  n.position = {x, y};
  n.parentNode = std::move(parent);
  return n;
}
// The result points into the caller's vector, so that vector must outlive it. An unknown id
// throws, because there is no node to refer to.
const BlueprintNode& byId(const std::vector<BlueprintNode>& nodes, const std::string& id) {
  for (auto& n : nodes)
    if (n.id == id) return n;
  throw std::runtime_error("no node " + id);
}
}  // namespace

TEST(Frames, BoxSizeAndAbsolutePosition) {
  BlueprintNode n = note("n", 0, 0);
  EXPECT_EQ(nodeBoxSize(n), (NodeSize{180, 140}));
  // Style sizes may be numeric strings or numbers. The node's own width then beats the style for
  // that axis alone, so 300 goes with the style's 90.
  n.style = {{"width", "250"}, {"height", 90}};
  EXPECT_EQ(nodeBoxSize(n), (NodeSize{250, 90}));
  n.width = 300;
  EXPECT_EQ(nodeBoxSize(n), (NodeSize{300, 90}));
  BlueprintNode unknown;
  unknown.type = "whatever";
  EXPECT_EQ(nodeBoxSize(unknown), (NodeSize{220, 120}));
  EXPECT_EQ(defaultNodeSize("group"), (NodeSize{400, 280}));
  EXPECT_EQ(defaultNodeSize("characterNode"), (NodeSize{280, 220}));
  EXPECT_EQ(defaultNodeSize("chapterNode"), (NodeSize{280, 200}));
  EXPECT_EQ(defaultNodeSize("youtubeNode"), (NodeSize{320, 200}));

  // The loop adds each node once: (1,1) + (2,2) = (3,3), then stops on meeting loop1 again. A
  // parent id that matches no node adds nothing.
  std::vector<BlueprintNode> nodes{frame("f", 100, 50, 400, 300), note("c", 10, 20, "f"), note("loop1", 1, 1, "loop2"),
                                   note("loop2", 2, 2, "loop1"), note("orphan", 7, 7, "gone")};
  EXPECT_EQ(nodeAbsolutePosition(nodes, nodes[1]), (canvas::Point{110, 70}));
  EXPECT_EQ(nodeAbsolutePosition(nodes, nodes[2]), (canvas::Point{3, 3}));
  EXPECT_EQ(nodeAbsolutePosition(nodes, nodes[4]), (canvas::Point{7, 7}));
}

TEST(Frames, ReparentJoinsTheSmallestOverlappingFrame) {
  struct Case {
    const char* name;
    std::vector<BlueprintNode> nodes;
    std::string expectedParent;  // "" = none; "-" = no change at all
    canvas::Point expectedPosition;
  };
  // Joining needs an overlap with some area, so a shared edge is not enough. In the two-frame case
  // 90,000 beats 1,000,000, and the offset becomes (100,100) - (50,50) = (50,50).
  std::vector<Case> cases{
      {"overlap", {frame("f", 0, 0, 400, 280), note("n", 100, 100)}, "f", {100, 100}},
      {"touching the right edge only", {frame("f", 0, 0, 400, 280), note("n", 400, 0)}, "-", {}},
      {"touching the bottom edge only", {frame("f", 0, 0, 400, 280), note("n", 0, 280)}, "-", {}},
      {"smaller of two wins",
       {frame("big", 0, 0, 1000, 1000), frame("small", 50, 50, 300, 300), note("n", 100, 100)},
       "small",
       {50, 50}},
      {"equal areas: the first in the list",
       {frame("a", 0, 0, 300, 300), frame("b", 10, 10, 300, 300), note("n", 100, 100)},
       "a",
       {100, 100}},
      {"already inside", {frame("f", 0, 0, 400, 280), note("n", 10, 10, "f")}, "-", {}},
      {"dragged off: leaves and stays put", {frame("f", 0, 0, 400, 280), note("n", 600, 10, "f")}, "", {600, 10}},
      {"parent that is no frame is kept", {note("p", 0, 0), note("n", 900, 900, "p")}, "-", {}},
      {"a frame is never placed", {frame("f", 0, 0, 400, 280), frame("n", 10, 10, 100, 100)}, "-", {}},
      {"missing node", {frame("f", 0, 0, 400, 280)}, "-", {}},
      {"a parent loop does not hang",
       {frame("f", 0, 0, 400, 280), note("n", 10, 10, "m"), note("m", 5, 5, "n")},
       "f",
       {15, 15}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = reparentNodeToFrame(c.nodes, "n");
    // An empty optional means nothing to change, which differs from a result whose parent is now
    // "".
    if (c.expectedParent == "-") {
      EXPECT_FALSE(out.has_value());
      continue;
    }
    ASSERT_TRUE(out.has_value());
    const BlueprintNode& n = byId(*out, "n");
    EXPECT_EQ(n.parentNode, c.expectedParent);
    EXPECT_EQ(n.position, c.expectedPosition);
  }
  // Moving into a frame keeps the node's place on the board, and the result is depth-sorted.
  std::vector<BlueprintNode> nodes{note("n", 150, 130), frame("f", 100, 100, 400, 280)};
  auto out = reparentNodeToFrame(nodes, "n");
  ASSERT_TRUE(out);
  // The frame was second in the list; it moves ahead so that a parent precedes its child. The
  // note's offset becomes (50,30), which adds back to (150,130).
  EXPECT_EQ((*out)[0].id, "f");
  EXPECT_EQ(nodeAbsolutePosition(*out, byId(*out, "n")), (canvas::Point{150, 130}));
}

TEST(Frames, SubtreeAndRemovals) {
  std::vector<BlueprintNode> nodes{frame("f", 100, 100, 400, 300), note("a", 10, 10, "f"), note("b", 5, 5, "a"),
                                   note("loose", 0, 0)};
  auto sub = frameSubtreeIds(nodes, "f");
  EXPECT_EQ(sub, (std::unordered_set<std::string>{"f", "a", "b"}));

  // Lifting adds the frame's position: 100 + 10 = 110. Node b needs no change, since its offset is
  // from a, which has not moved on the board.
  auto kept = removeFrameKeepContents(nodes, "f");
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(byId(kept, "a").parentNode, "");
  EXPECT_EQ(byId(kept, "a").position, (canvas::Point{110, 110}));
  EXPECT_EQ(byId(kept, "b").parentNode, "a");  // deeper nodes stay with their own parent
  EXPECT_EQ(byId(kept, "b").position, (canvas::Point{5, 5}));

  // The same list is used again, so the earlier removal must have returned a new list and left
  // this one whole.
  auto gone = removeFrameWithContents(nodes, "f");
  ASSERT_EQ(gone.size(), 1u);
  EXPECT_EQ(gone[0].id, "loose");
}

TEST(Frames, DeletionHoldsBackTheFirstFrame) {
  std::vector<BlueprintNode> nodes{frame("f1", 0, 0, 400, 300), frame("f2", 600, 0, 400, 300),
                                   note("in1", 10, 10, "f1"), note("in2", 10, 10, "f2"), note("loose", 2000, 0)};
  std::vector<BlueprintEdge> edges{connectionEdge({"in1", "loose", "out-right", "in-left"}),
                                   connectionEdge({"in2", "loose", "out-right", "in-left"}),
                                   connectionEdge({"loose", "loose", "out-top", "in-left"})};
  // The ids are replaced with e1 to e3 so that the plans below can name them.
  for (int i = 0; i < 3; ++i) edges[i].id = "e" + std::to_string(i + 1);
  struct Case {
    const char* name;
    std::vector<std::string> nodeIds, edgeIds;
    DeletionPlan plan;
  };
  // A plan lists the nodes to delete now, the edges to delete now and the held frame. In the first
  // case in1 waits with f1 although it is selected, and e2 goes because it ends at in2. In the
  // last, e1 waits because it ends at in1, while e3 touches nothing held.
  std::vector<Case> cases{
      {"two frames: the later goes now with its contents",
       {"f1", "f2", "in1", "in2"},
       {},
       {{"f2", "in2"}, {"e2"}, "f1"}},
      {"no frame: all at once", {"loose"}, {}, {{"loose"}, {"e1", "e2", "e3"}, std::nullopt}},
      {"a selected edge of the held frame waits", {"f1", "in1"}, {"e1", "e3"}, {{}, {"e3"}, "f1"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planDeletion(nodes, edges, c.nodeIds, c.edgeIds), c.plan);
  }
}

TEST(Frames, MenuFrameShape) {
  BlueprintNode f = makeFrameNode("id1", {12, 34}, "New group");
  EXPECT_EQ(f.type, "group");
  EXPECT_EQ(f.data, (Json{{"label", "New group"}}));
  EXPECT_EQ(f.dragHandle, ".group-drag-handle");
  // The size equals defaultNodeSize("group"), and the level of -1 stands both in the style and in
  // the node's own field.
  EXPECT_EQ(f.style, (Json{{"width", 400}, {"height", 280}, {"zIndex", -1}}));
  EXPECT_EQ(f.zIndex, -1);
  EXPECT_EQ(f.selectable, true);
  EXPECT_EQ(f.draggable, true);
}
