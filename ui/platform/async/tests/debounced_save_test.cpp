// Debounced saves and the flush of pending writes: nothing typed is dropped by an unmount, a
// key change or a failed write, and a flush answers even when a write never does.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/async/debounced_save.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::async {
namespace {

using namespace ui;

// A server whose answers the test gives by hand.
struct Server {
  struct Call {
    std::string key;
    std::string text;
    Promise<Result<void>> answer;
  };
  std::vector<Call> calls;
  // The stored promise and the returned future share one state, so a write stays unanswered until
  // the test calls ok or fail with its position in calls, in whichever order it likes.
  Future<Result<void>> write(const std::string& key, const std::string& text) {
    calls.push_back({key, text, {}});
    return calls.back().answer.future();
  }
  void ok(std::size_t i) { calls.at(i).answer.resolve(Result<void>()); }
  void fail(std::size_t i, std::string message = "offline") {
    calls.at(i).answer.resolve(Result<void>(Error{std::move(message)}));
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.key + "=" + c.text);
    return out;
  }
};
// Components are plain functions that get only their props, so Editor reaches the fixture's server
// and result list through these pointers, which are set just while a test runs.
Server* server = nullptr;
std::vector<std::string>* results = nullptr;

struct EditorProps {
  std::string chapter;
  bool operator==(const EditorProps&) const = default;
};
Element Editor(const EditorProps& p) {
  // The key and the captured chapter come from the same props. After a switch from c1 to c2, text
  // typed under c1 must still leave through the closure that holds c1.
  auto save = useDebouncedSave<std::string>(
      "chapter:" + p.chapter, 1000,
      [chapter = p.chapter](const std::string& text) { return server->write(chapter, text); },
      [](const Result<void>& r) { results->push_back(r ? "ok" : r.error().message); });
  return textarea({aria("label", "Text"), onInput([save](Event& e) { save.schedule(targetValue(e)); })});
}

struct TabsProps {
  bool editorShown = true;
  std::string chapter = "c1";
  bool operator==(const TabsProps&) const = default;
};
// Hiding the editor puts a div in its place and unmounts it, while a new chapter only changes the
// props of the mounted Editor. These are the two ways a test interrupts a pending save.
Element Tabs(const TabsProps& p) {
  return p.editorShown ? component(Editor, EditorProps{p.chapter}) : div({}, {"wiki"});
}

class DebouncedSaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = &srv;
    results = &res;
  }
  void TearDown() override {
    // Unmounting comes first because it can send a pending write, and that goes through server and
    // results, which must not be null yet.
    screen.unmount();
    server = nullptr;
    results = nullptr;
  }
  void show(TabsProps p) { screen.render(component(Tabs, std::move(p))); }
  // Types at the end of the text.
  void type(const std::string& text) { screen.type(screen.byLabel("Text"), text); }

  Server srv;
  std::vector<std::string> res;
  testkit::Screen screen;
};

TEST_F(DebouncedSaveTest, WritesTheLatestTextOnceTheTypingPauses) {
  show({});
  type("a");
  screen.advance(500);
  type("b");
  // The second key restarts the wait at 500 ms, so the save is due at 1500 ms. This stops at 1499,
  // and the 1 ms step below reaches it.
  screen.advance(999);
  EXPECT_TRUE(srv.calls.empty());
  EXPECT_EQ(pendingWriteCount(), 1u) << "registered while unwritten";
  screen.advance(1);
  ASSERT_EQ(srv.texts(), std::vector<std::string>{"c1=ab"});
  srv.ok(0);
  EXPECT_EQ(res, std::vector<std::string>{"ok"});
  EXPECT_EQ(pendingWriteCount(), 0u);
}

TEST_F(DebouncedSaveTest, ATabSwitchSoonAfterTypingKeepsTheWrite) {
  show({});
  type("the last words");
  screen.advance(100);
  show({.editorShown = false});  // the editor unmounts within the delay
  ASSERT_EQ(srv.texts(), std::vector<std::string>{"c1=the last words"});
  srv.ok(0);
  screen.advance(5000);
  EXPECT_EQ(srv.calls.size(), 1u) << "written once";
  EXPECT_EQ(pendingWriteCount(), 0u);
}

TEST_F(DebouncedSaveTest, AChapterChangeWritesTheOldChapterWithItsOwnKey) {
  show({.chapter = "c1"});
  type("first");
  show({.chapter = "c2"});
  ASSERT_EQ(srv.texts(), std::vector<std::string>{"c1=first"});
  type("second");
  screen.advance(1000);
  // The same textarea stays mounted across the chapter change and keeps its content, so the text
  // typed for c2 is added to "first".
  EXPECT_EQ(srv.texts(), (std::vector<std::string>{"c1=first", "c2=firstsecond"}));
}

TEST_F(DebouncedSaveTest, AFailedWriteStaysPendingAndTheNextFlushRetriesIt) {
  show({});
  type("draft");
  screen.advance(1000);
  srv.fail(0);
  EXPECT_EQ(res, std::vector<std::string>{"offline"});
  EXPECT_EQ(pendingWriteCount(), 1u);
  show({.editorShown = false});  // the unmount retries once
  ASSERT_EQ(srv.calls.size(), 2u);
  srv.fail(1);
  EXPECT_EQ(pendingWriteCount(), 1u) << "still pending after its screen is gone";

  auto report = flushPendingWrites(1000, screen.clock());
  // The three equal writes come from the delay, the unmount and the flush, in that order; the
  // failed text was kept though its editor was gone.
  ASSERT_EQ(srv.texts(), (std::vector<std::string>{"c1=draft", "c1=draft", "c1=draft"}));
  srv.ok(2);
  ASSERT_TRUE(report.settled());
  EXPECT_TRUE(report.value().ok());
  EXPECT_EQ(pendingWriteCount(), 0u);
}

TEST_F(DebouncedSaveTest, TypingDuringAWriteWaitsForItAndSendsOnlyTheNewest) {
  show({});
  type("one");
  screen.advance(1000);
  type("two");
  type("three");
  auto flushed = flushPendingWrites(10000, screen.clock());
  EXPECT_EQ(srv.calls.size(), 1u) << "no second write while the first is on its way";
  srv.ok(0);
  ASSERT_EQ(srv.texts(), (std::vector<std::string>{"c1=one", "c1=onetwothree"}));
  // Answering the first write releases the newer text, and the flush covers that one too, so the
  // report stays open until the second answer.
  EXPECT_FALSE(flushed.settled());
  srv.ok(1);
  EXPECT_TRUE(flushed.settled());
}

// The page going away (a reload right after typing) cannot wait for the write on its way: the
// newest text leaves at once, and an answer to the older write keeps nothing behind.
TEST_F(DebouncedSaveTest, LeavingThePageDuringAWriteSendsTheNewestAtOnce) {
  struct Case {
    const char* name;
    const char* olderAnswer;
    const char* newerAnswer;
    std::size_t pendingAfter;
  };
  for (const Case& c : {Case{"both written", "ok", "ok", 0}, Case{"older fails", "fail", "ok", 0},
                        Case{"newer fails", "ok", "fail", 1}}) {
    SCOPED_TRACE(c.name);
    // Starts the row's positions at 0 again. The previous row ended with its editor unmounted and
    // nothing pending, so the next show mounts an empty textarea and the expected texts are the
    // same in all rows.
    srv.calls.clear();
    show({});
    type("one");
    screen.advance(1000);
    type("two");
    setPageLeaving(true);
    auto flushed = flushPendingWrites(10000, screen.clock());
    // The flag is lowered before the answers come in, so it covers just the flush call and does
    // not carry over into the next row.
    setPageLeaving(false);
    ASSERT_EQ(srv.texts(), (std::vector<std::string>{"c1=one", "c1=onetwo"}));
    std::string older = c.olderAnswer, newer = c.newerAnswer;
    older == "ok" ? srv.ok(0) : srv.fail(0);
    EXPECT_FALSE(flushed.settled()) << "the newest write has not answered";
    newer == "ok" ? srv.ok(1) : srv.fail(1);
    ASSERT_TRUE(flushed.settled());
    // The report follows the newer write only: in the "older fails" row it is ok although write 0
    // was refused, as its text had been replaced by "onetwo".
    EXPECT_EQ(flushed.value().ok(), newer == "ok");
    EXPECT_EQ(pendingWriteCount(), c.pendingAfter) << "only a failed newest text stays pending";
    show({.editorShown = false});
    if (c.pendingAfter) {
      ASSERT_EQ(srv.calls.size(), 3u);
      EXPECT_EQ(srv.calls.back().text, "onetwo") << "the retry carries the newest text";
      srv.ok(2);
    } else {
      EXPECT_EQ(srv.calls.size(), 2u);
    }
    EXPECT_EQ(pendingWriteCount(), 0u);
  }
}

// A write that left before the page started going (its delay ran out just before a reload) is
// cancelled with the page: it is sent again, once, marked to outlive it.
TEST_F(DebouncedSaveTest, LeavingThePageSendsAgainAWriteOnItsWay) {
  show({});
  type("one");
  screen.advance(1000);
  ASSERT_EQ(srv.texts(), (std::vector<std::string>{"c1=one"}));
  setPageLeaving(true);
  auto flushed = flushPendingWrites(10000, screen.clock());
  // A second flush while leaving must not send the same text a third time, hence the two writes
  // expected below.
  auto again = flushPendingWrites(10000, screen.clock());
  setPageLeaving(false);
  EXPECT_EQ(srv.texts(), (std::vector<std::string>{"c1=one", "c1=one"}));
  // The first copy fails as it would when the page cancels it, and the report is still ok because
  // the resent copy was accepted.
  srv.fail(0);
  srv.ok(1);
  ASSERT_TRUE(flushed.settled());
  EXPECT_TRUE(flushed.value().ok());
  EXPECT_EQ(pendingWriteCount(), 0u);
}

TEST_F(DebouncedSaveTest, AFailureDuringAWriteKeepsTheNewerTextNotTheFailedOne) {
  show({});
  type("old");
  screen.advance(1000);
  type("new");
  // "oldnew" is already waiting when "old" fails. Putting the failed text back would overwrite the
  // newer one, and the next save would lose "new".
  srv.fail(0);
  screen.advance(1000);
  EXPECT_EQ(srv.texts(), (std::vector<std::string>{"c1=old", "c1=oldnew"}));
}

struct FlushCase {
  const char* name;
  std::vector<const char*> answers;  // per write: "ok", "fail" or "hang"
  std::vector<std::string> failed;
  std::vector<std::string> timedOut;
};
void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class FlushTable : public ::testing::TestWithParam<FlushCase> {};

TEST_P(FlushTable, AnswersWhichWritesFailedOrHung) {
  dom::FakeClock clock;
  std::vector<Promise<Result<void>>> answers;
  std::vector<Subscription> writes;
  for (std::size_t i = 0; i < GetParam().answers.size(); ++i) {
    answers.emplace_back();
    // The writer captures a copy of the promise, which shares its state with the one in answers,
    // so resolving answers[i] settles the future given to the flush.
    writes.push_back(registerPendingWrite("w" + std::to_string(i), [p = answers.back()] { return p.future(); }));
  }
  auto report = flushPendingWrites(3000, clock);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const std::string a = GetParam().answers[i];
    if (a == "ok") answers[i].resolve(Result<void>());
    if (a == "fail") answers[i].resolve(Result<void>(Error{"refused"}));
  }
  clock.advance(2999);
  // With a hung write the report must still be open at 2999 ms and settle at 3000; without one,
  // the answers alone have settled it before the clock moves.
  const bool hangs = !GetParam().timedOut.empty();
  EXPECT_EQ(report.settled(), !hangs);
  clock.advance(1);
  ASSERT_TRUE(report.settled());
  std::vector<std::string> failed;
  for (const auto& f : report.value().failed) failed.push_back(f.label + ":" + f.error.message);
  EXPECT_EQ(failed, GetParam().failed);
  EXPECT_EQ(report.value().timedOut, GetParam().timedOut);
  // A late answer changes nothing.
  for (auto& a : answers) a.resolve(Result<void>(Error{"late"}));
  EXPECT_EQ(report.value().timedOut, GetParam().timedOut);
}

INSTANTIATE_TEST_SUITE_P(Cases, FlushTable,
                         ::testing::Values(FlushCase{"nothing_pending", {}, {}, {}},
                                           FlushCase{"all_written", {"ok", "ok"}, {}, {}},
                                           FlushCase{"one_refused", {"ok", "fail"}, {"w1:refused"}, {}},
                                           FlushCase{"hung_server", {"hang", "ok"}, {}, {"w0"}},
                                           FlushCase{"refused_and_hung", {"fail", "hang"}, {"w0:refused"}, {"w1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PendingWrites, TheOlderFormsStillCountAsWritten) {
  dom::FakeClock clock;
  int plain = 0;
  Promise<void> answered;
  auto a = registerPendingWrite([&] { ++plain; });
  auto b = registerPendingWrite(std::function<Future<void>()>([&] { return answered.future(); }));
  auto report = flushPendingWrites(1000, clock);
  // A plain callback has no future to wait for: it runs during the flush call and counts as
  // written on return. Only the form that answers a Future<void> keeps the report open.
  EXPECT_EQ(plain, 1);
  EXPECT_FALSE(report.settled());
  answered.resolve();
  ASSERT_TRUE(report.settled());
  EXPECT_TRUE(report.value().ok());
}

TEST(PendingWrites, AStoreOwnedWriterFlushesWhenDestroyed) {
  dom::FakeClock clock;
  std::vector<std::string> written;
  {
    DebouncedWriter<std::string> board(
        "board:p1", 2000,
        [&](const std::string& s) {
          written.push_back(s);
          return Future<Result<void>>::ready(Result<void>());
        },
        {}, clock);
    // The block ends at time 0, long before the 2000 ms delay, so the write comes from the
    // destructor. The clock is declared outside to outlive the writer.
    board.schedule("nodes");
  }
  EXPECT_EQ(written, std::vector<std::string>{"nodes"});
  clock.advance(5000);
  EXPECT_EQ(written.size(), 1u);
}

}  // namespace
}  // namespace mirelo::async
