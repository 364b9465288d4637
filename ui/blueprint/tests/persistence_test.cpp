/*
 * Checks how a board is saved, loaded and cleared of one source's nodes, against a transport whose
 * replies each test writes by hand. Changes wait in a shared save store as one payload; a delay or
 * a flush sends it, and the reply decides whether it is dropped, kept or merged with another
 * editor's row. A load flushes that store before it reads, and a stored removal empties it. Tests
 * act, settle, take the request, reply and settle again, because the answer has to be worked
 * through before its effects can be checked.
 */
#include "blueprint/persistence.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "blueprint/board.hpp"
#include "blueprint/document.hpp"
#include "platform/async/pending_writes.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::blueprint {
namespace {

using shell::testing::PendingRequest;

BlueprintNode note(std::string id) {
  BlueprintNode n;
  n.id = std::move(id);
  n.type = "postItNode";
  n.data = {{"title", "t"}, {"text", ""}};
  return n;
}

class BoardPersistence : public shell::testing::BackendScreenTest {
 protected:
  void TearDown() override {
    // The store is reached through a global function and outlives the fixture, so a save left
    // waiting would otherwise carry over into the next test.
    blueprintSaveStore().endSession();
    shell::testing::BackendScreenTest::TearDown();
  }
  std::size_t writes() const {
    std::size_t n = 0;
    // Only requests still waiting for a reply are counted; takeRequest removes the one it returns.
    // A count of 0 after a reply therefore means that no further write followed.
    for (const auto& r : transport->pending) n += r.request.method == "PATCH";
    return n;
  }
};

TEST_F(BoardPersistence, ABurstOfChangesGivesOneWriteOfTheLatestLists) {
  auto& store = blueprintSaveStore();
  store.scheduleSave("row1", {note("a")}, {});
  // The second save restarts the delay of 2000. Had the first one kept its own, a write would have
  // gone out 500 after the second call; instead nothing is sent until a full 2000 have passed
  // since then.
  settle(1500);
  store.scheduleSave("row1", {note("a"), note("b")}, {});
  settle(1999);
  EXPECT_EQ(writes(), 0u);
  settle(1);
  ASSERT_EQ(writes(), 1u);
  auto r = takeRequest("blueprint_canvas");
  EXPECT_EQ(r.request.method, "PATCH");
  Json body = Json::parse(r.request.body);
  EXPECT_EQ(body["nodes"].size(), 2u);
  EXPECT_TRUE(body.contains("updated_at"));
  // The returned row is the proof that something was written. An empty list with the same status
  // counts as a failure, as the next test shows.
  reply(r, 200, R"J([{"id":"row1"}])J");
  settle();
  EXPECT_FALSE(store.hasPending());
  EXPECT_EQ(async::pendingWriteCount(), 0u);
}

TEST_F(BoardPersistence, AFailedOrRefusedWriteKeepsThePayloadForTheNextFlush) {
  auto& store = blueprintSaveStore();
  store.scheduleSave("row1", {note("a")}, {});
  // A save counts as pending from the moment it is scheduled, before a request exists.
  EXPECT_EQ(async::pendingWriteCount(), 1u);
  settle(2000);
  auto r = takeRequest("blueprint_canvas");
  reply(r, 200, "[]");  // the access rules answered with no row
  settle();
  EXPECT_TRUE(store.hasPending());
  EXPECT_EQ(async::pendingWriteCount(), 1u);
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(logs.back().find("blueprint_canvas guardado:"), std::string::npos);
  // The general flush reaches the board's store too. It sends the kept payload at once, so no
  // delay has to pass before the second request.
  async::flushPendingWrites();
  settle();
  auto again = takeRequest("blueprint_canvas");
  reply(again, 200, R"J([{"id":"row1"}])J");
  settle();
  EXPECT_FALSE(store.hasPending());
}

TEST_F(BoardPersistence, ClearDropsAndNowWritesAtOnce) {
  auto& store = blueprintSaveStore();
  store.scheduleSave("row1", {note("a")}, {});
  store.clearScheduledSave();
  // 3000 is longer than the save delay, so a timer that had survived the clearing would have fired
  // by now.
  settle(3000);
  EXPECT_EQ(writes(), 0u);
  store.scheduleSave("row1", {note("a")}, {});
  bool answered = false;
  // The immediate save replaces the scheduled one. The body holds "b", and the wait of 3000
  // afterwards shows that the older list with "a" is not written on top of it.
  store.saveBlueprintNow("row1", {note("b")}, {}).then([&](const Result<void>& r) { answered = r.ok(); });
  settle();
  ASSERT_EQ(writes(), 1u);
  auto r = takeRequest("blueprint_canvas");
  EXPECT_EQ(Json::parse(r.request.body)["nodes"][0]["id"], "b");
  reply(r, 200, R"J([{"id":"row1"}])J");
  settle(3000);
  EXPECT_TRUE(answered);
  EXPECT_EQ(writes(), 0u);
}

const char* kV1 = "2026-12-01T10:00:00.000001+00:00";
const char* kV2 = "2026-12-01T10:00:05.000002+00:00";

TEST_F(BoardPersistence, AWriteThatMeetsAnotherEditorsSaveMergesAndWritesAgain) {
  auto& store = blueprintSaveStore();
  // The base is the record and version this editor last knew. Its version becomes the condition of
  // the write, and its lists are what both sides are compared with in a merge.
  store.setBase("row1", kV1, {{note("a"), note("b")}, {}});
  std::vector<BoardMerged> merged;
  auto sub = store.onMerged([&](const BoardMerged& m) { merged.push_back(m); });
  BlueprintNode moved = note("a");
  moved.position = {50, 0};
  store.scheduleSave("row1", {moved, note("b")}, {});
  settle(2000);
  auto first = takeRequest("blueprint_canvas");
  EXPECT_EQ(first.request.method, "PATCH");
  // The plus sign of the time zone must be sent as "%2B", because a bare plus in a query is
  // commonly read as a blank and the version would then match no row.
  EXPECT_NE(first.request.url.find("updated_at=eq.2026-12-01T10:00:00.000001%2B00:00"), std::string::npos)
      << first.request.url;
  // Typed while the write is out: this save is made on the lists sent.
  store.scheduleSave("row1", {moved, note("b"), note("typed")}, {});
  // An empty answer does not say whether the version was outdated or the write was refused. The
  // store therefore reads the row next and compares versions.
  reply(first, 200, "[]");  // the editor's note was saved meanwhile
  settle();
  auto read = takeRequest("select=id,nodes,edges,updated_at&id=eq.row1");
  reply(
      read, 200,
      std::string(R"J({"id":"row1","updated_at":")J") + kV2 +
          R"J(","nodes":[{"id":"a","type":"postItNode","data":{"title":"t","text":""}},{"id":"b","type":"postItNode","data":{"title":"t","text":""}},{"id":"theirs","type":"postItNode","data":{"title":"t","text":""}}],"edges":[]})J");
  settle();
  auto second = takeRequest("blueprint_canvas");
  // The repeated write is conditional as well, now on the version just read, so a third save in
  // between would be noticed too.
  EXPECT_NE(second.request.url.find("updated_at=eq.2026-12-01T10:00:05"), std::string::npos) << second.request.url;
  Json body = Json::parse(second.request.body);
  std::vector<std::string> ids;
  for (const auto& n : body["nodes"]) ids.push_back(n["id"]);
  // "typed" is missing because this write carries only the lists sent the first time, merged with
  // the stored row. The later save keeps waiting on its own.
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "theirs"}));
  EXPECT_EQ(body["nodes"][0]["position"]["x"], 50) << "my move stays";
  EXPECT_TRUE(merged.empty()) << "told only once it is stored";
  reply(second, 200, R"J([{"id":"row1","updated_at":"2026-12-01T10:00:06.000003+00:00"}])J");
  settle();
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].stored.nodes.size(), 3u);
  // The new base version comes from the reply to the second write, not from the row read before
  // it. With the older one the next conditional write would match nothing.
  EXPECT_EQ(store.base()->version, "2026-12-01T10:00:06.000003+00:00");
  ASSERT_TRUE(store.pending());
  ids.clear();
  for (const auto& n : store.pending()->nodes) ids.push_back(n.id);
  // Sorted because only the members matter here: the waiting save has been merged with the stored
  // row and so gained "theirs".
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "b", "theirs", "typed"})) << "the later save keeps their note too";
  store.clearScheduledSave();
}

TEST_F(BoardPersistence, ARefusedConditionalWriteIsNoConflict) {
  auto& store = blueprintSaveStore();
  store.setBase("row1", kV1, {{note("a")}, {}});
  store.scheduleSave("row1", {note("a"), note("b")}, {});
  settle(2000);
  auto write = takeRequest("blueprint_canvas");
  reply(write, 200, "[]");
  settle();
  auto read = takeRequest("id=eq.row1");
  // The version equals the base, so nobody else has saved. The lists are empty on purpose: merging
  // them would look like a deletion of "a".
  reply(read, 200, std::string(R"J({"id":"row1","updated_at":")J") + kV1 + R"J(","nodes":[],"edges":[]})J");
  settle();
  EXPECT_TRUE(transport->pending.empty()) << "the same version: the access rules refused, nothing is merged";
  EXPECT_TRUE(store.hasPending());
  EXPECT_NE(logs.back().find(backend::noRowWritten().message), std::string::npos);
}

struct RemovalCase {
  const char* name;
  const char* sourceId;
  const char* row;  // null: no row
  bool writes;
};

TEST_F(BoardPersistence, RemoveNodesBySourceId) {
  // Source ids are trimmed, and a blank one ends the call before a request is made. In the match
  // row, a is found by "refId" and b by "wikiId". Edges touching either go, while the edge from c
  // to x stays although x is not among the nodes: only removed nodes take edges with them.
  const RemovalCase cases[] = {
      {"blank source", "  ", R"J({"id":"r","nodes":[{"id":"a"}],"edges":[]})J", false},
      {"no row", "s", nullptr, false},
      {"no match", "s", R"J({"id":"r","nodes":[{"id":"a"}],"edges":[]})J", false},
      {"match", " s ",
       R"J({"id":"r","nodes":[{"id":"a","data":{"refId":"s"}},{"id":"b","data":{"wikiId":"s"}},{"id":"c"}],
           "edges":[{"source":"a","target":"c"},{"source":"c","target":"x"},{"source":"c","target":"b"}]})J",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> events;
    auto sub = screen.dom().addListener(dom::kWindow, kNodesRemovedEvent, false,
                                        [&](dom::Event& e) { events.push_back(e.detailJson()); });
    // This waiting save belongs to the same row and still holds an old list. After a removal it
    // would write the removed nodes back, so it must be gone then, but it must survive when
    // nothing was removed.
    blueprintSaveStore().scheduleSave("r", {note("old")}, {});
    bool done = false;
    removeNodesBySourceId("p1", c.sourceId).then([&] { done = true; });
    settle();
    if (std::string(c.sourceId) != "  ") {
      auto read = takeRequest("blueprint_canvas");
      reply(read, 200, c.row ? c.row : "null");
      settle();
    }
    if (c.writes) {
      auto write = takeRequest("blueprint_canvas");
      Json body = Json::parse(write.request.body);
      // The remaining node goes back exactly as it was read, with no default fields added.
      EXPECT_EQ(body["nodes"], Json::parse(R"J([{"id":"c"}])J"));
      EXPECT_EQ(body["edges"], Json::parse(R"J([{"source":"c","target":"x"}])J"));
      reply(write, 200, R"J([{"id":"r"}])J");
      settle();
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(Json::parse(events[0]), Json::parse(R"J({"projectId":"p1","sourceId":"s"})J"));
      EXPECT_FALSE(blueprintSaveStore().hasPending());
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_TRUE(blueprintSaveStore().hasPending());
    }
    EXPECT_TRUE(done);
    EXPECT_TRUE(transport->pending.empty());
    // The cases that write nothing leave their save waiting, and it has to go before the next case
    // starts.
    blueprintSaveStore().clearScheduledSave();
    // The listener holds a reference to this round's events list, so it must be removed before
    // that list goes out of scope.
    screen.dom().removeListener(sub);
  }
}

TEST_F(BoardPersistence, AFailedRemovalWriteChangesNothingAndRaisesNoEvent) {
  std::vector<std::string> events;
  auto sub = screen.dom().addListener(dom::kWindow, kNodesRemovedEvent, false,
                                      [&](dom::Event& e) { events.push_back(e.detailJson()); });
  blueprintSaveStore().scheduleSave("r", {note("old")}, {});
  (void)removeNodesBySourceId("p1", "s");
  settle();
  auto read = takeRequest("blueprint_canvas");
  // The node has neither "refId" nor "wikiId"; its own id equals the source, which is enough for a
  // match.
  reply(read, 200, R"J({"id":"r","nodes":[{"id":"s"}],"edges":[]})J");
  settle();
  auto write = takeRequest("blueprint_canvas");
  reply(write, 500, R"J({"message":"boom"})J");
  settle();
  EXPECT_TRUE(events.empty());
  // The stored board is unchanged after the failed write, so the waiting save is still valid and
  // is kept.
  EXPECT_TRUE(blueprintSaveStore().hasPending());
  EXPECT_NE(logs.back().find("[blueprint] removeNodesBySourceId update:"), std::string::npos);
  screen.dom().removeListener(sub);
}

TEST_F(BoardPersistence, ALoadFlushesThePendingSaveBeforeItReads) {
  blueprintSaveStore().scheduleSave("old-row", {note("typed")}, {});
  BoardLoad result;
  bool done = false;
  loadBoard("p2", false, true).then([&](const BoardLoad& r) {
    result = r;
    done = true;
  });
  settle();
  // One request means the read waits for the answer to the flush. Sent side by side, the read
  // could miss what the flush is just storing.
  ASSERT_EQ(transport->pending.size(), 1u);
  auto flush = takeRequest("id=eq.old-row");
  reply(flush, 200, R"J([{"id":"old-row"}])J");
  settle();
  auto read = takeRequest("project_id=eq.p2");
  reply(read, 200, R"J({"id":"row2","nodes":[{"id":"n","type":"postItNode"}],"edges":[]})J");
  settle();
  ASSERT_TRUE(done);
  EXPECT_EQ(result.status, BoardStatus::Ready);
  EXPECT_EQ(result.rowId, "row2");
  EXPECT_EQ(result.nodes.size(), 1u);
}

TEST_F(BoardPersistence, CreationNeedsTheSeedRightAndTakesTheOtherRowOnAConflict) {
  struct Case {
    const char* name;
    bool accessLoading, canSeed;
    BoardStatus status;
    bool creates;
  };
  // The row is read in all three cases, and only the right to seed leads to an insert. While
  // access is unknown the status stays Loading, so a missing row is not yet taken as final. A
  // viewer gets a ready board without a row id.
  const Case cases[] = {{"access unknown", true, false, BoardStatus::Loading, false},
                        {"viewer", false, false, BoardStatus::Ready, false},
                        {"owner, conflict", false, true, BoardStatus::Ready, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoardLoad result;
    bool done = false;
    loadBoard("p3", c.accessLoading, c.canSeed).then([&](const BoardLoad& r) {
      result = r;
      done = true;
    });
    settle();
    auto read = takeRequest("project_id=eq.p3");
    reply(read, 200, "null");
    settle();
    if (c.creates) {
      auto insert = takeRequest("blueprint_canvas");
      EXPECT_EQ(insert.request.method, "POST");
      // 23505 is PostgreSQL's code for a broken unique constraint: another session created the row
      // between the read and this insert. The load reads again and takes that row instead of
      // failing.
      reply(insert, 409, R"J({"code":"23505","message":"duplicate key"})J");
      settle();
      auto again = takeRequest("project_id=eq.p3");
      reply(again, 200, R"J({"id":"theirs","nodes":[],"edges":[]})J");
      settle();
      EXPECT_EQ(result.rowId, "theirs");
    } else {
      EXPECT_FALSE(result.rowId.has_value());
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(transport->pending.empty());
  }
}

TEST_F(BoardPersistence, ChapterRefreshAsksNothingWithoutAChapterCard) {
  // With no chapter card there is nothing to look up, so the list comes back equal to the input
  // and no request is made.
  NodeList nodes = {note("a")};
  NodeList out;
  refreshChapterNodes("p", nodes).then([&](const NodeList& r) { out = r; });
  settle();
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_EQ(out, nodes);
}

}  // namespace
}  // namespace mirelo::blueprint
