// The in-memory page, fake clock and memory storage behave like the browser where screens
// depend on it.
#include <gtest/gtest.h>

#include "platform/dom/fake_clock.hpp"
#include "platform/dom/memory_dom.hpp"
#include "platform/dom/memory_storage.hpp"

using namespace mirelo::dom;

namespace {

TEST(FakeClock, TimersIntervalsFramesAndMicrotasksRunInTimeOrder) {
  FakeClock clock;
  std::vector<std::string> log;
  auto at = [&](std::string what) { return [&log, what] { log.push_back(what); }; };
  clock.setTimeout(at("t50"), 50);
  clock.setTimeout(at("t10"), 10);
  TimerId cleared = clock.setTimeout(at("cleared"), 20);
  clock.clearTimeout(cleared);
  TimerId every = clock.setInterval(at("i30"), 30);
  clock.requestAnimationFrame([&](double t) { log.push_back("frame@" + std::to_string(int(t))); });
  clock.setTimeout(
      [&] {
        log.push_back("t40");
        clock.queueMicrotask(at("micro-after-t40"));
      },
      40);

  clock.advance(65);
  clock.clearInterval(every);
  clock.advance(100);
  EXPECT_EQ(log, (std::vector<std::string>{"t10", "frame@16", "i30", "t40", "micro-after-t40", "t50", "i30"}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
  EXPECT_DOUBLE_EQ(clock.monotonic(), 165);
}

TEST(FakeClock, FlushFramesRunsFramesRequestedByFrames) {
  FakeClock clock;
  int frames = 0;
  std::function<void(double)> again = [&](double) {
    if (++frames < 3) clock.requestAnimationFrame(again);
  };
  clock.requestAnimationFrame(again);
  clock.flushFrames();
  EXPECT_EQ(frames, 3);
}

TEST(MemoryStorage, FailedWritesAreReportedAndOtherWindowsChangesFireListeners) {
  MemoryStorage storage;
  EXPECT_TRUE(storage.setItem("k", "1"));
  storage.setFailWrites(true);
  EXPECT_FALSE(storage.setItem("k", "2"));
  EXPECT_EQ(storage.getItem("k"), "1");

  std::vector<StorageChange> seen;
  auto id = storage.addChangeListener([&](const StorageChange& c) { seen.push_back(c); });
  storage.externalChange("k", "3");
  storage.externalChange("k", std::nullopt);
  storage.removeChangeListener(id);
  storage.externalChange("k", "4");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].oldValue, "1");
  EXPECT_EQ(seen[0].newValue, "3");
  EXPECT_EQ(seen[1].newValue, std::nullopt);
}

TEST(MemoryDom, FocusFallsBackToTheBodyWhenTheFocusedNodeLeaves) {
  MemoryDom dom;
  NodeId box = dom.createElement("div");
  NodeId field = dom.createElement("input");
  dom.insertBefore(kBody, box, kNoNode);
  dom.insertBefore(box, field, kNoNode);
  dom.focus(field);
  EXPECT_EQ(dom.activeElement(), field);
  dom.remove(box);
  EXPECT_EQ(dom.activeElement(), kBody);
  dom.focus(field);  // detached nodes cannot take focus
  EXPECT_EQ(dom.activeElement(), kBody);
}

TEST(MemoryDom, SettingADifferentValueMovesTheCaretToTheEnd) {
  MemoryDom dom;
  NodeId field = dom.createElement("input");
  dom.setProperty(field, "value", std::string("hello"));
  dom.setSelection(field, 1, 2);
  dom.setProperty(field, "value", std::string("hello"));
  EXPECT_EQ(dom.selection(field), (std::pair{1, 2}));
  dom.setProperty(field, "value", std::string("hello!"));
  EXPECT_EQ(dom.selection(field), (std::pair{6, 6}));
}

struct HtmlCase {
  const char* name;
  std::string input, serialised, text;
  friend void PrintTo(const HtmlCase& c, std::ostream* os) { *os << c.name; }
};

class InnerHtml : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(InnerHtml, ParsesAndSerialisesTheEditorsMarkup) {
  const auto& c = GetParam();
  MemoryDom dom;
  NodeId host = dom.createElement("div");
  dom.setInnerHtml(host, c.input);
  EXPECT_EQ(dom.innerHtml(host), c.serialised);
  EXPECT_EQ(dom.textContent(host), c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Markup, InnerHtml,
    ::testing::Values(HtmlCase{"paragraphs", "<p>a</p><p>b <b>c</b></p>", "<p>a</p><p>b <b>c</b></p>", "ab c"},
                      HtmlCase{"entities", "<p>&lt;x&gt; &amp; &quot;</p>", "<p>&lt;x&gt; &amp; \"</p>", "<x> & \""},
                      HtmlCase{"void_and_attrs", "<p class='x'>a<br>b</p>", "<p class=\"x\">a<br>b</p>", "ab"},
                      HtmlCase{"inline_style", "<span style=\"text-align: center\">t</span>",
                               "<span style=\"text-align: center;\">t</span>", "t"},  // as browsers write it
                      HtmlCase{"unclosed", "<p>open", "<p>open</p>", "open"}, HtmlCase{"empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryDom, StopImmediatePropagationSkipsLaterListenersOnTheSameNode) {
  MemoryDom dom;
  NodeId outer = dom.createElement("div");
  NodeId inner = dom.createElement("button");
  dom.insertBefore(kBody, outer, kNoNode);
  dom.insertBefore(outer, inner, kNoNode);
  std::vector<std::string> log;
  dom.addListener(inner, "click", false, [&](Event& e) {
    log.push_back("first");
    e.stopImmediatePropagation();
  });
  dom.addListener(inner, "click", false, [&](Event&) { log.push_back("second"); });
  dom.addListener(outer, "click", false, [&](Event&) { log.push_back("outer"); });
  dom.addListener(kWindow, "click", true, [&](Event&) { log.push_back("window-capture"); });
  MemoryDom::EventInit click;
  click.type = "click";
  dom.dispatch(inner, click);
  EXPECT_EQ(log, (std::vector<std::string>{"window-capture", "first"}));
}

}  // namespace
