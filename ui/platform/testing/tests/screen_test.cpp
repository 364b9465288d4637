// The test kit finds nodes the way a user names them.
#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

using namespace mirelo;
using namespace mirelo::ui;
using testkit::Screen;

namespace {

Element Page() {
  return main_(
      {}, {h1({}, {"Projects"}), nav({}, {a({href("/")}, {"Home"})}), label({htmlFor("title")}, {"Title"}),
           input({id("title")}), label({}, {"Notes", textarea({})}),
           input({type("checkbox"), aria("label", "Remember me")}), input({placeholder("Search...")}),
           button({aria("label", "Close")}, {"x"}), button({cls("primary big")}, {"Create"}),
           portal({div({role("dialog"), aria("labelledby", "dlg-title")}, {h2({id("dlg-title")}, {"Delete?"})})})});
}

struct QueryCase {
  const char* name;
  std::string role;
  std::optional<std::string> accessibleName;
  std::string expectTag;
  friend void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }
};

class ByRole : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ByRole, FindsTheNodeAUserWouldName) {
  const auto& c = GetParam();
  Screen s;
  s.render(component(Page));
  dom::NodeId n = s.byRole(c.role, c.accessibleName);
  if (c.expectTag.empty()) {
    EXPECT_EQ(n, dom::kNoNode);
    return;
  }
  ASSERT_NE(n, dom::kNoNode);
  EXPECT_EQ(s.dom().tag(n), c.expectTag);
}

INSTANTIATE_TEST_SUITE_P(Queries, ByRole,
                         ::testing::Values(QueryCase{"heading", "heading", "Projects", "h1"},
                                           QueryCase{"link", "link", "Home", "a"},
                                           QueryCase{"textbox_by_label_for", "textbox", "Title", "input"},
                                           QueryCase{"textbox_in_label", "textbox", "Notes", "textarea"},
                                           QueryCase{"textbox_by_placeholder", "textbox", "Search...", "input"},
                                           QueryCase{"checkbox_aria_label", "checkbox", "Remember me", "input"},
                                           QueryCase{"aria_label_wins_over_text", "button", "Close", "button"},
                                           QueryCase{"dialog_in_portal_labelledby", "dialog", "Delete?", "div"},
                                           QueryCase{"absent", "button", "Delete", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Queries, ByLabelTextAndClass) {
  Screen s;
  s.render(component(Page));
  EXPECT_EQ(s.dom().tag(s.byLabel("Title")), "input");
  EXPECT_EQ(s.dom().tag(s.byLabel("Notes")), "textarea");
  EXPECT_EQ(s.byLabel("Search..."), dom::kNoNode);  // a placeholder is not a label
  EXPECT_EQ(s.byPlaceholder("Search..."), s.byRole("textbox", "Search..."));
  EXPECT_EQ(s.byText("Create"), s.byClass("big"));
  EXPECT_EQ(s.allByText("Projects").size(), 1u);  // the innermost match only
}

TEST(Actions, ClickingACheckboxTogglesItAndDisabledButtonsIgnoreClicks) {
  int clicks = 0;
  Screen s;
  s.render(div({}, {input({type("checkbox"), aria("label", "On")}),
                    button({disabled(true), onClick([&] { ++clicks; })}, {"Go"})}));
  s.click(s.byRole("checkbox", "On"));
  EXPECT_TRUE(s.checked(s.byRole("checkbox", "On")));
  s.click(s.byRole("button", "Go"));
  EXPECT_EQ(clicks, 0);
}

TEST(Actions, SubmitWithoutPreventDefaultIsCounted) {
  Screen s;
  s.render(form({}, {input({aria("label", "q")}), button({}, {"Send"})}));
  s.click(s.byRole("button", "Send"));
  EXPECT_EQ(s.unhandledSubmits(), 1);
}

}  // namespace

namespace {

Element DropZone(std::vector<std::string>* const& log) {
  auto* out = log;
  return div(
      {},
      {div({cls("card"), draggable(true), onDragStart([](Event& e) { e.setTransferData("text/plain", "chapter-7"); })},
           {"Chapter 7"}),
       div({cls("board"), onDragOver([](Event& e) { e.preventDefault(); }),
            onDrop([out](Event& e) { out->push_back("dropped " + e.transferData("text/plain")); })},
           {"Board"}),
       div({cls("closed")}, {"Closed"})});
}

TEST(Actions, DragAndDropCarriesTheDataFromStartToDrop) {
  std::vector<std::string> log;
  Screen s;
  s.render(component(DropZone, &log));
  EXPECT_TRUE(s.dragAndDrop(s.byClass("card"), s.byClass("board")));
  EXPECT_FALSE(s.dragAndDrop(s.byClass("card"), s.byClass("closed")));  // dragover not prevented
  EXPECT_EQ(log, (std::vector<std::string>{"dropped chapter-7"}));
}

TEST(Actions, PointerAndWheelEventsCarryTheirFields) {
  std::vector<std::string> log;
  Screen s;
  s.render(div({cls("canvas"), onPointerDown([&](Event& e) {
                  log.push_back("down " + std::to_string(int(e.clientX())) + "," + std::to_string(int(e.clientY())));
                }),
                onWheel([&](Event& e) {
                  log.push_back(std::string("wheel ") + std::to_string(int(e.number("deltaY"))) +
                                (e.ctrlKey() ? " zoom" : ""));
                })},
               {}));
  s.pointer(s.byClass("canvas"), "pointerdown", 12, 34);
  s.wheel(s.byClass("canvas"), -100, true);
  EXPECT_EQ(log, (std::vector<std::string>{"down 12,34", "wheel -100 zoom"}));
}

}  // namespace
