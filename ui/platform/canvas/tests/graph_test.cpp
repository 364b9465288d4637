/*
 * Checks the calculations behind the canvas on plain values, with no page and no state shared
 * between tests. Change reports are applied to node and edge lists, the lists are laid out into
 * absolute boxes with a stacking order, and those boxes feed box selection and the paths of edges.
 * Dragging and deletion are worked out from the lists directly. The view functions convert between
 * window, pane and board points, and the remaining helpers read stored values or prepare text for
 * drawing. Many tests run a table of named cases, with the name traced so that a failure says
 * which case broke.
 */
#include "platform/canvas/graph.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace mirelo::canvas;

namespace {

// A width or height of 0 leaves the field unset, which stands for a node without a known size, not
// one of size zero. The position counts from the parent when one is named.
GraphNode node(std::string id, double x = 0, double y = 0, std::string parent = "", double w = 0, double h = 0) {
  GraphNode n;
  n.id = std::move(id);
  n.type = "t";
  n.position = {x, y};
  n.parentNode = std::move(parent);
  if (w > 0) n.width = w;
  if (h > 0) n.height = h;
  return n;
}

// Leaving a handle out gives an absent value, which is not the same input as an empty string; the
// InsertEdge cases use both.
GraphEdge edge(std::string id, std::string s, std::string t, std::optional<std::string> sh = std::nullopt,
               std::optional<std::string> th = std::nullopt) {
  GraphEdge e;
  e.id = std::move(id);
  e.source = std::move(s);
  e.target = std::move(t);
  e.sourceHandle = std::move(sh);
  e.targetHandle = std::move(th);
  return e;
}

// Keeps the list order, so comparing the result checks the order as well as the members.
std::vector<std::string> ids(const std::vector<GraphNode>& nodes) {
  std::vector<std::string> out;
  for (auto& n : nodes) out.push_back(n.id);
  return out;
}
std::vector<std::string> ids(const std::vector<GraphEdge>& edges) {
  std::vector<std::string> out;
  for (auto& e : edges) out.push_back(e.id);
  return out;
}

}  // namespace

TEST(NodeReports, EachKindChangesOnlyItsField) {
  std::vector<GraphNode> start{node("a", 1, 2), node("b", 3, 4)};
  // Starts as a measurement and is turned into what a resize grip sends: the size also goes into
  // the style, and the position moves because a left or top grip shifts the corner.
  NodeChange resize = NodeChange::measured("a", {50, 60});
  resize.setStyleSize = true;
  resize.resizing = true;
  resize.position = Point{-5, 2};
  // Carries the id of the node it takes the place of, since that is how the target is found.
  GraphNode replacement = node("b", 9, 9);
  replacement.data = {{"label", "new"}};
  struct Case {
    const char* name;
    NodeChange change;
    std::function<void(const std::vector<GraphNode>&)> check;
  };
  // Each check looks at the field its change sets, and several also look at one that must stay: a
  // measurement leaves the style null, while a resize writes it.
  std::vector<Case> cases{
      {"select", NodeChange::select("a", true),
       [](auto& n) {
         EXPECT_TRUE(n[0].selected);
         EXPECT_FALSE(n[1].selected);
       }},
      {"position while dragging", NodeChange::move("b", {7, 8}, true),
       [](auto& n) {
         EXPECT_EQ(n[1].position, (Point{7, 8}));
         EXPECT_TRUE(n[1].dragging);
       }},
      {"measured size keeps the style", NodeChange::measured("a", {10, 20}),
       [](auto& n) {
         EXPECT_EQ(n[0].width, 10);
         EXPECT_EQ(n[0].height, 20);
         EXPECT_TRUE(n[0].style.is_null());
       }},
      {"resize writes the style and the position", resize,
       [](auto& n) {
         EXPECT_EQ(n[0].style["width"], 50);
         EXPECT_EQ(n[0].style["height"], 60);
         EXPECT_EQ(n[0].position, (Point{-5, 2}));
       }},
      {"remove", NodeChange::remove("a"), [](auto& n) { EXPECT_EQ(ids(n), std::vector<std::string>{"b"}); }},
      {"replace", NodeChange::replace(replacement), [](auto& n) { EXPECT_EQ(n[1].data["label"], "new"); }},
      {"unknown id changes nothing", NodeChange::move("zz", {1, 1}, false), [&](auto& n) { EXPECT_EQ(n, start); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each change is applied to the same start list, so a case cannot depend on the one before it.
    c.check(applyNodeReports({c.change}, start));
  }
}

TEST(EdgeReports, SelectAndRemove) {
  std::vector<GraphEdge> start{edge("e1", "a", "b"), edge("e2", "b", "c")};
  // Two changes in one batch. Removing e1 moves e2 to the front, and the selection made before
  // that must go with it, so changes are matched by id and not by index.
  auto out = applyEdgeReports({{EdgeChange::Kind::Select, "e2", true}, {EdgeChange::Kind::Remove, "e1", false}}, start);
  ASSERT_EQ(ids(out), std::vector<std::string>{"e2"});
  EXPECT_TRUE(out[0].selected);
  EXPECT_EQ(applyEdgeReports({{EdgeChange::Kind::Remove, "nope", false}}, start), start);
}

TEST(InsertEdge, RefusesDuplicatesAndMissingEnds) {
  std::vector<GraphEdge> existing{edge("x", "a", "b", "out-right", "in-left"), edge("y", "a", "c")};
  struct Case {
    const char* name;
    GraphEdge add;
    std::size_t size;
  };
  // The list starts with two edges, so 3 means added and 2 refused. The duplicate test looks at
  // both ends and both handles in their direction, and treats an absent handle like an empty one.
  // The id plays no part, as the new edges have none.
  std::vector<Case> cases{
      {"same ends and handles", edge("", "a", "b", "out-right", "in-left"), 2},
      {"both handles absent equal", edge("", "a", "c"), 2},
      {"absent versus empty handles equal", edge("", "a", "c", "", ""), 2},
      {"another handle", edge("", "a", "b", "out-top", "in-left"), 3},
      {"reversed direction", edge("", "b", "a", "out-right", "in-left"), 3},
      {"missing source", edge("", "", "b"), 2},
      {"missing target", edge("", "a", ""), 2},
      {"self loop", edge("", "a", "a", "out-right", "in-left"), 3},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(insertEdge(c.add, existing).size(), c.size);
  }
  // The made id joins source and source handle, a dash, then target and target handle, so equal
  // connections get equal ids. An id that the caller brings is kept, as the next check shows.
  auto out = insertEdge(edge("", "n1", "n2", "out-bottom", "in-top"), {});
  EXPECT_EQ(out[0].id, "graph-edge__n1out-bottom-n2in-top");
  EXPECT_EQ(insertEdge(edge("own", "n1", "n2"), {})[0].id, "own");
}

TEST(Layout, MalformedListsStillDraw) {
  std::vector<GraphNode> nodes{
      node("frame", 100, 100, "", 400, 300),
      node("child", 10, 20, "frame", 50, 50),
      node("grandchild", 1, 1, "child"),
      node("orphan", 5, 5, "missing"),
      node("loopA", 1, 0, "loopB"),
      node("loopB", 10, 0, "loopA"),
      node("child", 999, 999),  // repeated id: the first one is drawn
      node("nan", NAN, INFINITY),
  };
  nodes[0].zIndex = -1;
  // Eight nodes give seven items because the second "child" is dropped. Without that, its 999, 999
  // could replace the position its grandchild is placed from.
  GraphLayout l = layoutNodes(nodes);
  EXPECT_EQ(l.items.size(), 7u);
  EXPECT_EQ(l.find("child")->absolute, (Point{110, 120}));
  // Positions add up along the parents: 100 + 10 + 1 = 111 and 100 + 20 + 1 = 121. Depth counts
  // the parents passed, here two.
  EXPECT_EQ(l.find("grandchild")->absolute, (Point{111, 121}));
  EXPECT_EQ(l.find("grandchild")->depth, 2);
  // A missing parent is treated as none, so the node is placed on the board by its own position.
  EXPECT_EQ(l.find("orphan")->absolute, (Point{5, 5}));
  EXPECT_EQ(l.find("orphan")->depth, 0);
  // The walk up the parents stops when it meets a node again, so each of the two counts once: 1 +
  // 10 = 11.
  EXPECT_EQ(l.find("loopA")->absolute, (Point{11, 0}));
  // A coordinate that is not finite becomes 0; otherwise it would spread to the node's children
  // and to the bounds.
  EXPECT_EQ(l.find("nan")->absolute, (Point{0, 0}));
  // Children above their parent, even a frame at -1.
  EXPECT_LT(l.find("frame")->z, l.find("child")->z);
  EXPECT_LT(l.find("child")->z, l.find("grandchild")->z);
}

TEST(Layout, SizesAndStacking) {
  GraphNode styled = node("s");
  // Stored styles may hold a size as text or as a number, and both forms must be read.
  styled.style = {{"width", "120"}, {"height", 80}};
  // The list says 10 x 10 while the measured sizes passed below say 30 x 40. The measurement wins,
  // because it is what the page shows.
  GraphNode measuredWins = node("m", 0, 0, "", 10, 10);
  GraphNode natural = node("n");
  GraphNode selected = node("sel");
  selected.selected = true;
  GraphNode frame = node("f", 0, 0, "", 100, 100);
  // Selecting a node raises it, so a selected frame is the case in which it could cover its own
  // contents.
  frame.zIndex = -1;
  frame.selected = true;
  GraphNode inFrame = node("in", 0, 0, "f");
  GraphLayout l =
      layoutNodes({styled, measuredWins, natural, selected, frame, inFrame}, {{"m", {30, 40}}, {"n", {0, 0}}});
  EXPECT_EQ(l.find("s")->size, (Size{120, 80}));
  EXPECT_EQ(l.find("m")->size, (Size{30, 40}));
  EXPECT_EQ(l.find("n")->size, (Size{0, 0}));
  EXPECT_GT(l.find("sel")->z, l.find("s")->z);
  // A selected frame comes forward, its contents stay above it.
  EXPECT_GT(l.find("in")->z, l.find("f")->z);
}

// Laying out again from the last layout answers what a fresh layout answers: the same ids moved,
// ids changed or re-ordered, a repeated id appearing.
TEST(Layout, AgainFromThePreviousLayout) {
  std::vector<GraphNode> before{node("frame", 100, 100, "", 400, 300), node("child", 10, 20, "frame"), node("b", 5, 5)};
  struct Case {
    const char* name;
    std::vector<GraphNode> after;
  };
  // Four ways in which the earlier layout may not fit the new list. "moved" keeps the ids and
  // their order, while the others change the ids or the order, so indexes taken from the earlier
  // layout may be wrong.
  std::vector<GraphNode> moved = before, renamed = before, reordered{before[0], before[2], before[1]},
                         repeated = before;
  // The child's own position does not change, but it must follow its frame from 110, 120 to 160,
  // 110. Reusing its old item because the node looks unchanged would be wrong.
  moved[0].position = {150, 90};
  moved[1].selected = true;
  renamed[2].id = "c";
  repeated[2].id = "child";
  for (const Case& c :
       std::vector<Case>{{"moved", moved}, {"renamed", renamed}, {"reordered", reordered}, {"repeated", repeated}}) {
    SCOPED_TRACE(c.name);
    MeasuredSizes sizes{{"child", {50, 40}}};
    GraphLayout fresh = layoutNodes(c.after, sizes);
    // The earlier layout was made without measured sizes, so the child's new 50 x 40 has to be
    // noticed too. The old node list is passed along with its layout, and the two must belong
    // together.
    GraphLayout again = relayoutNodes(c.after, sizes, layoutNodes(before), before);
    EXPECT_EQ(again.items, fresh.items);
    // The index is compared as well as the items, since a stale entry would make find() answer the
    // wrong node.
    EXPECT_EQ(again.byId, fresh.byId);
  }
}

TEST(View, ZoomStaysWithinItsRange) {
  struct Case {
    double zoom, expected;
  };
  // Values outside the range go to the nearest bound, but one that is not finite gives 1. Infinity
  // therefore does not end at 2.
  for (Case c : std::vector<Case>{{0.01, 0.1}, {0.1, 0.1}, {1, 1}, {2, 2}, {5, 2}, {NAN, 1}, {INFINITY, 1}}) {
    SCOPED_TRACE(c.zoom);
    EXPECT_DOUBLE_EQ(clampZoom(c.zoom), c.expected);
  }
  // Turning the wheel many times in one direction ends at the bounds.
  Viewport v;
  // zoomAround limits the zoom at each step, so the product with the wheel factor may overshoot
  // without building up. The first turn back at 2 takes effect at once.
  for (int i = 0; i < 100; ++i) v = zoomAround(v, {200, 100}, v.zoom * wheelZoomFactor(-120));
  EXPECT_DOUBLE_EQ(v.zoom, 2);
  for (int i = 0; i < 100; ++i) v = zoomAround(v, {200, 100}, v.zoom * wheelZoomFactor(120));
  EXPECT_DOUBLE_EQ(v.zoom, 0.1);
  EXPECT_LT(wheelZoomFactor(100), 1);
  EXPECT_GT(wheelZoomFactor(-100), 1);
  // A wheel distance that is no number leaves the zoom as it is, rather than making the whole view
  // NaN.
  EXPECT_EQ(wheelZoomFactor(NAN), 1);
}

TEST(View, ZoomKeepsThePointUnderThePointer) {
  Viewport v{30, -20, 0.8};
  Point pivot{250, 175};
  Point before = toBoard(v, pivot);
  // The point under the pointer is 275, 243.75 on the board: (250 - 30) / 0.8 and (175 + 20) /
  // 0.8. At zoom 1.7 the offset has to become 250 - 275 * 1.7 = -217.5 for it to stay there, and
  // -239.375 for y.
  Viewport z = zoomAround(v, pivot, 1.7);
  Point after = toBoard(z, pivot);
  EXPECT_NEAR(before.x, after.x, 1e-9);
  EXPECT_NEAR(before.y, after.y, 1e-9);
}

TEST(View, FitAndConversion) {
  struct Case {
    const char* name;
    Box bounds;
    Size pane;
    double zoom;
  };
  // A margin of a tenth on each side leaves 640 x 480 of the pane. Wide content gives 640 / 1000 =
  // 0.64 and tall content 480 / 2000 = 0.24, the smaller ratio in both cases. Bounds of size 0
  // must not end in a division by zero but at the upper limit.
  std::vector<Case> cases{
      {"wide content", {0, 0, 1000, 100}, {800, 600}, 0.64},
      {"tall content", {50, 50, 100, 2000}, {800, 600}, 0.24},
      {"small content zooms at most to 2", {0, 0, 10, 10}, {800, 600}, 2},
      {"one node of size 0", {40, 40, 0, 0}, {800, 600}, 2},
      {"huge content stops at 0.1", {0, 0, 100000, 100000}, {800, 600}, 0.1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Viewport v = fitView(c.bounds, c.pane);
    EXPECT_NEAR(v.zoom, c.zoom, 1e-9);
    // The content's centre is the pane's centre.
    Point centre = toPane(v, {c.bounds.x + c.bounds.width / 2, c.bounds.y + c.bounds.height / 2});
    EXPECT_NEAR(centre.x, c.pane.width / 2, 1e-9);
    EXPECT_NEAR(centre.y, c.pane.height / 2, 1e-9);
  }
  Viewport v{100, 50, 2};
  // The pane's corner is taken off first, 320 - 20 = 300 and 260 - 10 = 250, then the view is
  // undone: (300 - 100) / 2 = 100 and (250 - 50) / 2 = 100. toPane leaves the corner out, so it
  // answers 300, 250 and not the window point.
  Point board = windowToBoard(v, {20, 10, 800, 600}, {320, 260});
  EXPECT_EQ(board, (Point{100, 100}));
  Point back = toPane(v, board);
  EXPECT_EQ(back, (Point{300, 250}));
}

namespace {
// Every segment is horizontal or vertical; the path leaves and enters perpendicular to the sides.
void expectRightAngled(const std::vector<Point>& pts, Side ss, Side ts) {
  // The first and last segments are read below, so fewer than two points must stop here. The
  // assertion leaves this helper only, and the calling test goes on.
  ASSERT_GE(pts.size(), 2u);
  for (std::size_t i = 1; i < pts.size(); ++i)
    EXPECT_TRUE(std::abs(pts[i].x - pts[i - 1].x) < 1e-9 || std::abs(pts[i].y - pts[i - 1].y) < 1e-9)
        << "segment " << i;
  auto dir = [](Point a, Point b) { return Point{b.x - a.x, b.y - a.y}; };
  Point first = dir(pts[0], pts[1]), last = dir(pts[pts.size() - 2], pts.back());
  // y grows downwards, so leaving at the top means a negative y. The other coordinate must be
  // exactly 0, or the edge would meet the node at a slant.
  switch (ss) {
    case Side::Right:
      EXPECT_GT(first.x, 0);
      EXPECT_EQ(first.y, 0);
      break;
    case Side::Left:
      EXPECT_LT(first.x, 0);
      EXPECT_EQ(first.y, 0);
      break;
    case Side::Top:
      EXPECT_LT(first.y, 0);
      EXPECT_EQ(first.x, 0);
      break;
    case Side::Bottom:
      EXPECT_GT(first.y, 0);
      EXPECT_EQ(first.x, 0);
      break;
  }
  switch (ts) {  // entering: moving against the side's outward direction
    case Side::Right:
      EXPECT_LT(last.x, 0);
      EXPECT_EQ(last.y, 0);
      break;
    case Side::Left:
      EXPECT_GT(last.x, 0);
      EXPECT_EQ(last.y, 0);
      break;
    case Side::Top:
      EXPECT_GT(last.y, 0);
      EXPECT_EQ(last.x, 0);
      break;
    case Side::Bottom:
      EXPECT_LT(last.y, 0);
      EXPECT_EQ(last.x, 0);
      break;
  }
  // No segment runs straight back over the previous one.
  for (std::size_t i = 2; i < pts.size(); ++i) {
    // The dot product of neighbouring segments is 0 at a right angle, positive when the path runs
    // straight on and negative when it turns back on itself.
    Point a = dir(pts[i - 2], pts[i - 1]), b = dir(pts[i - 1], pts[i]);
    EXPECT_GE(a.x * b.x + a.y * b.y, 0) << "reversal at " << i;
  }
}
}  // namespace

TEST(SmoothStep, RightAngledAndPerpendicularToEachSide) {
  Box a{0, 0, 100, 60}, b{300, 200, 100, 60}, behind{-300, 0, 100, 60};
  struct Case {
    const char* name;
    Box sb;
    Side ss;
    Box tb;
    Side ts;
  };
  // The facing pairs can be joined with few bends. A target behind, equal sides and the self-loops
  // force the path round a box, where turning back or ending at the wrong angle is most likely.
  std::vector<Case> cases{
      {"right to left, facing", a, Side::Right, b, Side::Left},
      {"bottom to top", a, Side::Bottom, b, Side::Top},
      {"right to top", a, Side::Right, b, Side::Top},
      {"right to left, target behind", a, Side::Right, behind, Side::Left},
      {"top to top", a, Side::Top, b, Side::Top},
      {"self loop right to left", a, Side::Right, a, Side::Left},
      {"self loop bottom to top", a, Side::Bottom, a, Side::Top},
      {"self loop right to right", a, Side::Right, a, Side::Right},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Source and target sit at 72 and 28 percent so that their points differ even on the same
    // side: right to right on a 60 px side gives y 43.2 and 16.8. The 6 px push them outside the
    // box, here to x 106.
    Point s = handlePoint(c.sb, {"s", true, c.ss, 72, 6});
    Point t = handlePoint(c.tb, {"t", false, c.ts, 28, 6});
    auto pts = smoothStepPoints(s, c.ss, c.sb, t, c.ts, c.tb);
    EXPECT_EQ(pts.front(), s);
    EXPECT_EQ(pts.back(), t);
    expectRightAngled(pts, c.ss, c.ts);
    // The drawn path comes from the same inputs. It starts with a move and holds at least one
    // curve, as each of these cases has a corner to round.
    EdgePath p = smoothStepPath(s, c.ss, c.sb, t, c.ts, c.tb);
    EXPECT_EQ(p.d.substr(0, 1), "M");
    EXPECT_NE(p.d.find('Q'), std::string::npos);  // rounded corners
  }
  // A self-loop from right to left goes round the node, not through it.
  Point s = handlePoint(a, {"s", true, Side::Right, 50, 0}), t = handlePoint(a, {"t", false, Side::Left, 50, 0});
  // With both handles at half height, a straight line would run through the node at y 30. Points
  // on the border itself are allowed, hence the strict comparisons.
  for (Point p : smoothStepPoints(s, Side::Right, a, t, Side::Left, a))
    EXPECT_FALSE(p.x > a.x && p.x < a.right() && p.y > a.y && p.y < a.bottom());
}

TEST(Handles, PointOnEachSide) {
  Box b{10, 20, 200, 100};
  // The percentage runs along the side from its left or top end and the last number pushes
  // outwards: 10 + 28% of 200 = 66, and 20 - 6 = 14. On the right, x is 210 + 6 and y is 20 + 70%
  // of 100 = 90.
  EXPECT_EQ(handlePoint(b, {"h", true, Side::Top, 28, 6}), (Point{66, 14}));
  EXPECT_EQ(handlePoint(b, {"h", true, Side::Bottom, 72, 6}), (Point{154, 126}));
  EXPECT_EQ(handlePoint(b, {"h", true, Side::Left, 30, 6}), (Point{4, 50}));
  EXPECT_EQ(handlePoint(b, {"h", true, Side::Right, 70, 6}), (Point{216, 90}));
}

TEST(Selection, BoxTakesOnlyNodesWhollyInside) {
  std::vector<GraphNode> nodes{node("in", 10, 10, "", 50, 50), node("across", 80, 10, "", 50, 50),
                               node("child", 5, 5, "in", 10, 10), node("out", 500, 500, "", 10, 10)};
  nodes[3].selectable = false;
  // The box is compared with absolute positions, so the child counts at 15, 15 although its own
  // position is 5, 5.
  GraphLayout l = layoutNodes(nodes);
  // "across" spans 80 to 130 and sticks out at 100, so touching the box is not enough.
  EXPECT_EQ(nodesInsideBox(nodes, l, {0, 0, 100, 100}), (std::vector<std::string>{"in", "child"}));
  // Drawn from bottom-right to top-left.
  EXPECT_EQ(nodesInsideBox(nodes, l, {100, 100, -100, -100}), (std::vector<std::string>{"in", "child"}));
  EXPECT_TRUE(nodesInsideBox(nodes, l, {0, 0, 1000, 1000}).size() == 3);  // "out" is not selectable
}

TEST(Selection, DraggingMovesEachNodeOnce) {
  std::vector<GraphNode> nodes{node("frame"), node("child", 0, 0, "frame"), node("loose"), node("other"),
                               node("pinned")};
  // All but "other" are selected, and "pinned" is selected although it cannot be dragged.
  for (int i : {0, 1, 2, 4}) nodes[i].selected = true;
  nodes[4].draggable = false;
  struct Case {
    const char* grabbed;
    std::vector<std::string> moves;
  };
  // The result is in list order whichever node is grabbed. Grabbing "pinned" moves the rest of the
  // selection without it, and an unknown id moves nothing.
  std::vector<Case> cases{
      {"child", {"frame", "loose"}},                         // the frame carries its child
      {"frame", {"frame", "loose"}},  {"other", {"other"}},  // not selected: alone
      {"pinned", {"frame", "loose"}}, {"missing", {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.grabbed);
    EXPECT_EQ(dragSet(nodes, c.grabbed), c.moves);
  }
}

TEST(Deletion, ContentsAtAnyDepthAndTouchingEdges) {
  std::vector<GraphNode> nodes{node("frame"), node("child", 0, 0, "frame"), node("grand", 0, 0, "child"), node("keep"),
                               node("selected")};
  nodes[0].selected = true;
  nodes[4].selected = true;
  // Three reasons for an edge to go: e1 ends in a node two levels below the selected frame, e2 is
  // selected itself although its node stays, and e3 ends in the child.
  std::vector<GraphEdge> edges{edge("e1", "grand", "keep"), edge("e2", "keep", "keep"), edge("e3", "keep", "child")};
  edges[1].selected = true;
  DeletionSet d = deletionSet(nodes, edges);
  // The child and grandchild are not selected. They are found through their parents, so an edge
  // that touches them is found only after the nodes have been gathered.
  EXPECT_EQ(d.nodeIds, (std::vector<std::string>{"frame", "child", "grand", "selected"}));
  EXPECT_EQ(d.edgeIds, (std::vector<std::string>{"e1", "e2", "e3"}));
  for (auto& n : nodes) n.selected = false;
  for (auto& e : edges) e.selected = false;
  EXPECT_TRUE(deletionSet(nodes, edges).empty());
}

TEST(Deletion, EditableElementsKeepTheKey) {
  struct Case {
    const char* tag;
    const char* type;
    bool editable, expected;
  };
  // Tag names count in either case. An input keeps the key even as a colour field, and another
  // element does so when it is editable, as the two DIV cases show.
  for (Case c : std::vector<Case>{{"INPUT", "text", false, true},
                                  {"input", "color", false, true},
                                  {"TEXTAREA", "", false, true},
                                  {"SELECT", "", false, true},
                                  {"DIV", "", true, true},
                                  {"DIV", "", false, false},
                                  {"BUTTON", "", false, false},
                                  {"BODY", "", false, false}}) {
    SCOPED_TRACE(std::string(c.tag) + " " + c.type);
    EXPECT_EQ(isEditableKind(c.tag, c.type, c.editable), c.expected);
  }
}

TEST(StoredValues, NumbersAndColours) {
  // Spaces around a number are accepted, but the whole text must be the number: "300px" gives
  // nothing rather than 300.
  EXPECT_EQ(numberOf(Json(12.5)), 12.5);
  EXPECT_EQ(numberOf(Json(" 300 ")), 300);
  EXPECT_EQ(numberOf(Json("300px")), std::nullopt);
  EXPECT_EQ(numberOf(Json(nullptr)), std::nullopt);
  struct Case {
    const char* text;
    bool ok;
  };
  // The text must be a colour from start to end. Something that begins like one and goes on with a
  // semicolon would add further declarations if put into a style. Five hex digits fit no colour
  // form.
  for (Case c : std::vector<Case>{{"#cbd5e1", true},
                                  {"#abc", true},
                                  {"rgba(0, 0, 0, 0.08)", true},
                                  {"red", true},
                                  {"#abcd1", false},
                                  {"red;background:url(x)", false},
                                  {"url(javascript:x)", false},
                                  {"rgb(1,2,3);x", false},
                                  {"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(isSafeColour(c.text), c.ok);
  }
}

TEST(StoredValues, DrawnNumbersAsPrintfWouldWriteThem) {
  struct Case {
    double value;
    const char* text;
  };
  // Values are rounded to hundredths and written with at most six significant digits, so 12345.67
  // loses a decimal and 1e9 turns to exponent form. -0.001 rounds to zero and must not keep its
  // sign, and a value that is not finite is drawn as 0.
  for (Case c : std::vector<Case>{{0, "0"},
                                  {-0.001, "0"},
                                  {12, "12"},
                                  {12.5, "12.5"},
                                  {-12.05, "-12.05"},
                                  {0.07, "0.07"},
                                  {1234.567, "1234.57"},
                                  {9999.994, "9999.99"},
                                  {12345.67, "12345.7"},
                                  {-250000, "-250000"},
                                  {1e9, "1e+09"},
                                  {NAN, "0"},
                                  {INFINITY, "0"}}) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(drawnNumber(c.value), c.text);
  }
}

namespace mirelo::canvas {
namespace {

TEST(EdgeLabelWrap, LongLabelsBreakWithinTheMaximumWidth) {
  // 12 px text: 0.58 * 12 = 6.96 px a character, so 31 characters in 220 px.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"short stays one line", "loves", {"loves"}},
      {"broken at spaces",
       "is the older brother of the captain who sank the ship",
       {"is the older brother of the", "captain who sank the ship"}},
      {"a word longer than a line is cut", std::string(40, 'x'), {std::string(31, 'x'), std::string(9, 'x')}},
      {"whole characters", std::string(32, 'a') + "\xC3\xA9", {std::string(31, 'a'), "a\xC3\xA9"}},
      {"runs of spaces and line breaks", "  a  b\nc ", {"a b", "c"}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapEdgeLabel(c.text, 12), c.lines) << c.name;
  std::string label;
  // 20 times 16 characters make 320, more than ten full lines, so a limit of five lines would show
  // up below.
  for (int i = 0; i < 20; ++i) label += "a long relation ";
  auto lines = wrapEdgeLabel(label, 12);
  EXPECT_GT(lines.size(), 5u);
  // size() counts bytes, which equals characters here because the label is plain ASCII.
  for (const auto& l : lines) EXPECT_LE(l.size(), 31u) << l;
}

}  // namespace
}  // namespace mirelo::canvas
