// Delegated events: one page listener per type at the root's (or a portal's) container reaches
// every element's handlers as the elements' own listeners did: order, stopping, current target,
// markup inside owned elements, portals, and handlers that change the tree while they run.
#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::ui;
using testkit::Screen;

namespace {

dom::MemoryDom::EventInit event(std::string type, bool bubbles = true) {
  dom::MemoryDom::EventInit init;
  init.type = std::move(type);
  init.bubbles = bubbles;
  return init;
}

// ---- a board of many elements costs a handful of page listeners, and mounting none

struct CardProps {
  int id;
  std::vector<int>* picked;
  bool operator==(const CardProps&) const = default;
};

Element Card(const CardProps& p) {
  auto* out = p.picked;
  const int id = p.id;
  return div({cls("card"), onClick([out, id] { out->push_back(id); }), onMouseDown([] {}), onKeyDown([] {}),
              onPointerDown([] {})},
             {std::to_string(id)});
}

Element Board(int from, int to, std::vector<int>* picked) {
  Children cards;
  for (int i = from; i < to; ++i) cards.push_back(memo(Card, CardProps{i, picked}).keyed(std::to_string(i)));
  return div({cls("board")}, std::move(cards));
}

TEST(Delegation, ManyElementsShareOneListenerPerTypeAndMountingAddsNone) {
  std::vector<int> picked;
  Screen s;
  const std::size_t before = s.dom().listenerCount();
  s.render(Board(0, 500, &picked));
  EXPECT_EQ(s.dom().listenerCount() - before, 4u);  // click, mousedown, keydown, pointerdown
  const std::size_t calls = s.dom().listenerCalls();
  s.render(Board(250, 800, &picked));  // 250 unmounted, 300 mounted
  EXPECT_EQ(s.dom().listenerCalls(), calls);
  s.click(s.byText("612"));
  s.click(s.byText("251"));
  EXPECT_EQ(picked, (std::vector<int>{612, 251}));
  s.render(Element{});
  EXPECT_EQ(s.dom().listenerCount(), before);
}

// ---- order, stopping and the current target

struct OrderCase {
  const char* name;
  std::string stopAt;  // handler that stops propagation ("" = none)
  bool immediate;
  std::vector<std::string> expected;
  friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class Order : public ::testing::TestWithParam<OrderCase> {};

// outer > middle > inner, each with a capture and a bubble click handler that checks its
// current target, and a page listener on the document.
TEST_P(Order, CaptureOuterToInnerThenBubbleInnerToOuterThenDocument) {
  const auto& c = GetParam();
  std::vector<std::string> log;
  NodeRef outerRef, middleRef, innerRef;
  auto handler = [&](std::string name, NodeRef* self) {
    return [&log, &c, name, self](Event& e) {
      log.push_back(name + (e.currentTarget() == self->current ? "" : "(wrong current)"));
      if (name != c.stopAt) return;
      if (c.immediate) e.stopImmediatePropagation();
      else e.stopPropagation();
    };
  };
  Screen s;
  auto doc = s.dom().addListener(dom::kDocument, "click", false, [&](Event&) { log.push_back("document"); });
  s.render(
      div({ref(outerRef), onClick(handler("outer", &outerRef)), onClickCapture(handler("outer-capture", &outerRef))},
          {div({ref(middleRef), onClick(handler("middle", &middleRef)),
                onClickCapture(handler("middle-capture", &middleRef))},
               {button({ref(innerRef), onClick(handler("inner", &innerRef)),
                        onClickCapture(handler("inner-capture", &innerRef))},
                       {"Go"})})}));
  s.click(s.byRole("button", "Go"));
  EXPECT_EQ(log, c.expected);
  s.dom().removeListener(doc);
}

INSTANTIATE_TEST_SUITE_P(
    Delegation, Order,
    ::testing::Values(
        OrderCase{"none",
                  "",
                  false,
                  {"outer-capture", "middle-capture", "inner-capture", "inner", "middle", "outer", "document"}},
        OrderCase{"inner_stops", "inner", false, {"outer-capture", "middle-capture", "inner-capture", "inner"}},
        OrderCase{
            "middle_stops", "middle", false, {"outer-capture", "middle-capture", "inner-capture", "inner", "middle"}},
        OrderCase{"middle_capture_stops", "middle-capture", false, {"outer-capture", "middle-capture"}},
        OrderCase{"inner_capture_stops_immediately",
                  "inner-capture",
                  true,
                  {"outer-capture", "middle-capture", "inner-capture"}},
        OrderCase{"outer_stops_document",
                  "outer",
                  false,
                  {"outer-capture", "middle-capture", "inner-capture", "inner", "middle", "outer"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Delegation, PreventDefaultReachesThePage) {
  Screen s;
  s.render(div({on("dragover", [](Event& e) { e.preventDefault(); }), onDrop([] {})},
               {div({draggable(true), onDragStart([](Event& e) { e.setTransferData("text/plain", "x"); })}, {"source"}),
                div({}, {"target"})}));
  EXPECT_TRUE(s.dragAndDrop(s.byText("source"), s.byText("target")));
  EXPECT_FALSE(s.fire(s.byText("target"), event("dragover")));
  EXPECT_TRUE(s.fire(s.byText("target"), event("dragenter")));
}

// ---- direct page listeners inside: they run first, and may stop the event before the
// handlers of outer elements (as the rich-text editor's do)

Element Owned(std::vector<std::string>* const& log) {
  NodeRef& node = useRef<dom::NodeId>();
  auto* out = log;
  useEffect(
      [&node, out] {
        auto& page = dom::document();
        page.setInnerHtml(node.current, "<p><b class=\"mark\">bold</b> text</p>");
        auto id = page.addListener(node.current, "keydown", false, [out](Event& e) {
          out->push_back("direct:" + e.key());
          if (e.key() == "Enter") e.stopPropagation();
        });
        return Cleanup([&page, id] { page.removeListener(id); });
      },
      deps());
  return unmanaged("div", {ref(node), cls("owned"), onClick([out, &node](Event& e) {
                             const bool markup = e.target() != node.current && e.currentTarget() == node.current;
                             out->push_back(std::string("owned-click") + (markup ? ":markup" : ""));
                           })});
}

TEST(Delegation, InnerPageListenersRunFirstAndMarkupTargetsReachTheirOwner) {
  std::vector<std::string> log;
  Screen s;
  s.render(div(
      {onKeyDown([&](Event& e) { log.push_back("outer:" + e.key()); }), onClick([&] { log.push_back("outer-click"); })},
      {component(Owned, &log)}));
  const dom::NodeId owned = s.byClass("owned");
  const dom::NodeId bold = s.byClass("mark");
  ASSERT_NE(bold, dom::kNoNode);
  s.press(owned, "a");
  s.press(owned, "Enter");
  s.click(bold);
  EXPECT_EQ(log,
            (std::vector<std::string>{"direct:a", "outer:a", "direct:Enter", "owned-click:markup", "outer-click"}));
}

// ---- portals: their container, outside the root, serves them

TEST(Delegation, PortalsOutsideAndInsideTheRootReachTheirHandlersOnce) {
  std::vector<std::string> log;
  NodeRef host;
  Screen s;
  const std::size_t before = s.dom().listenerCount();
  auto view = [&](bool open, dom::NodeId target) {
    return div(
        {onClick([&] { log.push_back("app"); })},
        {div({ref(host), onClick([&] { log.push_back("host"); })}, {}),
         open ? portal({button({onClick([&] { log.push_back("dialog"); })}, {"In body"})}) : Element{},
         target ? portal({button({onClick([&] { log.push_back("nested"); })}, {"In host"})}, target) : Element{}});
  };
  s.render(view(true, dom::kNoNode));
  s.click(s.byRole("button", "In body"));  // the body is not inside the app: only the dialog
  EXPECT_EQ(log, (std::vector<std::string>{"dialog"}));

  log.clear();
  s.render(view(true, host.current));
  s.click(s.byRole("button", "In host"));  // the portal sits in `host`: the page's own path
  EXPECT_EQ(log, (std::vector<std::string>{"nested", "host", "app"}));

  s.render(view(false, dom::kNoNode));
  EXPECT_EQ(s.dom().listenerCount() - before, 1u);  // the app's click listener alone
}

// ---- types that are not delegated keep their own listener and their semantics

TEST(Delegation, NonBubblingTypesStayOnTheirElement) {
  std::vector<std::string> log;
  Screen s;
  const std::size_t before = s.dom().listenerCount();
  s.render(div({cls("outer"), onMouseEnter([&] { log.push_back("outer-enter"); }),
                onFocus([&] { log.push_back("outer-focus"); })},
               {input({cls("field"), onFocus([&] { log.push_back("field-focus"); }),
                       onBlur([&] { log.push_back("field-blur"); }),
                       onMouseEnter([&] { log.push_back("field-enter"); }), onWheel([&](Event& e) {
                         log.push_back("wheel");
                         e.preventDefault();
                       })})}));
  EXPECT_EQ(s.dom().listenerCount() - before, 6u);
  const dom::NodeId field = s.byClass("field");
  s.fire(field, event("mouseenter", false));
  s.focus(field);
  s.blur(field);
  EXPECT_FALSE(s.fire(field, event("wheel")));
  s.fire(s.byClass("outer"), event("mouseenter", false));
  EXPECT_EQ(log, (std::vector<std::string>{"field-enter", "field-focus", "field-blur", "wheel", "outer-enter"}));
}

// ---- handlers that change the tree, or dispatch, while the event is on its way

TEST(Delegation, HandlersUnmountingElementsOnThePathStopTheirHandlers) {
  std::vector<std::string> log;
  Screen s;
  std::function<Element(bool)> view = [&](bool open) {
    Element panel = open ? div({cls("panel"), onClick([&] { log.push_back("panel"); })},
                               {button({onClick([&] {
                                         log.push_back("close");
                                         s.render(view(false));  // renders right away, mid-walk
                                       })},
                                       {"Close"})})
                         : Element{};
    return div({onClick([&] { log.push_back("page"); })}, {panel});
  };
  s.render(view(true));
  s.click(s.byRole("button", "Close"));
  // The panel's handler left with the panel, as its own listener would have; the page's stays.
  EXPECT_EQ(log, (std::vector<std::string>{"close", "page"}));
  EXPECT_EQ(s.byClass("panel"), dom::kNoNode);
}

TEST(Delegation, HandlersMayDispatchOtherEventsAndUnmountTheWholeRoot) {
  std::vector<std::string> log;
  Screen s;
  NodeRef other;
  s.render(div({onClick([&](Event& e) { log.push_back("outer@" + std::to_string(e.currentTarget() != dom::kNoNode)); }),
                onKeyDown([&](Event& e) { log.push_back("outer-key"); })},
               {button({onClick([&](Event&) {
                         log.push_back("inner");
                         s.press(other.current, "x");  // a nested dispatch through the same listener
                       })},
                       {"Go"}),
                div({ref(other), tabIndex(0), onKeyDown([&] { log.push_back("other-key"); })}, {})}));
  s.click(s.byRole("button", "Go"));
  EXPECT_EQ(log, (std::vector<std::string>{"inner", "other-key", "outer-key", "outer@1"}));

  // A handler that tears the whole root down: the walk ends without touching what is gone.
  log.clear();
  s.render(div({onClick([&] { log.push_back("outer"); })}, {button({onClick([&] {
                                                                     log.push_back("inner");
                                                                     s.render(Element{});
                                                                   })},
                                                                   {"Go"})}));
  s.click(s.byRole("button", "Go"));
  EXPECT_EQ(log, (std::vector<std::string>{"inner"}));
}

TEST(Delegation, ReplacedAndRemovedHandlersTakeEffectOnTheNextEvent) {
  std::vector<std::string> log;
  Screen s;
  auto view = [&](int version, bool withInner) {
    return div(
        {onClick([&log, version] { log.push_back("outer" + std::to_string(version)); })},
        {button({when(withInner, onClick([&log, version] { log.push_back("inner" + std::to_string(version)); }))},
                {"Go"})});
  };
  s.render(view(1, true));
  s.click(s.byRole("button", "Go"));
  s.render(view(2, false));
  s.click(s.byRole("button", "Go"));
  s.render(view(3, true));
  s.click(s.byRole("button", "Go"));
  EXPECT_EQ(log, (std::vector<std::string>{"inner1", "outer1", "outer2", "inner3", "outer3"}));
}

}  // namespace
