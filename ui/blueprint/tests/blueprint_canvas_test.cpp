// BlueprintCanvas with the board's handlers on the in-memory page: a host holds the lists the
// way the board does (every node list sorted by depth) and renders the frame dialog beside it.
#include "blueprint/blueprint_canvas.hpp"

#include <gtest/gtest.h>

#include <set>

#include "blueprint/frames.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::blueprint;
using namespace mirelo::ui;
using canvas::Point;
using dom::NodeId;

namespace {

Element Card(const canvas::NodeProps& p) {
  return div({cls("card")},
             {blueprintHandles(30, 70), input({cls("card-field graph-nodrag"), aria("label", "text " + p.id)}), p.id});
}

// The lists and the pending entry only seed Host's state at mount; later changes show up in
// g_probe and not here. A rowId of nullopt means the board has no stored record.
struct HostProps {
  NodeList nodes;
  EdgeList edges;
  bool readOnly = false;
  std::optional<std::string> rowId = std::string("row1");
  std::optional<PendingNode> pending;
};

// Handles to Host's state, replaced on each Host render, through which a test reads the lists and
// sets a pending entry from outside the tree. They are empty until the first render, so show()
// comes before nodes(), edges() or find().
struct Probe {
  std::optional<State<NodeList>> nodes;
  std::optional<State<EdgeList>> edges;
  std::optional<State<std::optional<PendingNode>>> pending;
} g_probe;

Element Host(const HostProps& p) {
  auto nodes = useState(sortNodesByDepth(p.nodes));
  auto edges = useState(p.edges);
  auto pending = useState(p.pending);
  g_probe.nodes.emplace(nodes);
  g_probe.edges.emplace(edges);
  g_probe.pending.emplace(pending);
  // Each update gets the current list and its result is sorted again, so a parent stays ahead of
  // its children even when the updater appends or regroups nodes.
  SetNodes setNodes = [nodes](std::function<NodeList(const NodeList&)> f) { nodes.set(sortNodesByDepth(f(*nodes))); };
  SetEdges setEdges = [edges](std::function<EdgeList(const EdgeList&)> f) { edges.set(f(*edges)); };
  auto h = useBlueprintCanvasHandlers({*nodes, *edges, p.readOnly, "p1", setNodes, setEdges});
  BlueprintCanvasProps c{*nodes,
                         *edges,
                         h.onNodesChange,
                         h.onEdgesChange,
                         h.onConnect,
                         h.onNodesDelete,
                         setNodes,
                         setEdges,
                         p.rowId,
                         *pending,
                         [pending](std::optional<PendingNode> v) { pending.set(std::move(v)); },
                         p.readOnly};
  return component(canvas::GraphCanvasScope,
                   canvas::GraphCanvasScopeProps{{groupDeleteDialogFor(h), component(BlueprintCanvas, std::move(c))}});
}

BlueprintNode canvasNote(std::string id, double x, double y, std::string parent = "") {
  BlueprintNode n = menuNode("postItNode", {x, y}, std::move(id));
  n.parentNode = std::move(parent);
  return n;
}
BlueprintNode frame(std::string id, double x, double y) { return makeFrameNode(std::move(id), {x, y}, "Frame " + id); }

// Drives Host on the in-memory page. A test calls show() first, acts through the pointer helpers
// and then looks up nodes and edges afresh. measure() has to run again after nodes were added,
// because box sizes are set by hand.
class BlueprintCanvasTest : public ::testing::Test {
 protected:
  testkit::Screen s;
  void SetUp() override {
    addBlueprintNodeType("postItNode", &Card);
    i18n::i18n().changeLanguage(i18n::Language::En);
  }
  void show(HostProps p) {
    s.render(component(Host, std::move(p)));
    measure();
  }
  // Takes each wrapper's size from the node in the state, or 100 by 50 when the id is not in the
  // list. Only the size is filled in; the origin stays (0, 0). The clock step afterwards lets the
  // canvas react.
  void measure() {
    for (NodeId w : s.allByClass("graph-node")) {
      std::string id = *s.attribute(w, "data-id");
      const BlueprintNode* n = find(id);
      NodeSize size = n ? nodeBoxSize(*n) : NodeSize{100, 50};
      s.dom().setRect(w, {0, 0, size.w, size.h});
    }
    s.advance(1);
  }
  // The pointer leads into the list held by the state, and an update replaces that list, so look
  // the node up again after each action instead of keeping the pointer. Null means the node is
  // gone, which the deletion tests check.
  const BlueprintNode* find(const std::string& id) {
    for (auto& n : g_probe.nodes->get())
      if (n.id == id) return &n;
    return nullptr;
  }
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
  // Down and up at one point with no move between, so the canvas takes it as a click and not as a
  // drag.
  void click(NodeId n, Point at) {
    s.pointer(n, "pointerdown", at.x, at.y);
    s.pointer(n, "pointerup", at.x, at.y);
  }
  // Fires on the pane even when the point lies over a frame, so a parent can come only from the
  // coordinates. The result of fire() is kept: false means a handler prevented the default menu.
  void rightClick(Point at) {
    dom::MemoryDom::EventInit menu;
    menu.type = "contextmenu";
    menu.numbers = {{"clientX", at.x}, {"clientY", at.y}};
    lastMenuAllowed = s.fire(s.byClass("graph-pane"), menu);
  }
  const NodeList& nodes() { return g_probe.nodes->get(); }
  const EdgeList& edges() { return g_probe.edges->get(); }
  bool lastMenuAllowed = true;
};

}  // namespace

TEST_F(BlueprintCanvasTest, ContextMenuCreatesNodesAtThePoint) {
  show({{frame("f", 0, 0)}, {}});
  struct Case {
    const char* entry;
    const char* type;
    Point at;
    double w, h;
    std::string parent;
  };
  // The point (50, 60) lies on frame f, which starts at (0, 0); the other points lie on empty
  // canvas, so their nodes get no parent.
  std::vector<Case> cases{
      {"📝 Add note", "postItNode", {600, 400}, 180, 140, ""},
      {"🖼️ Add image", "imageNode", {700, 100}, 220, 160, ""},
      {"▶️ Add YouTube", "youtubeNode", {50, 60}, 320, 200, "f"},  // made on a frame: inside it
      {"📦 Group (empty frame)", "group", {900, 900}, 400, 280, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.entry);
    std::size_t before = nodes().size();
    // The list is sorted by depth, so the added node is found by an id that was not there before
    // and not by its place in the list.
    std::set<std::string> old;
    for (auto& n : nodes()) old.insert(n.id);
    rightClick(c.at);
    EXPECT_FALSE(lastMenuAllowed);
    ASSERT_EQ(s.allByRole("menuitem").size(), 4u);
    s.click(s.byRole("menuitem", c.entry));
    EXPECT_EQ(s.allByRole("menuitem").size(), 0u);
    ASSERT_EQ(nodes().size(), before + 1);
    const BlueprintNode* made = nullptr;
    for (auto& n : nodes())
      if (!old.count(n.id)) made = &n;
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->style["width"], c.w);
    EXPECT_EQ(made->style["height"], c.h);
    EXPECT_EQ(made->parentNode, c.parent);
    EXPECT_EQ(nodeAbsolutePosition(nodes(), *made), c.at);
    if (std::string(c.type) == "group") EXPECT_EQ(made->data["label"], "New group");
    measure();
  }
  // A click on the empty canvas closes an open menu.
  rightClick({10, 10});
  click(s.byClass("graph-pane"), {20, 20});
  EXPECT_EQ(s.allByRole("menuitem").size(), 0u);
}

TEST_F(BlueprintCanvasTest, NoMenuWhenReadOnlyAndNoCreationWithoutARecord) {
  show({{}, {}, true});
  rightClick({100, 100});
  EXPECT_FALSE(lastMenuAllowed);  // the window's own menu is suppressed all the same
  EXPECT_EQ(s.allByRole("menuitem").size(), 0u);
  // Without the unmount Host would keep the state of its first mount instead of starting from the
  // new props.
  s.unmount();
  // The menu opens here since the board can be edited, but with no record the chosen entry adds no
  // node.
  show({{}, {}, false, std::nullopt});
  rightClick({100, 100});
  s.click(s.byRole("menuitem", "📝 Add note"));
  EXPECT_TRUE(nodes().empty());
}

TEST_F(BlueprintCanvasTest, PlacingALibraryEntry) {
  // The library's title turns into the node's label, and the missing preview turns into an empty
  // text; the null image and the position of 35 pass through unchanged.
  PendingNode entry{"c1",
                    "character",
                    {{"wikiId", "c1"},
                     {"kind", "character"},
                     {"title", "Ana"},
                     {"subtitle", "Hero"},
                     {"imageUrl", nullptr},
                     {"imagePositionYPercent", 35}}};
  show({{frame("f", 0, 0)}, {}, false, "row1", entry});
  EXPECT_NE(s.byText("Click the canvas to place the item (Press ESC to cancel)"), dom::kNoNode);
  EXPECT_TRUE(s.hasClass(s.byClass("graph-canvas"), "blueprint-canvas--placing"));
  // Dragging the empty canvas does not pan while an entry waits.
  std::string before = s.style(s.byClass("graph-viewport"), "transform");
  // Were the canvas to pan, this drag would shift the viewport by 50 and 60.
  s.pointer(s.byClass("graph-pane"), "pointerdown", 800, 500);
  s.pointer(s.byClass("graph-pane"), "pointermove", 850, 560);
  s.pointer(s.byClass("graph-pane"), "pointerup", 850, 560);
  EXPECT_EQ(s.style(s.byClass("graph-viewport"), "transform"), before);
  EXPECT_EQ(nodes().size(), 1u);  // a drag is no click
  click(s.byClass("graph-pane"), {100, 120});
  ASSERT_EQ(nodes().size(), 2u);
  // Index 1 holds because f has depth 0 and its new child depth 1. The reference points into the
  // state's list and is read before the next update.
  const BlueprintNode& placed = nodes()[1];
  EXPECT_EQ(placed.type, "characterNode");
  EXPECT_EQ(placed.parentNode, "f");  // dropped on the frame
  EXPECT_EQ(placed.position, (Point{100, 120}));
  EXPECT_EQ(placed.data, (Json{{"wikiId", "c1"},
                               {"kind", "character"},
                               {"label", "Ana"},
                               {"subtitle", "Hero"},
                               {"previewText", ""},
                               {"imageUrl", nullptr},
                               {"imagePositionYPercent", 35}}));
  EXPECT_FALSE(g_probe.pending->get().has_value());
  EXPECT_EQ(s.byText("Click the canvas to place the item (Press ESC to cancel)"), dom::kNoNode);

  // Escape cancels; an unknown kind is dropped without a node.
  g_probe.pending->set(entry);
  // The canvas has to render with the entry before the key arrives, or there would be nothing to
  // cancel.
  s.flush();
  s.press(dom::kBody, "Escape");
  EXPECT_FALSE(g_probe.pending->get().has_value());
  g_probe.pending->set(PendingNode{"x", "spaceship", {}});
  s.flush();
  click(s.byClass("graph-pane"), {500, 500});
  EXPECT_FALSE(g_probe.pending->get().has_value());
  EXPECT_EQ(nodes().size(), 2u);
}

// The missing record stops the placement before the entry is used up, in contrast to an unknown
// kind, which clears it without adding a node.
TEST_F(BlueprintCanvasTest, PlacementWithoutARecordKeepsTheEntryWaiting) {
  PendingNode entry{"c1", "note", {{"wikiId", "c1"}, {"kind", "note"}, {"title", "N"}}};
  show({{}, {}, false, std::nullopt, entry});
  click(s.byClass("graph-pane"), {100, 100});
  EXPECT_TRUE(nodes().empty());
  EXPECT_TRUE(g_probe.pending->get().has_value());
}

TEST_F(BlueprintCanvasTest, RelationDialogSavesClearsAndDeletes) {
  BlueprintEdge e = connectionEdge({"a", "b", "out-right", "in-left"});
  e.id = "e1";
  e.style["stroke"] = "#ABC";
  show({{canvasNote("a", 0, 0), canvasNote("b", 400, 0)}, {e}});
  auto open = [&] {
    dom::MemoryDom::EventInit dbl;
    dbl.type = "dblclick";
    s.fire(s.byClass("graph-edge-hit"), dbl);
    s.flush();
  };
  open();
  NodeId field = s.byLabel("Label");
  ASSERT_NE(field, dom::kNoNode);
  EXPECT_TRUE(s.focused(field));
  // A colour field takes six digits, so "#ABC" is shown with each digit doubled and in lower case:
  // A, B, C become aa, bb, cc.
  EXPECT_EQ(s.value(s.byLabel("Connection color")), "#aabbcc");
  EXPECT_EQ(s.value(s.byLabel("Label border color")), "#cbd5e1");
  // Backspace in the dialog's field deletes no node.
  click(wrapper("a"), {10, 10});
  s.focus(field);
  // The click selected node a, so a Backspace that reached the canvas would have something to
  // delete. press() sends the key without editing the text, which is why the saved label is still
  // the whole "allies".
  s.type(field, "allies");
  s.press(field, "Backspace");
  EXPECT_EQ(nodes().size(), 2u);
  s.changeValue(s.byLabel("Connection color"), "#ff0000");
  s.press(field, "Enter");
  EXPECT_EQ(s.byLabel("Label"), dom::kNoNode);
  ASSERT_EQ(edges().size(), 1u);
  EXPECT_EQ(edges()[0].label, "allies");
  EXPECT_EQ(edges()[0].style["stroke"], "#ff0000");

  open();
  EXPECT_EQ(s.value(s.byLabel("Label")), "allies");
  // A label of spaces counts as none: saving removes it instead of storing an empty text, and the
  // colour saved before stays.
  s.changeValue(s.byLabel("Label"), "  ");
  s.click(s.byRole("button", "Save"));
  EXPECT_FALSE(edges()[0].label.has_value());
  EXPECT_EQ(edges()[0].style["stroke"], "#ff0000");

  open();
  s.changeValue(s.byLabel("Label"), "changed");
  s.click(s.byRole("button", "Cancel"));
  EXPECT_FALSE(edges()[0].label.has_value());

  open();
  s.click(s.byRole("button", "Delete connection"));
  EXPECT_TRUE(edges().empty());
}

TEST_F(BlueprintCanvasTest, ConnectingStoresOutToIn) {
  show({{canvasNote("a", 0, 0), canvasNote("b", 400, 0)}, {}});
  // Handle ids repeat from card to card, so the search is limited to those inside the node's
  // wrapper. It hovers first and gives kNoNode when the id is not found.
  auto handle = [&](const std::string& node, const std::string& id) {
    hover(node);
    for (NodeId h : s.allByClass("graph-handle"))
      if (s.dom().contains(wrapper(node), h) && s.attribute(h, "data-handle-id") == id) return h;
    return dom::kNoNode;
  };
  // From A's "in-left" (0, 42) to B's "in-top" (454, -6): stored from B's out-top to A's in-left.
  NodeId from = handle("a", "in-left");
  // Notes are 180 by 140 and their "in" handles sit 30 percent along: 0.3 * 140 = 42 down A's left
  // side, and 400 + 0.3 * 180 = 454 along B's top. The -6 lies just outside the card's edge.
  s.pointer(from, "pointerdown", -6, 42);
  s.pointer(from, "pointermove", 200, 20);
  s.pointer(from, "pointermove", 454, -6);
  s.pointer(from, "pointerup", 454, -6);
  ASSERT_EQ(edges().size(), 1u);
  EXPECT_EQ(edges()[0].source, "b");
  EXPECT_EQ(edges()[0].sourceHandle, "out-top");
  EXPECT_EQ(edges()[0].target, "a");
  EXPECT_EQ(edges()[0].targetHandle, "in-left");
  EXPECT_EQ(edges()[0].style, (Json{{"strokeWidth", 2}, {"stroke", "#cbd5e1"}}));
}

TEST_F(BlueprintCanvasTest, DeletingFramesAsksAboutTheFirst) {
  BlueprintNode image = menuNode("imageNode", {10, 40}, "img");
  image.parentNode = "f1";
  BlueprintEdge inside = connectionEdge({"img", "n1", "out-right", "in-left"});
  inside.id = "inside";
  show(
      {{frame("f1", 0, 0), frame("f2", 600, 0), image, canvasNote("n1", 200, 40, "f1"), canvasNote("n2", 20, 40, "f2")},
       {inside}});
  // A plain click selects f1 and a click with Ctrl adds f2. The second is built by hand because it
  // needs the ctrlKey flag; its point (605, 5) lies in f2, which starts at x = 600.
  auto selectFrames = [&] {
    click(wrapper("f1"), {5, 5});
    dom::MemoryDom::EventInit down;
    down.type = "pointerdown";
    down.numbers = {{"clientX", 605}, {"clientY", 5}, {"pointerId", 1}};
    down.strings = {{"pointerType", "mouse"}};
    down.flags = {{"ctrlKey", true}};
    s.fire(wrapper("f2"), down);
    down.type = "pointerup";
    s.fire(wrapper("f2"), down);
    s.flush();
  };
  selectFrames();
  s.press(dom::kBody, "Backspace");
  // f2 (later in the list) went at once with its contents; f1 waits for the dialog.
  EXPECT_EQ(find("f2"), nullptr);
  EXPECT_EQ(find("n2"), nullptr);
  ASSERT_NE(find("f1"), nullptr);
  // Both ends of this edge, img and n1, lie in f1, so it stays for as long as f1 waits.
  EXPECT_EQ(edges().size(), 1u);
  ASSERT_NE(s.byRole("dialog", "Delete group"), dom::kNoNode);
  EXPECT_NE(s.byText("What should happen to the nodes inside this frame?"), dom::kNoNode);
  s.click(s.byRole("button", "Cancel"));
  EXPECT_EQ(s.byRole("dialog", "Delete group"), dom::kNoNode);
  EXPECT_EQ(nodes().size(), 3u);

  click(wrapper("f1"), {5, 5});
  s.press(dom::kBody, "Backspace");
  s.click(s.byRole("button", "Remove frame only"));
  EXPECT_EQ(find("f1"), nullptr);
  ASSERT_NE(find("img"), nullptr);
  EXPECT_EQ(find("img")->parentNode, "");
  // The freed image keeps its place on the canvas. Since f1 sits at (0, 0), the place inside the
  // frame and the absolute one are both (10, 40).
  EXPECT_EQ(find("img")->position, (Point{10, 40}));
  EXPECT_EQ(edges().size(), 1u);
}

TEST_F(BlueprintCanvasTest, DeletingAFrameWithItsContents) {
  BlueprintEdge inside = connectionEdge({"a", "b", "out-right", "in-left"});
  inside.id = "inside";
  show({{frame("f", 0, 0), canvasNote("a", 10, 40, "f"), canvasNote("b", 200, 40, "f"), canvasNote("out", 900, 0)},
        {inside}});
  click(wrapper("f"), {5, 5});
  s.press(dom::kBody, "Backspace");
  s.click(s.byRole("button", "Delete group and contents"));
  ASSERT_EQ(nodes().size(), 1u);
  EXPECT_EQ(nodes()[0].id, "out");
  EXPECT_TRUE(edges().empty());
}

TEST_F(BlueprintCanvasTest, DraggingANoteOntoAFrameAndOut) {
  show({{frame("f", 0, 0), canvasNote("n", 600, 0)}, {}});
  // Moves only to the halfway point and releases at b, so the release position has to count for
  // the final place.
  auto drag = [&](Point a, Point b) {
    s.pointer(wrapper("n"), "pointerdown", a.x, a.y);
    s.pointer(wrapper("n"), "pointermove", (a.x + b.x) / 2, (a.y + b.y) / 2);
    s.pointer(wrapper("n"), "pointerup", b.x, b.y);
    s.advance(20);  // the grouping runs on the next frame
  };
  drag({610, 10}, {110, 60});
  EXPECT_EQ(find("n")->parentNode, "f");
  // The pointer went by -500 and +50, so n moves from (600, 0) to (100, 50); with f at (0, 0) that
  // is also its place inside the frame.
  EXPECT_EQ(find("n")->position, (Point{100, 50}));
  measure();
  drag({110, 60}, {910, 560});
  EXPECT_EQ(find("n")->parentNode, "");
  EXPECT_EQ(find("n")->position, (Point{900, 550}));
}

TEST_F(BlueprintCanvasTest, FrameTitleCountAndRenaming) {
  // The three notes share one point, which does not matter: the count goes by parent.
  show({{frame("f", 0, 0), canvasNote("a", 10, 40, "f"), canvasNote("b", 10, 40, "f"), canvasNote("c", 10, 40, "f")},
        {}});
  EXPECT_NE(s.byText("3 inside"), dom::kNoNode);
  EXPECT_NE(s.byText("Frame f"), dom::kNoNode);
  s.click(s.byRole("button", "Edit group name"));
  NodeId field = s.byLabel("Group name");
  ASSERT_NE(field, dom::kNoNode);
  EXPECT_TRUE(s.focused(field));
  // A name made of spaces is replaced by the default title instead of being stored.
  s.changeValue(field, "   ");
  s.press(field, "Enter");
  EXPECT_EQ(find("f")->data["label"], "New group");
  EXPECT_NE(s.byText("New group"), dom::kNoNode);
  // Escape restores the title; Backspace while renaming deletes nothing.
  dom::MemoryDom::EventInit dbl;
  dbl.type = "dblclick";
  s.fire(s.byClass("blueprint-group-header"), dbl);
  s.flush();
  field = s.byLabel("Group name");
  // Selects the frame, so that Backspace would have something to delete; the focus then returns to
  // the field where the key is pressed.
  click(wrapper("f"), {5, 100});
  s.focus(field);
  s.press(field, "Backspace");
  EXPECT_EQ(nodes().size(), 4u);
  s.changeValue(field, "Other");
  s.press(field, "Escape");
  EXPECT_EQ(s.byLabel("Group name"), dom::kNoNode);
  EXPECT_EQ(find("f")->data["label"], "New group");
}

TEST_F(BlueprintCanvasTest, ReadOnlyIgnoresEveryChange) {
  BlueprintNode n = canvasNote("n", 0, 0);
  // Selected from the start, so Backspace has a target without relying on a click that a read-only
  // board may ignore.
  n.selected = true;
  show({{n}, {}, true});
  s.pointer(wrapper("n"), "pointerdown", 10, 10);
  s.pointer(wrapper("n"), "pointermove", 100, 100);
  s.pointer(wrapper("n"), "pointerup", 100, 100);
  s.press(dom::kBody, "Backspace");
  ASSERT_EQ(nodes().size(), 1u);
  EXPECT_EQ(nodes()[0].position, (Point{0, 0}));
}

// There are two ways to the name field, the edit button and a double click on the header, and a
// read-only board closes both.
TEST_F(BlueprintCanvasTest, AReadOnlyBoardNeverOpensAFramesNameField) {
  show({{frame("f", 0, 0)}, {}, true});
  EXPECT_EQ(s.byRole("button", "Edit group name"), dom::kNoNode);
  dom::MemoryDom::EventInit dbl;
  dbl.type = "dblclick";
  s.fire(s.byClass("blueprint-group-header"), dbl);
  s.flush();
  EXPECT_EQ(s.byLabel("Group name"), dom::kNoNode);
}
