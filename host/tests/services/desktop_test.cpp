// The dialog, link, window and resource services with their desktop layers replaced by
// recorders: what reaches the desktop, and what the page gets back.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "common/version.hpp"
#include "services/dialogs.hpp"
#include "services/fs_scope.hpp"
#include "services/fs_service.hpp"
#include "services/links.hpp"
#include "services/resources.hpp"
#include "services/services.hpp"
#include "services/window_service.hpp"
#include "test_support.hpp"

namespace mirelo::host {
namespace {

using testing::call;
using testing::command;

class DialogRecorder : public DialogLayer {
 public:
  void showMessage(const MessageRequest& request, std::function<void(bool)> answered) override {
    messages.push_back(request);
    answered(answer);
  }
  void showSave(const SaveRequest& request, std::function<void(std::optional<std::string>)> chosen) override {
    saves.push_back(request);
    chosen(pick);
  }
  std::vector<MessageRequest> messages;
  std::vector<SaveRequest> saves;
  bool answer = true;
  std::optional<std::string> pick;
};

class LaunchRecorder : public UriLauncher {
 public:
  Result<void> open(const std::string& uri) override {
    std::lock_guard lock(mutex);
    opened.push_back(uri);
    return {};
  }
  std::mutex mutex;
  std::vector<std::string> opened;
};

// ---- dialogs ----

TEST(Dialogs, AskShowsTitleKindAndLabelsAndAnswersTheChoice) {
  auto layer = std::make_shared<DialogRecorder>();
  FsScope scope(ScopeFolders{});
  auto service = makeDialogService(layer, scope);
  for (bool yes : {true, false}) {
    layer->answer = yes;
    auto answer = call(*service, command("dialog", "ask",
                                         {{"message", "¿Actualizar?"},
                                          {"title", "Mirelo"},
                                          {"kind", "info"},
                                          {"yesButtonLabel", "Sí"},
                                          {"noButtonLabel", "No"}}));
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(answer.value, yes);
  }
  const auto& shown = layer->messages.back();
  EXPECT_EQ(shown.title, "Mirelo");
  EXPECT_EQ(shown.message, "¿Actualizar?");
  EXPECT_EQ(shown.buttons, MessageButtons::YesNo);
  EXPECT_EQ(shown.okLabel, "Sí");
  EXPECT_EQ(shown.cancelLabel, "No");
}

TEST(Dialogs, MessageTextReachesTheBoxUnchanged) {
  auto layer = std::make_shared<DialogRecorder>();
  FsScope scope(ScopeFolders{});
  auto service = makeDialogService(layer, scope);
  const std::string hostile = "%s%n%x <b>bold</b> &amp; \n second line";
  auto answer = call(*service, command("dialog", "message", {{"message", hostile}}));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_EQ(layer->messages.at(0).message, hostile);
  EXPECT_EQ(layer->messages.at(0).buttons, MessageButtons::Ok);
}

TEST(Dialogs, ConfirmAnswersABoolean) {
  auto layer = std::make_shared<DialogRecorder>();
  layer->answer = false;
  FsScope scope(ScopeFolders{});
  auto answer = call(*makeDialogService(layer, scope), command("dialog", "confirm", {{"message", "Sure?"}}));
  EXPECT_EQ(answer.value, false);
  EXPECT_EQ(layer->messages.at(0).buttons, MessageButtons::OkCancel);
}

TEST(Dialogs, MessageWithoutTextIsAnArgumentError) {
  auto layer = std::make_shared<DialogRecorder>();
  FsScope scope(ScopeFolders{});
  auto service = makeDialogService(layer, scope);
  for (auto args : {nlohmann::json::object(), nlohmann::json{{"message", 3}}}) {
    auto answer = call(*service, command("dialog", "message", args));
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.error.find("message"), std::string::npos);
  }
  EXPECT_TRUE(layer->messages.empty());
}

TEST(Dialogs, SaveOffersNameAndFiltersAndAllowsOnlyThePickedFile) {
  testing::ScratchDir dir;
  auto layer = std::make_shared<DialogRecorder>();
  FsScope scope(ScopeFolders{});
  auto service = makeDialogService(layer, scope);
  std::string picked = dir / "Mi libro.docx";
  layer->pick = picked;
  auto answer = call(*service, command("dialog", "save",
                                       {{"options",
                                         {{"defaultPath", "Mi libro.docx"},
                                          {"filters", {{{"name", "Word"}, {"extensions", {"docx", "*"}}}}}}}}));
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.value, picked);
  const auto& shown = layer->saves.at(0);
  EXPECT_EQ(shown.defaultPath, "Mi libro.docx");
  ASSERT_EQ(shown.filters.size(), 1u);
  EXPECT_EQ(shown.filters[0].name, "Word");
  EXPECT_EQ(shown.filters[0].extensions, std::vector<std::string>{"docx"});  // "*" would widen it

  auto fs = makeFsService(scope);
  auto write = command("fs", "write_file", nullptr);
  write.rawBody = {'d', 'o', 'c'};
  write.headers["path"] = picked;
  EXPECT_TRUE(call(*fs, write).ok);
  EXPECT_EQ(testing::readFile(picked), "doc");
  write.headers["path"] = dir / "other.docx";
  EXPECT_EQ(call(*fs, write).error, "forbidden path: " + (dir / "other.docx"));
}

// The save dialog is titled as the program's window and opens in the writer's documents
// folder, never in whatever folder the program was started from.
TEST(Dialogs, SaveDialogTitleAndStartingFolder) {
  testing::ScratchDir dir;
  const std::string documents = dir / "Documents";
  std::filesystem::create_directories(documents);
  struct Case {
    const char* name;
    SaveRequest request;
    std::string documentsDir;
    SavePlan expected;
  };
  const Case cases[] = {
      {"a file name opens in the documents folder",
       {"", "Mi_libro_manuscrito.docx", {}},
       documents,
       {"Mirelo Studio", documents, "Mi_libro_manuscrito.docx"}},
      {"no documents folder: the home folder", {"", "x.docx", {}}, "", {"Mirelo Studio", "/home/w", "x.docx"}},
      {"a documents folder that is missing: the home folder",
       {"", "x.docx", {}},
       dir / "gone",
       {"Mirelo Studio", "/home/w", "x.docx"}},
      {"a full path opens in its folder",
       {"", "/srv/books/x.docx", {}},
       documents,
       {"Mirelo Studio", "/srv/books", "x.docx"}},
      {"a title of the page's own wins", {"Export", "x.docx", {}}, documents, {"Export", documents, "x.docx"}},
      {"no name at all", {"", "", {}}, documents, {"Mirelo Studio", documents, ""}},
  };
  for (const auto& c : cases) {
    const SavePlan plan = savePlan(c.request, "Mirelo Studio", c.documentsDir, "/home/w");
    EXPECT_EQ(plan.title, c.expected.title) << c.name;
    EXPECT_EQ(plan.folder, c.expected.folder) << c.name;
    EXPECT_EQ(plan.name, c.expected.name) << c.name;
  }
}

TEST(Dialogs, CancelledSaveAnswersNullAndAllowsNothing) {
  testing::ScratchDir dir;
  auto layer = std::make_shared<DialogRecorder>();
  FsScope scope(ScopeFolders{});
  auto answer =
      call(*makeDialogService(layer, scope), command("dialog", "save", {{"options", {{"defaultPath", "x.docx"}}}}));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  EXPECT_FALSE(scope.check(dir / "x.docx").ok());
}

TEST(Dialogs, PageScriptsReplaceAlertAndConfirm) {
  FsScope scope(ScopeFolders{});
  auto scripts = makeDialogService(std::make_shared<DialogRecorder>(), scope)->initScripts();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("window.alert"), std::string::npos);
  EXPECT_NE(scripts[0].find("plugin:dialog|message"), std::string::npos);
  EXPECT_NE(scripts[0].find("plugin:dialog|confirm"), std::string::npos);
}

// ---- links ----

struct AddressCase {
  const char* address;
  bool shell;
  bool opener;
};

class AddressRules : public ::testing::TestWithParam<AddressCase> {};

TEST_P(AddressRules, ShellPatternAndOpenerScope) {
  EXPECT_EQ(shellAddressAllowed(GetParam().address), GetParam().shell) << GetParam().address;
  EXPECT_EQ(openerAddressAllowed(GetParam().address), GetParam().opener) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, AddressRules,
    ::testing::Values(AddressCase{"https://example.com/a?b", true, true}, AddressCase{"http://example.com", true, true},
                      AddressCase{"mailto:ana@example.com", true, true}, AddressCase{"tel:123456", true, true},
                      AddressCase{"https://x", false, true},  // the rule wants a word and more
                      AddressCase{"https://-evil", false, true}, AddressCase{"ftp://example.com/file", false, false},
                      AddressCase{"file:///etc/passwd", false, false}, AddressCase{"javascript:alert(1)", false, false},
                      AddressCase{"HTTPS://EXAMPLE.COM", false, false},
                      AddressCase{" https://example.com", false, false}, AddressCase{"/usr/bin/xterm", false, false},
                      AddressCase{"", false, false}));

TEST(Links, ShellRuleWantsAnotherCharacterOnTheSameLine) {
  EXPECT_TRUE(shellAddressAllowed("https://ab"));
  EXPECT_FALSE(shellAddressAllowed("https://a\nb"));
  EXPECT_FALSE(shellAddressAllowed("tel:1\r"));
  EXPECT_TRUE(shellAddressAllowed("https://a" + std::string(2000000, 'b')));  // no stack blow-up
}

TEST(Links, ShellOpensAllowedAddressesAndRefusesOthersAndNamedPrograms) {
  auto launcher = std::make_shared<LaunchRecorder>();
  auto shell = makeShellService(launcher);
  EXPECT_TRUE(call(*shell, command("shell", "open", {{"path", "https://example.com/x"}})).ok);
  EXPECT_FALSE(call(*shell, command("shell", "open", {{"path", "file:///bin/sh"}})).ok);
  EXPECT_FALSE(call(*shell, command("shell", "open", {{"path", "https://example.com/x"}, {"with", "xterm"}})).ok);
  EXPECT_FALSE(call(*shell, command("shell", "open", nlohmann::json::object())).ok);
  EXPECT_EQ(launcher->opened, std::vector<std::string>{"https://example.com/x"});
}

TEST(Links, OpenerRefusesOutsideItsScopeWithTheAddress) {
  auto launcher = std::make_shared<LaunchRecorder>();
  auto opener = makeOpenerService(launcher);
  EXPECT_TRUE(call(*opener, command("opener", "open_url", {{"url", "mailto:a@b.c"}})).ok);
  auto refused = call(*opener, command("opener", "open_url", {{"url", "ftp://example.com"}}));
  EXPECT_EQ(refused.error, "Not allowed to open url ftp://example.com");
  EXPECT_EQ(launcher->opened, std::vector<std::string>{"mailto:a@b.c"});
}

TEST(Glob, StarMatchesAnyRun) {
  EXPECT_TRUE(globMatch("https://*", "https://"));
  EXPECT_TRUE(globMatch("a*c*e", "abcde"));
  EXPECT_FALSE(globMatch("a*c*e", "abcd"));
  EXPECT_FALSE(globMatch("https://*", "http://x"));
}

// ---- window sizes ----

struct SizeCase {
  const char* name;
  nlohmann::json value;
  bool ok;
  bool logical;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class SizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(SizeTable, ParsesLogicalAndPhysicalSizes) {
  auto size = parseWindowSize(GetParam().value);
  ASSERT_EQ(size.ok(), GetParam().ok);
  if (size.ok()) EXPECT_EQ(size.value().logical, GetParam().logical);
}

INSTANTIATE_TEST_SUITE_P(
    Values, SizeTable,
    ::testing::Values(SizeCase{"logical", {{"Logical", {{"width", 1280}, {"height", 800}}}}, true, true},
                      SizeCase{"physical", {{"Physical", {{"width", 1280.5}, {"height", 800}}}}, true, false},
                      SizeCase{"zero", {{"Logical", {{"width", 0}, {"height", 800}}}}, false, true},
                      SizeCase{"negative", {{"Logical", {{"width", -5}, {"height", 800}}}}, false, true},
                      SizeCase{"huge", {{"Logical", {{"width", 1e12}, {"height", 800}}}}, false, true},
                      SizeCase{"text_width", {{"Logical", {{"width", "1280"}, {"height", 800}}}}, false, true},
                      SizeCase{"missing_height", {{"Logical", {{"width", 1280}}}}, false, true},
                      SizeCase{"bare_record", {{"width", 1280}, {"height", 800}}, false, true},
                      SizeCase{"null", nullptr, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Window, OtherLabelsAndUnknownCommandsAreRefused) {
  auto window = makeWindowService();
  EXPECT_EQ(call(*window, command("window", "maximize", {{"label", "other"}})).error, "window not found");
  EXPECT_EQ(call(*window, command("window", "close", {{"label", "main"}})).error,
            "Command plugin:window|close not found");
}

TEST(App, GettersAnswerTheIdentity) {
  auto app = makeAppService();
  EXPECT_EQ(call(*app, command("app", "name")).value, "Mirelo Studio");
  EXPECT_EQ(call(*app, command("app", "version")).value, MIRELO_VERSION);
  EXPECT_EQ(call(*app, command("app", "identifier")).value, "mirelo");
  EXPECT_TRUE(call(*app, command("app", "framework_version")).value.is_string());
}

TEST(Resources, CloseForgetsTheIdOnce) {
  auto rid = sharedResources().add(std::make_shared<Resource>());
  auto service = makeResourcesService();
  EXPECT_TRUE(call(*service, command("resources", "close", {{"rid", rid}})).ok);
  EXPECT_FALSE(call(*service, command("resources", "close", {{"rid", rid}})).ok);
  EXPECT_FALSE(call(*service, command("resources", "close", {{"rid", -1}})).ok);
}

}  // namespace
}  // namespace mirelo::host
