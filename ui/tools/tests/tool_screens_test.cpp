// The name generator's and the height comparator's screens as a writer uses them.
#include <gtest/gtest.h>

#include "platform/dom/page_services.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "shell/tests/backend_fixture.hpp"
#include "tools/comparator/comparator_store.hpp"
#include "tools/comparator/comparator_view.hpp"
#include "tools/names/generator.hpp"
#include "tools/names/history.hpp"
#include "tools/names/name_generator_view.hpp"
#include "tools/tests/pomodoro_fixture.hpp"

namespace mirelo::tools {
namespace {

using namespace ui;
using nlohmann::json;

// Runs the name generator on its own, with no backend. The clipboard, the name history, the random
// source and the interface language are all set through process-wide functions, so whatever a test
// changes there would reach the next test unless TearDown puts it back.
class NameGeneratorScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    dom::setClipboard(&clipboard);
    // Cleared before the render, so the view's first drawing already shows an empty history.
    names::nameHistoryStore().clearHistory();
    screen.render(component(names::NameGeneratorView));
  }
  void TearDown() override {
    screen.unmount();
    names::nameHistoryStore().clearHistory();
    names::setRandomSource(nullptr);
    // The clipboard is a member of this fixture and dies with it, so the global pointer must be
    // dropped here.
    dom::setClipboard(nullptr);
    i18n::i18n().changeLanguage(i18n::Language::En);
  }
  bool isDisabled(dom::NodeId node) { return screen.dom().property(node, "disabled").boolean; }
  // The list has to be opened by its trigger first, as the option is then looked up by role on the
  // screen.
  void choose(const char* trigger, const char* option) {
    screen.click(screen.dom().byId(trigger));
    screen.click(screen.byRole("option", option));
  }
  testkit::Screen screen;
  dom::MemoryClipboard clipboard;
};

TEST_F(NameGeneratorScreen, ChoicesDriveTheGenderAndTheSubcategory) {
  const dom::NodeId gender = screen.dom().byId("ng-gender-trigger");
  EXPECT_FALSE(isDisabled(gender)) << "fantasy people use a gender";
  EXPECT_EQ(screen.attribute(screen.dom().byId("ng-category-trigger"), "aria-expanded"), "false");
  choose("ng-subcategory-trigger", "Weapons");
  EXPECT_TRUE(isDisabled(gender));
  EXPECT_NE(screen.byText("Only used for people (fantasy or real world)."), dom::kNoNode);
  choose("ng-category-trigger", "Real world");
  // Nobody picks a subcategory here: changing the category replaces "Weapons" with "Spanish",
  // which is a list of people, so the gender selector comes back too.
  EXPECT_EQ(screen.text(screen.dom().byId("ng-subcategory-trigger")), "Spanish");
  EXPECT_FALSE(isDisabled(gender));
  EXPECT_EQ(screen.byText("Only used for people (fantasy or real world)."), dom::kNoNode);

  // A press outside the selectors closes an open list; one inside does not.
  screen.click(screen.dom().byId("ng-gender-trigger"));
  ASSERT_NE(screen.byRole("listbox"), dom::kNoNode);
  EXPECT_EQ(screen.attribute(screen.byRole("option", "Neutral"), "aria-selected"), "true");
  // Only a mousedown is sent, not a full click, so the option is not chosen and the check sees
  // just the outside-press handling.
  screen.pointer(screen.byRole("option", "Male"), "mousedown", 1, 1);
  EXPECT_NE(screen.byRole("listbox"), dom::kNoNode);
  screen.pointer(screen.byClass("name-generator-center"), "mousedown", 1, 1);
  EXPECT_EQ(screen.byRole("listbox"), dom::kNoNode);
}

TEST_F(NameGeneratorScreen, GenerateCopyAndHistory) {
  const dom::NodeId copy = screen.byRole("button", "Copy to clipboard");
  EXPECT_TRUE(isDisabled(copy)) << "nothing to copy yet";
  EXPECT_NE(screen.byText("Tap “Generate name”"), dom::kNoNode);
  EXPECT_NE(screen.byText("No names yet. Generate one."), dom::kNoNode);
  EXPECT_TRUE(isDisabled(screen.byRole("button", "Clear history")));

  // A constant 0.0 selects the first entry of each list, which lets the expected name be built
  // from index 0 of the first and last names.
  names::setRandomSource([] { return 0.0; });
  screen.click(screen.byRole("button", "Generate name"));
  // "neutral" is the gender the screen starts with, and the last name is read in English because
  // the interface is in English.
  const std::string first = names::nameData().fantasyPeopleNames.at("neutral").first[0] + " " +
                            names::nameData().fantasyPeopleNames.at("neutral").last[0].en;
  EXPECT_EQ(screen.text(screen.byClass("name-generator-name")), first);
  EXPECT_EQ(screen.attribute(screen.byClass("name-generator-card"), "aria-live"), "polite");
  screen.click(screen.byRole("button", "Generate name"));
  // The fixed random source makes the second press yield the same name, and the history must not
  // list it twice.
  EXPECT_EQ(screen.allByClass("name-generator-history-item").size(), 1u) << "the same name once";

  screen.click(copy);
  EXPECT_NE(screen.byText("Copied to clipboard"), dom::kNoNode);
  ASSERT_FALSE(clipboard.written.empty());
  EXPECT_EQ(clipboard.written.back(), first);
  // Places the failing copy 1000 ms after the good one, while the first status is still due to be
  // cleared.
  screen.advance(1000);
  // Both switches go off so that neither way of writing can succeed; the click on the history
  // entry then has to report a failure.
  clipboard.writeWorks = false;
  clipboard.execWorks = false;
  screen.click(screen.byClass("name-generator-history-item"));
  EXPECT_NE(screen.byText("Could not copy"), dom::kNoNode);
  screen.advance(1100);  // the first copy's timer ends now
  EXPECT_EQ(screen.byClass("name-generator-copy-status"), dom::kNoNode);
  screen.click(screen.byRole("button", "Clear history"));
  EXPECT_TRUE(names::nameHistoryStore().state().history.empty());
}

TEST_F(NameGeneratorScreen, TheInterfaceLanguageGivesTheNamesLanguage) {
  choose("ng-subcategory-trigger", "Kingdoms");
  names::setRandomSource([] { return 0.1; });
  screen.click(screen.byRole("button", "Generate name"));
  const std::string english = screen.text(screen.byClass("name-generator-name"));
  // Calling rfind with position 0 tests for a prefix. Only the prefix is fixed here; the rest of
  // the name depends on the name data.
  EXPECT_EQ(english.rfind("Kingdom of ", 0), 0u) << english;
  i18n::i18n().changeLanguage(i18n::Language::Es);
  // The redraw in the new language must happen before the button can be found under its Spanish
  // label.
  screen.flush();
  screen.click(screen.byRole("button", "Generar nombre"));
  const std::string spanish = screen.text(screen.byClass("name-generator-name"));
  EXPECT_EQ(spanish.rfind("Reino de ", 0), 0u) << spanish;
  auto items = screen.allByClass("name-generator-history-item");
  ASSERT_EQ(items.size(), 2u);
  // The newest name comes first, so index 1 is the English one. Its text was stored when generated
  // and is not translated again.
  EXPECT_EQ(screen.text(items[1]), english) << "older entries keep their language";
}

// Runs the comparator against a scripted backend. A request waits until the test takes it and
// replies, and settle() then lets the view catch up. Every test starts with Ana (a, 170 cm) and
// Bea (b, 600 cm), in that order, and the indexes used below rely on it.
class ComparatorScreen : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    // Stored before the base SetUp so that the session is already there when that code runs.
    screen.storage().setItem("mirelo-auth-token", testing::kSession);
    BackendScreenTest::SetUp();
    comparator::heightComparatorStore().clear();
    settle();
    auto session = backend::Session::fromJson(json::parse(testing::kSession), 1'767'225'600);
    screen.render(component(comparator::HeightComparatorView, comparator::HeightComparatorViewProps{session, "p1"}));
    // Rendering the view sends the load request; answering it here means no test begins with an
    // empty or loading list.
    reply(*new auto(takeRequest("comparator_characters")), 200,
          "[" + row("a", "Ana", 170, "male") + "," + row("b", "Bea", 600, "female") + "]");
    settle();
  }
  void TearDown() override {
    comparator::heightComparatorStore().clear();
    BackendScreenTest::TearDown();
  }
  // Builds one bare JSON object. Callers add the square brackets, since the backend answers with
  // an array of rows.
  static std::string row(const char* id, const char* name, double height, const char* gender) {
    return json{{"id", id},           {"project_id", "p1"}, {"user_id", "u1"},   {"name", name},     {"height", height},
                {"color", "#7c3aed"}, {"gender", gender},   {"created_at", "t"}, {"updated_at", "t"}}
        .dump();
  }
  dom::NodeId nameField() { return screen.byPlaceholder("Ex: Aelin"); }
  dom::NodeId heightField() { return screen.byRole("spinbutton"); }
  // Each figure's text is its name and height run together without a space, as in "Ana170 cm".
  std::vector<std::string> figureNames() {
    std::vector<std::string> out;
    for (dom::NodeId g : screen.allByClass("height-comparator-figure")) out.push_back(screen.text(g));
    return out;
  }
};

TEST_F(ComparatorScreen, ListAndChart) {
  EXPECT_NE(screen.byText("Characters (2)"), dom::kNoNode);
  EXPECT_NE(screen.byText("600 cm · Female"), dom::kNoNode);
  EXPECT_EQ(screen.allByClass("silhouette").size(), 2u);
  EXPECT_EQ(figureNames(), (std::vector<std::string>{"Ana170 cm", "Bea600 cm"}));
  // The 600 cm figure sets the scale: 650 at zoom 1, labels every 50 cm.
  EXPECT_NE(screen.byText("650 cm"), dom::kNoNode);
  EXPECT_EQ(screen.byText("700 cm"), dom::kNoNode);

  // Hiding Bea takes her off the chart; the count stays and the scale drops to 450.
  screen.click(screen.allByRole("checkbox", "Show on chart")[1]);
  EXPECT_EQ(figureNames(), (std::vector<std::string>{"Ana170 cm"}));
  EXPECT_NE(screen.byText("Characters (2)"), dom::kNoNode);
  EXPECT_EQ(screen.byText("650 cm"), dom::kNoNode);
  // Bea's 600 gave 650, but Ana's 170 gives 450 and not 220, so the top of the scale is not simply
  // the tallest height plus 50.
  EXPECT_NE(screen.byText("450 cm"), dom::kNoNode);

  // Zoom: the bar and the wheel, held to 60..250 %.
  for (int i = 0; i < 20; ++i) screen.click(screen.byRole("button", "Zoom in"));
  // Twenty presses go well past the ceiling, so the value rests at 250 % however many are left
  // over.
  EXPECT_NE(screen.byText("250%"), dom::kNoNode);
  // A positive wheel delta zooms out, here by 5 points from 250.
  screen.wheel(screen.byClass("height-comparator-chart-scroll"), 100);
  EXPECT_NE(screen.byText("245%"), dom::kNoNode);
  screen.click(screen.byRole("button", "Reset zoom"));
  EXPECT_NE(screen.byText("100%"), dom::kNoNode);
}

TEST_F(ComparatorScreen, DraggingStaysInsideTheDrawing) {
  dom::NodeId figure = screen.allByClass("height-comparator-figure")[0];
  screen.pointer(figure, "mousedown", 500, 300);
  EXPECT_EQ(screen.style(dom::kBody, "cursor"), "grabbing");
  // Moves and the release go to the window, not the figure, so a drag goes on after the pointer
  // leaves the drawing. From 500 to -5000 is far beyond the left edge, which forces the limit to
  // apply.
  screen.pointer(dom::kWindow, "mousemove", -5000, 300);
  screen.pointer(dom::kWindow, "mouseup", -5000, 300);
  EXPECT_EQ(screen.style(dom::kBody, "cursor"), "");
  // The first column's centre (116) held at 24 + half the figure's width from the left edge.
  dom::NodeId box = screen.dom().parent(screen.allByClass("silhouette")[0]);
  const double x = std::stod(*screen.attribute(box, "x"));
  const double width = std::stod(*screen.attribute(box, "width"));
  // Half the width counts as at least 12. A figure 60 wide stops with its centre at 54 and its
  // left side at 24; one 10 wide stops at 36, not 29. The tolerance allows for rounding in the
  // attributes.
  EXPECT_NEAR(x + width / 2, 24 + std::max(12.0, width / 2), 0.02);
}

TEST_F(ComparatorScreen, TheFormKeepsWhatWasTypedWhenASaveFails) {
  screen.type(nameField(), "  Aelin ");
  screen.changeValue(heightField(), "700");
  screen.submit(screen.byClass("height-comparator-form"));
  auto insert = takeRequest("comparator_characters");
  json body = json::parse(insert.request.body);
  // The name is trimmed and the height lowered from 700 to the 600 maximum only in the request;
  // the fields themselves keep the raw text, as checked after the failure.
  EXPECT_EQ(body["name"], "Aelin");
  EXPECT_EQ(body["height"], 600);
  EXPECT_EQ(body["user_id"], "u1");
  reply(insert, 403, R"({"message":"permission denied"})");
  settle();
  EXPECT_NE(screen.byText("Could not save the character: permission denied"), dom::kNoNode);
  EXPECT_EQ(screen.value(nameField()), "  Aelin ");
  EXPECT_EQ(screen.value(heightField()), "700");

  // Submitted again without retyping, which works only because the failed save left the form
  // filled.
  screen.submit(screen.byClass("height-comparator-form"));
  auto again = takeRequest("comparator_characters");
  reply(again, 201, "[" + row("c", "Aelin", 600, "male") + "]");
  settle();
  EXPECT_EQ(screen.value(nameField()), "");
  // A successful save returns the form to its starting values, with 170 as the height, and removes
  // the earlier error.
  EXPECT_EQ(screen.value(heightField()), "170");
  EXPECT_EQ(screen.byRole("alert"), dom::kNoNode);
  EXPECT_NE(screen.byText("Characters (3)"), dom::kNoNode);

  // A blank name adds nothing.
  screen.type(nameField(), "   ");
  screen.submit(screen.byClass("height-comparator-form"));
  // Both earlier inserts were already taken, so a zero count means the blank name sent no request.
  EXPECT_EQ(count("comparator_characters"), 0u);
}

TEST_F(ComparatorScreen, EditFillsTheFormAndDeleteAsksFirst) {
  // Index 1 is Bea, the second row loaded.
  screen.click(screen.allByRole("button", "Edit")[1]);
  EXPECT_EQ(screen.value(nameField()), "Bea");
  EXPECT_EQ(screen.value(heightField()), "600");
  EXPECT_NE(screen.byRole("button", "Save changes"), dom::kNoNode);
  screen.changeValue(heightField(), "250");
  screen.click(screen.byRole("button", "Save changes"));
  auto patch = takeRequest("comparator_characters");
  EXPECT_EQ(patch.request.method, "PATCH");
  // The filter restricts the update to the row with id b.
  EXPECT_NE(patch.request.url.find("id=eq.b"), std::string::npos);
  reply(patch, 200, "[" + row("b", "Bea", 250, "female") + "]");
  settle();
  EXPECT_NE(screen.byText("250 cm · Female"), dom::kNoNode);
  // The button's label shows that the form has left edit mode, so the next submit would add a
  // character.
  EXPECT_NE(screen.byRole("button", "Add character"), dom::kNoNode);

  screen.click(screen.allByRole("button", "Delete")[0]);
  EXPECT_NE(screen.byText("Are you sure you want to remove \"Ana\" from the comparator?"), dom::kNoNode);
  // Pressing Delete only opens the question; the request goes out after the confirm button is
  // pressed.
  EXPECT_EQ(count("comparator_characters"), 0u);
  screen.click(screen.byClass("confirm-modal-btn-ok"));
  auto del = takeRequest("comparator_characters");
  EXPECT_EQ(del.request.method, "DELETE");
  reply(del, 200, R"([{"id":"a"}])");
  settle();
  // Ana is gone and Bea keeps the height edited above, so the deletion did not bring back the
  // loaded rows.
  EXPECT_EQ(figureNames(), (std::vector<std::string>{"Bea250 cm"}));
  EXPECT_EQ(screen.byClass("confirm-modal-layer"), dom::kNoNode);
}

}  // namespace
}  // namespace mirelo::tools
