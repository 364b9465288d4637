// The navigation menu and the project workspace: which entries show for whom, what a click
// does, and when the workspace sends the writer back to the dashboard.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/router/router.hpp"
#include "shell/app_shell.hpp"
#include "shell/ports.hpp"
#include "shell/preferences.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::shell {
namespace {

using namespace ui;
using dom::NodeId;

struct Harness {
  router::Router* router = nullptr;
  Element child;
};
Element WithRouter(const Harness& h) { return provide(router::routerContext(), h.router, {h.child}); }

class Workspace : public testing::BackendScreenTest {
 protected:
  void SetUp() override {
    BackendScreenTest::SetUp();
    resetShellPorts();
    resetPreferenceStores();
    shellPorts().pomodoro.dismissSessionEndToast = [this] { ++dismissed; };
    shellPorts().projects.catalog = [this] { return catalog; };
    shellPorts().projects.subscribe = [this](std::function<void()> fn) { return catalogChanged.add(std::move(fn)); };
    shellPorts().projects.fetchProjects = [this](const std::string& u) {
      fetched.push_back(u);
      return async::Future<void>::done();
    };
  }
  void TearDown() override {
    BackendScreenTest::TearDown();
    resetShellPorts();
    resetPreferenceStores();
  }
  void at(const std::string& path) {
    history = std::make_unique<router::MemoryHistory>(path);
    router =
        std::make_unique<router::Router>(*history, std::vector<router::Route>{{"/", false}, {"/project/:id", true}});
  }
  void showMenu(bool slim, WorkspaceTab tab = WorkspaceTab::Manuscript) {
    NavMenuProps props{tab, [this](WorkspaceTab t) { selected.push_back(t); }, [this] { ++settingsOpened; }, slim};
    screen.render(component(WithRouter, Harness{router.get(), component(NavMenu, props)}));
    settle();
  }
  std::vector<std::string> entries() {
    std::vector<std::string> out;
    for (NodeId n : screen.allByClass("nav-item")) out.push_back(screen.accessibleName(n));
    return out;
  }

  std::unique_ptr<router::MemoryHistory> history;
  std::unique_ptr<router::Router> router;
  std::vector<WorkspaceTab> selected;
  int settingsOpened = 0;
  int dismissed = 0;
  ProjectCatalogView catalog;
  Listeners<> catalogChanged;
  std::vector<std::string> fetched;
};

TEST_F(Workspace, DashboardOffersSettingsAndSignOut) {
  at("/");
  showMenu(false);
  EXPECT_NE(screen.byRole("button", "Settings"), dom::kNoNode);
  EXPECT_NE(screen.byRole("button", "Sign out"), dom::kNoNode);
  EXPECT_EQ(screen.byRole("button", "Canvas"), dom::kNoNode);
}

struct WorkspaceMenuCase {
  const char* name;
  std::optional<std::string> stored;
  bool slim;
  std::vector<std::string> entries;
};
void PrintTo(const WorkspaceMenuCase& c, std::ostream* os) { *os << c.name; }

class MenuEntries : public Workspace, public ::testing::WithParamInterface<WorkspaceMenuCase> {};

TEST_P(MenuEntries, Show) {
  if (GetParam().stored) screen.storage().setItem(kMenuPreferencesKey, *GetParam().stored);
  at("/project/p1");
  showMenu(GetParam().slim);
  EXPECT_EQ(entries(), GetParam().entries);
}

const std::vector<std::string> kTools{"Settings", "Dashboard"};
std::vector<std::string> with(std::vector<std::string> tabs) {
  tabs.insert(tabs.end(), kTools.begin(), kTools.end());
  return tabs;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MenuEntries,
    ::testing::Values(
        WorkspaceMenuCase{
            "owner_defaults", std::nullopt, false,
            with({"Canvas", "Wiki", "Blueprint", "Height comparator", "Name generator", "Pomodoro timer"})},
        WorkspaceMenuCase{"stored_map_without_pomodoro",
                          R"({"state":{"visibility":{"wiki":true,"esquema":true}},"version":3})", false,
                          with({"Canvas", "Wiki", "Blueprint"})},
        WorkspaceMenuCase{"locked_never_show", R"({"state":{"visibility":{"timeline":true,"music":true}},"version":3})",
                          false, with({"Canvas"})},
        WorkspaceMenuCase{"collaborator_sees_three_even_if_hidden",
                          R"({"state":{"visibility":{"wiki":false,"esquema":false,"pomodoro":true}},"version":3})",
                          true, with({"Canvas", "Wiki", "Blueprint"})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Workspace, PomodoroEntryClearsTheFinishedMarkEvenWhenActive) {
  at("/project/p1");
  showMenu(false, WorkspaceTab::Pomodoro);
  NodeId entry = screen.byRole("button", "Pomodoro timer");
  EXPECT_TRUE(screen.hasClass(entry, "nav-item-active"));
  screen.click(entry);
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(selected, (std::vector<WorkspaceTab>{WorkspaceTab::Pomodoro}));
  screen.click(screen.byRole("button", "Dashboard"));
  EXPECT_EQ(router->location().pathname, "/");
  EXPECT_EQ(history->length(), 2u) << "home is a new history entry";
}

TEST_F(Workspace, FriendRequestMarkOnSettings) {
  shellPorts().social.incomingBadge = [] { return true; };
  at("/");
  showMenu(false);
  // The test kit reads the hidden mark into the name, so find the button by its label.
  NodeId settings = screen.dom().parent(screen.byText("Settings"));
  EXPECT_EQ(screen.attribute(settings, "title"), "Pending friend request");
  EXPECT_NE(screen.byClass("nav-friend-request-mark"), dom::kNoNode);
}

TEST_F(Workspace, AProjectNeitherOwnedNorSharedReturnsHomeOnceTheCatalogHasLoaded) {
  at("/project/p9");
  catalog.loading = true;
  backend::Session session;
  session.user = backend::Json{{"id", "u1"}};
  screen.render(component(
      WithRouter,
      Harness{router.get(), component(ProjectWorkspace, ProjectWorkspaceProps{session, WorkspaceTab::Manuscript})}));
  settle();
  EXPECT_EQ(fetched, (std::vector<std::string>{"u1"}));
  EXPECT_EQ(router->location().pathname, "/project/p9") << "nothing while the catalog loads";
  catalog = ProjectCatalogView{false, true, {"p1"}, {"p2"}};
  catalogChanged.notify();
  settle();
  EXPECT_EQ(router->location().pathname, "/");
  EXPECT_EQ(history->length(), 1u);
}

TEST_F(Workspace, OnlyTheAnswerOfItsOwnFetchDecidesOverAProjectMissingFromTheCatalog) {
  struct Case {
    const char* name;
    std::vector<std::string> answeredOwned;
    const char* path;
  };
  const Case cases[] = {{"made on another device: listed by the fresh answer", {"p1", "p7"}, "/project/p7"},
                        {"still unknown after the fresh answer", {"p1"}, "/"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    async::Promise<void> answer;
    shellPorts().projects.fetchProjects = [&](const std::string& u) {
      fetched.push_back(u);
      return answer.future();
    };
    at("/project/p7");
    catalog = ProjectCatalogView{false, true, {"p1"}, {}};  // loaded before p7 existed
    backend::Session session;
    session.user = backend::Json{{"id", "u1"}};
    screen.render(component(
        WithRouter,
        Harness{router.get(), component(ProjectWorkspace, ProjectWorkspaceProps{session, WorkspaceTab::Manuscript})}));
    settle();
    EXPECT_EQ(router->location().pathname, "/project/p7") << "the old catalog decides nothing";
    catalog = ProjectCatalogView{false, true, c.answeredOwned, {}};
    catalogChanged.notify();
    answer.resolve();
    settle();
    EXPECT_EQ(router->location().pathname, c.path);
    screen.render(div({}, {}));
    settle();
  }
}

TEST_F(Workspace, ASharedProjectStaysOpen) {
  at("/project/p2");
  catalog = ProjectCatalogView{false, true, {"p1"}, {"p2"}};
  backend::Session session;
  session.user = backend::Json{{"id", "u1"}};
  screen.render(component(
      WithRouter,
      Harness{router.get(), component(ProjectWorkspace, ProjectWorkspaceProps{session, WorkspaceTab::Wiki})}));
  settle();
  EXPECT_EQ(router->location().pathname, "/project/p2");
  EXPECT_NE(screen.byClass("project-workspace-main"), dom::kNoNode);
}

// --- the seam

Element ContextProbe(const WorkspaceContext& c) {
  return div({role("main")},
             {c.projectId + "/" + c.userId + "/" + accessName(c.access) + (c.readOnly ? "/read-only" : "/writable")});
}

TEST_F(Workspace, AnUnregisteredTabShowsNothingAndIsListed) {
  resetShellPorts();
  const auto missing = unregisteredPieces();
  for (const char* piece : {"tab:canvas", "tab:wiki", "tab:pomodoro", "screen:dashboard", "screen:settingsModalLoader",
                            "clear:projectChapters", "port:pomodoro", "port:social", "port:projects"})
    EXPECT_NE(std::find(missing.begin(), missing.end(), piece), missing.end()) << piece;
  at("/project/p1");
  backend::Session session;
  session.user = backend::Json{{"id", "u1"}};
  screen.render(component(
      WithRouter,
      Harness{router.get(), component(ProjectWorkspace, ProjectWorkspaceProps{session, WorkspaceTab::Wiki})}));
  settle();
  const NodeId main = screen.byClass("project-workspace-main");
  ASSERT_NE(main, dom::kNoNode);
  EXPECT_TRUE(screen.dom().children(main).empty()) << "an empty workspace, no stand-in screen";
}

struct ContextCase {
  const char* name;
  ProjectAccess access;
  const char* shown;
};
void PrintTo(const ContextCase& c, std::ostream* os) { *os << c.name; }
class WorkspaceContextTable : public Workspace, public ::testing::WithParamInterface<ContextCase> {};

TEST_P(WorkspaceContextTable, ARegisteredTabGetsTheProjectUserAndAccess) {
  registerArea("wiki").workspaceTab(WorkspaceTab::Wiki,
                                    [](const WorkspaceContext& c) { return component(ContextProbe, c); });
  EXPECT_EQ(ownerOf("tab:wiki"), std::optional<std::string>("wiki"));
  const auto missing = unregisteredPieces();
  EXPECT_EQ(std::find(missing.begin(), missing.end(), "tab:wiki"), missing.end());
  at("/project/p2");
  catalog = ProjectCatalogView{false, true, {"p2"}, {}};
  backend::Session session;
  session.user = backend::Json{{"id", "u1"}};
  screen.render(component(
      WithRouter, Harness{router.get(), component(ProjectWorkspace, ProjectWorkspaceProps{session, WorkspaceTab::Wiki,
                                                                                          GetParam().access})}));
  settle();
  EXPECT_EQ(screen.text(screen.byRole("main")), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(Table, WorkspaceContextTable,
                         ::testing::Values(ContextCase{"owner", ProjectAccess::Owner, "p2/u1/owner/writable"},
                                           ContextCase{"editor", ProjectAccess::Editor, "p2/u1/editor/writable"},
                                           ContextCase{"viewer", ProjectAccess::Viewer, "p2/u1/viewer/read-only"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Workspace, SessionClearsRunTheNamedStepsInTheirOrderWhoeverRegistersFirst) {
  resetShellPorts();
  std::vector<std::string> order;
  registerArea("social").onSessionClear([&] { order.push_back("social"); });
  registerArea("tools").onSessionClear(SessionClearStep::HeightComparator, [&] { order.push_back("comparator"); });
  registerArea("manuscript")
      .onSessionClear(SessionClearStep::CanvasSessions, [&] { order.push_back("canvas"); })
      .onSessionClear(SessionClearStep::ProjectChapters, [&] { order.push_back("chapters"); });
  clearSessionStores();
  EXPECT_EQ(order, (std::vector<std::string>{"chapters", "comparator", "canvas", "social"}));
  EXPECT_EQ(registeredAreas(), (std::vector<std::string>{"social", "tools", "manuscript"}));
  const auto missing = unregisteredPieces();
  EXPECT_NE(std::find(missing.begin(), missing.end(), "clear:scheduledBoardSave"), missing.end());
}

TEST(WorkspaceTabs, NamesRoundTripAndCollaboratorsKeepTheFirstThree) {
  std::vector<std::string> collaboratorTabs;
  for (const auto& tab : workspaceTabs()) {
    EXPECT_EQ(tabFromName(tab.name), std::optional(tab.id));
    EXPECT_EQ(&workspaceTab(tab.id), &tab);
    if (tab.collaborators) collaboratorTabs.emplace_back(tab.name);
  }
  EXPECT_EQ(collaboratorTabs, (std::vector<std::string>{"canvas", "wiki", "esquema"}));
  EXPECT_EQ(tabFromName("timeline"), std::nullopt);
}

}  // namespace
}  // namespace mirelo::shell
