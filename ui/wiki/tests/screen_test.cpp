// The wiki screen and the section family in the in-memory page on the scripted backend: the
// rail, loads and their generations, read-only mode, the saving flag, list updates, free
// notes, chips and cards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/render/ui.hpp"
#include "wiki/section.hpp"
#include "wiki/wiki_screen.hpp"
#include "wiki_test_support.hpp"

namespace mirelo::wiki {
namespace {

using namespace ui;
using dom::kNoNode;
using dom::NodeId;

// Requests wait in transport->pending until a test answers them, so each test decides the order of
// answers and can look at the screen in between.
class WikiScreenTest : public WikiBackendTest {
 protected:
  // Calling this again without unmounting hands new props to what is already on screen, which is
  // how the tests switch project or turn on read-only mode.
  void show(const SectionSpec& spec, const std::string& projectId, bool readOnly = false) {
    screen.render(component(WikiSection, WikiSectionProps{&spec, projectId, readOnly}));
    settle();
  }
  // Answers the oldest list query of `table` with `rows`.
  void answerList(const std::string& table, const std::string& rows, const std::string& project = "") {
    // Lets the screen send its query first; otherwise there might be nothing to find yet.
    settle();
    // Searches from the oldest request. Giving a project picks one of several open queries on the
    // same table, so answers can arrive out of order.
    for (auto it = transport->pending.begin(); it != transport->pending.end(); ++it) {
      const auto& r = it->request;
      if (r.method == "GET" && r.url.find("/rest/v1/" + table + "?") != std::string::npos &&
          (project.empty() || r.url.find("project_id=eq." + project) != std::string::npos)) {
        // The request is taken out of the queue before it is answered, because the reply may lead
        // to new requests. The return that follows matters as well, since the erase invalidates
        // the iterator.
        auto pending = std::move(*it);
        transport->pending.erase(it);
        reply(pending, 200, rows);
        settle();
        return;
      }
    }
    // A query that was never sent fails the test here instead of showing up later as a puzzling
    // empty list.
    ADD_FAILURE() << "no list query of " << table << " " << project;
  }
  // Reads the titles in the order shown, so it checks sorting and search filtering together.
  std::vector<std::string> rowTitles() {
    std::vector<std::string> out;
    for (NodeId n : screen.allByClass("wiki-list-row-title")) out.push_back(screen.text(n));
    return out;
  }
  NodeId button(const std::string& name) { return screen.byRole("button", name); }
};

// An unsaved form belongs to the open section only. After leaving for Flora and coming back, the
// factions show their introduction again, not the typed name.
TEST_F(WikiScreenTest, RailOpensCharactersFirstAndSwitchingDropsAnEdit) {
  screen.render(component(WikiScreen, shell::WikiScreenProps{false}));
  settle();
  const auto rail = screen.allByClass("wiki-rail-btn");
  // Asserted rather than expected, because the loop below indexes `labels` by the rail's size.
  ASSERT_EQ(rail.size(), 8u);
  const std::vector<std::string> labels = {"Characters", "Locations", "Power systems",   "Groups / Factions",
                                           "Bestiary",   "Flora",     "Legendary items", "Free notes"};
  for (std::size_t i = 0; i < rail.size(); ++i) {
    EXPECT_EQ(screen.accessibleName(rail[i]), labels[i]);
    EXPECT_EQ(screen.attribute(rail[i], "title"), labels[i]);
  }
  EXPECT_TRUE(screen.hasClass(rail[0], "wiki-rail-btn--active"));
  EXPECT_NE(screen.byClass("wiki-rail-marker"), kNoNode);
  EXPECT_NE(screen.byText("Creating a character means shaping their humanity."), kNoNode);

  screen.click(button("Groups / Factions"));
  EXPECT_TRUE(screen.hasClass(button("Groups / Factions"), "wiki-rail-btn--active"));
  screen.click(button("Add"));
  screen.type(screen.byPlaceholder("Faction name"), "Unsaved");
  screen.click(button("Flora"));
  screen.click(button("Groups / Factions"));
  EXPECT_EQ(screen.byPlaceholder("Faction name"), kNoNode) << "the edit is gone";
  EXPECT_NE(screen.byText("Factions shape the collective power of your world."), kNoNode);
}

// Both projects' queries are open at once, so only the screen can tell which answer still counts.
// If it took whichever came last, B's list would be replaced by A's.
TEST_F(WikiScreenTest, LateAnswersOfAnotherProjectOrAnEarlierLoadAreDropped) {
  show(factionsSpec(), "pA");
  show(factionsSpec(), "pB");
  // B answers first, then A's late answer arrives: the list stays B's.
  answerList("wiki_factions", R"([{"id":"b1","name":"Of B"}])", "pB");
  answerList("wiki_factions", R"([{"id":"a1","name":"Of A"}])", "pA");
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Of B"});
  // Back to A: nothing of B is shown while A loads.
  show(factionsSpec(), "pA");
  // The old rows must go as soon as the project changes, not when the new answer comes.
  EXPECT_TRUE(rowTitles().empty());
  answerList("wiki_factions", R"([{"id":"a1","name":"Of A"}])", "pA");
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Of A"});
}

// The switch to read-only happens in the middle of an edit, so it must close the open form as well
// as hide the buttons.
TEST_F(WikiScreenTest, ReadOnlyShowsNoWritingButtonsAndEndsAnEdit) {
  show(bestiarySpec(), "p1");
  answerList("wiki_bestiary", R"([{"id":"c1","name":"Wyrm","common_names":"Dragon","habitat":"Caves"}])");
  screen.click(screen.byText("Wyrm"));
  screen.click(button("Edit"));
  screen.type(screen.byPlaceholder("Scientific name / taxon"), " rex");
  EXPECT_NE(button("Save"), kNoNode);
  show(bestiarySpec(), "p1", true);
  for (const char* name : {"Add creature", "Edit", "Delete", "Save", "Cancel"})
    EXPECT_EQ(button(name), kNoNode) << name;
  EXPECT_EQ(screen.byPlaceholder("Scientific name / taxon"), kNoNode);
  // Listing, searching and reading still work.
  EXPECT_NE(screen.byText("Caves"), kNoNode);
  // "DRAG" occurs only in common_names, which shows that search looks beyond the title and ignores
  // case.
  screen.type(screen.byRole("searchbox"), "DRAG");
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Wyrm"});
  screen.changeValue(screen.byRole("searchbox"), "zzz");
  // The empty-list text also appears when a search hides every entry, not just when the section
  // has none.
  EXPECT_NE(screen.byText("No creatures yet."), kNoNode);
}

// Each section has its own button and placeholder texts, so a case carries the ones needed to
// reach its form.
struct SavingCase {
  const SectionSpec* spec;
  const char* add;
  const char* namePlaceholder;
};

// Each section is taken through a write that is still running and then fails. The button has to
// change at once, before any answer arrives, and come back after the failure.
TEST_F(WikiScreenTest, SaveIsDisabledAndReadsSavingWhileAWriteRuns) {
  signIn();
  const SavingCase cases[] = {
      {&powerSystemsSpec(), "Add", "System name"},
      {&factionsSpec(), "Add", "Faction name"},
      {&floraSpec(), "Add plant", "Plant or mineral name"},
  };
  for (const auto& c : cases) {
    show(*c.spec, "p1");
    answerList(c.spec->table, "[]");
    screen.click(button(c.add));
    screen.type(screen.byPlaceholder(c.namePlaceholder), "Entry");
    screen.click(button("Save"));
    const NodeId saving = button("Saving...");
    ASSERT_NE(saving, kNoNode) << c.spec->slug;
    screen.click(saving);  // a second press while the first write runs
    // Only sections with a user rule ask for the user before writing, so the others have no such
    // request to answer.
    if (c.spec->userRule != UserRule::None) answerUser(true);
    settle();
    // Counted while the write is still unanswered: the second press must not have queued another.
    EXPECT_EQ(count("/rest/v1/" + c.spec->table), 1u) << c.spec->slug << ": one write";
    auto write = takeRequest("/rest/v1/" + c.spec->table);
    // The message doesn't name `user_id`, so writeWithRetry makes no second attempt and this
    // failure is final.
    reply(write, 403, R"({"message":"denied","code":"42501"})");
    settle();
    EXPECT_NE(button("Save"), kNoNode) << "the flag is cleared on failure too";
    EXPECT_EQ(screen.value(screen.byPlaceholder(c.namePlaceholder)), "Entry") << "the form stays open";
    // Gives the next section a newly mounted screen with no form left over.
    screen.unmount();
  }
}

// A new entry goes to the end of the list and becomes the active one, while an edited entry is
// replaced where it stands.
TEST_F(WikiScreenTest, SaveAppendsNewKeepsPlaceOfEditedAndSearchFilters) {
  signIn();
  show(factionsSpec(), "p1");
  answerList("wiki_factions", R"([{"id":"f1","name":"Ángel Guild","motto":"Up"},{"id":"f2","name":"Crows"}])");
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Ángel Guild", "Crows"}));
  screen.click(button("Add"));
  screen.type(screen.byPlaceholder("Faction name"), "  Ravens ");
  screen.click(button("Save"));
  answerUser(true);
  auto w = takeRequest("/rest/v1/wiki_factions");
  Json sent = Json::parse(w.request.body);
  // The name was typed with spaces around it and must be sent trimmed.
  EXPECT_EQ(sent["name"], "Ravens");
  EXPECT_EQ(sent["user_id"], "u1");
  // Echoing the body works as a stored row because the client made the id and sent it along. The
  // array form is what writeOnce expects of an upsert.
  reply(w, 201, "[" + sent.dump() + "]");
  settle();
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Ángel Guild", "Crows", "Ravens"}));
  EXPECT_EQ(screen.text(screen.byClass("wiki-list-row--active")), "Ravens");

  screen.click(screen.byText("Ángel Guild"));
  screen.click(button("Edit"));
  screen.changeValue(screen.byPlaceholder("Faction name"), "Ángel Order");
  screen.click(button("Save"));
  answerUser(true);
  auto w2 = takeRequest("/rest/v1/wiki_factions");
  Json sent2 = Json::parse(w2.request.body);
  // The edit must keep the id, otherwise the upsert would create a second entry.
  EXPECT_EQ(sent2["id"], "f1");
  reply(w2, 201, "[" + sent2.dump() + "]");
  settle();
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Ángel Order", "Crows", "Ravens"}));

  // The search runs on the edited name, so the list holds the saved record and not the loaded one.
  screen.type(screen.byRole("searchbox"), "  ÁNGEL ");
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Ángel Order"});
}

// Deleting takes two steps: cancelling the dialog must send no request at all, and only the second
// round confirms.
TEST_F(WikiScreenTest, DeleteAsksFirstThenRemovesTheRow) {
  show(artifactsSpec(), "p1");
  answerList("wiki_artifacts", R"([{"id":"a1","name":"Blade"},{"id":"a2","name":"Ring"}])");
  screen.click(screen.byText("Blade"));
  screen.click(button("Delete"));
  NodeId dialog = screen.byRole("dialog", "Delete artifact");
  ASSERT_NE(dialog, kNoNode);
  screen.click(screen.byRole("button", "Cancel"));
  EXPECT_EQ(count("/rest/v1/wiki_artifacts"), 0u);
  screen.click(button("Delete"));
  // The dialog's own Delete confirms.
  auto deletes = screen.allByRole("button", "Delete");
  // Two buttons are called Delete while the dialog is open, the entry's and the dialog's; the
  // dialog's comes last.
  screen.click(deletes.back());
  auto del = takeRequest("/rest/v1/wiki_artifacts");
  EXPECT_EQ(del.request.method, "DELETE");
  // The answer has to contain the deleted row, because deleteEntry treats a delete that returns
  // none as refused.
  reply(del, 200, R"([{"id":"a1"}])");
  settle();
  EXPECT_EQ(rowTitles(), std::vector<std::string>{"Ring"});
  // The deleted entry was the open one, so the pane returns to the section's introduction.
  EXPECT_NE(screen.byText("Relics, mythic weapons, and objects with a hidden price."), kNoNode);
}

// A single row mixes the cases: classification is filled, power_scale and cost hold only spaces,
// and fuel is null. One chip and one card must remain.
TEST_F(WikiScreenTest, ChipsAndCardsShowOnlyNonBlankValues) {
  show(powerSystemsSpec(), "p1");
  answerList("power_systems",
             R"([{"id":"s1","name":"Weave","type":"magic","classification":"Soft","power_scale":" ","fuel":null,
                                   "rules":"line one\nline two","cost":"  "}])");
  screen.click(screen.byText("Weave"));
  const auto chips = screen.allByClass("wiki-chip");
  ASSERT_EQ(chips.size(), 1u);
  EXPECT_EQ(screen.text(chips[0]), "Class: Soft");
  const auto cards = screen.allByClass("wiki-field-card");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(screen.byText("Rules"), kNoNode);
  // Read directly from the DOM so that the line break is compared exactly.
  EXPECT_EQ(screen.dom().textContent(screen.byClass("wiki-field-value")), "line one\nline two")
      << "line breaks kept as text";

  screen.unmount();
  show(factionsSpec(), "p1");
  answerList("wiki_factions", R"([{"id":"f1","name":"Lonely"}])");
  screen.click(screen.byText("Lonely"));
  // Without any chip the surrounding row is left out too, so no empty strip remains.
  EXPECT_EQ(screen.byClass("wiki-chip-row"), kNoNode);
  EXPECT_TRUE(screen.allByClass("wiki-field-card").empty());
}

// A blank stored title is listed as "Untitled", and content of nothing but line breaks gives no
// preview line. Hence two titles but a single subtitle, Plan's 100 characters cut to 80 plus an
// ellipsis.
TEST_F(WikiScreenTest, FreeNotesListUntitledPreviewAndEmptyContent) {
  signIn();
  show(freeNotesSpec(), "p1");
  const std::string hundred(100, 'x');
  answerList("wiki_free_notes", R"([{"id":"n1","title":"  ","content":"\n\n","created_at":"2026-01-02"},
                                    {"id":"n2","title":"Plan","content":")" +
                                    hundred + R"(","created_at":"2026-01-01"}])");
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Untitled", "Plan"}));
  const auto subs = screen.allByClass("wiki-list-row-sub");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(screen.text(subs[0]), std::string(80, 'x') + "…");
  EXPECT_NE(screen.byText("Jot down loose ideas, references, or anything you need without a fixed structure."),
            kNoNode);
  screen.click(screen.byText("Untitled"));
  EXPECT_NE(screen.byText("No content."), kNoNode);

  // A new note with a blank title goes to the top and is stored with the untitled text.
  screen.click(button("Add note"));
  screen.type(screen.byPlaceholder("Write here…"), "  body  ");
  screen.click(button("Save"));
  answerUser(true);
  auto w = takeRequest("/rest/v1/wiki_free_notes");
  Json sent = Json::parse(w.request.body);
  EXPECT_EQ(sent["title"], "Untitled");
  // The content keeps its outer spaces on the way to the backend, unlike the name of a faction.
  EXPECT_EQ(sent["content"], "  body  ");
  // A bare object this time: writeOnce asks for a single row when the backend makes the id, where
  // client-id sections get an array.
  reply(w, 201, R"({"id":"n3","title":"Untitled","content":"  body  ","created_at":"2026-01-03"})");
  settle();
  EXPECT_EQ(rowTitles(), (std::vector<std::string>{"Untitled", "Untitled", "Plan"}));
  // The whole row's text is the title followed by the preview.
  EXPECT_EQ(screen.text(screen.byClass("wiki-list-row--active")), "Untitled body");
}

// Each preview holds an object URL that stays allocated until it is revoked, so the test counts
// the live ones before, during and after.
TEST_F(WikiScreenTest, PortraitPreviewIsRevokedWhenNoLongerShown) {
  show(charactersSpec(), "p1");
  answerList("wiki_characters", "[]");
  screen.click(button("Add character"));
  // Taken with the form already open, so the difference is due to the chosen file alone.
  const int before = dom::testing::liveObjectUrls();
  NodeId file = screen.byLabel("Main image");
  ASSERT_NE(file, kNoNode);
  dom::testing::chooseFile(file, "face.png", "image/png", std::string("\x89PNG\r\n\x1a\n", 8));
  screen.fire(file, {.type = "change"});
  EXPECT_EQ(dom::testing::liveObjectUrls(), before + 1);
  NodeId picture = screen.byRole("img", "Character main image");
  ASSERT_NE(picture, kNoNode);
  // A blob: address shows that the picture comes from the chosen file and not from an upload.
  EXPECT_EQ(screen.attribute(picture, "src")->rfind("blob:", 0), 0u);
  screen.changeValue(screen.byLabel("Crop Y"), "20");
  // The slider moves only the vertical part; the horizontal one stays at 50%.
  EXPECT_EQ(screen.style(picture, "object-position"), "50% 20%");
  screen.click(button("Cancel"));
  EXPECT_EQ(dom::testing::liveObjectUrls(), before) << "cancel drops the file and its preview";
  // Uploading is part of saving, so choosing a file and cancelling leaves no request behind. It
  // also shows that the list query was the only one.
  EXPECT_EQ(transport->pending.size(), 0u) << "nothing uploaded";
}

}  // namespace
}  // namespace mirelo::wiki
