// Walking markup, closest, mutation records, pointer capture, passive listeners and object
// addresses on the in-memory page (the browser's are tried in e2e.fixture).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dom/env.hpp"
#include "platform/dom/fake_clock.hpp"
#include "platform/dom/memory_dom.hpp"
#include "platform/dom/memory_storage.hpp"

namespace mirelo::dom {
namespace {

class Page : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = setEnv(Env{&dom, &clock, &storage});
    root = dom.createElement("div");
    dom.insertBefore(kBody, root, kNoNode);
    dom.setInnerHtml(
        root,
        R"(<ul class="list main" data-kind="notes"><li id="a"><span>one</span></li><li id="b" class="done">two</li></ul>)");
  }
  void TearDown() override { setEnv(previous); }
  NodeId list() { return dom.childNodes(root).at(0); }
  NodeId item(int i) { return dom.childNodes(list()).at(i); }

  MemoryDom dom;
  FakeClock clock;
  MemoryStorage storage;
  Env previous;
  NodeId root = kNoNode;
};

TEST_F(Page, ChildrenAndSiblingsOfMarkupHaveHandles) {
  EXPECT_EQ(dom.childNodes(list()).size(), 2u);
  EXPECT_EQ(dom.nextSibling(item(0)), item(1));
  EXPECT_EQ(dom.nextSibling(item(1)), kNoNode);
  EXPECT_EQ(dom.textContent(dom.childNodes(item(0)).at(0)), "one");
}

// The event's path is fixed when the dispatch starts: moving the target out of the page in a
// listener does not shorten it (a delegating container still sees where it came from).
TEST_F(Page, AnEventsPathRunsFromTheTargetToTheWindow) {
  const NodeId first = item(0), ul = list(), span = dom.childNodes(first).at(0);
  std::vector<NodeId> seen;
  auto removes = dom.addListener(span, "click", false, [&](Event&) { dom.remove(first); });
  auto reads = dom.addListener(root, "click", false, [&](Event& e) { seen = e.path(); });
  dom.dispatch(span, MemoryDom::EventInit{.type = "click"});
  EXPECT_EQ(seen, (std::vector<NodeId>{span, first, ul, root, kBody, kDocument, kWindow}));
  EXPECT_EQ(dom.listenerCount(), 2u);
  dom.removeListener(removes);
  dom.removeListener(reads);
  EXPECT_EQ(dom.listenerCount(), 0u);
}

struct ClosestCase {
  const char* selector;
  const char* expectedId;  // "" for the list, "-" for none
};
class Closest : public Page, public ::testing::WithParamInterface<ClosestCase> {};

TEST_P(Closest, FromTheSpanInsideTheFirstItem) {
  const NodeId span = dom.childNodes(item(0)).at(0);
  const NodeId text = dom.childNodes(span).at(0);
  const NodeId found = dom.closest(text, GetParam().selector);
  const std::string want = GetParam().expectedId;
  if (want == "-") EXPECT_EQ(found, kNoNode);
  else if (want.empty()) EXPECT_EQ(found, list());
  else EXPECT_EQ(dom.attribute(found, "id").value_or(""), want);
}

INSTANTIATE_TEST_SUITE_P(Table, Closest,
                         ::testing::Values(ClosestCase{"li", "a"}, ClosestCase{"#a", "a"}, ClosestCase{"LI#a", "a"},
                                           ClosestCase{"ul.main", ""}, ClosestCase{".list.main", ""},
                                           ClosestCase{"[data-kind]", ""}, ClosestCase{"[data-kind=notes]", ""},
                                           ClosestCase{"[data-kind='notes']", ""},
                                           ClosestCase{"[data-kind=other]", "-"}, ClosestCase{".done", "-"},
                                           ClosestCase{".lis", "-"}, ClosestCase{"table, li", "a"},
                                           ClosestCase{"ul li", "-"}));

TEST_F(Page, MutationRecordsArriveTogetherAfterTheChanges) {
  std::vector<std::vector<MutationRecord>> deliveries;
  const NodeId ul = list();
  ObserverId id = dom.observeMutations(ul, MutationOptions{},
                                       [&](const std::vector<MutationRecord>& r) { deliveries.push_back(r); });
  const NodeId text = dom.childNodes(item(1)).at(0);
  dom.setText(text, "two!");
  dom.remove(item(0));
  dom.setAttribute(ul, "class", "list");  // attributes are not watched
  dom.setText(root, "");                  // outside: the list itself goes, reported on root only
  EXPECT_TRUE(deliveries.empty()) << "records wait for the microtask";
  clock.advance(0);
  ASSERT_EQ(deliveries.size(), 1u);
  std::vector<std::string> kinds;
  for (const auto& r : deliveries[0]) kinds.push_back(r.type + (r.target == ul ? ":list" : ""));
  EXPECT_EQ(kinds, (std::vector<std::string>{"characterData", "childList:list"}));
  dom.unobserveMutations(id);
  dom.insertBefore(ul, dom.createText("x"), kNoNode);
  clock.advance(0);
  EXPECT_EQ(deliveries.size(), 1u);
}

TEST_F(Page, WaitingRecordsCanBeTakenOrDropped) {
  int delivered = 0;
  const NodeId ul = list();
  ObserverId id = dom.observeMutations(ul, MutationOptions{}, [&](const std::vector<MutationRecord>&) { ++delivered; });
  const NodeId text = dom.childNodes(item(1)).at(0);
  dom.setText(text, "changed");
  auto taken = dom.takeMutations(id);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].type, "characterData");
  EXPECT_EQ(taken[0].target, text);
  dom.remove(item(1));
  EXPECT_TRUE(dom.takeMutations(id, true).empty()) << "dropped unread";
  clock.advance(0);
  EXPECT_EQ(delivered, 0) << "taken records are not delivered again";
  dom.remove(item(0));
  clock.advance(0);
  EXPECT_EQ(delivered, 1);
}

TEST_F(Page, AttributeRecordsOnlyWhenAsked) {
  std::vector<std::string> names;
  dom.observeMutations(
      list(), MutationOptions{.childList = false, .subtree = false, .characterData = false, .attributes = true},
      [&](const std::vector<MutationRecord>& r) {
        for (const auto& m : r) names.push_back(m.attributeName);
      });
  dom.setAttribute(list(), "data-kind", "done");
  dom.setAttribute(item(0), "class", "x");  // not the observed node, no subtree
  dom.removeAttribute(list(), "class");
  clock.advance(0);
  EXPECT_EQ(names, (std::vector<std::string>{"data-kind", "class"}));
}

TEST_F(Page, ACapturedPointerKeepsItsEventsUntilItGoesUp) {
  std::vector<std::string> seen;
  dom.addListener(item(0), "pointermove", false, [&](Event& e) { seen.push_back("a:" + e.type()); });
  dom.addListener(item(0), "pointerup", false, [&](Event& e) { seen.push_back("a:" + e.type()); });
  dom.addListener(item(1), "pointermove", false, [&](Event& e) { seen.push_back("b:" + e.type()); });
  dom.setPointerCapture(item(0), 7);
  EXPECT_TRUE(dom.hasPointerCapture(item(0), 7));
  MemoryDom::EventInit move{.type = "pointermove"};
  move.numbers["pointerId"] = 7;
  dom.dispatch(item(1), move);
  MemoryDom::EventInit up{.type = "pointerup"};
  up.numbers["pointerId"] = 7;
  dom.dispatch(item(1), up);
  dom.dispatch(item(1), move);
  MemoryDom::EventInit other{.type = "pointermove"};
  other.numbers["pointerId"] = 8;
  dom.dispatch(item(1), other);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:pointermove", "a:pointerup", "b:pointermove", "b:pointermove"}));
  EXPECT_FALSE(dom.hasPointerCapture(item(0), 7));
}

TEST_F(Page, APassiveListenerCannotCancel) {
  dom.addListener(list(), "wheel", ListenerOptions{.passive = true}, [](Event& e) { e.preventDefault(); });
  EXPECT_TRUE(dom.dispatch(item(0), {.type = "wheel"})) << "not cancelled";
  dom.addListener(list(), "wheel", ListenerOptions{}, [](Event& e) { e.preventDefault(); });
  EXPECT_FALSE(dom.dispatch(item(0), {.type = "wheel"}));
}

TEST_F(Page, ObjectAddressesHoldTheirBytesUntilRevoked) {
  const std::string a = dom.createObjectUrl(std::string("\x89PNG\0data", 9), "image/png");
  const std::string b = dom.createObjectUrl("gif", "image/gif");
  EXPECT_NE(a, b);
  EXPECT_EQ(dom.objectUrlBytes(a), std::optional<std::string>(std::string("\x89PNG\0data", 9)));
  dom.revokeObjectUrl(a);
  EXPECT_EQ(dom.objectUrlBytes(a), std::nullopt);
  EXPECT_EQ(dom.objectUrlBytes(b), std::optional<std::string>("gif"));
}

}  // namespace
}  // namespace mirelo::dom
