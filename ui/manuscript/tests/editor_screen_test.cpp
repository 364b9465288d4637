// The chapter editor on the scripted backend with the fake clock: the load runs, the autosave
// and its toast, switching, every flush of what was typed, writes that never happen without a
// change, the redraws while typing, the read-only screen and the menu bar's pressed buttons.
// One file, longer than most, because every case shares the screen's fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "manuscript/chapter_editor.hpp"
#include "manuscript/chapters_store.hpp"
#include "manuscript/format.hpp"
#include "manuscript/statistics.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "shell/helpers.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::manuscript {
namespace {

using namespace ui;
using dom::NodeId;
using shell::ProjectAccess;
using shell::testing::PendingRequest;

// One holds two words and Two holds one, which is where the counts of 2 and 3 in the tests come
// from. The notes are null in the first row and "n2" in the second, so both kinds are loaded.
const char* kTwoChapters =
    R"([{"id":"c1","project_id":"p1","title":"One","content":"<p>first text</p>","notes":null,"order_index":0},
        {"id":"c2","project_id":"p1","title":"Two","content":"<p>second</p>","notes":"n2","order_index":1}])";
const char* kProjectRow = R"({"id":"p1","title":"Novel","notes":"project notes"})";

// Mounts the editor on a backend that answers nothing by itself: a request stays in
// transport->pending until a test takes it out and replies. This lets a test choose the order of
// the answers, look at the screen while one is outstanding, and check at the end that nothing more
// was sent.
class EditorScreen : public shell::testing::BackendScreenTest {
 public:
  // Table rows act through the fixture.
  using BackendScreenTest::screen;
  using BackendScreenTest::settle;

  void SetUp() override {
    BackendScreenTest::SetUp();
    // Both stores outlive a screen, so what an earlier test left in them would otherwise be seen
    // by this one.
    projectChaptersStore().clear();
    canvasSessionStore().clearAll();
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    // Writes left failed by a test are not the next test's.
    transport->pending.clear();
    // Several tests switch to Spanish, and the texts expected elsewhere are English.
    i18n::i18n().changeLanguage(i18n::Language::En);
  }

  void show(ProjectAccess access = ProjectAccess::Owner, std::string project = "p1", std::string user = "u1") {
    // The key holds the project, so calling this again with another access updates the mounted
    // editor, while another project id gives a new one.
    screen.render(component(ChapterEditor, ChapterEditorProps{project, user, access}).keyed("project:" + project));
    settle();
  }
  // "METHOD /path" of the requests still waiting, in order.
  std::vector<std::string> waiting() const {
    std::vector<std::string> out;
    for (const auto& r : transport->pending) {
      std::string path = r.request.url.substr(r.request.url.find("/", 8));
      out.push_back(r.request.method + " " + path.substr(0, path.find('?')));
    }
    return out;
  }
  // A URL holds "path?filter" when it holds the path and, among its parameters, the filter.
  static bool matches(const std::string& url, const std::string& part) {
    // The filter is looked for anywhere in the URL, so the order of the parameters does not
    // matter: "chapters?id=eq.c1" matches "chapters?select=id&id=eq.c1". It is a plain substring
    // search, so the ids used in a test must not begin with one another.
    auto q = part.find('?');
    if (q == std::string::npos) return url.find(part) != std::string::npos;
    return url.find(part.substr(0, q + 1)) != std::string::npos && url.find(part.substr(q + 1)) != std::string::npos;
  }
  std::size_t waitingFor(const std::string& method, const std::string& part) const {
    std::size_t n = 0;
    for (const auto& r : transport->pending) n += r.request.method == method && matches(r.request.url, part);
    return n;
  }
  // The oldest waiting request of that method whose URL holds `part`.
  PendingRequest take(const std::string& method, const std::string& part) {
    for (auto it = transport->pending.begin(); it != transport->pending.end(); ++it) {
      if (it->request.method == method && matches(it->request.url, part)) {
        // Moved out before the erase, which destroys the element and ends the iterator's use.
        PendingRequest r = std::move(*it);
        transport->pending.erase(it);
        return r;
      }
    }
    // A helper that returns a value cannot use the ASSERT macros, so a missing request is recorded
    // as a failure and a stand-alone request is returned whose reply does nothing. The test then
    // runs on without a crash.
    ADD_FAILURE() << "no " << method << " " << part;
    return PendingRequest{{}, [](backend::HttpResponse) {}};
  }
  Json answer(const std::string& method, const std::string& part, int status, const std::string& body) {
    auto r = take(method, part);
    // The body is kept before the reply is given, so that the caller can check what the screen
    // sent. A request without a body, such as a GET, gives a null Json.
    Json sent = r.request.body.empty() ? Json() : Json::parse(r.request.body);
    reply(r, status, body);
    settle();
    return sent;
  }

 public:
  void load(const std::string& chapters = kTwoChapters, const std::string& project = kProjectRow) {
    // The order is fixed: the project row is asked for once the chapters have been answered, so
    // taking it first would find no request.
    answer("GET", "/rest/v1/chapters", 200, chapters);
    answer("GET", "/rest/v1/projects", 200, project);
  }
  // A content save answered with its row: the body written.
  Json saveOk(const std::string& id = "c1") {
    // The row in the answer is what makes this a success. The same status with an empty array is
    // taken by the editor as a refused write.
    return answer("PATCH", "/rest/v1/chapters?id=eq." + id, 200, R"([{"id":")" + id + R"("}])");
  }

  NodeId editorNode() { return screen.byClass("editor-richtext"); }
  std::string editorText() { return screen.text(editorNode()); }
  std::string pageTitle() { return screen.text(screen.byClass("editor-page-title")); }
  std::string toast() {
    NodeId t = screen.byClass("toast-popup");
    // A popup that is still in the tree but lacks the shown class reads as no toast, so the tests
    // can compare with an empty string once it has hidden.
    return screen.hasClass(t, "toast-popup--shown") ? screen.text(t) : "";
  }
  // Types into the editor as the browser reports it: one beforeinput per character, frames
  // between keystrokes.
  void typeText(const std::string& text, double gapMs = 0) {
    // Nothing here moves the caret, so text typed after a load goes in front: "x" on "first text"
    // gives "xfirst text". The text is sent byte by byte and therefore has to be ASCII. With a gap
    // the clock moves on after every character, without one the whole text falls at one moment.
    NodeId ed = editorNode();
    screen.dom().focus(ed);
    for (char c : text) {
      dom::MemoryDom::EventInit e;
      e.type = "beforeinput";
      e.strings["inputType"] = "insertText";
      e.strings["data"] = std::string(1, c);
      e.flags["cancelable"] = true;
      screen.dom().dispatch(ed, e);
      screen.flush();
      if (gapMs > 0) settle(gapMs);
    }
  }
  void clickChapter(const std::string& title) {
    for (NodeId n : screen.allByClass("editor-chapter-title"))
      if (screen.text(n) == title) return screen.click(n);
    ADD_FAILURE() << "no chapter " << title;
  }
  std::string hasLog(const std::string& start) {
    // Matches the start of the line, since the error's own text may follow. An empty result means
    // that no line began so.
    for (const auto& l : logs)
      if (l.rfind(start, 0) == 0) return l;
    return "";
  }
};

// ------------------------------------------------------------------ the load runs

TEST_F(EditorScreen, LoadShowsTheFirstChapterWithTitlesCountsAndTheReadCopy) {
  show();
  // The whole list is compared, so a request sent too early would fail this check as well as a
  // missing one.
  EXPECT_EQ(waiting(), std::vector<std::string>{"GET /rest/v1/chapters"});
  EXPECT_NE(screen.byText("Loading chapter..."), dom::kNoNode);
  answer("GET", "/rest/v1/chapters", 200, kTwoChapters);
  EXPECT_EQ(waiting(), std::vector<std::string>{"GET /rest/v1/projects"}) << "the project row after the chapters";
  answer("GET", "/rest/v1/projects", 200, R"({"id":"p1","title":"Novel","notes":null})");
  EXPECT_EQ(pageTitle(), "One");
  EXPECT_EQ(editorText(), "first text");
  EXPECT_EQ(screen.text(screen.byClass("editor-chapters-words")), "Words: 2");
  EXPECT_EQ(screen.text(screen.byClass("editor-chapters-total")), "Total: 3");
  EXPECT_NE(screen.byText("Novel"), dom::kNoNode);
  EXPECT_EQ(screen.value(screen.byClass("editor-notes-textarea")), "") << "null notes show empty";
  ASSERT_EQ(projectChaptersStore().chaptersOf("p1").size(), 2u);
  EXPECT_EQ(projectChaptersStore().chaptersOf("p1")[0].content, "<p>first text</p>");
  EXPECT_TRUE(transport->pending.empty()) << "loading writes nothing";
  EXPECT_TRUE(alerts.empty());
}

TEST_F(EditorScreen, AnOwnerGetsChapterOneOnceEvenWhenRunsOverlapTheInsert) {
  // The access is still being resolved: no seeding yet.
  show(ProjectAccess::Loading);
  load("[]", R"({"id":"p1","title":"Novel"})");
  EXPECT_EQ(count("/rest/v1/chapters"), 0u);
  EXPECT_NE(screen.byText("Create a new chapter."), dom::kNoNode);
  // The owner's answer arrives: the next run seeds "Chapter 1" at order 0 for the user.
  show(ProjectAccess::Owner);
  answer("GET", "/rest/v1/chapters", 200, "[]");
  // Taken out but left unanswered, so that the next run reads the list while this insert is still
  // under way and finds it empty once more.
  auto insert = take("POST", "/rest/v1/chapters");
  Json row = Json::parse(insert.request.body);
  // The insert may be sent as one object or as an array of one; either form is accepted.
  if (row.is_array()) row = row[0];
  EXPECT_EQ(row["title"], "Chapter 1");
  EXPECT_EQ(row["order_index"], 0);
  EXPECT_EQ(row["user_id"], "u1");
  EXPECT_EQ(row["project_id"], "p1");
  // A language switch starts another run before the new row can be read: no second insert.
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  answer("GET", "/rest/v1/chapters", 200, "[]");
  EXPECT_EQ(count("/rest/v1/chapters"), 0u) << "one screen asks once";
  // The first run's insert answers last: its chapter is shown all the same.
  reply(insert, 201, R"([{"id":"c1","project_id":"p1","title":"Chapter 1","content":"","order_index":0}])");
  settle();
  // Which of the overlapping runs goes on to read the project row is left open, so the request is
  // answered if there is one.
  if (count("/rest/v1/projects")) answer("GET", "/rest/v1/projects", 200, kProjectRow);
  EXPECT_EQ(pageTitle(), "Chapter 1");
  EXPECT_EQ(screen.byText("Crea un capítulo nuevo."), dom::kNoNode);
  EXPECT_TRUE(alerts.empty());
}

TEST_F(EditorScreen, AnAccessResolvedAfterTheMountReadsTheChaptersOnce) {
  // Resolved before the first run answers: that run seeds an empty project itself.
  show(ProjectAccess::Loading);
  show(ProjectAccess::Owner);
  EXPECT_EQ(count("/rest/v1/chapters"), 1u) << "the run already waiting is the only one";
  // This run began while the access was still unknown, yet it inserts the first chapter, so the
  // access is looked at when the answer arrives and not when the request goes out.
  answer("GET", "/rest/v1/chapters", 200, "[]");
  EXPECT_EQ(waitingFor("POST", "/rest/v1/chapters"), 1u);
  transport->pending.clear();

  // Resolved once the chapters show: nothing is read again and the writer stays where they are.
  screen.render(Element());
  settle();
  transport->pending.clear();
  // Another project id gives a screen that has not yet asked for its first chapter, unlike the one
  // whose insert was just dropped.
  show(ProjectAccess::Loading, "p2");
  answer("GET", "/rest/v1/chapters", 200, kTwoChapters);
  answer("GET", "/rest/v1/projects", 200, kProjectRow);
  clickChapter("Two");
  // With Two chosen, a repeated load would show in two ways: a request would be waiting, and the
  // title would go back to One, because a load run makes the first chapter current.
  show(ProjectAccess::Owner, "p2");
  EXPECT_TRUE(transport->pending.empty()) << "no second read of the book";
  EXPECT_EQ(pageTitle(), "Two");
}

TEST_F(EditorScreen, AViewerOfAnEmptyProjectCreatesNothing) {
  show(ProjectAccess::Viewer);
  // The same empty list makes an owner's screen send an insert.
  load("[]");
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_NE(screen.byText("Create a new chapter."), dom::kNoNode);
  EXPECT_EQ(screen.byClass("editor-chapters-new"), dom::kNoNode);
}

TEST_F(EditorScreen, OnlyTheLatestRunsAnswersCount) {
  show();
  // The first answer is held back so that the second run gets its own before it. In this order an
  // old answer could replace a newer one.
  auto first = take("GET", "/rest/v1/chapters");
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  answer("GET", "/rest/v1/chapters", 200,
         R"([{"id":"c9","project_id":"p1","title":"Newest","content":"<p>new</p>","order_index":0}])");
  // The late answer names two chapters, so if it counted there would be two rows and the title
  // would be One.
  reply(first, 200, kTwoChapters);
  settle();
  answer("GET", "/rest/v1/projects", 200, kProjectRow);
  EXPECT_EQ(count("/rest/v1/projects"), 0u) << "the superseded run reads no project row";
  EXPECT_EQ(screen.allByClass("editor-chapter-row").size(), 1u);
  EXPECT_EQ(pageTitle(), "Newest");
}

TEST_F(EditorScreen, LoadFailures) {
  struct Case {
    const char* name;
    std::string project, user;
    // Kept as text so that nullptr can say that no request is expected; the loop turns it into a
    // number.
    const char* chaptersStatus;  // nullptr: no chapters request expected
    const char* chaptersBody;
    int insertStatus;  // 0: no insert
    std::vector<std::string> alerts;
    const char* log;
    const char* shown;
  };
  const Case cases[] = {
      {"no project", "", "u1", nullptr, "", 0, {"Project not found."}, nullptr, nullptr},
      {"no user", "p1", "", nullptr, "", 0, {"No user session; cannot load chapters."}, nullptr, nullptr},
      {"chapters unreadable",
       "p1",
       "u1",
       "500",
       R"({"message":"boom"})",
       0,
       {"Could not load chapters: boom"},
       "error: Error cargando capítulos:",
       "Create a new chapter."},
      {"first chapter refused",
       "p1",
       "u1",
       "200",
       "[]",
       403,
       {"Could not create the first chapter: denied"},
       "error: Error creando capítulo por defecto:",
       "Create a new chapter."},
      {"first chapter without its row",
       "p1",
       "u1",
       "200",
       "[]",
       201,
       {"Could not create the first chapter: No row came back"},
       "error: Error creando capítulo por defecto:",
       "Create a new chapter."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The alerts are compared as a whole list further down, so those of the row before have to go
    // first. The unmount makes the next show start a fresh load for every row.
    alerts.clear();
    logs.clear();
    screen.unmount();
    transport->pending.clear();
    show(ProjectAccess::Owner, c.project, c.user);
    if (!c.chaptersStatus) {
      EXPECT_TRUE(transport->pending.empty());
    } else {
      answer("GET", "/rest/v1/chapters", std::stoi(c.chaptersStatus), c.chaptersBody);
      // The refusal with 403 carries a message, and the 201 comes back with an empty list. Both
      // have to end as a failure, because without a row there is no chapter to show.
      if (c.insertStatus)
        answer("POST", "/rest/v1/chapters", c.insertStatus, c.insertStatus == 403 ? R"({"message":"denied"})" : "[]");
      EXPECT_EQ(count("/rest/v1/projects"), 0u) << "no project row after a failure";
    }
    EXPECT_EQ(alerts, c.alerts);
    if (c.log) EXPECT_NE(hasLog(c.log), "");
    if (c.shown) EXPECT_NE(screen.byText(c.shown), dom::kNoNode);
  }
  // A refused first chapter is asked for again by the next run.
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  // The screen still mounted is that of the last table row, whose insert brought no row back. An
  // empty list now has to lead to a second insert, which is the one request counted below.
  answer("GET", "/rest/v1/chapters", 200, "[]");
  EXPECT_EQ(count("/rest/v1/chapters"), 1u) << "the guard was cleared";
}

TEST_F(EditorScreen, AnUnreadableProjectRowLeavesTheChaptersUsable) {
  show();
  answer("GET", "/rest/v1/chapters", 200, kTwoChapters);
  answer("GET", "/rest/v1/projects", 500, R"({"message":"down"})");
  EXPECT_NE(hasLog("error: Error cargando datos del proyecto:"), "");
  EXPECT_EQ(pageTitle(), "One");
  EXPECT_NE(screen.byText("Untitled"), dom::kNoNode);
  // The project notes stay read-only: they were never seen.
  EXPECT_TRUE(screen.attribute(screen.byClass("editor-notes-textarea"), "readonly").has_value());
  // Writing a chapter needs nothing from the project row, so an edit made after that failed read
  // is still saved.
  typeText("x");
  settle(500);
  EXPECT_EQ(saveOk()["content"], "<p>xfirst text</p>");
}

TEST_F(EditorScreen, ALoadRunWritesWhatWasTypedFirstAndWaitsForIt) {
  show();
  load();
  typeText("abc");
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  EXPECT_EQ(waiting(), std::vector<std::string>{"PATCH /rest/v1/chapters"}) << "the chapters are read after the write";
  EXPECT_EQ(saveOk()["content"], "<p>abcfirst text</p>");
  // The one request is now the read of the chapters, sent after the write was answered. Read any
  // earlier, the list could bring back the text without "abc" and replace what was typed.
  EXPECT_EQ(count("/rest/v1/chapters"), 1u);
  answer("GET", "/rest/v1/chapters", 200,
         R"([{"id":"c1","project_id":"p1","title":"One","content":"<p>abcfirst text</p>","order_index":0}])");
  answer("GET", "/rest/v1/projects", 200, kProjectRow);
  // Longer than the 500 ms autosave delay, so a timer left over from the typing would have fired
  // by now.
  settle(2000);
  EXPECT_EQ(count("/rest/v1/chapters"), 0u) << "no autosave after the run";
  EXPECT_EQ(editorText(), "abcfirst text");
}

TEST_F(EditorScreen, ALoadRunMakesTheFirstChapterCurrentAndUndoStaysInIt) {
  show();
  load();
  clickChapter("Two");
  typeText("typed in two ");
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  // The text goes to c2, where it was typed, before the run puts the first chapter in its place.
  EXPECT_EQ(saveOk("c2")["content"], "<p>typed in two second</p>");
  answer("GET", "/rest/v1/chapters", 200, kTwoChapters);
  answer("GET", "/rest/v1/projects", 200, kProjectRow);
  EXPECT_EQ(pageTitle(), "One");
  EXPECT_EQ(editorText(), "first text");
  screen.press(editorNode(), "z", false, true);
  EXPECT_EQ(editorText(), "first text") << "undo brings back nothing of the chapter replaced";
  // An undo that changed the document would also start an autosave, so the absence of a write
  // confirms that nothing moved.
  settle(2000);
  EXPECT_EQ(waitingFor("PATCH", "/rest/v1/chapters"), 0u);
}

// ------------------------------------------------------------------ autosave and its toast

TEST_F(EditorScreen, AutosaveAndToastSequence) {
  show();
  load();
  typeText("ab");
  // Waiting 499 ms and then 1 ms more pins the autosave delay at 500 ms after the last keystroke.
  settle(499);
  EXPECT_EQ(count("/rest/v1/chapters"), 0u);
  settle(1);
  EXPECT_EQ(toast(), "Saving...");
  auto save = take("PATCH", "/rest/v1/chapters?id=eq.c1");
  EXPECT_NE(save.request.url.find("select=id"), std::string::npos) << "the row is asked back";
  EXPECT_EQ(Json::parse(save.request.body)["content"], "<p>abfirst text</p>");
  reply(save, 200, R"([{"id":"c1"}])");
  settle();
  EXPECT_EQ(toast(), "Saved");
  EXPECT_EQ(projectChaptersStore().chaptersOf("p1")[0].content, "<p>abfirst text</p>");
  // These two waits frame the moment the toast hides: it is still shown after the first and gone 1
  // ms later.
  settle(998);
  EXPECT_EQ(toast(), "Saved");
  settle(1);
  EXPECT_EQ(toast(), "");

  // A failed save and a refused one (no row back) both stay shown as errors and keep the text
  // pending; the next successful save shows "Saved" and hides it.
  struct Failure {
    const char* name;
    int status;
    const char* body;
    const char* shown;
  };
  // The rows build on each other. The first failure leaves "abx" unwritten and the second adds
  // another x, so the save that succeeds after the loop has to carry both along with the y. The
  // second row answers 200 without a row, which counts as a failure just as the 500 does.
  const Failure failures[] = {{"error", 500, R"({"message":"boom"})", "abxfirst text"},
                              {"refused", 200, "[]", "abxxfirst text"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    logs.clear();
    typeText("x");
    settle(500);
    answer("PATCH", "/rest/v1/chapters?id=eq.c1", f.status, f.body);
    EXPECT_EQ(toast(), "Could not save chapter");
    EXPECT_NE(hasLog("error: Error guardando capítulo:"), "");
    settle(3000);
    EXPECT_EQ(toast(), "Could not save chapter") << "an error stays shown";
    EXPECT_GT(async::pendingWriteCount(), 0u) << "the text is still pending";
    EXPECT_EQ(editorText(), f.shown);
  }
  typeText("y");
  settle(500);
  EXPECT_EQ(saveOk()["content"], "<p>abxxyfirst text</p>");
  EXPECT_EQ(toast(), "Saved");
  settle(1000);
  EXPECT_EQ(toast(), "");
}

TEST_F(EditorScreen, ThreeSavesWithinTheDelayMarkTheProjectOnce) {
  show();
  load();
  // The saves come 600 ms apart, and the mark goes about 800 ms after the last one. Counted from
  // the first save it would fall before the third, so every save has to start the wait anew.
  for (int i = 0; i < 3; ++i) {
    typeText("a");
    settle(500);
    saveOk();
    settle(100);
    EXPECT_EQ(count("/rest/v1/projects"), 0u);
  }
  settle(698);
  EXPECT_EQ(count("/rest/v1/projects"), 0u);
  settle(1);
  auto mark = take("PATCH", "/rest/v1/projects?id=eq.p1");
  Json body = Json::parse(mark.request.body);
  // The time is the one field sent, so a mark cannot overwrite the title or the notes of the
  // project.
  EXPECT_EQ(body.size(), 1u);
  // The length of a UTC time with milliseconds, as in 2026-01-01T00:00:00.000Z.
  EXPECT_EQ(body["updated_at"].get<std::string>().size(), 24u) << body;
  EXPECT_EQ(body["updated_at"].get<std::string>().back(), 'Z');
  reply(mark, 200, R"([{"id":"p1"}])");
  settle(2000);
  EXPECT_TRUE(transport->pending.empty());
}

TEST_F(EditorScreen, EditsFeedTheStatisticsAndLoadingDoesNot) {
  show();
  load();
  const auto before = wordsForDay(readWritingHistory(), localDateKey());
  EXPECT_EQ(before, 0);
  typeText("one two three four five ");
  // The five words count as they are typed, before any save. The two words that were loaded are
  // not part of the figure.
  EXPECT_EQ(wordsForDay(readWritingHistory(), localDateKey()), 5);
  clickChapter("Two");
  // The typed text is still unwritten, so the switch waits for this answer before Two is shown.
  saveOk();
  EXPECT_EQ(pageTitle(), "Two");
  EXPECT_EQ(wordsForDay(readWritingHistory(), localDateKey()), 5) << "replacing the content counts nothing";
}

// ------------------------------------------------------------------ switching

TEST_F(EditorScreen, ASwitchWritesOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::function<void(EditorScreen&)> before;
    bool writes;
  };
  const Case cases[] = {
      {"typed, still pending", [](EditorScreen& t) { t.typeText("a"); }, true},
      {"typed and saved",
       [](EditorScreen& t) {
         t.typeText("a");
         t.settle(500);
         t.saveOk();
         t.settle(1000);
         // The mark that follows the save is answered here; otherwise it would still be waiting at
         // the end, where this row expects an empty list.
         t.answer("PATCH", "/rest/v1/projects", 200, R"([{"id":"p1"}])");
       },
       false},
      {"only read", [](EditorScreen&) {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.unmount();
    transport->pending.clear();
    show();
    load();
    c.before(*this);
    clickChapter("Two");
    if (c.writes) {
      EXPECT_EQ(pageTitle(), "One") << "the switch waits for the write";
      EXPECT_EQ(saveOk()["content"], "<p>afirst text</p>");
      EXPECT_EQ(toast(), "") << "the save before a switch shows no toast";
    }
    EXPECT_EQ(pageTitle(), "Two");
    EXPECT_EQ(editorText(), "second");
    settle(2000);
    // Only a written switch marks the project; the autosave never fires afterwards.
    EXPECT_EQ(waiting(), c.writes ? std::vector<std::string>{"PATCH /rest/v1/projects"} : std::vector<std::string>{});
  }
}

TEST_F(EditorScreen, ReadingAChapterStoredInAnotherFormWritesNothingOnSwitching) {
  // The editor writes its own form of what it read; a chapter only read is not written back.
  const char* stored[] = {"",
                          "<p>a</p>",
                          "plain text",
                          "<P>a</P>",
                          "<p style=\"text-align:center\">a</p>",
                          "<div><span>a</span></div><p>b</p>",
                          "<h1>T</h1>"};
  for (const char* content : stored) {
    SCOPED_TRACE(content);
    screen.unmount();
    transport->pending.clear();
    show();
    load(Json::array(
             {Json{{"id", "c1"}, {"project_id", "p1"}, {"title", "One"}, {"content", content}, {"order_index", 0}},
              Json{{"id", "c2"}, {"project_id", "p1"}, {"title", "Two"}, {"content", content}, {"order_index", 1}}})
             .dump());
    // Taking the focus must not count as an edit either.
    screen.focus(editorNode());
    clickChapter("Two");
    EXPECT_EQ(pageTitle(), "Two");
    clickChapter("One");
    EXPECT_EQ(pageTitle(), "One");
    // Gives an autosave wrongly started by either switch time to go out.
    settle(2000);
    EXPECT_TRUE(transport->pending.empty()) << ::testing::PrintToString(waiting());
  }
}

TEST_F(EditorScreen, ALoadRunRereadingTheChapterShownWritesNothingBack) {
  struct Case {
    const char* name;
    const char* first;  // the chapter's content at the first load
    const char* again;  // at the second run: the same, or a collaborator's newer text
    const char* backInOne;
  };
  const Case cases[] = {
      {"an empty chapter read again", "", "", ""},
      {"a collaborator wrote meanwhile", "<p>first text</p>", "<p>newer by another</p>", "newer by another"},
  };
  auto rows = [](const char* one) {
    return Json::array(
               {Json{{"id", "c1"}, {"project_id", "p1"}, {"title", "One"}, {"content", one}, {"order_index", 0}},
                Json{
                    {"id", "c2"}, {"project_id", "p1"}, {"title", "Two"}, {"content", "<p>b</p>"}, {"order_index", 1}}})
        .dump();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The row before leaves the language at Spanish, and the switch below has to be a real change
    // to start a second run.
    i18n::i18n().changeLanguage(i18n::Language::En);
    screen.unmount();
    transport->pending.clear();
    show();
    load(rows(c.first));
    i18n::i18n().changeLanguage(i18n::Language::Es);
    settle();
    load(rows(c.again));
    // Leaving the chapter is where it would be written if the second read had been taken for an
    // edit, or if it were still compared with the first text.
    clickChapter("Two");
    EXPECT_EQ(pageTitle(), "Two");
    settle(2000);
    EXPECT_TRUE(transport->pending.empty()) << ::testing::PrintToString(waiting());
    // No chapters are read for this switch, so what shows is the text kept from the second run.
    clickChapter("One");
    EXPECT_EQ(editorText(), c.backInOne);
  }
}

TEST_F(EditorScreen, ARefusedSaveBeforeASwitchKeepsTheWriterAndTheTextThenASecondClickTriesAgain) {
  show();
  load();
  typeText("kept ");
  clickChapter("Two");
  // The status is a success, but no row came back, so the write counts as refused and the switch
  // is given up.
  answer("PATCH", "/rest/v1/chapters?id=eq.c1", 200, "[]");
  EXPECT_EQ(pageTitle(), "One");
  EXPECT_EQ(editorText(), "kept first text");
  EXPECT_EQ(toast(), "Could not save chapter");
  EXPECT_NE(hasLog("error: Error al guardar capítulo al cambiar:"), "");
  EXPECT_GT(async::pendingWriteCount(), 0u);
  // The text is still unwritten, so this click sends the same save again, and the switch goes
  // through once that is answered.
  clickChapter("Two");
  EXPECT_EQ(saveOk()["content"], "<p>kept first text</p>");
  EXPECT_EQ(pageTitle(), "Two");
}

TEST_F(EditorScreen, TextTypedDuringTheSwitchSaveIsWrittenByOneMoreSave) {
  show();
  load();
  typeText("a");
  clickChapter("Two");
  // The save under way already has its body, "a" without "b", so this letter can reach the server
  // only in another request. The switch holds until that one has been answered too.
  typeText("b");
  EXPECT_EQ(saveOk()["content"], "<p>afirst text</p>");
  EXPECT_EQ(pageTitle(), "One") << "not switched while text is unwritten";
  EXPECT_EQ(saveOk()["content"], "<p>abfirst text</p>");
  EXPECT_EQ(pageTitle(), "Two");
  // Undo never brings back the other chapter's text.
  screen.press(editorNode(), "z", false, true);
  EXPECT_EQ(editorText(), "second");
}

TEST_F(EditorScreen, AnAutosaveDueAfterItsChapterWasLeftWritesToThatChapterOnly) {
  show();
  load();
  typeText("a");
  // A switch by keyboard: Enter on the title.
  for (NodeId n : screen.allByClass("editor-chapter-title"))
    if (screen.text(n) == "Two") screen.press(n, "Enter");
  EXPECT_EQ(saveOk("c1")["content"], "<p>afirst text</p>");
  EXPECT_EQ(pageTitle(), "Two");
  // The caret stood after the typed "a", one character in, and keeps that position when Two comes
  // in. The letter therefore lands between the "s" and the "e".
  typeText("z");
  settle(500);
  EXPECT_EQ(saveOk("c2")["content"], "<p>szecond</p>") << "at the caret, kept in place";
  EXPECT_EQ(count("/rest/v1/chapters"), 0u);
}

TEST_F(EditorScreen, CreatingWritesTheChapterLeftAndStartsANewHistory) {
  show();
  load();
  typeText("left ");
  screen.click(screen.byClass("editor-chapters-new"));
  // The insert goes out before the old chapter is saved. Once its row is back, the text typed in
  // One is written, and then the new chapter takes its place.
  Json row = answer("POST", "/rest/v1/chapters", 201,
                    R"([{"id":"c3","project_id":"p1","title":"New chapter","content":"","order_index":2}])");
  if (row.is_array()) row = row[0];
  EXPECT_EQ(row["title"], "New chapter");
  // The two loaded chapters have the orders 0 and 1, so the new one goes after them.
  EXPECT_EQ(row["order_index"], 2);
  EXPECT_EQ(saveOk("c1")["content"], "<p>left first text</p>");
  EXPECT_EQ(pageTitle(), "New chapter");
  EXPECT_EQ(editorText(), "");
  screen.press(editorNode(), "z", false, true);
  EXPECT_EQ(editorText(), "") << "undo brings back nothing of the chapter left";
  settle(2000);
  EXPECT_EQ(waiting(), std::vector<std::string>{"PATCH /rest/v1/projects"}) << "the mark of the save only";
  answer("PATCH", "/rest/v1/projects", 200, R"([{"id":"p1"}])");
  // Leaving the new chapter sends no save, because its empty text was never edited.
  clickChapter("One");
  EXPECT_EQ(pageTitle(), "One");
  settle(2000);
  EXPECT_TRUE(transport->pending.empty()) << "a new chapter only looked at is not written";
}

TEST_F(EditorScreen, ADeletedChaptersUnwrittenTextGoesWithIt) {
  show();
  // Ids of their own: the page remembers deleted chapters for its whole life.
  load(R"([{"id":"d1","project_id":"p1","title":"One","content":"<p>first text</p>","order_index":0},
           {"id":"d2","project_id":"p1","title":"Two","content":"<p>second</p>","order_index":1}])");
  typeText("gone ");
  screen.click(screen.allByClass("editor-chapter-menu-btn")[0]);
  screen.click(screen.byClass("editor-chapter-dropdown-delete"));
  screen.click(screen.byClass("confirm-modal-btn-ok"));
  auto del = take("DELETE", "/rest/v1/chapters?id=eq.d1");
  EXPECT_NE(del.request.url.find("select=id"), std::string::npos) << "the row is asked back";
  reply(del, 200, R"([{"id":"d1"}])");
  settle();
  EXPECT_EQ(pageTitle(), "Two");
  EXPECT_EQ(editorText(), "second");
  // Text left behind could still go out in two ways, by the autosave timer and by a flush of the
  // pending writes. Both are given their chance before the queue is checked.
  settle(2000);
  async::flushPendingWrites();
  settle();
  EXPECT_TRUE(transport->pending.empty()) << "nothing written to the deleted chapter";
}

TEST_F(EditorScreen, ChapterHtmlEntersThePageOnlyThroughTheReader) {
  show();
  load(R"([{"id":"c1","project_id":"p1","title":"One","order_index":0,
            "content":"<p onclick=\"x()\">a<script>bad()</script><img src=x onerror=y()><a href=\"javascript:alert(1)\">l</a> <a href=\"https://e.org\">ok</a></p><iframe src=\"https://e.org\"></iframe>"}])");
  // The HTML of the page itself is searched, not the text shown, so attributes and tag names would
  // be found too.
  const std::string shown = screen.dom().innerHtml(editorNode());
  for (const char* bad : {"script", "onclick", "<img", "onerror", "javascript:", "iframe"})
    EXPECT_EQ(shown.find(bad), std::string::npos) << bad << " in " << shown;
  // The https link of the same paragraph has to survive, which shows that the reader drops single
  // parts and not the markup as a whole.
  EXPECT_NE(shown.find("href=\"https://e.org\""), std::string::npos) << shown;
}

// ------------------------------------------------------------------ nothing typed is lost

TEST_F(EditorScreen, EveryPendingWriteIsWrittenForWhatItWasTypedForWhenTheScreenGoesOrTheSessionEnds) {
  struct Case {
    const char* name;
    std::function<void(EditorScreen&)> leave;
  };
  const Case cases[] = {
      {"unmount", [](EditorScreen& t) { t.screen.unmount(); }},
      {"sign-out or window close (the pending writes flushed)", [](EditorScreen&) { async::flushPendingWrites(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.unmount();
    transport->pending.clear();
    show();
    load();
    // A save whose project mark is still waiting, then unwritten text, chapter and project notes.
    typeText("s");
    settle(500);
    saveOk();
    typeText("t");
    // Moving the focus out of a notes field writes it, which would send the request before the
    // screen is left.
    screen.changeValue(screen.byClass("editor-notes-textarea"), "project notes!");  // without moving the focus
    screen.type(screen.byClass("editor-chapter-notes-textarea"), "cn");
    // The project mark, the letter "t" and both notes are all still within their delays, so the
    // four requests found below come from leaving alone.
    EXPECT_TRUE(transport->pending.empty());
    c.leave(*this);
    settle();
    std::vector<std::string> sent;
    for (auto& r : transport->pending) {
      std::string path = r.request.url.substr(r.request.url.find("/rest/v1/"));
      std::string id = r.request.url.substr(r.request.url.find("id=eq."));
      sent.push_back(r.request.method + " " + path.substr(0, path.find('?')) + " " + id.substr(0, id.find('&')) + " " +
                     r.request.body);
    }
    // The order in which the four writes go out is not part of the rule, so they are sorted before
    // being compared.
    std::sort(sent.begin(), sent.end());
    ASSERT_EQ(sent.size(), 4u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0], R"(PATCH /rest/v1/chapters id=eq.c1 {"content":"<p>stfirst text</p>"})");
    EXPECT_EQ(sent[1], R"(PATCH /rest/v1/chapters id=eq.c1 {"notes":"cn"})");
    EXPECT_EQ(sent[2], R"(PATCH /rest/v1/projects id=eq.p1 {"notes":"project notes!"})");
    // The time differs from run to run, so this body is compared up to its value.
    EXPECT_EQ(sent[3].rfind(R"(PATCH /rest/v1/projects id=eq.p1 {"updated_at":)", 0), 0u) << sent[3];
  }
}

TEST_F(EditorScreen, TheSaveAfterTheLastKeystrokeOfANovelLengthChapterHoldsEveryWord) {
  // 100,000 words: the HTML is written when the save goes, from the document of the last edit.
  std::string chapter;
  // Gives 1000 paragraphs of 100 words, from w0 to w99999. No two words are alike, so a lost or
  // repeated one changes the text.
  for (int p = 0; p < 1000; ++p) {
    chapter += "<p>";
    for (int w = 0; w < 100; ++w) chapter += (w ? " w" : "w") + std::to_string(p * 100 + w);
    chapter += "</p>";
  }
  // The first three characters, the opening tag, are dropped and put back in front of the new
  // words, because typing goes into the first paragraph and does not make one of its own.
  const std::string expected = "<p>new words " + chapter.substr(3);
  ASSERT_EQ(shell::countWords(chapter), 100000u);
  struct Case {
    const char* name;
    std::function<void(EditorScreen&)> after;
  };
  const Case cases[] = {
      {"the autosave", [](EditorScreen& t) { t.settle(kAutosaveDelayMs); }},
      {"the window closing at once", [](EditorScreen&) { async::flushPendingWrites(); }},
      {"leaving the screen at once", [](EditorScreen& t) { t.screen.unmount(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.unmount();
    transport->pending.clear();
    show();
    load(Json::array(
             {Json{{"id", "c1"}, {"project_id", "p1"}, {"title", "Long"}, {"content", chapter}, {"order_index", 0}}})
             .dump());
    // Ten characters 30 ms apart take 300 ms, less than the autosave delay, so no save goes out
    // before the last one.
    typeText("new words ", 30);
    c.after(*this);
    settle();
    const Json sent = saveOk();
    ASSERT_TRUE(sent["content"].is_string());
    EXPECT_EQ(shell::countWords(sent["content"].get<std::string>()), 100002u);
    // Compared as a bool, so that a failure does not print two texts of 100,000 words.
    EXPECT_TRUE(sent["content"].get<std::string>() == expected);
  }
}

TEST_F(EditorScreen, AFailedWriteOfAChapterLeftStaysPendingWhileTheNextChapterIsWritten) {
  // A is chapter One, left with its write unanswered, and B is the chapter opened after it. The
  // first row does this with notes and a switch, the second with text and a new chapter.
  struct Case {
    const char* name;
    std::function<void(EditorScreen&)> typeInA;
    std::function<void(EditorScreen&)> leaveA;
    std::function<void(EditorScreen&)> typeInB;
    const char* field;
    const char* writtenToA;
    std::function<std::string(EditorScreen&)> shownInA;
    const char* shown;
  };
  auto notesShown = [](EditorScreen& t) { return t.screen.value(t.screen.byClass("editor-chapter-notes-textarea")); };
  auto textShown = [](EditorScreen& t) { return t.editorText(); };
  auto notes = [](const char* text) {
    return [text](EditorScreen& t) { t.screen.type(t.screen.byClass("editor-chapter-notes-textarea"), text); };
  };
  const Case cases[] = {
      {"chapter notes, then a switch", notes("A"), [](EditorScreen& t) { t.clickChapter("Two"); }, notes("B"), "notes",
       "A", notesShown, "A"},
      {"text, then a new chapter", [](EditorScreen& t) { t.typeText("x"); },
       [](EditorScreen& t) {
         t.screen.click(t.screen.byClass("editor-chapters-new"));
         // The new chapter gets the id c2 as well, so that the one answer given to B's write below
         // fits both rows.
         t.answer("POST", "/rest/v1/chapters", 201,
                  R"([{"id":"c2","project_id":"p1","title":"New chapter","content":"","order_index":2}])");
       },
       [](EditorScreen& t) { t.typeText("y"); }, "content", "<p>xfirst text</p>", textShown, "xfirst text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    screen.unmount();
    transport->pending.clear();
    show();
    load();
    c.typeInA(*this);
    c.leaveA(*this);
    // Held back while B is typed in, so the failure comes in when another chapter is on the
    // screen. It must neither drop A's text nor stop the write of B.
    auto a = take("PATCH", "/rest/v1/chapters?id=eq.c1");
    c.typeInB(*this);
    reply(a, 500, R"({"message":"offline"})");
    settle(1500);
    answer("PATCH", "/rest/v1/chapters?id=eq.c2", 200, R"([{"id":"c2"}])");
    // Back in the chapter left, its unwritten text is what shows (and what typing builds on).
    clickChapter("One");
    EXPECT_EQ(c.shownInA(*this), c.shown);
    // Sends again what is still pending, without any new typing in the chapter.
    async::flushPendingWrites();
    settle();
    EXPECT_EQ(answer("PATCH", "/rest/v1/chapters?id=eq.c1", 200, R"([{"id":"c1"}])")[c.field], c.writtenToA)
        << "the chapter left is written again";
  }
}

TEST_F(EditorScreen, NotesTypedForOneProjectOrChapterLandOnIt) {
  show();
  load();
  // Chapter notes typed in One, then a switch to Two: written to One at the switch.
  screen.type(screen.byClass("editor-chapter-notes-textarea"), "x");
  clickChapter("Two");
  EXPECT_EQ(answer("PATCH", "/rest/v1/chapters?id=eq.c1", 200, R"([{"id":"c1"}])")["notes"], "x");
  EXPECT_EQ(pageTitle(), "Two");
  // The field shows the notes loaded with Two, not the "x" just typed for One.
  EXPECT_EQ(screen.value(screen.byClass("editor-chapter-notes-textarea")), "n2");
  // Project notes typed in p1, then the route moves to p2 within the delay: they go to p1.
  screen.type(screen.byClass("editor-notes-textarea"), "!");
  show(ProjectAccess::Owner, "p2");
  settle();
  // The screen shows p2 by now, yet the write carries the id of the project the notes were typed
  // for.
  EXPECT_EQ(answer("PATCH", "/rest/v1/projects?id=eq.p1", 200, R"([{"id":"p1"}])")["notes"], "project notes!");
  // The mark requested by the notes write of One is written for p1 too, not dropped.
  EXPECT_TRUE(answer("PATCH", "/rest/v1/projects?id=eq.p1", 200, R"([{"id":"p1"}])").contains("updated_at"));
  // p2's notes are read-only until its row is read.
  EXPECT_TRUE(screen.attribute(screen.byClass("editor-notes-textarea"), "readonly").has_value());
  // The chapters of p2 are left unanswered, and its project row is asked for after them, so the
  // field stays read-only here. A write of this text would replace notes that nobody has seen.
  screen.type(screen.byClass("editor-notes-textarea"), "early");
  settle(1500);
  EXPECT_EQ(waitingFor("PATCH", "/rest/v1/projects?id=eq.p2"), 0u);
}

TEST_F(EditorScreen, ALoadRunKeepsProjectNotesThatAreStillBeingWritten) {
  show();
  load();
  screen.type(screen.byClass("editor-notes-textarea"), " more");
  // The run reads at once: project notes still to be written do not hold it back the way chapter
  // text does. Its answer can therefore be older than what the field shows.
  i18n::i18n().changeLanguage(i18n::Language::Es);
  settle();
  load(kTwoChapters, kProjectRow);  // the row still holds the old notes
  EXPECT_EQ(screen.value(screen.byClass("editor-notes-textarea")), "project notes more");
  settle(1000);
  EXPECT_EQ(answer("PATCH", "/rest/v1/projects?id=eq.p1", 200, R"([{"id":"p1"}])")["notes"], "project notes more");
}

TEST_F(EditorScreen, ChapterNotesAreWrittenOnLeavingTheFieldOnlyWhenChanged) {
  show();
  load();
  NodeId notes = screen.byClass("editor-chapter-notes-textarea");
  screen.focus(notes);
  screen.blur(notes);
  settle(2000);
  EXPECT_TRUE(transport->pending.empty()) << "reading notes writes nothing";
  screen.type(notes, "ab");
  screen.blur(notes);
  EXPECT_EQ(answer("PATCH", "/rest/v1/chapters?id=eq.c1", 200, R"([{"id":"c1"}])")["notes"], "ab");
  // The field now holds what was last written, so leaving it once more has nothing to send.
  screen.focus(notes);
  screen.blur(notes);
  // Long enough for the project mark to go out, about 800 ms after the notes were written.
  settle(900);
  EXPECT_EQ(waiting(), std::vector<std::string>{"PATCH /rest/v1/projects"}) << "only the mark of the one write";
  // A refused notes write says so and stays pending for the next try.
  answer("PATCH", "/rest/v1/projects", 200, R"([{"id":"p1"}])");
  screen.type(notes, "c");
  settle(1500);
  answer("PATCH", "/rest/v1/chapters?id=eq.c1", 200, "[]");
  EXPECT_EQ(toast(), "Could not save notes");
  // Nothing new was typed since the refusal, but "abc" was not written, so leaving the field sends
  // it again.
  screen.blur(notes);
  EXPECT_EQ(answer("PATCH", "/rest/v1/chapters?id=eq.c1", 200, R"([{"id":"c1"}])")["notes"], "abc");
}

TEST_F(EditorScreen, ARefusedProjectNotesWriteIsTriedAgainOnLeavingTheField) {
  show();
  load();
  NodeId notes = screen.byClass("editor-notes-textarea");
  screen.focus(notes);
  screen.blur(notes);
  EXPECT_TRUE(transport->pending.empty()) << "reading writes nothing";
  screen.type(notes, "!");
  settle(1000);
  answer("PATCH", "/rest/v1/projects?id=eq.p1", 200, "[]");
  EXPECT_EQ(toast(), "Could not save notes");
  EXPECT_NE(hasLog("error: Error guardando notas:"), "");
  // The refused text still differs from what the server is known to hold, so leaving the field is
  // enough for another try.
  screen.blur(notes);
  EXPECT_EQ(answer("PATCH", "/rest/v1/projects?id=eq.p1", 200, R"([{"id":"p1"}])")["notes"], "project notes!");
  // Chapter text and chapter notes are followed by a mark on the project row. Two seconds would be
  // enough to see one here.
  settle(2000);
  EXPECT_TRUE(transport->pending.empty()) << "project notes mark nothing";
}

// ------------------------------------------------------------------ redraws while typing

TEST_F(EditorScreen, TypingRedrawsOnlyForTheLiveCountAndTheToast) {
  show();
  load();
  typeText("a");
  settle(500);
  saveOk();
  settle(2000);
  answer("PATCH", "/rest/v1/projects", 200, R"([{"id":"p1"}])");
  // What one redraw of the screen costs: the toast hiding.
  auto renders = [&] { return screen.root().renderCount(); };
  typeText("b");
  settle(500);
  // Read while "Saving..." is shown and again after the answer, so the difference is what it costs
  // to draw the screen once more with "Saved".
  const std::size_t saving = renders();
  saveOk();
  const std::size_t perRedraw = renders() - saving;
  ASSERT_GT(perRedraw, 0u);
  settle(2000);
  answer("PATCH", "/rest/v1/projects", 200, R"([{"id":"p1"}])");

  const std::size_t before = renders();
  // Pauses of 50 ms never reach the 500 ms the autosave waits for, so no toast is drawn within
  // this figure.
  typeText("cdefghijklmnopqrstuvwxyz012345", 50);  // 30 keystrokes 50 ms apart: 1.5 s
  const std::size_t typing = renders() - before;
  // At most one redraw of the counts alone per 200 ms for the live count (7 in 1.5 s), plus one
  // of the toolbar when undo becomes possible: nothing per keystroke, no chapter row.
  EXPECT_LE(typing, 8 + 1u) << typing << " renders, " << perRedraw << " per redraw of the screen";
  // The lower limit matters as well: without it a count that stands still while typing would pass.
  EXPECT_GE(typing, 5u) << "the count follows while typing";
  EXPECT_GT(perRedraw, 2u) << "the counts alone cost less than the screen";
  settle(500);   // the last live count, then the save: "Saving..."
  saveOk();      // "Saved"
  settle(1000);  // hidden
  EXPECT_LE(renders() - before - typing, 4 * perRedraw + 1);
  // The letters and digits were typed without a space in front of "first", so they all belong to
  // one word and the count is still 2.
  EXPECT_EQ(screen.text(screen.byClass("editor-chapters-words")), "Words: 2");
  // The live count and the total follow new words before any save.
  typeText(" two more", 50);
  // The caret stands right before "first", so " two more" makes "two", "morefirst" and "text"
  // follow the long word: 4 words, and 5 with the one in Two.
  settle(200);
  EXPECT_EQ(screen.text(screen.byClass("editor-chapters-words")), "Words: 4");
  EXPECT_EQ(screen.text(screen.byClass("editor-chapters-total")), "Total: 5");
  settle(500);
  saveOk();
  settle(1000);
  answer("PATCH", "/rest/v1/projects", 200, R"([{"id":"p1"}])");
}

// ------------------------------------------------------------------ read-only

TEST_F(EditorScreen, AViewerReadsAndWritesNothing) {
  show(ProjectAccess::Viewer);
  load();
  EXPECT_EQ(screen.attribute(editorNode(), "contenteditable"), "false");
  EXPECT_EQ(screen.byClass("editor-menubar"), dom::kNoNode);
  EXPECT_EQ(screen.byClass("editor-chapters-new"), dom::kNoNode);
  EXPECT_EQ(screen.byClass("editor-chapter-menu-btn"), dom::kNoNode);
  for (NodeId n : screen.allByClass("editor-notes-textarea")) EXPECT_TRUE(screen.attribute(n, "readonly").has_value());
  // The events are dispatched straight at the node, whatever contenteditable says, so the text
  // stays as it was only if the editor itself refuses them.
  typeText("no");
  EXPECT_EQ(editorText(), "first text");
  screen.type(screen.byClass("editor-chapter-notes-textarea"), "no");
  screen.blur(screen.byClass("editor-chapter-notes-textarea"));
  // Switching is open to a viewer, and going there and back gives a write on leaving a chapter two
  // chances to show.
  clickChapter("Two");
  EXPECT_EQ(pageTitle(), "Two");
  clickChapter("One");
  settle(3000);
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_EQ(wordsForDay(readWritingHistory(), localDateKey()), 0);
}

// ------------------------------------------------------------------ the menu bar

TEST_F(EditorScreen, MenuBarButtonsFocusTheEditorAndShowWhatApplies) {
  show();
  load(R"([{"id":"c1","project_id":"p1","title":"One","content":"<p>text</p>","order_index":0}])");
  auto buttons = [&] { return screen.allByClass("editor-menubar-btn"); };
  ASSERT_EQ(buttons().size(), 9u);
  // The control island has separators of its own.
  std::size_t separators = 0;
  // Counts the separators whose parent is the menu bar itself.
  for (NodeId n : screen.allByClass("editor-chrome-separator"))
    separators += screen.dom().parent(n) == screen.byClass("editor-menubar");
  EXPECT_EQ(separators, 2u);
  // 0 bold, 1 italic, 2 strike, 3 em dash, 4 clear, 5-8 left, center, right, justify
  struct Step {
    // The steps run in one editor and each starts from the state the one before left, so their
    // order is part of the test. The pressed list holds all buttons that are on after the click:
    // "justify" replaces "center", while marks such as bold add to the alignment.
    const char* name;
    int click;
    std::vector<int> pressed;
  };
  const Step steps[] = {
      {"center", 6, {6}},
      {"justify", 8, {8}},
      {"bold", 0, {0, 8}},
      {"italic", 1, {0, 1, 8}},
      {"strike", 2, {0, 1, 2, 8}},
      {"bold off", 0, {1, 2, 8}},
      {"em dash, in the marks at the caret", 3, {1, 2, 8}},
      {"clear formatting: the alignment goes; an empty selection holds no marks to remove", 4, {1, 2}},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    screen.click(buttons()[s.click]);
    EXPECT_TRUE(screen.focused(editorNode())) << "the editor has the focus first";
    // The buttons are looked up again after the click, since a redraw may have replaced them.
    auto list = buttons();
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
      // All nine are checked after every step, so a button that wrongly stays on is noticed as
      // well as one that fails to light.
      const bool on = std::find(s.pressed.begin(), s.pressed.end(), i) != s.pressed.end();
      EXPECT_EQ(screen.attribute(list[i], "aria-pressed"), on ? "true" : "false") << i;
      EXPECT_EQ(screen.style(list[i], "background"), on ? "#e2e8f0" : "transparent") << i;
      EXPECT_EQ(screen.style(list[i], "color"), on ? "#0f172a" : "#475569") << i;
    }
  }
  EXPECT_NE(editorText().find("—"), std::string::npos);
}

}  // namespace
}  // namespace mirelo::manuscript
