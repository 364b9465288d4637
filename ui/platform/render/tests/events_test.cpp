// Events: propagation, capture, stopPropagation, preventDefault, typing into controlled fields.
#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::ui;
using testkit::Screen;

namespace {

// Drives clicks, typing, form submission and key presses through a Screen and checks which
// handlers ran, in what order and with which state. Handlers append to a log or counter owned by
// the test and passed in by reference or pointer, so these must outlive the mounted tree's last
// event. The kit's click, type and press calls let state changes reach the page before the next
// step, which is why a test can act and then read the result at once.
struct PropagationCase {
  const char* name;
  bool innerStops;
  bool outerCaptureStops;
  std::vector<std::string> expected;
  friend void PrintTo(const PropagationCase& c, std::ostream* os) { *os << c.name; }
};

class Propagation : public ::testing::TestWithParam<PropagationCase> {};

TEST_P(Propagation, FollowsCaptureTargetBubbleAndStops) {
  const auto& c = GetParam();
  std::vector<std::string> log;
  Screen s;
  // The outer element listens in both phases and the button only in the bubble phase, so an
  // unstopped click logs outer-capture, inner, outer.
  s.render(div({cls("outer"), onClick([&] { log.push_back("outer"); }), onClickCapture([&](Event& e) {
                  log.push_back("outer-capture");
                  if (c.outerCaptureStops) e.stopPropagation();
                })},
               {button({onClick([&](Event& e) {
                         log.push_back("inner");
                         if (c.innerStops) e.stopPropagation();
                       })},
                       {"Go"})}));
  s.click(s.byRole("button", "Go"));
  EXPECT_EQ(log, c.expected);
}

// Stopping in the outer capture handler leaves a single entry, because neither the button nor the
// outer bubble handler is reached. Stopping at the button loses only the outer bubble entry.
INSTANTIATE_TEST_SUITE_P(
    Events, Propagation,
    ::testing::Values(PropagationCase{"bubbles", false, false, {"outer-capture", "inner", "outer"}},
                      PropagationCase{"inner_stops", true, false, {"outer-capture", "inner"}},
                      PropagationCase{"capture_stops", false, true, {"outer-capture"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Each click adds one to the count as it stands, so 3 appears only if no click starts from an old
// value. The node is looked up once, which also requires the button to be updated in place.
TEST(Events, HandlersSeeTheLatestRender) {
  struct View {
    static Element view() {
      auto n = useState(0);
      return button({onClick([n] { n.set(*n + 1); })}, {std::to_string(*n)});
    }
  };
  Screen s;
  s.render(component(View::view));
  dom::NodeId b = s.byRole("button");
  for (int i = 0; i < 3; ++i) s.click(b);
  EXPECT_EQ(s.text(b), "3");
}

// Both renders describe a button in the same position, and the second one leaves out onClick. The
// count stays at 1 only if the update also takes the old handler away.
TEST(Events, RemovedHandlerNoLongerRuns) {
  int calls = 0;
  Screen s;
  s.render(button({onClick([&] { ++calls; })}, {"Go"}));
  s.click(s.byRole("button"));
  s.render(button({}, {"Go"}));
  s.click(s.byRole("button"));
  EXPECT_EQ(calls, 1);
}

// A controlled form: typing keeps the caret, submit is prevented and handled in place.
Element Login(std::vector<std::string>* const& submitted) {
  auto userName = useState(std::string());
  // The pointer is copied because the submit handler runs after this call and must not depend on
  // the reference parameter.
  auto* out = submitted;
  return form({onSubmit([=](Event& e) {
                // Without this call the browser's default submission would go ahead as well as the
                // handler.
                e.preventDefault();
                out->push_back(*userName);
              })},
              {label({htmlFor("user")}, {"User name"}),
               input({id("user"), value(*userName), onInput([userName](Event& e) { userName.set(targetValue(e)); })}),
               button({type("submit")}, {"Sign in"})});
}

TEST(Forms, TypingIntoAControlledFieldKeepsTheCaret) {
  std::vector<std::string> submitted;
  Screen s;
  s.render(component(Login, &submitted));
  dom::NodeId field = s.byLabel("User name");
  ASSERT_NE(field, dom::kNoNode);
  s.type(field, "ana");
  // The caret goes after the first letter, so typing X into "ana" gives "aXna" with the caret at
  // 2, not at the end of the text at 4.
  s.dom().setSelection(field, 1, 1);
  s.type(field, "X");
  EXPECT_EQ(s.value(field), "aXna");
  EXPECT_EQ(s.dom().selection(field), (std::pair{2, 2}));
}

// The form is submitted twice, once by the button and once by Enter in the field, so "ana" is
// expected twice.
TEST(Forms, SubmitIsPreventedAndSeesTheTypedValue) {
  std::vector<std::string> submitted;
  Screen s;
  s.render(component(Login, &submitted));
  s.type(s.byLabel("User name"), "ana");
  s.click(s.byRole("button", "Sign in"));
  s.press(s.byLabel("User name"), "Enter");
  EXPECT_EQ(submitted, (std::vector<std::string>{"ana", "ana"}));
  EXPECT_EQ(s.unhandledSubmits(), 0);
}

TEST(Events, KeyboardAndWindowEventsReachListeners) {
  std::vector<std::string> keys;
  Screen s;
  s.render(div({tabIndex(0), onKeyDown([&](Event& e) { keys.push_back(e.key() + (e.ctrlKey() ? "+ctrl" : "")); })},
               {"area"}));
  // The last argument holds ctrl down, which gives "s+ctrl"; the second press leaves it out and
  // logs the bare key.
  s.press(s.byText("area"), "s", false, true);
  s.press(s.byText("area"), "Escape");
  EXPECT_EQ(keys, (std::vector<std::string>{"s+ctrl", "Escape"}));

  std::string detail;
  auto id =
      s.dom().addListener(dom::kWindow, "mirelo_stats_updated", false, [&](Event& e) { detail = e.detailJson(); });
  dom::dispatchWindowEvent("mirelo_stats_updated", R"({"words":3})");
  EXPECT_EQ(detail, R"({"words":3})");
  // The listener writes to the local detail, which is destroyed before the Screen, so it has to be
  // removed here.
  s.dom().removeListener(id);
}

}  // namespace

namespace {

Element EscapeCloses(std::vector<std::string>* const& log) {
  // The handler copies this count as a plain int, so the number after @ tells which render's
  // handler answered the key.
  auto count = useState(0);
  auto* out = log;
  // A fresh handler every render; the listener must call the latest one and stay single.
  useEventListener(dom::kDocument, "keydown",
                   [out, n = *count](Event& e) { out->push_back(e.key() + "@" + std::to_string(n)); });
  return button({onClick([count] { count.set(*count + 1); })}, {"bump"});
}

// The click between the two presses raises the count, so the log reads Escape@0, then Escape@1. A
// second listener left by the new render would add an extra entry, and one that survived the
// unmount would log the last press.
TEST(Events, DocumentListenersCallTheLatestHandlerUntilUnmount) {
  std::vector<std::string> log;
  Screen s;
  s.render(component(EscapeCloses, &log));
  s.press(s.byRole("button"), "Escape");
  s.click(s.byRole("button"));
  s.press(s.byRole("button"), "Escape");
  s.render(Element{});
  s.press(dom::kBody, "Escape");
  EXPECT_EQ(log, (std::vector<std::string>{"Escape@0", "Escape@1"}));
}

// keyed() returns a separate element with the key set, so one element can be reused under several
// keys without the copies affecting each other or their source.
TEST(Elements, KeyingAKeptElementLeavesTheOriginalUnkeyed) {
  Element row = li({}, {"same"});
  Element a = row.keyed("a");
  Element b = row.keyed("b");
  EXPECT_FALSE(row.data()->hasKey);
  EXPECT_EQ(a.data()->key, "a");
  EXPECT_EQ(b.data()->key, "b");
}

}  // namespace
