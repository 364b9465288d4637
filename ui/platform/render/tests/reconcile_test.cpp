// Keyed lists, portals, unmanaged subtrees and what reaches the page.
#include <gtest/gtest.h>

#include <map>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::ui;
using testkit::Screen;

namespace {

struct ListProps {
  std::vector<std::string> keys;
  bool operator==(const ListProps&) const = default;
};

Element List(const ListProps& p) {
  Children rows;
  for (auto& k : p.keys) rows.push_back(li({attr("data-key", k)}, {k}).keyed(k));
  return ul({}, std::move(rows));
}

std::vector<std::string> keysOf(Screen& s, dom::NodeId list) {
  std::vector<std::string> out;
  for (auto n : s.dom().children(list)) out.push_back(*s.attribute(n, "data-key"));
  return out;
}

struct ReorderCase {
  const char* name;
  std::vector<std::string> before, after;
  std::size_t maxMutations;  // inserts + removals the page may see
  friend void PrintTo(const ReorderCase& c, std::ostream* os) { *os << c.name; }
};

class KeyedReorder : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(KeyedReorder, KeepsEveryNodeOfASurvivingKeyAndTouchesFewNodes) {
  const auto& c = GetParam();
  Screen s;
  s.render(component(List, ListProps{c.before}));
  dom::NodeId list = s.byRole("list");
  std::map<std::string, dom::NodeId> nodes;
  for (auto n : s.dom().children(list)) nodes[*s.attribute(n, "data-key")] = n;

  std::size_t mutationsBefore = s.dom().mutationCount();
  s.render(component(List, ListProps{c.after}));

  EXPECT_EQ(keysOf(s, list), c.after);
  for (auto n : s.dom().children(list)) {
    auto k = *s.attribute(n, "data-key");
    if (nodes.count(k)) EXPECT_EQ(n, nodes[k]) << "row " << k << " was re-created";
  }
  EXPECT_LE(s.dom().mutationCount() - mutationsBefore, c.maxMutations);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, KeyedReorder,
    ::testing::Values(ReorderCase{"same", {"a", "b", "c"}, {"a", "b", "c"}, 0},
                      ReorderCase{"reverse", {"a", "b", "c", "d"}, {"d", "c", "b", "a"}, 3},
                      ReorderCase{"swap_ends", {"a", "b", "c", "d"}, {"d", "b", "c", "a"}, 2},
                      ReorderCase{"first_to_last", {"a", "b", "c", "d", "e"}, {"b", "c", "d", "e", "a"}, 1},
                      ReorderCase{"last_to_first", {"a", "b", "c", "d", "e"}, {"e", "a", "b", "c", "d"}, 1},
                      ReorderCase{"insert_middle", {"a", "c"}, {"a", "b", "c"}, 1},
                      ReorderCase{"remove_middle", {"a", "b", "c"}, {"a", "c"}, 1},
                      ReorderCase{"replace_all", {"a", "b"}, {"x", "y"}, 4},
                      ReorderCase{"from_empty", {}, {"a", "b"}, 2}, ReorderCase{"to_empty", {"a", "b"}, {}, 2},
                      ReorderCase{"shuffle_with_new", {"a", "b", "c", "d"}, {"c", "x", "a", "d"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

// A row holding an input: the focused input keeps focus and caret when its row moves.
struct RowsProps {
  std::vector<std::string> keys;
  bool operator==(const RowsProps&) const = default;
};
Element Rows(const RowsProps& p) {
  Children rows;
  for (auto& k : p.keys) rows.push_back(div({cls("row")}, {input({aria("label", k)})}).keyed(k));
  return div({}, std::move(rows));
}

TEST(Focus, CaretSurvivesWhenTheFocusedRowMoves) {
  Screen s;
  s.render(component(Rows, RowsProps{{"a", "b", "c"}}));
  dom::NodeId field = s.byLabel("a");
  s.type(field, "hello");
  s.dom().setSelection(field, 1, 3);

  s.render(component(Rows, RowsProps{{"b", "c", "a"}}));  // "a" is the row that moves

  EXPECT_EQ(s.byLabel("a"), field);
  EXPECT_TRUE(s.focused(field));
  EXPECT_EQ(s.dom().selection(field), (std::pair{1, 3}));
  EXPECT_EQ(s.value(field), "hello");
}

TEST(Text, IsInsertedAsTextNeverAsMarkup) {
  Screen s;
  s.render(div({id("t")}, {"<b>bold</b> & <script>x()</script>"}));
  dom::NodeId t = s.dom().byId("t");
  ASSERT_EQ(s.dom().children(t).size(), 1u);
  EXPECT_TRUE(s.dom().isText(s.dom().children(t)[0]));
  EXPECT_EQ(s.dom().innerHtml(t), "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;script&gt;x()&lt;/script&gt;");
}

struct PropsCase {
  const char* name;
  Props before, after;
  std::map<std::string, std::optional<std::string>> attrs;  // expected attributes after
  std::map<std::string, std::string> styles;                // expected styles after ("" = unset)
  friend void PrintTo(const PropsCase& c, std::ostream* os) { *os << c.name; }
};

class PropsPatch : public ::testing::TestWithParam<PropsCase> {};

TEST_P(PropsPatch, PageMatchesTheLatestProps) {
  const auto& c = GetParam();
  Screen s;
  s.render(div({}, {div(c.before, {"x"})}));
  s.render(div({}, {div(c.after, {"x"})}));
  dom::NodeId el = s.byText("x");
  for (auto& [k, v] : c.attrs) EXPECT_EQ(s.attribute(el, k), v) << k;
  for (auto& [k, v] : c.styles) EXPECT_EQ(s.style(el, k), v) << k;
}

INSTANTIATE_TEST_SUITE_P(
    Props, PropsPatch,
    ::testing::Values(
        PropsCase{"attr_changed", {cls("a")}, {cls("b")}, {{"class", "b"}}, {}},
        PropsCase{"attr_removed", {cls("a"), title("t")}, {cls("a")}, {{"title", std::nullopt}}, {}},
        PropsCase{"aria_added", {}, {aria("expanded", "true")}, {{"aria-expanded", "true"}}, {}},
        PropsCase{"style_changed", {zIndex(9998)}, {zIndex(9999)}, {}, {{"z-index", "9999"}}},
        PropsCase{
            "style_removed", {style("color", "red"), zIndex(1)}, {zIndex(1)}, {}, {{"color", ""}, {"z-index", "1"}}},
        PropsCase{"custom_property", {}, {style("--accent", "rgb(1, 2, 3)")}, {}, {{"--accent", "rgb(1, 2, 3)"}}},
        PropsCase{
            "conditional_dropped", {when(true, cls("on"))}, {when(false, cls("on"))}, {{"class", std::nullopt}}, {}},
        PropsCase{"reordered", {cls("a"), title("t")}, {title("t"), cls("a")}, {{"class", "a"}, {"title", "t"}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Properties, DisabledAndCheckedFollowTheLatestRender) {
  Screen s;
  s.render(div({}, {button({disabled(true)}, {"Go"}), input({type("checkbox"), checked(true)})}));
  EXPECT_TRUE(s.attribute(s.byRole("button"), "disabled"));
  EXPECT_TRUE(s.checked(s.byRole("checkbox")));
  s.render(div({}, {button({disabled(false)}, {"Go"}), input({type("checkbox"), checked(false)})}));
  EXPECT_FALSE(s.attribute(s.byRole("button"), "disabled"));
  EXPECT_FALSE(s.checked(s.byRole("checkbox")));
}

// Portals render into the body, outside the root container, and leave with their owner.
Element Dialog(const bool& open) {
  return div({cls("page")}, {open ? portal({div({role("dialog"), zIndex(9999)}, {"Sure?"})}) : Element{}, "page"});
}

TEST(Portal, RendersIntoTheBodyAndLeavesWithItsOwner) {
  Screen s;
  s.render(component(Dialog, true));
  dom::NodeId dialog = s.byRole("dialog");
  ASSERT_NE(dialog, dom::kNoNode);
  EXPECT_FALSE(s.dom().contains(s.container(), dialog));
  EXPECT_TRUE(s.dom().contains(dom::kBody, dialog));
  EXPECT_EQ(s.style(dialog, "z-index"), "9999");
  EXPECT_EQ(s.text(s.container()), "page");

  s.render(component(Dialog, false));
  EXPECT_EQ(s.byRole("dialog"), dom::kNoNode);
  EXPECT_EQ(s.dom().children(dom::kBody).size(), 1u);  // only the root container is left
}

// The editor owns what is inside its node; re-renders must leave it alone.
Element Editor(const std::string& theme) {
  NodeRef& node = useRef<dom::NodeId>();
  useEffect([&] { dom::document().setInnerHtml(node.current, "<p>typed <b>by</b> the writer</p>"); }, deps());
  return div({}, {unmanaged("div", {ref(node), cls("editor " + theme), contentEditable(true)})});
}

TEST(Unmanaged, ChildrenSurviveReRendersWhileAttributesFollow) {
  Screen s;
  s.render(component(Editor, std::string("light")));
  dom::NodeId editor = s.byClass("editor");
  auto inner = s.dom().children(editor);
  ASSERT_EQ(s.dom().innerHtml(editor), "<p>typed <b>by</b> the writer</p>");

  s.render(component(Editor, std::string("dark")));
  EXPECT_EQ(s.byClass("editor"), editor);
  EXPECT_TRUE(s.hasClass(editor, "dark"));
  EXPECT_EQ(s.dom().children(editor), inner);
  EXPECT_EQ(s.dom().innerHtml(editor), "<p>typed <b>by</b> the writer</p>");
}

TEST(Fragments, KeyedFragmentsMoveAllTheirNodes) {
  auto view = [](std::vector<std::string> keys) {
    Children parts;
    for (auto& k : keys) parts.push_back(fragment({span({}, {k + "1"}), span({}, {k + "2"})}).keyed(k));
    return div({id("f")}, {fragment(std::move(parts)), span({}, {"end"})});
  };
  Screen s;
  s.render(view({"a", "b"}));
  dom::NodeId a1 = s.byText("a1");
  s.render(view({"b", "a"}));
  EXPECT_EQ(s.text(s.dom().byId("f")), "b1b2a1a2end");
  EXPECT_EQ(s.byText("a1"), a1);
}

TEST(Unmount, ReleasesEveryHandle) {
  Screen s;
  std::size_t base = s.dom().liveHandles();
  s.render(component(List, ListProps{{"a", "b", "c"}}));
  EXPECT_GT(s.dom().liveHandles(), base);
  s.render(Element{});
  EXPECT_EQ(s.dom().liveHandles(), base);
}

}  // namespace
