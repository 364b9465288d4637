/*
 * Tests three things: how a project row becomes layout settings, how the Word export gathers and
 * delivers its document, and how the layout form applies and stores edits. The fixtures build on
 * BackendScreenTest, where a request waits until the test takes it and replies, and settle() then
 * lets the work that follows run. Answers therefore arrive in the order a test gives them, which
 * is how the late, refused and overlapping cases are staged. Downloads, the bridge transport and
 * the canvas session store are reached through global functions, so fixtures and helpers reset
 * them to keep one case from leaking into the next.
 */
#include <gtest/gtest.h>

#include "manuscript/export_section.hpp"
#include "manuscript/format.hpp"
#include "manuscript/settings_sections.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/dom/download.hpp"
#include "shell/tests/backend_fixture.hpp"

namespace mirelo::manuscript {
namespace {

using shell::testing::BackendScreenTest;

// The format columns of the project's row, as the section loads them.
TEST(CanvasSettingsFromRow, MapsEachColumn) {
  // One row as JSON text and the partial format it must yield; fields left out of the expected
  // value must stay unset.
  struct Case {
    const char* row;
    manuscript::PartialManuscriptFormat expected;
  };
  using F = manuscript::PartialManuscriptFormat;
  // A row without a usable indent still yields indentEnabled = false, not an unset field, so every
  // expectation but the positive indent one passes through here.
  auto off = [](F f) {
    f.indentEnabled = false;
    return f;
  };
  // Numbers may arrive as text: "1.8" gives 1.8 and "16px" gives 16. Zero is judged per column:
  // margins and paragraph spacing keep it, while line height, indent and font size drop it. A
  // negative margin, the page size "Letter" and a font family that is a number leave their fields
  // unset.
  const Case cases[] = {
      {R"({})", off({})},
      {R"({"canvas_size":null,"line_height":null,"inner_margin":null,"outer_margin":null,"indent_value":null,
           "paragraph_spacing":null,"font_family":null,"font_size":null})",
       off({})},
      {R"({"canvas_size":"Letter"})", off({})},
      {R"({"canvas_size":"folio"})", off({.pageSize = "folio"})},
      {R"({"canvas_size":"A5"})", off({.pageSize = "A5"})},
      {R"({"line_height":"1.8"})", off({.lineHeight = 1.8})},
      {R"({"line_height":0})", off({})},
      {R"({"inner_margin":0,"outer_margin":"2.5"})", off({.innerMargin = 0.0, .outerMargin = 2.5})},
      {R"({"inner_margin":-1})", off({})},
      {R"({"indent_value":0})", off({})},
      {R"({"indent_value":"1.25"})", F{.indentEnabled = true, .indentValue = 1.25}},
      {R"({"paragraph_spacing":0})", off({.espaciadoParrafos = 0.0})},
      {R"({"font_family":"Georgia, serif","font_size":"16px"})",
       off({.fontFamily = "Georgia, serif", .fontSize = 16.0})},
      {R"({"font_family":12,"font_size":0})", off({})},
  };
  for (const auto& c : cases) EXPECT_EQ(canvasSettingsFromRow(nlohmann::json::parse(c.row)), c.expected) << c.row;
}

// A desktop host that records the save dialog and the file write.
class RecordingHost final : public bridge::Transport {
 public:
  // Building a host installs it as the bridge transport and destroying it sets the transport back
  // to null, so its scope decides which exports run inside a host. Two alive at once would break
  // this, since the first one destroyed removes the transport for both.
  RecordingHost() { bridge::setTransport(this); }
  ~RecordingHost() override { bridge::setTransport(nullptr); }
  bool available() const override { return true; }
  std::string windowLabel() const override { return "main"; }
  // Answers before returning, so the caller's continuation runs inside this call. A set
  // dialogFailure wins over chosenPath; otherwise the answer is the path, or JSON null when no
  // path is set, which plays a cancelled dialog.
  void invoke(std::string_view command, const bridge::Json& args, const bridge::Headers&,
              std::function<void(bridge::Answer)> done) override {
    calls.emplace_back(command);
    dialogArgs = args;
    if (!dialogFailure.empty()) return done(Error{dialogFailure, dialogFailureCode, "", ""});
    done(chosenPath ? bridge::Json(*chosenPath) : bridge::Json());
  }
  // The body is only a borrowed span, so its bytes are copied for later checks. Command and bytes
  // are recorded before the failure is answered, so a refused write still shows what was sent.
  void invokeBytes(std::string_view command, std::span<const std::uint8_t> body, const bridge::Headers& headers,
                   std::function<void(bridge::Answer)> done) override {
    calls.emplace_back(command);
    written.assign(body.begin(), body.end());
    writeHeaders = headers;
    if (!writeFailure.empty()) return done(Error{writeFailure, "", "", ""});
    done(bridge::Json());
  }
  std::uint32_t registerChannel(std::function<void(const bridge::Json&)>) override { return 1; }
  void unregisterChannel(std::uint32_t) override {}

  // No value means the user cancelled the dialog.
  std::optional<std::string> chosenPath = "/home/w/Mi_novela_manuscrito.docx";
  // Empty text means that step succeeds.
  std::string dialogFailure, dialogFailureCode, writeFailure;
  std::vector<std::string> calls;
  bridge::Json dialogArgs;
  std::string written;
  bridge::Headers writeHeaders;
};

const char* kExportChapters =
    R"([{"id":"c1","project_id":"p1","title":"Uno","content":"<p>Hola <strong>mundo</strong></p>","order_index":0},
        {"id":"c2","project_id":"p1","title":"Dos","content":"<ul><li><p>lista</p></li></ul>","order_index":1}])";

// Runs the export directly, without rendering the section, and records each change of the busy
// mark.
class ExportTest : public BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    // Recorded downloads outlive a single test, so earlier ones would upset the size checks.
    dom::recordedDownloads().clear();
  }
  void start(std::optional<std::string> project = "p1") {
    exportManuscript(project, manuscript::defaultManuscriptFormat, [this](bool busy) { exporting.push_back(busy); });
    settle();
  }
  // Answers the chapters' read, then the title's.
  void answerReads(const std::string& chapters, const std::string& project = R"({"title":"Mi novela"})") {
    auto c = takeRequest("/rest/v1/chapters");
    EXPECT_NE(c.request.url.find("project_id=eq.p1"), std::string::npos);
    EXPECT_NE(c.request.url.find("order=order_index.asc"), std::string::npos);
    reply(c, 200, chapters);
    settle();
    // The title is asked for only after the chapters have been answered, so nothing pending here
    // means the export ended at the chapters.
    if (transport->pending.empty()) return;
    auto t = takeRequest("/rest/v1/projects");
    reply(t, 200, project);
    settle();
  }
  // Busy values in the order they were reported; one full run gives true, then false.
  std::vector<bool> exporting;
};

TEST_F(ExportTest, OutsideTheHostTheDocumentIsDownloaded) {
  start();
  answerReads(kExportChapters);
  ASSERT_EQ(dom::recordedDownloads().size(), 1u);
  const auto& d = dom::recordedDownloads()[0];
  // The name comes from the answered title: "Mi novela" has its space turned into an underscore
  // and gains the suffix "_manuscrito.docx".
  EXPECT_EQ(d.fileName, "Mi_novela_manuscrito.docx");
  EXPECT_EQ(d.mimeType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  // The bold word splits the paragraph into runs, so the first run ends in a space and needs
  // xml:space="preserve", without which Word may drop it. "lista" has no outer space and goes
  // without.
  EXPECT_NE(d.bytes.find("<w:t xml:space=\"preserve\">Hola </w:t>"), std::string::npos);  // stored, not compressed
  EXPECT_NE(d.bytes.find("<w:t>lista</w:t>"), std::string::npos);
  EXPECT_EQ(exporting, (std::vector<bool>{true, false}));
  EXPECT_TRUE(alerts.empty());
}

TEST_F(ExportTest, FailuresAlertAndClearTheBusyMark) {
  // The user sees the same alert in both cases; only the log line tells the causes apart.
  struct Case {
    const char* what;
    int status;
    const char* chapters;
    const char* log;
  };
  const std::vector<Case> cases = {
      {"no chapters", 200, "[]", "error: Error exportando a DOCX: No hay capítulos para exportar."},
      {"chapters unreadable", 500, R"({"message":"boom"})", "error: Error cargando capítulos para exportación: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share one fixture object, so these lists must start empty for the exact
    // comparisons and for logs.front() to concern this case alone.
    alerts.clear(), logs.clear(), exporting.clear();
    start();
    auto r = takeRequest("/rest/v1/chapters");
    reply(r, c.status, c.chapters);
    settle();
    EXPECT_EQ(alerts, std::vector<std::string>{"An error occurred while exporting to Word."});
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.front(), c.log);
    EXPECT_EQ(exporting, (std::vector<bool>{true, false}));
    EXPECT_TRUE(dom::recordedDownloads().empty());
    // A failure at the chapters ends the run, so the title is never requested.
    EXPECT_EQ(transport->pending.size(), 0u);
  }
}

TEST_F(ExportTest, WithoutAProjectNothingIsRead) {
  start(std::nullopt);
  EXPECT_EQ(alerts, std::vector<std::string>{"No project was found to export."});
  EXPECT_TRUE(transport->pending.empty());
  // The check for a project comes before the busy mark is set, so there is no false to report
  // either.
  EXPECT_TRUE(exporting.empty());
}

TEST_F(ExportTest, InsideTheHostTheSaveDialogAndTheWrite) {
  struct Case {
    const char* what;
    std::optional<std::string> path;
    std::string dialogFailure, dialogCode, writeFailure;
    std::vector<std::string> calls;
    std::vector<std::string> alerts;
    bool download;
  };
  // Only a dialog that fails with no_host falls back to a download. A cancelled dialog ends
  // silently, and a refused write ends with an alert that carries the host's message. In the last
  // row "/x" is never used, because the dialog failure is answered first.
  const std::vector<Case> cases = {
      {"written where chosen", "/home/w/x.docx", "", "", "", {"plugin:dialog|save", "plugin:fs|write_file"}, {}, false},
      {"cancelled: nothing written", std::nullopt, "", "", "", {"plugin:dialog|save"}, {}, false},
      {"write refused: said, no download",
       "/ro/x.docx",
       "",
       "",
       "forbidden path",
       {"plugin:dialog|save", "plugin:fs|write_file"},
       {"The Word file could not be saved: forbidden path"},
       false},
      {"no host answering: a download", "/x", "no host", "no_host", "", {"plugin:dialog|save"}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    alerts.clear(), exporting.clear();
    dom::recordedDownloads().clear();
    // Declared inside the loop so that each case starts with empty records, and before start() so
    // that the export finds the host. It is removed again when the iteration ends.
    RecordingHost host;
    host.chosenPath = c.path;
    host.dialogFailure = c.dialogFailure;
    host.dialogFailureCode = c.dialogCode;
    host.writeFailure = c.writeFailure;
    start();
    answerReads(kExportChapters);
    EXPECT_EQ(host.calls, c.calls);
    EXPECT_EQ(alerts, c.alerts);
    EXPECT_EQ(dom::recordedDownloads().size(), c.download ? 1u : 0u);
    EXPECT_EQ(exporting, (std::vector<bool>{true, false}));
    // Accepts the dialog arguments either nested under "options" or at the top level.
    const auto& options = host.dialogArgs.contains("options") ? host.dialogArgs["options"] : host.dialogArgs;
    EXPECT_EQ(options.value("defaultPath", ""), "Mi_novela_manuscrito.docx");
    ASSERT_TRUE(options.contains("filters"));
    EXPECT_EQ(options["filters"], bridge::Json::parse(R"([{"name":"Word document","extensions":["docx"]}])"));
    // Two calls mean the write was attempted, refused or not, so bytes were recorded. A docx is a
    // zip archive, and those begin with "PK".
    if (c.path && c.calls.size() == 2) {
      EXPECT_GT(host.written.size(), 1000u);
      EXPECT_EQ(host.written.substr(0, 2), "PK");
    }
  }
}

// The promise stays unresolved at first, which holds the export between the flush and its first
// read. Reading earlier could export a chapter without its latest edit.
TEST_F(ExportTest, PendingWritesGoOutBeforeTheChaptersAreRead) {
  std::vector<std::string> order;
  async::Promise<Result<void>> chapterSave;
  auto registration = async::registerPendingWrite("chapter:c1", [&] {
    order.push_back("flush");
    return chapterSave.future();
  });
  start();
  EXPECT_EQ(order, std::vector<std::string>{"flush"});
  EXPECT_EQ(count("/rest/v1/chapters"), 0u) << "the read waits for the save's answer";
  chapterSave.resolve(Result<void>());
  settle();
  EXPECT_EQ(count("/rest/v1/chapters"), 1u);
  // The registered callback refers to locals of this test, so the registration is dropped while
  // they still exist.
  registration.reset();
}

// Renders the section with its format handed in as props, so the only requests are those the form
// itself makes.
class LayoutFormTest : public BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    manuscript::canvasSessionStore().clearAll();
  }
  void TearDown() override {
    manuscript::canvasSessionStore().clearAll();
    BackendScreenTest::TearDown();
  }
  // An empty optional means the format is not loaded yet, while an empty partial format means it
  // is loaded and every value falls back to the default.
  void show(std::optional<manuscript::PartialManuscriptFormat> loaded = manuscript::PartialManuscriptFormat{}) {
    ManuscriptExportSectionProps props;
    props.projectId = "p1";
    props.canvasSettings = loaded;
    props.effectiveCanvasSettings = manuscript::overlay(manuscript::defaultManuscriptFormat,
                                                        loaded.value_or(manuscript::PartialManuscriptFormat{}));
    props.onAfterCanvasProjectUpdate = [this] { ++reloads; };
    screen.render(ui::component(ManuscriptExportSection, props));
    settle();
  }
  manuscript::ManuscriptFormat snapshot() { return manuscript::currentManuscriptFormat("p1"); }
  int reloads = 0;
};

TEST_F(LayoutFormTest, LoadingLineUntilTheFormatIsLoaded) {
  show(std::nullopt);
  EXPECT_NE(screen.byText("Loading manuscript layout…"), dom::kNoNode);
  EXPECT_EQ(screen.byLabel("Line height"), dom::kNoNode);
}

TEST_F(LayoutFormTest, SessionOnlyFieldsWriteNothing) {
  manuscript::PartialManuscriptFormat loaded;
  loaded.lineHeight = 1.6;
  show(loaded);
  EXPECT_EQ(snapshot().lineHeight, 1.6) << "the card seeds the project's snapshot";
  // Unlike line height, the font size changes the snapshot without sending a request.
  screen.changeValue(screen.byLabel("Font size (px)"), "20");
  settle();
  EXPECT_EQ(snapshot().fontSize, 20);
  EXPECT_TRUE(transport->pending.empty());
}

TEST_F(LayoutFormTest, TypedValuesApplyOnlyWithinBounds) {
  struct Case {
    const char* label;
    const char* typed;
    bool applied;
  };
  // The rows run in order on one rendered form. The accepted 2.5 must survive the refused rows
  // after it, which the last check of the test confirms.
  const std::vector<Case> cases = {
      {"Inner margin (cm)", "abc", false}, {"Inner margin (cm)", "", false},   {"Inner margin (cm)", "7", false},
      {"Inner margin (cm)", "-1", false},  {"Inner margin (cm)", "2.5", true}, {"Font size (px)", "500", false},
      {"Font size (px)", "", false},       {"Line height", "0.5", false},      {"Paragraph spacing (em)", "6", false},
  };
  show();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " <- '" + c.typed + "'");
    // Drops any request left by an accepted row, so the empty check below speaks only of this row.
    transport->pending.clear();
    const auto before = snapshot();
    const auto field = screen.byLabel(c.label);
    ASSERT_NE(field, dom::kNoNode);
    screen.focus(field);
    screen.changeValue(field, c.typed);
    settle();
    EXPECT_EQ(snapshot() != before, c.applied);
    // The invalid mark is present exactly when the typed value was refused, and leaving the field
    // clears it.
    EXPECT_EQ(screen.attribute(field, "aria-invalid").has_value(), !c.applied);
    if (!c.applied) {
      EXPECT_TRUE(transport->pending.empty());
      screen.blur(field);
      settle();
      EXPECT_FALSE(screen.attribute(field, "aria-invalid").has_value()) << "the applied value comes back";
    }
  }
  EXPECT_EQ(snapshot().innerMargin, 2.5);
}

// 1.6 is sent at once. 1.7 and 1.8 arrive while it is unanswered, so 1.8 replaces 1.7 as the
// waiting value and goes out after the first reply: three edits, two writes, one reload.
TEST_F(LayoutFormTest, ColumnWritesRunOneAtATimeAndEndWithTheLastValue) {
  show();
  const auto field = screen.byLabel("Line height");
  screen.changeValue(field, "1.6");
  settle();
  ASSERT_EQ(count("/rest/v1/projects"), 1u);
  screen.changeValue(field, "1.7");
  screen.changeValue(field, "1.8");
  settle();
  EXPECT_EQ(count("/rest/v1/projects"), 1u) << "a change during a write waits";
  EXPECT_EQ(async::pendingWriteCount(), 1u) << "the waiting write is registered";
  auto first = takeRequest("/rest/v1/projects");
  EXPECT_EQ(first.request.body, R"({"line_height":1.6})");
  reply(first, 200, R"([{"id":"p1"}])");
  settle();
  auto second = takeRequest("/rest/v1/projects");
  EXPECT_EQ(second.request.body, R"({"line_height":1.8})") << "only the last waiting value goes";
  reply(second, 200, R"([{"id":"p1"}])");
  settle();
  EXPECT_TRUE(transport->pending.empty());
  EXPECT_EQ(async::pendingWriteCount(), 0u);
  EXPECT_EQ(reloads, 1) << "the dialog reloads once the last write has landed";
  EXPECT_EQ(snapshot().lineHeight, 1.8);
}

TEST_F(LayoutFormTest, ARefusedColumnWriteIsLoggedAndKeepsTheSnapshot) {
  show();
  screen.changeValue(screen.byLabel("Outer margin (cm)"), "1");
  settle();
  auto write = takeRequest("/rest/v1/projects");
  // Status 200 is not enough: an empty array means no row was updated, which counts as a failure.
  // The typed margin stays in the snapshot, but no reload is requested.
  reply(write, 200, "[]");  // the rules matched no row
  settle();
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(snapshot().outerMargin, 1);
  ASSERT_FALSE(logs.empty());
  // rfind with start position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(logs.back().rfind("error: Error actualizando configuración del proyecto:", 0), 0u);
}

TEST_F(LayoutFormTest, PageSizeWritesTheColumn) {
  show();
  screen.changeValue(screen.byLabel("Size"), "A5");
  settle();
  EXPECT_EQ(snapshot().pageSize, "A5");
  auto write = takeRequest("/rest/v1/projects");
  EXPECT_EQ(write.request.body, R"({"canvas_size":"A5"})");
  EXPECT_NE(write.request.url.find("id=eq.p1"), std::string::npos);
}

// The section as the settings dialog holds it: loads the open project's format at opening, shown
// or not, and drops an answer about a project that is no longer open.
struct DialogProps {
  std::optional<std::string> projectId;
  bool shown = true;
  bool operator==(const DialogProps&) const = default;
};
// Wraps the section in a component, so that rendering again with other props acts like the dialog
// switching project or showing the section.
ui::Element Dialog(const DialogProps& p) {
  shell::SettingsSectionContext c;
  c.projectId = p.projectId;
  c.shown = p.shown;
  return exportSettingsSection().render(c);
}

// Here the section loads its own format, so a test must answer that read before the form's fields
// appear.
class ExportSettingsTest : public BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    canvasSessionStore().clearAll();
  }
  void TearDown() override {
    canvasSessionStore().clearAll();
    BackendScreenTest::TearDown();
  }
  void show(std::optional<std::string> project, bool shown = true) {
    screen.render(ui::component(Dialog, DialogProps{std::move(project), shown}));
    settle();
  }
  std::string lineHeight() { return screen.value(screen.byLabel("Line height")); }
};

TEST_F(ExportSettingsTest, LoadsTheFormatAtOpeningAndDropsALateAnswer) {
  EXPECT_TRUE(exportSettingsSection().keepsState);
  // The read goes out even though the section is not shown, and its answer is kept: showing p1
  // afterwards displays 1.8 at once.
  show("p1", false);
  auto first = takeRequest("/rest/v1/projects");
  EXPECT_NE(first.request.url.find("id=eq.p1"), std::string::npos);
  reply(first, 200, R"({"line_height":1.8})");
  settle();
  show("p1");
  EXPECT_EQ(lineHeight(), "1.8");

  show("p2");
  EXPECT_NE(screen.byText("Loading manuscript layout…"), dom::kNoNode);
  auto second = takeRequest("/rest/v1/projects");
  // Opens p3 while p2's read is unanswered. The 2.5 that then arrives must not fill p3's form, so
  // the loading line stays.
  show("p3");
  reply(second, 200, R"({"line_height":2.5})");  // about p2, no longer open
  settle();
  EXPECT_NE(screen.byText("Loading manuscript layout…"), dom::kNoNode);
  auto third = takeRequest("/rest/v1/projects");
  // A failed load is logged and leaves the loading line, rather than showing a form filled with
  // defaults.
  reply(third, 500, R"({"message":"boom"})");
  settle();
  EXPECT_NE(screen.byText("Loading manuscript layout…"), dom::kNoNode);
  ASSERT_FALSE(logs.empty());
  EXPECT_EQ(logs.back(), "error: Error cargando configuraci\xC3\xB3n de canvas: boom");
}

TEST_F(ExportSettingsTest, AColumnWriteLoadsTheFormatAgain) {
  show("p1");
  auto load = takeRequest("/rest/v1/projects");
  reply(load, 200, R"({"line_height":1.5})");
  settle();
  screen.changeValue(screen.byLabel("Line height"), "1.6");
  settle();
  auto write = takeRequest("/rest/v1/projects");
  EXPECT_EQ(write.request.body, R"({"line_height":1.6})");
  reply(write, 200, R"([{"id":"p1"}])");
  settle();
  // The write and the reload use the same path; select=* in the address shows that this one is the
  // read.
  auto reload = takeRequest("/rest/v1/projects");
  EXPECT_NE(reload.request.url.find("select=*"), std::string::npos);
}

}  // namespace
}  // namespace mirelo::manuscript
