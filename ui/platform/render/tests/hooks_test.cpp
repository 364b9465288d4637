// State, effects, context and batching.
#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::ui;
using testkit::Screen;

namespace {

// Renders small components and checks when their hooks run, by reading a log of effects, render
// counters or the text on the page. Effects append to this log as they run and are cleaned up, so
// its order is the order under test. State changes wait for a frame, which the kit normally
// flushes; the batching test dispatches directly to look at the page in between. The log and the
// counters are global, so each test that reads one clears it first.
std::vector<std::string> g_log;

struct LoggedProps {
  std::string name;
  int dep = 0;
  bool operator==(const LoggedProps&) const = default;
};

// Three effects: one per render, one on `dep`, one once.
Element Logged(const LoggedProps& p) {
  // Effects and cleanups run after this function has returned, so they capture a copy of the name
  // instead of the props reference.
  std::string n = p.name;
  // With no deps argument the effect runs after every render, and its previous cleanup runs just
  // before it.
  useEffect([n] {
    g_log.push_back(n + ":every");
    return Cleanup([n] { g_log.push_back(n + ":every-cleanup"); });
  });
  useEffect(
      [n, d = p.dep] {
        g_log.push_back(n + ":dep" + std::to_string(d));
        // The cleanup keeps the value its own run saw: when dep goes from 1 to 2 it logs
        // dep1-cleanup, and then the new run logs dep2.
        return Cleanup([n, d] { g_log.push_back(n + ":dep" + std::to_string(d) + "-cleanup"); });
      },
      deps(p.dep));
  // An empty deps() has nothing that can change, so the effect runs at mount and its cleanup waits
  // for the unmount.
  useEffect(
      [n] {
        g_log.push_back(n + ":once");
        return Cleanup([n] { g_log.push_back(n + ":once-cleanup"); });
      },
      deps());
  return span({}, {n});
}

struct ParentProps {
  int dep = 0;
  bool showChild = true;
  bool operator==(const ParentProps&) const = default;
};

Element Parent(const ParentProps& p) {
  // This effect has no cleanup. Its entry comes after the child's, which shows that a parent's
  // effects run once its children's are done.
  useEffect([] { g_log.push_back("parent:every"); });
  // With showChild false an empty element takes the child's place, which unmounts Logged and runs
  // its cleanups.
  return div({}, {p.showChild ? component(Logged, LoggedProps{"child", p.dep}) : Element{}});
}

struct EffectCase {
  const char* name;
  ParentProps first, second;
  std::vector<std::string> afterSecond;
  friend void PrintTo(const EffectCase& c, std::ostream* os) { *os << c.name; }
};

class Effects : public ::testing::TestWithParam<EffectCase> {};

TEST_P(Effects, RunInDeclarationOrderChildrenFirstWithCleanups) {
  const auto& c = GetParam();
  Screen s;
  g_log.clear();
  s.render(component(Parent, c.first));
  EXPECT_EQ(g_log, (std::vector<std::string>{"child:every", "child:dep" + std::to_string(c.first.dep), "child:once",
                                             "parent:every"}));
  // The mount entries were checked above; clearing them leaves only what the second render causes.
  g_log.clear();
  s.render(component(Parent, c.second));
  EXPECT_EQ(g_log, c.afterSecond);
}

// In changed_dep each effect finishes its cleanup and new run before the next effect starts,
// rather than all cleanups going first. On unmount the child's three cleanups run in declaration
// order, ahead of the parent's effect.
INSTANTIATE_TEST_SUITE_P(
    Hooks, Effects,
    ::testing::Values(
        EffectCase{"same_deps", {1, true}, {1, true}, {"child:every-cleanup", "child:every", "parent:every"}},
        EffectCase{"changed_dep",
                   {1, true},
                   {2, true},
                   {"child:every-cleanup", "child:every", "child:dep1-cleanup", "child:dep2", "parent:every"}},
        EffectCase{"unmount_runs_every_cleanup_once",
                   {1, true},
                   {1, false},
                   {"child:every-cleanup", "child:dep1-cleanup", "child:once-cleanup", "parent:every"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Effects, RootTeardownRunsCleanups) {
  g_log.clear();
  {
    // The inner block destroys the Screen while the log is still there to read, so the cleanups
    // come from the teardown alone, with no render of an empty tree.
    Screen s;
    s.render(component(Logged, LoggedProps{"x", 0}));
    g_log.clear();
  }
  EXPECT_EQ(g_log, (std::vector<std::string>{"x:every-cleanup", "x:dep0-cleanup", "x:once-cleanup"}));
}

// --- batching: every state change of one task renders once, on the next frame.
int g_hookRenders = 0;
Element Counter() {
  ++g_hookRenders;
  auto count = useState(0);
  auto label = useState("none");
  return div({}, {button({onClick([=] {
                           // Reading count gives the value just set, even before a render, so the
                           // two calls add 2 in total rather than both writing 1.
                           count.set(*count + 1);
                           count.set(*count + 1);
                           label.set("clicked");
                         })},
                         {"Add"}),
                  span({role("status")}, {std::to_string(*count) + " " + *label})});
}

// Three set calls in one click leave one pending frame and unchanged text. Flushing that frame
// renders once more and shows both the count of 2 and the new label.
TEST(Batching, UpdatesOfOneEventRenderOnceOnTheNextFrame) {
  Screen s;
  g_hookRenders = 0;
  s.render(component(Counter));
  ASSERT_EQ(g_hookRenders, 1);
  dom::NodeId status = s.byRole("status");

  // Dispatch without the kit's flush: nothing renders until the frame.
  dom::MemoryDom::EventInit click;
  click.type = "click";
  s.dom().dispatch(s.byRole("button", "Add"), click);
  EXPECT_EQ(s.text(status), "0 none");
  EXPECT_EQ(s.clock().pendingFrames(), 1u);
  EXPECT_EQ(g_hookRenders, 1);

  s.clock().flushFrames();
  EXPECT_EQ(s.text(status), "2 clicked");
  EXPECT_EQ(g_hookRenders, 2);
}

// The State handle is copied out of the component and used after the unmount. The set is dropped:
// the handle still reads 0 and the root has no render pending.
TEST(Batching, SetterAfterUnmountIsIgnored) {
  std::optional<State<int>> kept;
  struct Holder {
    static Element view(std::optional<State<int>>* const& out) {
      auto v = useState(0);
      out->emplace(v);
      return span({}, {std::to_string(*v)});
    }
  };
  Screen s;
  s.render(component(Holder::view, &kept));
  s.render(Element{});
  kept->set(5);
  EXPECT_EQ(**kept, 0);  // the screen is gone: nothing to render, nothing to crash
  EXPECT_FALSE(s.root().pending());
  s.flush();
}

TEST(Batching, TimerDrivenStateRendersAsTimePasses) {
  struct Clock {
    static Element view() {
      auto ticks = useState(0);
      // The effect starts one interval at mount. update() changes the current value in place, so
      // the callback needs no new capture after each tick.
      useEffect(
          [ticks] {
            auto id = dom::scheduler().setInterval([ticks] { ticks.update([](int& t) { ++t; }); }, 1000);
            return Cleanup([id] { dom::scheduler().clearInterval(id); });
          },
          deps());
      return span({role("timer")}, {std::to_string(*ticks)});
    }
  };
  Screen s;
  s.render(component(Clock::view));
  // At one tick per 1000 ms, 3500 ms covers the ticks at 1000, 2000 and 3000, so the text is 3.
  // After the unmount no timer may remain, which depends on the cleanup clearing the interval.
  s.advance(3500);
  EXPECT_EQ(s.text(s.byRole("timer")), "3");
  s.unmount();
  EXPECT_EQ(s.clock().pendingTimers(), 0u);
}

// --- context: a language switch re-renders every reader, memoised ones included.
Context<std::string> g_language("en");

// The int is ignored and only gives memo() a property to compare, so the text depends on the
// context alone.
Element Greeting(const int&) {
  const auto& lang = useContext(g_language);
  return span({cls("greeting")}, {lang == "es" ? "Hola" : "Hello"});
}

// The memoised children get the same properties, 0 and 1, on every render, so a new language can
// reach them only through the context.
Element App(const std::string& lang) {
  return provide(g_language, lang, {div({}, {memo(Greeting, 0), memo(Greeting, 1)})});
}

TEST(Context, ReadersReRenderWhenTheValueChanges) {
  Screen s;
  s.render(component(App, std::string("en")));
  EXPECT_EQ(s.allByText("Hello").size(), 2u);
  s.render(component(App, std::string("es")));
  EXPECT_EQ(s.allByText("Hola").size(), 2u);
}

// No provider surrounds Greeting here, so it reads the "en" given when the context was created.
TEST(Context, ReadersOutsideAProviderSeeTheDefault) {
  Screen s;
  s.render(component(Greeting, 0));
  EXPECT_NE(s.byText("Hello"), dom::kNoNode);
}

// --- memo: equal properties skip the render, own state still renders.
int g_rowRenders = 0;
Element Row(const std::string& label) {
  ++g_rowRenders;
  return li({}, {label});
}

TEST(Memo, EqualPropertiesSkipTheRender) {
  auto view = [](std::vector<std::string> labels) {
    Children rows;
    // The label serves as both key and property, so a row that moves is still compared with its
    // own earlier label. Labels must be unique within a list for the keys to be unique.
    for (auto& l : labels) rows.push_back(memo(Row, l).keyed(l));
    return ul({}, std::move(rows));
  };
  Screen s;
  g_rowRenders = 0;
  s.render(view({"a", "b", "c"}));
  EXPECT_EQ(g_rowRenders, 3);
  // a, b and c change places but keep their keys and labels, so the count goes from 3 to 4 for the
  // new row alone.
  s.render(view({"c", "a", "b", "d"}));
  EXPECT_EQ(g_rowRenders, 4);  // only "d"
}

TEST(Memo, UseMemoRecomputesOnlyWhenDepsChange) {
  // It is static because a member function of a local struct can't use the test's automatic
  // variables. That also makes it outlive the test, hence the reset before the first render.
  static int computed = 0;
  struct View {
    static Element view(const int& n) {
      const int& doubled = useMemo(
          [n] {
            ++computed;
            return n * 2;
          },
          deps(n));
      return span({}, {std::to_string(doubled)});
    }
  };
  Screen s;
  computed = 0;
  s.render(component(View::view, 2));
  // The second render repeats n = 2 and reuses the stored 4. Only the first render and the change
  // to 3 compute, which gives two runs and the text 6.
  s.render(component(View::view, 2));
  s.render(component(View::view, 3));
  EXPECT_EQ(computed, 2);
  EXPECT_NE(s.byText("6"), dom::kNoNode);
}

}  // namespace

namespace {

// A component that (wrongly) calls a hook only sometimes must not read one slot as another.
Element Conditional(const bool& withRef) {
  if (withRef) useRef<std::string>(std::string("text"));
  // This hook is the first call when withRef is false and the second when it is true, so its
  // position shifts between renders.
  auto n = useState(7);
  return span({}, {std::to_string(*n)});
}

// The second render asks for a string ref where the first one kept an int state, and the third
// swaps back. The state is never set, so 7 is right after each switch, and other text would mean a
// slot was read as the wrong type.
TEST(Hooks, ChangedCallOrderGetsFreshSlotsNotAnotherTypesSlot) {
  Screen s;
  s.render(component(Conditional, false));
  s.render(component(Conditional, true));
  EXPECT_NE(s.byText("7"), dom::kNoNode);
  s.render(component(Conditional, false));
  EXPECT_NE(s.byText("7"), dom::kNoNode);
}

}  // namespace

namespace {

Element Chart() {
  NodeRef& area = useRef<dom::NodeId>();
  // The size is requested before the div below has filled area, so the first render has nothing to
  // measure and shows 0x0.
  dom::Rect size = useElementSize(area);
  return div({ref(area), cls("chart")}, {std::to_string(int(size.width)) + "x" + std::to_string(int(size.height))});
}

TEST(Hooks, ElementSizeFollowsTheObservedNodeUntilUnmount) {
  Screen s;
  s.render(component(Chart));
  dom::NodeId chart = s.byClass("chart");
  EXPECT_EQ(s.text(chart), "0x0");
  // Changing the rectangle notifies the size observer, and the flush renders the new size as
  // 320x200. The final check requires the unmount to release that observer.
  s.dom().setRect(chart, dom::Rect{0, 0, 320, 200});
  s.flush();
  EXPECT_EQ(s.text(chart), "320x200");
  s.render(Element{});
  EXPECT_EQ(s.dom().sizeObservers(), 0u);
}

}  // namespace
