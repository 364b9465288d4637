// Handlers in props: useEvent keeps one identity across renders so memo() children skip their
// renders, and the handler still runs the latest render's function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::ui {
namespace {

using testkit::Screen;

// Mounts small components on a Screen, renders them again with other props, and compares what ran
// with what the page received. Board hands its handler to a list of memo() Nodes, and each Node
// render adds to a global counter, so a skipped render shows as a count that stays put. Viewport
// does the same for useFrame, with globals for its writes, its render count and its paint
// callback. The globals outlive a Screen, so a test that renders must reset the ones it reads
// before mounting.
std::vector<int> g_callbackRenders;

// The defaulted equality includes onPick, so a handler with a new identity makes otherwise equal
// props differ and the node renders again.
struct NodeProps {
  int id = 0;
  std::string label;
  Callback<void(int)> onPick;
  bool operator==(const NodeProps&) const = default;
};
Element Node(const NodeProps& p) {
  // at() throws when the id has no counter, so g_callbackRenders must hold at least as many
  // entries as the board has nodes.
  ++g_callbackRenders.at(p.id);
  // The click handler outlives this call, so it captures copies of the callback and the id rather
  // than a reference to the props.
  auto pick = p.onPick;
  return button({cls("node"), onClick([pick, id = p.id] { pick(id); })}, {p.label});
}

struct BoardProps {
  int count = 500;
  int changed = -1;  // this node's label gains a mark
  bool reversed = false;
  bool lastFirst = false;  // the last node moves to the front
  bool stableHandler = true;
  bool operator==(const BoardProps&) const = default;
};
Element Board(const BoardProps& p) {
  auto picked = useState(-1);
  // The handler reads the render's state: a stale function would report the old pick.
  auto stable = useEvent([picked](int id) { picked.set(picked.get() == -1 ? id : picked.get() * 1000 + id); });
  Children nodes;
  for (int k = 0; k < p.count; ++k) {
    // With 500 nodes, reversed maps k = 0 to 499 and k = 499 to 0. lastFirst overwrites that
    // result: k = 0 gives 499, k = 1 gives 0 and k = 499 gives 498.
    int i = p.reversed ? p.count - 1 - k : k;
    if (p.lastFirst) i = k == 0 ? p.count - 1 : k - 1;
    Callback<void(int)> handler = stable;
    // A new lambda on each Board render gets a new identity, which defeats memo() for every node.
    if (!p.stableHandler) handler = [picked](int id) { picked.set(id); };
    // The key follows the node's id, not its position, so a reordered node is matched with its
    // earlier self and can move without rendering.
    nodes.push_back(memo(Node, NodeProps{i, "n" + std::to_string(i) + (i == p.changed ? "*" : ""), handler})
                        .keyed(std::to_string(i)));
  }
  return div({}, {span({role("status")}, {std::to_string(*picked)}), div({}, std::move(nodes))});
}

int totalRenders() {
  int n = 0;
  for (int r : g_callbackRenders) n += r;
  return n;
}

struct RenderCase {
  const char* name;
  BoardProps next;
  int rerendered;
  std::size_t maxMoves;  // inserts, moves and removals the page sees
};
void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
class MemoRenderCount : public ::testing::TestWithParam<RenderCase> {};

TEST_P(MemoRenderCount, OnlyChangedChildrenRender) {
  Screen s;
  g_callbackRenders.assign(500, 0);
  s.render(component(Board, BoardProps{}));
  ASSERT_EQ(totalRenders(), 500);
  // Clearing the counters after the mount leaves only the second render's work in the total.
  g_callbackRenders.assign(500, 0);
  const std::size_t before = s.dom().mutationCount();
  s.render(component(Board, GetParam().next));
  EXPECT_EQ(totalRenders(), GetParam().rerendered);
  EXPECT_LE(s.dom().mutationCount() - before, GetParam().maxMoves);
}

// Reversing 500 nodes may take 499 moves because one node can stay where it is. The fresh lambda
// case renders all 500 nodes yet moves none, since keys and order are unchanged. The move figures
// are upper bounds, while the render counts must match exactly.
INSTANTIATE_TEST_SUITE_P(Table, MemoRenderCount,
                         ::testing::Values(RenderCase{"nothing_changed", BoardProps{}, 0, 0},
                                           RenderCase{"one_label_changed", BoardProps{.changed = 250}, 1, 0},
                                           RenderCase{"last_moved_to_front", BoardProps{.lastFirst = true}, 0, 1},
                                           RenderCase{"order_reversed", BoardProps{.reversed = true}, 0, 499},
                                           RenderCase{"fresh_lambda_each_render", BoardProps{.stableHandler = false},
                                                      500, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first pick replaces -1 with 1, and the second computes 1 * 1000 + 2 = 1002. Node 2 still
// counts one render, so its click went through the callback it received at mount.
TEST(UseEvent, AStableHandlerCallsTheLatestFunction) {
  Screen s;
  g_callbackRenders.assign(3, 0);
  s.render(component(Board, BoardProps{.count = 3}));
  s.click(s.allByClass("node")[1]);
  EXPECT_EQ(s.text(s.byRole("status")), "1");
  s.click(s.allByClass("node")[2]);  // the handler sees the state after the first pick
  EXPECT_EQ(s.text(s.byRole("status")), "1002");
  EXPECT_EQ(g_callbackRenders[2], 1) << "the children never re-rendered";
}

// A copy shares its source's identity, while two lambdas with the same body stay different.
// Calling an empty callback returns the zero value of its result type.
TEST(UseEvent, CallbacksCompareByIdentity) {
  Callback<int(int)> empty;
  EXPECT_EQ(empty(3), 0) << "an empty callback does nothing";
  Callback<int(int)> a = [](int x) { return x + 1; };
  Callback<int(int)> copy = a;
  Callback<int(int)> b = [](int x) { return x + 1; };
  EXPECT_EQ(a, copy);
  EXPECT_NE(a, b);
  EXPECT_EQ(copy(1), 2);
}

// --- useFrame: one write per frame, no render.
std::vector<std::string> g_writes;
// Viewport stores its callback here on each render so that a test can request frames from outside
// the component.
Callback<void()> g_paint;
int g_viewRenders = 0;

Element Viewport(const int& zoom) {
  ++g_viewRenders;
  // zoom is captured by value, so the text written reveals which render's function ran.
  g_paint = useFrame([zoom](double) { g_writes.push_back("scale(" + std::to_string(zoom) + ")"); });
  return div({cls("viewport")});
}

TEST(UseFrame, RequestsBeforeAFrameCollapseIntoOneWriteWithTheLatestFunction) {
  Screen s;
  g_writes.clear();
  g_viewRenders = 0;
  s.render(component(Viewport, 1));
  const Callback<void()> first = g_paint;
  g_paint();
  g_paint();
  // The render happens before the requested frame: that frame writes with the new function.
  s.render(component(Viewport, 2));
  s.clock().flushFrames();
  EXPECT_EQ(g_paint, first) << "the same identity across renders";
  EXPECT_EQ(g_writes, std::vector<std::string>{"scale(2)"});
  const int renders = g_viewRenders;
  // Each pass makes two requests but adds one write, so three passes bring the total from 1 to 4.
  for (int i = 0; i < 3; ++i) {
    g_paint();
    g_paint();
    s.clock().flushFrames();
  }
  EXPECT_EQ(g_writes.size(), 4u) << "one write per frame";
  EXPECT_EQ(g_viewRenders, renders) << "writes need no render";
  // This request is still pending when the view unmounts, which checks that unmounting cancels it.
  // The later call checks that a new request has no effect either.
  g_paint();
  s.unmount();
  s.clock().flushFrames();
  g_paint();
  s.clock().flushFrames();
  EXPECT_EQ(g_writes.size(), 4u) << "nothing after unmount";
  // The global would otherwise keep the unmounted view's callback after this test ends.
  g_paint = {};
}

}  // namespace
}  // namespace mirelo::ui
