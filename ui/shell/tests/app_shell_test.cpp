// The session gate: what fills the window for each session state and authentication event,
// what the shell resets, the membership feed and the flush before sign-out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/render/ui.hpp"
#include "platform/router/router.hpp"
#include "platform/store/theme.hpp"
#include "shell/app_shell.hpp"
#include "shell/ports.hpp"
#include "shell/preferences.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::shell {
namespace {

using namespace ui;
using backend::Json;
using dom::NodeId;

const char* kShellStoredSession =
    R"({"access_token":"a.b.c","refresh_token":"r1","token_type":"bearer","expires_in":3600,"expires_at":1767232800,"user":{"id":"u1","email":"ana@example.com","user_metadata":{"username":"ana"}}})";
const char* kShellTokenAnswer =
    R"({"access_token":"a.b.c","refresh_token":"r2","token_type":"bearer","expires_in":3600,"user":{"id":"u1","email":"ana@example.com","user_metadata":{"username":"ana"}}})";

Element FakeWelcome(const WelcomeModalProps& props) {
  if (!props.isOpen) return {};
  return div({role("dialog"), aria("label", "welcome")}, {"Hello " + props.username});
}
Element FakeDashboard(const DashboardScreenProps&) { return div({role("main")}, {"dashboard"}); }
Element FakeEditor(const ChapterEditorScreenProps&) { return div({role("main")}, {"editor"}); }
Element FakePomodoro(const PomodoroViewProps&) { return div({role("main")}, {"pomodoro"}); }

class SessionGate : public testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    resetShellPorts();
    resetPreferenceStores();
    theme::setRootElement(&root);
    auto& ports = shellPorts();
    ports.pomodoro.resetStore = [this] { calls.push_back("pomodoro.reset"); };
    ports.pomodoro.fetchModes = [this](const std::string& u) {
      calls.push_back("pomodoro.modes:" + u);
      return modes.future();
    };
    ports.pomodoro.fetchInitialState = [this](const std::string& u) {
      calls.push_back("pomodoro.state:" + u);
      return async::Future<void>::done();
    };
    ports.sessionStores.clearProjectChapters = [this] { calls.push_back("clear.chapters"); };
    ports.sessionStores.clearScheduledBoardSave = [this] { calls.push_back("clear.board"); };
    ports.sessionStores.clearHeightComparator = [this] { calls.push_back("clear.comparator"); };
    ports.sessionStores.clearCanvasSessions = [this] { calls.push_back("clear.canvas"); };
    ports.projects.fetchProjects = [this](const std::string& u) {
      calls.push_back("projects.fetch:" + u);
      return async::Future<void>::done();
    };
    ports.projects.removeSharedProject = [this](const std::string& p) { calls.push_back("projects.remove:" + p); };
    ports.projects.catalog = [this] { return catalog; };
    ports.social.initPresence = [this](const std::string& u, const PresenceProfile& p) {
      calls.push_back("presence.init:" + u + ":" + p.username.value_or("-"));
      return std::function<void()>([this] { calls.push_back("presence.stop"); });
    };
    ports.screens.welcomeModal = [](const WelcomeModalProps& p) { return component(FakeWelcome, p); };
    ports.screens.dashboard = [](const DashboardScreenProps& p) { return component(FakeDashboard, p); };
    registerArea("manuscript").workspaceTab(WorkspaceTab::Manuscript, [](const WorkspaceContext& c) {
      return component(FakeEditor, ChapterEditorScreenProps{c.session});
    });
    registerArea("tools").workspaceTab(WorkspaceTab::Pomodoro, [](const WorkspaceContext& c) {
      return component(FakePomodoro, PomodoroViewProps{c.userId});
    });
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    resetShellPorts();
    resetPreferenceStores();
    theme::setRootElement(nullptr);
  }
  // Starts the interface at `path`, with or without a stored session.
  void start(const std::string& path, bool signedIn) {
    history = std::make_unique<router::MemoryHistory>(path);
    if (signedIn) screen.storage().setItem("mirelo-auth-token", kShellStoredSession);
    installClient();
    screen.render(component(AppRoot, AppRootProps{history.get()}));
    settle();
  }
  // Goes to an address the way the writer would (back and forth through the history).
  void visit(const std::string& href) {
    history->push(href);
    history->go(-1);
    history->go(1);
    settle();
  }
  std::string path() const { return router::parseLocation(history->current()).pathname; }
  bool showsSignIn() { return screen.byRole("button", "Open book") != dom::kNoNode; }
  bool showsShell() { return screen.byClass("app-authenticated-shell") != dom::kNoNode; }
  bool called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
  void signIn() {
    backend::backendClient().auth().signInWithPassword("ana@example.com", "secret1", [](auto) {});
    settle();
    auto r = takeRequest("grant_type=password");
    reply(r, 200, kShellTokenAnswer);
    settle();
  }
  // Completes the join of the membership feed and answers with the binding id 5.
  void joinFeed() {
    ASSERT_FALSE(transport->sockets.empty());
    auto& socket = *transport->sockets.back();
    if (!socket.open) {
      socket.open = true;
      socket.handlers.onOpen();
    }
    settle();
    for (const auto& text : socket.sent) {
      Json frame = Json::parse(text);
      if (frame["event"] == "phx_join" && frame["topic"] == "realtime:dashboard-invitations-channel") {
        EXPECT_EQ(frame["payload"]["config"]["postgres_changes"][0]["filter"], "user_id=eq.u1");
        socket.handlers.onMessage(
            Json{{"topic", frame["topic"]},
                 {"event", "phx_reply"},
                 {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", Json::parse(R"([{"id":5}])")}}}}},
                 {"ref", frame["ref"]},
                 {"join_ref", frame.value("join_ref", Json())}}
                .dump());
      }
    }
    settle();
  }
  void memberChange(const std::string& type, const std::string& projectId) {
    Json old = projectId.empty() ? Json::object() : Json{{"project_id", projectId}, {"user_id", "u1"}};
    transport->sockets.back()->handlers.onMessage(Json{
        {"topic", "realtime:dashboard-invitations-channel"},
        {"event", "postgres_changes"},
        {"payload",
         {{"ids", {5}},
          {"data",
           {{"type", type},
            {"schema", "public"},
            {"table", "project_members"},
            {"commit_timestamp", "t"},
            {"record", nullptr},
            {"old_record", old}}}}}}.dump());
    settle();
  }

  theme::MemoryRootElement root;
  std::unique_ptr<router::MemoryHistory> history;
  std::vector<std::string> calls;
  async::Promise<void> modes;
  ProjectCatalogView catalog;
};

TEST_F(SessionGate, WithoutAStoredSessionTheSignInScreenShows) {
  start("/", false);
  EXPECT_TRUE(showsSignIn());
  EXPECT_FALSE(showsShell());
  EXPECT_TRUE(called("pomodoro.reset")) << "no user: the pomodoro store is reset";
}

TEST_F(SessionGate, WhileTheSessionIsReadALoadingLineShows) {
  // A stored session about to expire is renewed before it is reported.
  std::string expiring = kShellStoredSession;
  expiring.replace(expiring.find("1767232800"), 10, "1767225610");
  screen.storage().setItem("mirelo-auth-token", expiring);
  history = std::make_unique<router::MemoryHistory>("/");
  installClient();
  screen.render(component(AppRoot, AppRootProps{history.get()}));
  settle();
  EXPECT_NE(screen.byText("Loading session..."), dom::kNoNode);
  EXPECT_FALSE(showsSignIn());
  auto r = takeRequest("grant_type=refresh_token");
  reply(r, 200, kShellTokenAnswer);
  settle();
  EXPECT_TRUE(showsShell());
}

TEST_F(SessionGate, ASessionRestoredOnAProjectAddressStartsOnTheDashboardWithStoresCleared) {
  start("/project/p1/extra", true);
  EXPECT_TRUE(showsShell());
  EXPECT_EQ(path(), "/");
  EXPECT_EQ(history->length(), 1u) << "the entry is replaced";
  EXPECT_TRUE(called("clear.chapters") && called("clear.board") && called("clear.comparator") &&
              called("clear.canvas"));
  EXPECT_EQ(screen.text(screen.byRole("main")), "dashboard");
}

TEST_F(SessionGate, ASessionRestoredOnTheDashboardNavigatesNowhereAndClearsNothing) {
  start("/", true);
  EXPECT_TRUE(showsShell());
  EXPECT_FALSE(called("clear.chapters"));
  EXPECT_EQ(screen.byRole("dialog", "welcome"), dom::kNoNode) << "a restored session is not a sign-in";
}

TEST_F(SessionGate, SignInOpensTheShellOnTheDashboardAndGreets) {
  start("/", false);
  calls.clear();
  visit("/project/p1");
  signIn();
  EXPECT_TRUE(showsShell());
  EXPECT_EQ(path(), "/");
  EXPECT_TRUE(called("pomodoro.reset"));
  EXPECT_TRUE(called("clear.board"));
  EXPECT_EQ(screen.text(screen.byRole("dialog", "welcome")), "Hello ana");
  EXPECT_TRUE(called("pomodoro.modes:u1"));
  EXPECT_FALSE(called("pomodoro.state:u1")) << "the state waits for the modes";
  modes.resolve();
  EXPECT_TRUE(called("pomodoro.state:u1"));
}

TEST_F(SessionGate, HiddenWelcomeStaysClosed) {
  screen.storage().setItem("hideWelcomeModal", "true");
  start("/", false);
  signIn();
  EXPECT_TRUE(showsShell());
  EXPECT_EQ(screen.byRole("dialog", "welcome"), dom::kNoNode);
}

TEST_F(SessionGate, ARepeatedSignInOfTheSameUserKeepsTheWriterWhereTheyAre) {
  start("/", false);
  signIn();
  ASSERT_NE(screen.byRole("dialog", "welcome"), dom::kNoNode);
  // The writer closes the greeting and opens a project on the pomodoro tab.
  shellPorts().screens.welcomeModal = [](const WelcomeModalProps& p) {
    return component(FakeWelcome, WelcomeModalProps{false, p.username, p.onClose});
  };
  visit("/project/p1");
  calls.clear();
  signIn();
  EXPECT_EQ(path(), "/project/p1");
  EXPECT_FALSE(called("clear.board")) << "a pending board save survives";
  EXPECT_FALSE(called("pomodoro.reset"));
}

TEST_F(SessionGate, SignOutFlushesPendingWritesFirstThenShowsTheSignInScreen) {
  start("/", true);
  std::vector<std::string> order;
  auto write = registerPendingWrite([&] { order.push_back("flush:" + std::to_string(transport->pending.size())); });
  transport->pending.clear();
  screen.click(screen.byRole("button", "Sign out"));
  settle();
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], "flush:0") << "flushed before the sign-out request";
  auto r = takeRequest("/auth/v1/logout");
  reply(r, 204, "");
  settle();
  EXPECT_TRUE(showsSignIn());
  EXPECT_TRUE(called("clear.canvas"));
  EXPECT_TRUE(called("presence.stop") || !called("presence.init:u1:ana"));
}

TEST_F(SessionGate, SignOutWaitsForAFlushedWriteToBeAnswered) {
  start("/", true);
  async::Promise<void> written;
  auto write = registerPendingWrite(std::function<async::Future<void>()>([&] { return written.future(); }));
  transport->pending.clear();
  screen.click(screen.byRole("button", "Sign out"));
  settle();
  EXPECT_EQ(count("/auth/v1/logout"), 0u) << "the chapter's write is still on its way";
  written.resolve();
  settle();
  EXPECT_EQ(count("/auth/v1/logout"), 1u);
}

TEST_F(SessionGate, ARefusedSignOutAlerts) {
  start("/", true);
  transport->pending.clear();
  screen.click(screen.byRole("button", "Sign out"));
  settle();
  auto r = takeRequest("/auth/v1/logout");
  reply(r, 500, R"({"message":"database unavailable"})");
  settle();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0], "Error signing out: database unavailable");
  EXPECT_TRUE(showsShell()) << "the writer stays signed in";
}

TEST_F(SessionGate, PageHideFlushesPendingWrites) {
  start("/", true);
  int flushed = 0;
  bool leavingWhenFlushed = false;
  auto write = registerPendingWrite([&] {
    ++flushed;
    leavingWhenFlushed = async::pageLeaving();
  });
  screen.fire(dom::kWindow, {.type = "pagehide"});
  EXPECT_EQ(flushed, 1);
  EXPECT_TRUE(leavingWhenFlushed) << "writes flushed as the page goes must not wait for earlier ones";
  screen.fire(dom::kWindow, {.type = "pageshow"});
  EXPECT_FALSE(async::pageLeaving()) << "back from the browser's cache";
}

TEST_F(SessionGate, PresenceStartsWithTheProfileNameAndALateAnswerIsDropped) {
  start("/", true);
  auto user = takeRequest("/auth/v1/user");
  reply(user, 200, R"({"id":"u1","email":"ana@example.com"})");
  settle();
  auto profile = takeRequest("/rest/v1/profiles");
  reply(profile, 200, R"([{"username":"Ana Writer","avatar_url":null}])");
  settle();
  EXPECT_TRUE(called("presence.init:u1:Ana Writer"));
}

TEST_F(SessionGate, PresenceAnswerAfterSignOutIsNotApplied) {
  start("/", true);
  auto user = takeRequest("/auth/v1/user");
  screen.click(screen.byRole("button", "Sign out"));
  settle();
  auto out = takeRequest("/auth/v1/logout");
  reply(out, 204, "");
  settle();
  reply(user, 200, R"({"id":"u1"})");
  settle();
  EXPECT_EQ(count("/rest/v1/profiles"), 0u);
  EXPECT_FALSE(called("presence.init:u1:ana"));
}

TEST_F(SessionGate, RemovalFromTheOpenProjectReturnsHomeWithANoticeForEightSeconds) {
  start("/", true);
  visit("/project/p1/chapters");
  joinFeed();
  calls.clear();
  memberChange("DELETE", "p1");
  EXPECT_TRUE(called("projects.fetch:u1"));
  EXPECT_TRUE(called("projects.remove:p1"));
  EXPECT_EQ(path(), "/");
  NodeId notice = screen.byRole("alert");
  ASSERT_NE(notice, dom::kNoNode);
  EXPECT_EQ(screen.text(notice), "The owner has removed your access to this project.");
  screen.advance(5000);
  visit("/project/p2");
  memberChange("DELETE", "p2");
  screen.advance(7000);
  EXPECT_NE(screen.byRole("alert"), dom::kNoNode) << "8 s from the second removal";
  screen.advance(1100);
  EXPECT_EQ(screen.byRole("alert"), dom::kNoNode);
}

TEST_F(SessionGate, OtherMembershipChangesOnlyRefreshTheCatalog) {
  start("/", true);
  visit("/project/p1");
  joinFeed();
  calls.clear();
  memberChange("DELETE", "p9");
  memberChange("INSERT", "");
  memberChange("DELETE", "");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "projects.fetch:u1"), 3);
  EXPECT_TRUE(called("projects.remove:p9"));
  EXPECT_FALSE(called("projects.remove:"));
  EXPECT_EQ(path(), "/project/p1");
  EXPECT_EQ(screen.byRole("alert"), dom::kNoNode);
}

TEST_F(SessionGate, AReaderPromotedToEditorWritesInTheOpenProjectWithoutLeavingIt) {
  start("/", true);
  visit("/project/p1");
  joinFeed();
  auto project = takeRequest("/rest/v1/projects");
  reply(project, 200, R"([{"user_id":"u9"}])");
  settle();
  auto member = takeRequest("/rest/v1/project_members");
  reply(member, 200, R"([{"role":"reader"}])");
  settle();
  EXPECT_NE(screen.byClass("app-topbar-reader-badge"), dom::kNoNode);

  memberChange("UPDATE", "p1");
  EXPECT_NE(screen.byClass("app-topbar-reader-badge"), dom::kNoNode) << "read-only until the new role is known";
  auto again = takeRequest("/rest/v1/projects");
  reply(again, 200, R"([{"user_id":"u9"}])");
  settle();
  auto role = takeRequest("/rest/v1/project_members");
  reply(role, 200, R"([{"role":"editor"}])");
  settle();
  EXPECT_EQ(screen.byClass("app-topbar-reader-badge"), dom::kNoNode);
  EXPECT_NE(screen.byClass("app-topbar-editor-badge"), dom::kNoNode);
  EXPECT_EQ(path(), "/project/p1");
}

struct AccessRoleCase {
  const char* name;
  const char* owner;
  const char* role;
  const char* screenShown;
  const char* badgeClass;
};
void PrintTo(const AccessRoleCase& c, std::ostream* os) { *os << c.name; }

class CollaboratorTabs : public SessionGate, public ::testing::WithParamInterface<AccessRoleCase> {};

TEST_P(CollaboratorTabs, ClampAndBadge) {
  start("/", true);
  visit("/project/p1");
  screen.click(screen.byRole("button", "Pomodoro timer"));
  EXPECT_EQ(screen.text(screen.byRole("main")), "pomodoro");
  auto project = takeRequest("/rest/v1/projects");
  reply(project, 200, std::string(R"([{"user_id":")") + GetParam().owner + "\"}]");
  settle();
  if (*GetParam().role) {
    auto member = takeRequest("/rest/v1/project_members");
    reply(member, 200, std::string(R"([{"role":")") + GetParam().role + "\"}]");
    settle();
  }
  EXPECT_EQ(screen.text(screen.byRole("main")), GetParam().screenShown);
  for (const char* badge : {"app-topbar-reader-badge", "app-topbar-editor-badge"})
    EXPECT_EQ(screen.byClass(badge) != dom::kNoNode, std::string(badge) == GetParam().badgeClass) << badge;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CollaboratorTabs,
    ::testing::Values(AccessRoleCase{"owner_keeps_pomodoro", "u1", "", "pomodoro", ""},
                      AccessRoleCase{"viewer_lands_on_canvas", "u9", "viewer", "editor", "app-topbar-reader-badge"},
                      AccessRoleCase{"editor_lands_on_canvas", "u9", "editor", "editor", "app-topbar-editor-badge"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionGate, ANavyThemeMarksTheRoot) {
  screen.storage().setItem("mirelo_theme", "navy");
  start("/", false);
  EXPECT_TRUE(root.hasClass("dark"));
  EXPECT_EQ(root.attribute("data-theme"), "navy");
  screen.storage().externalChange("mirelo_theme", "bogus");
  EXPECT_FALSE(root.hasClass("dark"));
  EXPECT_FALSE(root.attribute("data-theme").has_value());
}

TEST_F(SessionGate, AnUnknownAddressShowsTheTopBarOverAnEmptyOutlet) {
  start("/nowhere", true);
  EXPECT_TRUE(showsShell());
  EXPECT_NE(screen.byClass("app-topbar"), dom::kNoNode);
  EXPECT_EQ(screen.byRole("main"), dom::kNoNode);
}

TEST_F(SessionGate, TheTopBarHidesAndShowsAgain) {
  start("/", true);
  screen.click(screen.byRole("button", "Hide top bar"));
  EXPECT_EQ(screen.byClass("app-topbar"), dom::kNoNode);
  screen.click(screen.byRole("button", "Show top bar"));
  EXPECT_NE(screen.byClass("app-topbar"), dom::kNoNode);
}

}  // namespace
}  // namespace mirelo::shell
