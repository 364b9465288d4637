// BlueprintBoard's life cycle on the scripted backend: what it shows while loading and after,
// which load answer it takes, who creates the record, when it writes (after edits, on leaving)
// and the chapter cards' refresh.
#include "blueprint/board.hpp"

#include <gtest/gtest.h>

#include "blueprint/node_kinds.hpp"
#include "blueprint/persistence.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/ports.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::blueprint {
namespace {

using namespace ui;
using shell::testing::PendingRequest;

// Stored nodes carry the size the in-memory page measures (0 x 0), so opening changes nothing.
const char* kNoteRow =
    R"J({"id":"row1","nodes":[{"id":"n1","type":"postItNode","position":{"x":10,"y":10},"width":0,"height":0,"data":{"title":"Hi","text":""}}],"edges":[]})J";
const char* kChapterRow =
    R"J({"id":"row1","nodes":[{"id":"c1","type":"chapterNode","position":{"x":0,"y":0},"width":0,"height":0,
        "data":{"label":"Old","wikiId":"ch1","subtitle":"#1","previewText":"Text"}}],"edges":[]})J";
// These rows agree with the card in kChapterRow: title Old, order_index 0 shown as #1, and the
// same text. A refresh that returns them therefore changes nothing.
const char* kChapterRows = R"J([{"id":"ch1","title":"Old","order_index":0,"content":"<p>Text</p>"}])J";

enum class Role { Owner, Editor, Viewer };

// Puts the board on a scripted backend where requests wait until a test takes and answers them,
// and where settle() moves the time. The board asks for its row before it knows the access and
// again afterwards, so a test answers in that order: read, access, read. openReady() does all of
// it.
class BoardLifeCycle : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    i18n::i18n().changeLanguage(i18n::Language::En);
    registerBlueprintNodeKinds();
    // The project catalog as the projects area's port would report it.
    shell::shellPorts().projects.catalog = [this] { return catalog; };
    shell::shellPorts().projects.subscribe = [this](std::function<void()> fn) {
      return catalogChanged.add(std::move(fn));
    };
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    // A save still scheduled would outlast this test, and the port functions hold a pointer to the
    // fixture, so both are cleared before the next one.
    blueprintSaveStore().clearScheduledSave();
    shell::shellPorts().projects = {};
  }
  void changeCatalog(const shell::ProjectCatalogView& next) {
    // The value is set before the listeners run, so one that asks the port sees the new catalog.
    catalog = next;
    catalogChanged.notify();
  }
  shell::ProjectCatalogView catalog;
  Listeners<> catalogChanged;
  // Rendering again with another id updates the mounted board instead of creating a new one, which
  // is how the tests switch projects.
  void show(std::string projectId, bool readOnly = false) {
    screen.render(
        component(BlueprintBoard, BlueprintBoardProps{std::move(projectId), readOnly, "u1", std::nullopt, nullptr}));
    settle();
  }
  // The board runs as user u1, so an answer of u1 makes it the owner after one request. With u9
  // the membership is asked as well, and its role separates reader from editor.
  void answerAccess(Role role, const std::string& projectId = "p1") {
    auto owner = takeRequest("projects?select=user_id&id=eq." + projectId);
    reply(owner, 200, role == Role::Owner ? R"({"user_id":"u1"})" : R"({"user_id":"u9"})");
    settle();
    if (role == Role::Owner) return;
    auto member = takeRequest("project_members?");
    reply(member, 200, role == Role::Viewer ? R"({"role":"reader"})" : R"({"role":"editor"})");
    settle();
  }
  // Answers the read of the project's row (every load still waiting asks once).
  void answerRead(const std::string& body, const std::string& projectId = "p1", int status = 200) {
    auto r = takeRequest("blueprint_canvas?select=id,nodes,edges,updated_at&project_id=eq." + projectId);
    reply(r, status, body);
    settle();
  }
  // Mounts an owner's board on `row` and drops the load's duplicate read.
  void openReady(const char* row, bool chapters = false) {
    show("p1");
    answerRead("null");  // the run started while the access was unknown: cancelled below
    answerAccess(Role::Owner);
    answerRead(row);
    if (chapters) {
      // Chapter cards make the opening board ask for chapters once. Answering that here leaves
      // later "chapters?" requests to be refreshes alone.
      auto c = takeRequest("chapters?");
      reply(c, 200, kChapterRows);
      settle();
    }
    ASSERT_NE(screen.byClass("blueprint-view-canvas"), dom::kNoNode);
  }
  // Counts saves that are still waiting; one already taken by takeRequest() is no longer in the
  // list.
  std::size_t patches() const {
    std::size_t n = 0;
    for (const auto& r : transport->pending) n += r.request.method == "PATCH";
    return n;
  }
  std::string shownText(const char* cls) { return screen.text(screen.byClass(cls)); }
};

// The cases share one opening and differ in role, read answer and, for a missing row, the insert.
// Owner and editor create the record; a viewer gets a text instead. The board is unmounted after
// each case so that the next one starts anew.
TEST_F(BoardLifeCycle, StatusesAndWhoCreatesTheRecord) {
  struct Case {
    const char* name;
    Role role;
    int readStatus;
    const char* row;
    const char* insert;  // the insert's answer; null when nothing may be inserted
    const char* shownClass;
    const char* shown;  // text of that element; null: the canvas
  } cases[] = {
      {"owner, row", Role::Owner, 200, kNoteRow, nullptr, "blueprint-view-canvas", nullptr},
      {"owner creates", Role::Owner, 200, "null", R"J([{"id":"new","nodes":[],"edges":[]}])J", "blueprint-view-canvas",
       nullptr},
      {"editor creates", Role::Editor, 200, "null", R"J([{"id":"new","nodes":[],"edges":[]}])J",
       "blueprint-view-canvas", nullptr},
      {"viewer never creates", Role::Viewer, 200, "null", nullptr, "blueprint-view-flow-row",
       "There is no blueprint for this project yet. When the owner opens the blueprint once, it will appear here."},
      {"read fails", Role::Owner, 500, R"({"message":"database down"})", nullptr, "blueprint-view-error",
       "database down"},
      {"creation fails", Role::Owner, 200, "null", "!", "blueprint-view-error", "not allowed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    show("p1");
    EXPECT_EQ(shownText("blueprint-view-loading"), "Loading canvas…");
    answerRead("null");  // asked before the access was known: no row, so the board waits
    EXPECT_EQ(shownText("blueprint-view-loading"), "Loading canvas…");
    // Neither a second read nor an insert may be waiting while the role is unknown, since a viewer
    // must not create the record.
    EXPECT_EQ(count("blueprint_canvas"), 0u);
    answerAccess(c.role);
    answerRead(c.row, "p1", c.readStatus);
    if (c.insert) {
      auto insert = takeRequest("blueprint_canvas");
      EXPECT_EQ(insert.request.method, "POST");
      EXPECT_EQ(Json::parse(insert.request.body), Json::parse(R"J({"project_id":"p1","nodes":[],"edges":[]})J"));
      // "!" in the table marks a refused insert, whose message has to reach the error view.
      if (std::string(c.insert) == "!") reply(insert, 403, R"({"message":"not allowed","code":"42501"})");
      else reply(insert, 201, c.insert);
      settle();
    }
    EXPECT_TRUE(transport->pending.empty());
    dom::NodeId shown = screen.byClass(c.shownClass);
    ASSERT_NE(shown, dom::kNoNode);
    if (c.shown) EXPECT_EQ(screen.text(shown), c.shown);
    // Longer than the two-second save delay, so a save started by the load would show up here.
    settle(5000);
    EXPECT_EQ(patches(), 0u);  // a load is no edit
    screen.unmount();
    settle(3000);
    EXPECT_TRUE(transport->pending.empty());  // nothing changed: leaving writes nothing
  }
}

TEST_F(BoardLifeCycle, WithoutAProjectNothingIsAsked) {
  show("");
  EXPECT_EQ(shownText("blueprint-view-loading"), "No project found in the URL.");
  settle(4000);
  EXPECT_TRUE(transport->pending.empty());
}

// p2 is loaded three times: on opening, on the catalog change and once the access is known. The
// first requests are taken early and answered out of order, to show that the answer to a replaced
// run is ignored.
TEST_F(BoardLifeCycle, ALoadRunIsCancelledByTheNextOne) {
  openReady(kNoteRow);
  // Another project: its load starts, and the older answer that arrives late changes nothing.
  show("p2");
  EXPECT_EQ(shownText("blueprint-view-loading"), "Loading canvas…");
  auto p2access = takeRequest("projects?select=user_id&id=eq.p2");
  auto p2early = takeRequest("project_id=eq.p2");
  // The catalog changes while p2's access is still being read: a third run.
  changeCatalog({.projectsCatalogReady = true});
  settle();
  ASSERT_EQ(count("project_id=eq.p2"), 1u);
  auto p2second = takeRequest("project_id=eq.p2");
  reply(
      p2early, 200,
      R"J({"id":"stale","nodes":[{"id":"old","type":"postItNode","width":0,"height":0,"data":{"title":"stale"}}],"edges":[]})J");
  settle();
  // The second run cancelled the first, so this row is dropped although it belongs to the right
  // project.
  EXPECT_EQ(shownText("blueprint-view-loading"), "Loading canvas…");
  reply(
      p2second, 200,
      R"J({"id":"row2","nodes":[{"id":"fresh","type":"postItNode","width":0,"height":0,"data":{"title":"fresh"}}],"edges":[]})J");
  settle();
  ASSERT_NE(screen.byClass("blueprint-view-canvas"), dom::kNoNode);
  EXPECT_EQ(screen.value(screen.byPlaceholder("Title")), "fresh");
  reply(p2access, 200, R"({"user_id":"u1"})");
  settle();
  // The access became known: one more load of p2, whose answer is taken.
  answerRead(
      R"J({"id":"row2","nodes":[{"id":"fresh","type":"postItNode","width":0,"height":0,"data":{"title":"fresh"}}],"edges":[]})J",
      "p2");
  EXPECT_EQ(screen.value(screen.byPlaceholder("Title")), "fresh");
  settle(5000);
  EXPECT_TRUE(transport->pending.empty());
}

TEST_F(BoardLifeCycle, EditsAreSavedOnceAfterTwoSecondsAndFlushedBeforeTheNextLoad) {
  openReady(kNoteRow);
  EXPECT_FALSE(screen.attribute(screen.byPlaceholder("Title"), "readonly").has_value());
  EXPECT_FALSE(screen.attribute(screen.byPlaceholder("Write a note…"), "readonly").has_value());
  // type() adds to the field's text, so "Hi" becomes "Hi!" in the saved body. The waits of 1999
  // and 1 ms meet the two-second delay exactly.
  screen.type(screen.byPlaceholder("Title"), "!");
  settle(1999);
  EXPECT_EQ(patches(), 0u);
  settle(1);
  ASSERT_EQ(patches(), 1u);
  auto save = takeRequest("id=eq.row1");
  EXPECT_EQ(Json::parse(save.request.body)["nodes"][0]["data"]["title"], "Hi!");
  reply(save, 200, R"J([{"id":"row1"}])J");
  settle();

  // An edit still waiting when another project opens is written before that project is read.
  screen.type(screen.byPlaceholder("Title"), "?");
  show("p2");
  // The save has to be answered before p2 is read; until then no read of p2 is waiting.
  ASSERT_EQ(count("project_id=eq.p2"), 0u);
  auto flush = takeRequest("id=eq.row1");
  EXPECT_EQ(Json::parse(flush.request.body)["nodes"][0]["data"]["title"], "Hi!?");
  reply(flush, 200, R"J([{"id":"row1"}])J");
  settle();
  EXPECT_EQ(count("project_id=eq.p2"), 1u);
}

// The flags say what happens before the board is left, and writes says whether leaving sends a
// save. Only an edit that is neither saved already nor cut off by the end of the session is
// written.
TEST_F(BoardLifeCycle, LeavingWritesOnlyWhatIsUnsavedAndNeverAfterTheSession) {
  struct Case {
    const char* name;
    bool edit;
    bool saved;
    bool sessionEnded;
    bool readOnly;
    bool writes;
  } cases[] = {
      {"idle", false, false, false, false, false},
      {"edited within two seconds", true, false, false, false, true},
      {"edited and already saved", true, true, false, false, false},
      {"edited, then signed out", true, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openReady(kNoteRow);
    if (c.edit) screen.type(screen.byPlaceholder("Title"), "x");
    if (c.saved) {
      settle(2000);
      auto save = takeRequest("id=eq.row1");
      reply(save, 200, R"J([{"id":"row1"}])J");
      settle();
    }
    // Ending the session before the unmount discards the waiting edit: a write sent now would come
    // after the sign-out.
    if (c.sessionEnded) blueprintSaveStore().endSession();
    screen.unmount();
    settle();
    ASSERT_EQ(patches(), c.writes ? 1u : 0u);
    if (c.writes) {
      auto leave = takeRequest("id=eq.row1");
      EXPECT_EQ(Json::parse(leave.request.body)["nodes"][0]["data"]["title"], "Hix");
      reply(leave, 200, R"J([{"id":"row1"}])J");
      settle();
    }
    settle(3000);
    EXPECT_TRUE(transport->pending.empty());
    // Once the save on leaving is answered, no write may still be registered as pending.
    EXPECT_EQ(async::pendingWriteCount(), 0u);
  }
}

TEST_F(BoardLifeCycle, LeavingWhileLoadingWritesNothing) {
  show("p1");
  answerRead("null");
  answerAccess(Role::Owner);
  screen.unmount();
  // The row arrives after the board has gone, and must not lead to a save or another request.
  answerRead(kNoteRow);
  settle(3000);
  EXPECT_TRUE(transport->pending.empty());
}

TEST_F(BoardLifeCycle, AReadOnlyBoardNeverWrites) {
  show("p1", true);
  answerRead("null");
  answerAccess(Role::Viewer);
  answerRead(kNoteRow);
  EXPECT_TRUE(screen.attribute(screen.byPlaceholder("Title"), "readonly").has_value());
  // Typing is still sent to the read-only field, so the check covers the board and not just the
  // attribute: neither the save delay nor the unmount may write.
  screen.type(screen.byPlaceholder("Title"), "x");
  settle(3000);
  screen.unmount();
  settle(3000);
  EXPECT_TRUE(transport->pending.empty());
}

// Follows one card over three rounds of requests: equal rows, a renamed chapter, and an answer
// that comes after the unmount.
TEST_F(BoardLifeCycle, ChapterCardsFollowTheirChaptersThreeSecondsAfterTheLastChange) {
  openReady(kChapterRow, true);
  EXPECT_EQ(shownText("chapter-node-card-title"), "Old");
  settle(2999);
  EXPECT_EQ(count("chapters?"), 0u);
  settle(1);
  // Unchanged chapters: nothing changes and nothing is written.
  auto same = takeRequest("chapters?");
  reply(same, 200, kChapterRows);
  // The next request is due 3000 ms after this answer, waited for as 2999 + 1, so the save delay
  // passes in between and shows no write.
  settle(2999);
  EXPECT_EQ(patches(), 0u);
  settle(1);
  auto renamed = takeRequest("chapters?");
  // order_index may come as text and counts from zero, so "2" gives "#3". The preview drops the
  // tags and decodes the entities.
  reply(renamed, 200, R"J([{"id":"ch1","title":"New","order_index":"2","content":"<p>Fish &amp; chips &lt;3</p>"}])J");
  settle();
  EXPECT_EQ(shownText("chapter-node-card-title"), "New");
  EXPECT_EQ(shownText("chapter-node-card-preview"), "Fish & chips <3");
  // The refreshed card counts as an edit, so it is saved after the usual two seconds.
  settle(2000);
  auto save = takeRequest("id=eq.row1");
  Json data = Json::parse(save.request.body)["nodes"][0]["data"];
  EXPECT_EQ(data["label"], "New");
  EXPECT_EQ(data["subtitle"], "#3");
  reply(save, 200, R"J([{"id":"row1"}])J");
  settle();

  // An answer computed from a list that changed meanwhile is dropped.
  settle(1000);
  // 2000 ms went by before the save and 1000 after it, so the three seconds since the rename are
  // up and a request is waiting when the board goes.
  auto late = takeRequest("chapters?");
  screen.unmount();
  reply(late, 200, R"J([{"id":"ch1","title":"Later","order_index":2,"content":""}])J");
  settle(5000);
  EXPECT_TRUE(transport->pending.empty());
}

TEST_F(BoardLifeCycle, ABoardWithoutChapterCardsAsksForNoChapters) {
  openReady(kNoteRow);
  // More than three refresh periods of 3000 ms pass without a request.
  settle(10000);
  EXPECT_EQ(count("chapters?"), 0u);
  EXPECT_TRUE(transport->pending.empty());
}

// The event names a project and a source. The one for p9 must leave the board alone; the one for
// p1 removes n2, whose wikiId is w1.
TEST_F(BoardLifeCycle, TheRemovalEventDropsNodesOfThisProjectWithoutAWrite) {
  openReady(R"J({"id":"row1","nodes":[
      {"id":"n1","type":"postItNode","position":{"x":0,"y":0},"width":0,"height":0,"data":{"title":"keep"}},
      {"id":"n2","type":"characterNode","position":{"x":300,"y":0},"width":0,"height":0,"data":{"label":"Ana","wikiId":"w1"}}],
      "edges":[{"id":"e1","source":"n1","target":"n2"}]})J");
  EXPECT_EQ(screen.allByClass("wiki-chrome-card").size(), 1u);
  dom::dispatchWindowEvent(kNodesRemovedEvent, R"({"projectId":"p9","sourceId":"w1"})");
  settle();
  EXPECT_EQ(screen.allByClass("wiki-chrome-card").size(), 1u);
  dom::dispatchWindowEvent(kNodesRemovedEvent, R"({"projectId":"p1","sourceId":"w1"})");
  settle();
  EXPECT_EQ(screen.allByClass("wiki-chrome-card").size(), 0u);
  settle(5000);
  EXPECT_EQ(patches(), 0u);
  // The next edit writes the list without the removed node.
  screen.type(screen.byPlaceholder("Title"), "!");
  settle(2000);
  auto save = takeRequest("id=eq.row1");
  Json body = Json::parse(save.request.body);
  // Only n1 is left, and e1 went with n2, its target.
  EXPECT_EQ(body["nodes"].size(), 1u);
  EXPECT_TRUE(body["edges"].empty());
  reply(save, 200, R"J([{"id":"row1"}])J");
  settle();
}

}  // namespace
}  // namespace mirelo::blueprint
