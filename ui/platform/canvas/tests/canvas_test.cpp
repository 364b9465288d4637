// The canvas component on the in-memory page: a host keeps the lists, applies every report
// and draws the canvas again, as a board does. The pane has no size, so the view stays at
// zoom 1 with the pane at the window's origin unless a test gives it one.
#include "platform/canvas/canvas.hpp"

#include <gtest/gtest.h>

#include <map>

#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::canvas;
using namespace mirelo::ui;
using dom::NodeId;

namespace {

// Counts draws per node id. show() clears it, and a test can copy the map before a gesture and
// compare it afterwards: equal maps mean that CountingNode ran for no node in between.
std::map<std::string, int> g_nodeRenders;

// The body inside a node's wrapper, with parts for the different presses the tests need: two
// handles to connect, a field marked graph-nodrag, a div that stops pointerdown from bubbling, and
// a resizer with a minimum of 40 x 30. makeEdge relies on the handle ids out-right and in-left.
Element CountingNode(const NodeProps& p) {
  ++g_nodeRenders[p.id];
  return div({cls("box")}, {
                               component(GraphHandle, GraphHandleProps{"out-right", true, Side::Right, 50, 0}),
                               component(GraphHandle, GraphHandleProps{"in-left", false, Side::Left, 50, 0}),
                               input({cls("field graph-nodrag"), aria("label", "field " + p.id)}),
                               div({cls("stopper"), onPointerDown([](Event& e) { e.stopPropagation(); })}, {"stop"}),
                               component(GraphResizer, GraphResizerProps{p.selected, 40, 30}),
                               p.id,
                           });
}

// Filled by Host's handlers through a pointer, in the order the reports arrive. Neither Host nor
// show() clears it, so a test that repeats a gesture empties the list itself before counting
// again.
struct Log {
  std::vector<Connection> connections;
  std::vector<std::vector<std::string>> dragStops;
  std::vector<std::string> deleted;
  std::vector<Point> paneClicks, menus;
  std::vector<std::string> edgeDoubleClicks;
  std::vector<NodeChange> nodeChanges;
};

// The two lists only seed Host's state on its first render; after that the state holds the current
// lists. The handlers dereference log, so the caller has to set it.
struct HostProps {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  bool readOnly = false;
  Log* log = nullptr;
};

// Built once, so each render of Host hands the canvas the same table instead of a new one. The key
// "count" must match the type that makeNode sets.
std::shared_ptr<const NodeTypes> types() {
  static auto t = std::make_shared<const NodeTypes>(NodeTypes{{"count", &CountingNode}});
  return t;
}

// Let a test read or replace the host's lists from outside the component. Both are null until Host
// has rendered once.
State<std::vector<GraphNode>>* g_nodes = nullptr;
State<std::vector<GraphEdge>>* g_edges = nullptr;

Element Host(const HostProps& p) {
  auto nodes = useState(p.nodes);
  auto edges = useState(p.edges);
  // The static optionals give the state handles an address that outlives the render. emplace swaps
  // in the handle of the latest render, so the global pointers stay valid, but they follow one
  // Host at a time.
  static std::optional<State<std::vector<GraphNode>>> n;
  static std::optional<State<std::vector<GraphEdge>>> e;
  n.emplace(nodes);
  e.emplace(edges);
  g_nodes = &*n;
  g_edges = &*e;
  Log* log = p.log;
  GraphCanvasProps c;
  c.nodes = *nodes;
  c.edges = *edges;
  c.nodeTypes = types();
  c.readOnly = p.readOnly;
  c.minimap.show = true;
  // Records the changes before applying them. This is the one handler that sets the node list, so
  // moves, selection, measured sizes and removals all reach the state through here.
  c.onNodesChange = [nodes, log](std::vector<NodeChange> ch) {
    for (auto& x : ch) log->nodeChanges.push_back(x);
    nodes.set(applyNodeReports(ch, *nodes));
  };
  c.onEdgesChange = [edges](std::vector<EdgeChange> ch) { edges.set(applyEdgeReports(ch, *edges)); };
  c.onConnect = [edges, log](Connection k) {
    log->connections.push_back(k);
    // The id stays empty, so insertEdge makes one from the ends and handles. It also refuses an
    // edge that exists already, which is why log->connections can grow while the edge list does
    // not.
    GraphEdge ed;
    ed.source = k.source;
    ed.target = k.target;
    ed.sourceHandle = k.sourceHandle;
    ed.targetHandle = k.targetHandle;
    edges.set(insertEdge(ed, *edges));
  };
  // Only notes which nodes went. The list itself shrinks through the removals passed to
  // onNodesChange.
  c.onNodesDelete = [log](std::vector<GraphNode> gone) {
    for (auto& g : gone) log->deleted.push_back(g.id);
  };
  c.onNodeDragStop = [log](std::vector<std::string> ids) { log->dragStops.push_back(ids); };
  c.onPaneClick = [log](Point pt) { log->paneClicks.push_back(pt); };
  c.onPaneContextMenu = [log](Point pt) { log->menus.push_back(pt); };
  c.onEdgeDoubleClick = [log](const GraphEdge& ed) { log->edgeDoubleClicks.push_back(ed.id); };
  return component(GraphCanvasScope, GraphCanvasScopeProps{{component(GraphCanvas, c)}});
}

// With a parent given, x and y count from the parent's corner: a child at 10, 10 in a frame at
// 100, 100 is drawn at 110, 110.
GraphNode makeNode(std::string id, double x, double y, std::string parent = "") {
  GraphNode n;
  n.id = std::move(id);
  n.type = "count";
  n.position = {x, y};
  n.parentNode = std::move(parent);
  return n;
}
GraphEdge makeEdge(std::string id, std::string s, std::string t) {
  GraphEdge e;
  e.id = std::move(id);
  e.source = std::move(s);
  e.target = std::move(t);
  e.sourceHandle = "out-right";
  e.targetHandle = "in-left";
  return e;
}

// Each test gets its own screen and log, while the render counts and the state pointers are
// globals that the next render resets. Tests start with show(), except the one that needs a pane
// with a size before the first measurement.
class CanvasTest : public ::testing::Test {
 protected:
  testkit::Screen s;
  Log log;

  void show(std::vector<GraphNode> nodes, std::vector<GraphEdge> edges = {}, bool readOnly = false) {
    g_nodeRenders.clear();
    s.render(component(Host, HostProps{std::move(nodes), std::move(edges), readOnly, &log}));
    // Every node is 100 x 50 on screen.
    for (NodeId w : s.allByClass("graph-node")) s.dom().setRect(w, {0, 0, 100, 50});
    // The wrappers exist only after the render, so their rectangles are set late and the clock
    // then has to advance for the sizes to be reported. Without this step the nodes would still
    // have no measured size when the gestures begin.
    s.advance(1);
  }
  // Answers the first wrapper with this id, or kNoNode when none is drawn, which tests also use to
  // show that a node is gone.
  NodeId wrapper(const std::string& id) {
    for (NodeId w : s.allByClass("graph-node"))
      if (s.attribute(w, "data-id") == id) return w;
    return dom::kNoNode;
  }
  void hover(const std::string& id) {
    dom::MemoryDom::EventInit over;
    over.type = "pointerover";
    s.fire(wrapper(id), over);
    s.flush();
  }
  // Handle ids repeat from node to node, so the match also requires the handle to lie inside this
  // node's wrapper. The pointer is moved over the node first, as it would be before a real press
  // on a handle.
  NodeId handleOf(const std::string& nodeId, const std::string& handle) {
    hover(nodeId);
    for (NodeId h : s.allByClass("graph-handle"))
      if (s.dom().contains(wrapper(nodeId), h) && s.attribute(h, "data-handle-id") == handle) return h;
    return dom::kNoNode;
  }
  NodeId pane() { return s.byClass("graph-pane"); }
  // The reference points into the host's current list. Ask again after an event instead of keeping
  // it, because an applied report puts a new list in its place. An unknown id throws, so the test
  // fails at that point.
  const GraphNode& node(const std::string& id) {
    for (auto& n : **g_nodes)
      if (n.id == id) return n;
    throw std::runtime_error("no node " + id);
  }
  // Moves in equal steps, the last one landing exactly on b before the release there. From y 25 to
  // 125 in 4 steps the moves are at 50, 75, 100 and 125. The events all go to the element first
  // pressed, so a drop target can be found by its coordinates alone.
  void drag(NodeId from, Point a, Point b, int steps = 3) {
    s.pointer(from, "pointerdown", a.x, a.y);
    for (int i = 1; i <= steps; ++i)
      s.pointer(from, "pointermove", a.x + (b.x - a.x) * i / steps, a.y + (b.y - a.y) * i / steps);
    s.pointer(from, "pointerup", b.x, b.y);
  }
  // Builds the event by hand to set one modifier flag, such as ctrlKey, with button 0 and pointer
  // 1 as in a plain mouse press. Firing by hand needs the flush, so that the next line sees the
  // redrawn page.
  void pointerWith(NodeId n, const char* type, Point at, const char* flag) {
    dom::MemoryDom::EventInit init;
    init.type = type;
    init.numbers = {{"clientX", at.x}, {"clientY", at.y}, {"button", 0}, {"pointerId", 1}};
    init.strings = {{"pointerType", "mouse"}};
    init.flags = {{flag, true}};
    s.fire(n, init);
    s.flush();
  }
  // The pan and zoom as the page shows them. The string holds both, so tests that care about zoom
  // alone search for the scale part.
  std::string transform() { return s.style(s.byClass("graph-viewport"), "transform"); }
};

}  // namespace

TEST_F(CanvasTest, DraggingOneNodeRedrawsOnlyItAndItsEdges) {
  show({makeNode("a", 0, 0), makeNode("b", 300, 0), makeNode("c", 600, 0)},
       {makeEdge("ab", "a", "b"), makeEdge("bc", "b", "c")});
  ASSERT_EQ(s.allByClass("graph-edge").size(), 2u);
  // Selects c before the counts are taken, otherwise the redraw caused by the selection would be
  // added to those of the drag.
  s.pointer(wrapper("c"), "pointerdown", 650, 25);
  s.pointer(wrapper("c"), "pointerup", 650, 25);
  ASSERT_TRUE(node("c").selected);
  auto nodeRendersBefore = g_nodeRenders;
  std::size_t wrappers = wrapperRenderCount(), edges = edgeRenderCount();
  drag(wrapper("c"), {650, 25}, {650, 125}, 4);
  EXPECT_EQ(node("c").position, (Point{600, 100}));
  EXPECT_FALSE(node("c").dragging);
  // Each frame redraws c's wrapper and the one edge into c; no node component redraws.
  EXPECT_EQ(wrapperRenderCount() - wrappers, 5u);  // four moves, the drop
  EXPECT_EQ(edgeRenderCount() - edges, 4u);        // the drop leaves the path as it was
  EXPECT_EQ(g_nodeRenders, nodeRendersBefore);
  ASSERT_EQ(log.dragStops.size(), 1u);
  EXPECT_EQ(log.dragStops[0], std::vector<std::string>{"c"});
}

TEST_F(CanvasTest, SelectionByClickCtrlClickBoxAndPaneClick) {
  show({makeNode("a", 0, 0), makeNode("b", 300, 0), makeNode("c", 600, 300)});
  s.pointer(wrapper("a"), "pointerdown", 10, 10);
  s.pointer(wrapper("a"), "pointerup", 10, 10);
  EXPECT_TRUE(node("a").selected);
  // Ctrl adds b to the selection where a plain press would have replaced a.
  pointerWith(wrapper("b"), "pointerdown", {310, 10}, "ctrlKey");
  pointerWith(wrapper("b"), "pointerup", {310, 10}, "ctrlKey");
  EXPECT_TRUE(node("a").selected);
  EXPECT_TRUE(node("b").selected);
  // A plain click on another node selects it alone.
  s.pointer(wrapper("c"), "pointerdown", 610, 310);
  s.pointer(wrapper("c"), "pointerup", 610, 310);
  EXPECT_FALSE(node("a").selected);
  EXPECT_TRUE(node("c").selected);
  // Shift + drag on the pane: a box around a and b only (c lies partly outside).
  pointerWith(pane(), "pointerdown", {-10, -10}, "shiftKey");
  // Shift matters at the press alone; the moves go without it. The box ends at 650, 320, which
  // takes in a (to 100, 50) and b (to 400, 50), but c reaches to 700, 350.
  s.pointer(pane(), "pointermove", 200, 100);
  s.pointer(pane(), "pointermove", 650, 320);
  s.pointer(pane(), "pointerup", 650, 320);
  EXPECT_TRUE(node("a").selected);
  EXPECT_TRUE(node("b").selected);
  // c was selected before the box was drawn, so this shows that a box replaces the selection
  // instead of adding to it.
  EXPECT_FALSE(node("c").selected);
  // The box element stays in the page after the release and is merely hidden.
  EXPECT_EQ(s.style(s.byClass("graph-selection-box"), "display"), "none");
  // A click on the empty canvas clears and is reported.
  s.pointer(pane(), "pointerdown", 900, 500);
  s.pointer(pane(), "pointerup", 900, 500);
  EXPECT_FALSE(node("a").selected);
  EXPECT_FALSE(node("b").selected);
  // Exactly one entry: the release that ended the selection box did not count as a click on the
  // pane.
  ASSERT_EQ(log.paneClicks.size(), 1u);
  EXPECT_EQ(log.paneClicks[0], (Point{900, 500}));
}

TEST_F(CanvasTest, SelectionDragMovesAFrameAndItsChildOnce) {
  GraphNode frame = makeNode("frame", 100, 100);
  // Frames lie behind ordinary nodes, yet the child must stay reachable on top of its frame.
  frame.zIndex = -1;
  show({frame, makeNode("child", 10, 10, "frame"), makeNode("loose", 500, 0)});
  // Select frame and child (Ctrl + click), then drag the child.
  pointerWith(wrapper("frame"), "pointerdown", {150, 120}, "ctrlKey");
  pointerWith(wrapper("frame"), "pointerup", {150, 120}, "ctrlKey");
  pointerWith(wrapper("child"), "pointerdown", {115, 115}, "ctrlKey");
  pointerWith(wrapper("child"), "pointerup", {115, 115}, "ctrlKey");
  ASSERT_TRUE(node("frame").selected && node("child").selected);
  // A plain press on a node that is already selected keeps the whole selection, otherwise the
  // frame would stay behind. The drag is 50, 20, so the frame goes from 100, 100 to 150, 120.
  // Moving the child's own position as well would shift it twice on screen.
  drag(wrapper("child"), {115, 115}, {165, 135});
  EXPECT_EQ(node("frame").position, (Point{150, 120}));
  EXPECT_EQ(node("child").position, (Point{10, 10}));  // carried by the frame
  EXPECT_EQ(node("loose").position, (Point{500, 0}));
  ASSERT_EQ(log.dragStops.size(), 1u);
  // The report names the nodes whose position was changed, so the carried child is not in it.
  EXPECT_EQ(log.dragStops[0], std::vector<std::string>{"frame"});
}

TEST_F(CanvasTest, NoDragFromFieldsOrStoppedEventsOrReadOnly) {
  show({makeNode("a", 0, 0)});
  NodeId stopper = s.byClass("stopper");
  // The div stops pointerdown itself, so neither selection nor dragging begins, although the later
  // moves do bubble up.
  drag(stopper, {10, 10}, {100, 100});
  EXPECT_EQ(node("a").position, (Point{0, 0}));
  EXPECT_FALSE(node("a").selected);  // the stopped press reached no canvas gesture
  NodeId field = s.byLabel("field a");
  drag(field, {10, 10}, {100, 100});
  EXPECT_EQ(node("a").position, (Point{0, 0}));
  EXPECT_TRUE(node("a").selected);  // a press in a field still selects
}

TEST_F(CanvasTest, ReadOnlyKeepsPanAndZoomOnly) {
  GraphNode a = makeNode("a", 0, 0);
  // Selected from the start, so that Backspace below has something it could delete and the
  // unchanged count means something.
  a.selected = true;
  show({a, makeNode("b", 300, 0)}, {}, true);
  drag(wrapper("a"), {10, 10}, {100, 100});
  EXPECT_EQ(node("a").position, (Point{0, 0}));
  // A full drag from a's right handle at 100, 25 to b's left handle at 300, 25, which would
  // connect the two on an editable board.
  drag(handleOf("a", "out-right"), {100, 25}, {300, 25});
  EXPECT_TRUE(log.connections.empty());
  s.press(dom::kBody, "Backspace");
  EXPECT_EQ(g_nodes->get().size(), 2u);
  // The view starts at 0, 0 with zoom 1, so the translation equals the distance dragged: 20, 40.
  drag(pane(), {500, 500}, {520, 540});
  EXPECT_EQ(transform(), "translate(20.00px, 40.00px) scale(1)");
}

TEST_F(CanvasTest, ConnectByDragClicksSelfLoopAndTwice) {
  show({makeNode("a", 0, 0), makeNode("b", 300, 0)});
  struct Case {
    const char* name;
    std::string fromNode, fromHandle, toNode;
    Point to;
    Connection expected;
  };
  // The drops miss the handle by a few pixels: 302, 24 is meant for b's left handle at 300, 25,
  // and 95, 28 for a's right handle at 100, 25. The connection must run from source to target
  // whichever end the drag began at.
  std::vector<Case> cases{
      {"out of a into b", "a", "out-right", "b", {302, 24}, {"a", "b", "out-right", "in-left"}},
      {"from b's target handle: b is the target", "b", "in-left", "a", {95, 28}, {"a", "b", "out-right", "in-left"}},
      {"self-loop", "a", "out-right", "a", {3, 20}, {"a", "a", "out-right", "in-left"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case because the second one reports the same connection as the first, even
    // though the edge list does not grow.
    log.connections.clear();
    NodeId h = handleOf(c.fromNode, c.fromHandle);
    ASSERT_NE(h, dom::kNoNode);
    // The handles sit halfway down the 50 px side, so y is 25. x is the node's edge: 0 or 100 for
    // a, 300 or 400 for b.
    Point start = c.fromHandle == "out-right" ? Point{c.fromNode == "a" ? 100.0 : 400.0, 25}
                                              : Point{c.fromNode == "a" ? 0.0 : 300.0, 25};
    s.pointer(h, "pointerdown", start.x, start.y);
    // The first move already marks the canvas as connecting. It passes at y 60, below both nodes,
    // before the pointer returns to a handle.
    s.pointer(h, "pointermove", (start.x + c.to.x) / 2, 60);
    EXPECT_TRUE(s.hasClass(s.byClass("graph-canvas"), "graph-canvas--connecting"));
    s.pointer(h, "pointermove", c.to.x, c.to.y);
    s.pointer(h, "pointerup", c.to.x, c.to.y);
    EXPECT_FALSE(s.hasClass(s.byClass("graph-canvas"), "graph-canvas--connecting"));
    ASSERT_EQ(log.connections.size(), 1u);
    EXPECT_EQ(log.connections[0], c.expected);
  }
  // Drawn twice, one edge; the self-loop is drawn too.
  EXPECT_EQ(g_edges->get().size(), 2u);
  EXPECT_EQ(s.allByClass("graph-edge").size(), 2u);

  // Dropped on nothing, or back on its start handle: nothing.
  log.connections.clear();
  drag(handleOf("a", "out-right"), {100, 25}, {200, 200});
  drag(handleOf("a", "out-right"), {100, 25}, {101, 45});
  EXPECT_TRUE(log.connections.empty());

  // Two clicks: b's out-right, then a's in-left.
  s.click(handleOf("b", "out-right"));
  // Press and release without a move leave the connection open instead of dropping it, so the next
  // handle clicked can complete it.
  s.pointer(handleOf("b", "out-right"), "pointerdown", 400, 25);
  s.pointer(handleOf("b", "out-right"), "pointerup", 400, 25);
  s.pointer(handleOf("a", "in-left"), "pointerdown", 0, 25);
  s.pointer(handleOf("a", "in-left"), "pointerup", 0, 25);
  ASSERT_EQ(log.connections.size(), 1u);
  EXPECT_EQ(log.connections[0], (Connection{"b", "a", "out-right", "in-left"}));
}

TEST_F(CanvasTest, BackspaceDeletesSelectionUnlessTypingAnywhere) {
  GraphNode frame = makeNode("frame", 0, 0);
  // e1 touches the child and has to go with the frame. e2 runs from other to itself and must
  // survive.
  show({frame, makeNode("child", 10, 10, "frame"), makeNode("other", 300, 0)},
       {makeEdge("e1", "child", "other"), makeEdge("e2", "other", "other")});
  s.pointer(wrapper("frame"), "pointerdown", 50, 40);
  s.pointer(wrapper("frame"), "pointerup", 50, 40);
  // Typing in a node's field: Backspace edits, deletes nothing.
  NodeId field = s.byLabel("field other");
  s.focus(field);
  s.press(field, "Backspace");
  EXPECT_EQ(g_nodes->get().size(), 3u);
  // Delete does nothing either.
  s.blur(field);
  s.press(dom::kBody, "Delete");
  EXPECT_EQ(g_nodes->get().size(), 3u);
  // Only the frame is selected, but its child goes too, since a child without its parent would
  // jump to a board position.
  s.press(dom::kBody, "Backspace");
  ASSERT_EQ(g_nodes->get().size(), 1u);
  EXPECT_EQ(g_nodes->get()[0].id, "other");
  ASSERT_EQ(g_edges->get().size(), 1u);
  EXPECT_EQ(g_edges->get()[0].id, "e2");
  // Contents are reported as well as the selected node, in list order.
  EXPECT_EQ(log.deleted, (std::vector<std::string>{"frame", "child"}));
}

TEST_F(CanvasTest, WheelAndDoubleClickZoomStayInRange) {
  show({makeNode("a", 0, 0)});
  // From zoom 1 this overshoots 2 by far at any usual step, so the loop checks that turning on at
  // the bound leaves the zoom there.
  for (int i = 0; i < 40; ++i) s.wheel(pane(), -200);
  EXPECT_NE(transform().find("scale(2)"), std::string::npos) << transform();
  for (int i = 0; i < 60; ++i) s.wheel(pane(), 200, true);  // pinch on a trackpad
  EXPECT_NE(transform().find("scale(0.1)"), std::string::npos) << transform();
  // Going from 0.1 to 2 is a factor of 20, so eight double clicks reach it when each zooms by
  // about 1.46 or more.
  for (int i = 0; i < 8; ++i) {
    dom::MemoryDom::EventInit dbl;
    dbl.type = "dblclick";
    dbl.numbers = {{"clientX", 10}, {"clientY", 10}};
    s.fire(pane(), dbl);
  }
  EXPECT_NE(transform().find("scale(2)"), std::string::npos) << transform();
}

TEST_F(CanvasTest, FitsTheFirstMeasuredNodesAndReportsSizes) {
  // show() is not used here: the container needs its size before the render, and the pane and
  // nodes need theirs before the clock advances, because the view is fitted once, at the first
  // measurement.
  s.dom().setRect(s.container(), {0, 0, 800, 600});
  g_nodeRenders.clear();
  s.render(component(Host, HostProps{{makeNode("a", 0, 0), makeNode("b", 700, 300)}, {}, false, &log}));
  s.dom().setRect(s.byClass("graph-canvas"), {0, 0, 800, 600});
  for (NodeId w : s.allByClass("graph-node")) s.dom().setRect(w, {0, 0, 100, 50});
  s.advance(1);
  // Bounds 800 x 350 into 640 x 480: zoom 0.8, centred.
  EXPECT_EQ(transform(), "translate(80.00px, 160.00px) scale(0.8)");
  EXPECT_EQ(node("a").width, 100);
  EXPECT_EQ(node("b").height, 50);
  // Later measurements do not fit again.
  s.dom().setRect(wrapper("a"), {0, 0, 120, 60});
  s.advance(1);
  EXPECT_EQ(node("a").width, 120);
  EXPECT_EQ(transform(), "translate(80.00px, 160.00px) scale(0.8)");
}

TEST_F(CanvasTest, ResizeStopsAtTheMinimumAndMovesFromTheLeft) {
  GraphNode a = makeNode("a", 100, 100);
  // CountingNode passes the selected flag on to the resizer, so the node has to be selected for
  // its grips.
  a.selected = true;
  show({a});
  NodeId right = dom::kNoNode, left = dom::kNoNode;
  for (NodeId g : s.allByClass("graph-resizer-grip")) {
    if (s.attribute(g, "data-grip") == "br") right = g;
    if (s.attribute(g, "data-grip") == "l") left = g;
  }
  ASSERT_NE(right, dom::kNoNode);
  // The corner goes from 200, 150 to 120, 110, which would leave 20 x 10. The minimum holds it at
  // 40 x 30, and the top left corner stays in place.
  drag(right, {200, 150}, {120, 110});
  EXPECT_EQ(node("a").style["width"], 40);
  EXPECT_EQ(node("a").style["height"], 30);
  EXPECT_EQ(node("a").position, (Point{100, 100}));
  // Pulling the left side 40 px outwards widens 40 to 80 and takes x from 100 to 60, so the right
  // side stays at 140.
  drag(left, {100, 120}, {60, 120});
  EXPECT_EQ(node("a").style["width"], 80);
  EXPECT_EQ(node("a").position, (Point{60, 100}));
}

TEST_F(CanvasTest, MalformedListsNeverCrash) {
  // Together with the nodes below this gives a missing parent, two parents in a circle, a repeated
  // id and a position that is no number. Such lists may come from stored boards, so they must draw
  // what they can.
  GraphNode nan = makeNode("nan", NAN, INFINITY);
  std::vector<GraphNode> nodes{makeNode("a", 0, 0, "missing"), makeNode("l1", 0, 0, "l2"), makeNode("l2", 0, 0, "l1"),
                               makeNode("a", 50, 50), nan};
  GraphEdge toNowhere = makeEdge("x", "a", "ghost");
  GraphEdge badHandle = makeEdge("y", "a", "l1");
  badHandle.sourceHandle = "out-nowhere";
  show(nodes, {toNowhere, badHandle, makeEdge("ok", "a", "l1")});
  // Five nodes are given and four drawn, because the second "a" is dropped. Of the edges, the one
  // to a missing node and the one from an unknown handle are left out.
  EXPECT_EQ(s.allByClass("graph-node").size(), 4u);
  EXPECT_EQ(s.allByClass("graph-edge").size(), 1u);
  EXPECT_EQ(s.style(wrapper("nan"), "transform"), "translate(0.00px, 0.00px)");
}

TEST_F(CanvasTest, PaneMenuAndEdgeDoubleClickAreReported) {
  show({makeNode("a", 0, 0), makeNode("b", 300, 0)}, {makeEdge("ab", "a", "b")});
  dom::MemoryDom::EventInit menu;
  menu.type = "contextmenu";
  menu.numbers = {{"clientX", 500}, {"clientY", 400}};
  EXPECT_FALSE(s.fire(pane(), menu));  // the window's own menu is suppressed
  ASSERT_EQ(log.menus.size(), 1u);
  EXPECT_EQ(log.menus[0], (Point{500, 400}));
  // A double click on the pane zooms, so the view is compared to show that one on an edge stays
  // with the edge.
  std::string before = transform();
  dom::MemoryDom::EventInit dbl;
  dbl.type = "dblclick";
  s.fire(s.byClass("graph-edge-hit"), dbl);
  EXPECT_EQ(log.edgeDoubleClicks, std::vector<std::string>{"ab"});
  EXPECT_EQ(transform(), before);  // no zoom
}

// A board longer than one drawing group: one size observer for every wrapper, a drag redraws
// only the dragged node's wrapper and edges, and nodes that come and go leave the other
// wrappers' elements where they were.
TEST_F(CanvasTest, LargeBoardOneObserverAndOnlyTheDraggedNodeRedraws) {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;
  for (int i = 0; i < 80; ++i) {
    // Ten columns 200 apart and rows 100 apart; i / 10 is an integer division on purpose. n70
    // lands at 0, 700 and n5 at 1000, 0.
    nodes.push_back(makeNode("n" + std::to_string(i), (i % 10) * 200.0, (i / 10) * 100.0));
    if (i > 0) edges.push_back(makeEdge("e" + std::to_string(i), "n" + std::to_string(i - 1), "n" + std::to_string(i)));
  }
  show(nodes, edges);
  ASSERT_EQ(s.allByClass("graph-node").size(), 80u);
  ASSERT_EQ(s.allByClass("graph-edge").size(), 79u);
  EXPECT_EQ(s.dom().sizeObservers(), 2u);  // the pane and every node wrapper
  EXPECT_EQ(s.dom().sizeObservedNodes(), 80u);

  NodeId n70 = wrapper("n70"), n5 = wrapper("n5");
  // Selected beforehand so that the drag alone is counted, and pressed at 5, 705, just inside n70.
  s.pointer(n70, "pointerdown", 5, 705);
  s.pointer(n70, "pointerup", 5, 705);
  std::size_t wrappers = wrapperRenderCount(), edgeDraws = edgeRenderCount();
  auto nodeRendersBefore = g_nodeRenders;
  drag(n70, {5, 705}, {45, 745}, 4);
  EXPECT_EQ(node("n70").position, (Point{40, 740}));
  EXPECT_EQ(wrapperRenderCount() - wrappers, 5u);  // four moves, the drop
  EXPECT_EQ(edgeRenderCount() - edgeDraws, 8u);    // the edges into and out of n70, per move
  EXPECT_EQ(g_nodeRenders, nodeRendersBefore);

  // A node removed and one added: the others keep their elements and their measurements.
  g_nodes->set(applyNodeReports({NodeChange::remove("n3")}, **g_nodes));
  // The copy has to be taken after the removal, or setting it would bring n3 back.
  auto more = **g_nodes;
  more.push_back(makeNode("extra", 0, 1200));
  g_nodes->set(more);
  s.flush();
  // The same element ids as before the change, so these wrappers were kept and not built anew.
  EXPECT_EQ(wrapper("n70"), n70);
  EXPECT_EQ(wrapper("n5"), n5);
  EXPECT_EQ(wrapper("n3"), dom::kNoNode);
  // 80 less n3 plus extra: the removed wrapper is no longer observed and the new one is.
  EXPECT_EQ(s.dom().sizeObservedNodes(), 80u);
  s.dom().setRect(wrapper("extra"), {0, 0, 100, 50});
  s.advance(1);
  EXPECT_EQ(node("extra").width, 100);
  EXPECT_EQ(s.allByClass("graph-edge").size(), 77u);  // the two edges of n3 have an end missing
}
