/*
 * Runs the signed-in frame of the application: it owns the session, the open tab and the dialogs,
 * and decides which screen shows. AppRoot creates the router once and provides it to AppShell.
 * AppShell subscribes to authentication events, derives the user id and the project access from
 * session and address, and keys its presence, membership and pomodoro effects on that user id, so
 * a change of user stops the old work and starts the new. Features are reached through
 * shellPorts(). The view is a loading line, the authentication screen, or the top bar with the
 * routed screen.
 */
#include "shell/app_shell.hpp"

#include <memory>
#include <optional>

#include "platform/async/timers.hpp"
#include "platform/async/use_async.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/theme.hpp"
#include "platform/store/use_store.hpp"
#include "shell/auth_screen.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/preferences.hpp"
#include "shell/project_access.hpp"
#include "shell/settings.hpp"
#include "shell/window_preset.hpp"

namespace mirelo::shell {

using namespace ui;

// Matches by prefix, so deeper addresses such as /project/p1/wiki should still count as the open
// project p1. Other addresses give no id.
std::optional<std::string> openProjectIdOf(std::string_view pathname) {
  auto params = router::matchPath("/project/:id", pathname, /*prefix=*/true);
  if (!params || !params->count("id")) return std::nullopt;
  return params->at("id");
}

namespace {

// An empty string means that nobody is signed in; the effects below test for exactly that.
std::string userIdOf(const SessionValue& session) { return session ? session->userId() : std::string(); }

// Each level is checked before it is read, so a missing session, missing metadata or a value that
// is not a string all give an empty string.
std::string metadataText(const SessionValue& session, const char* key) {
  if (!session || !session->user.is_object()) return {};
  auto meta = session->user.find("user_metadata");
  if (meta == session->user.end() || !meta->is_object()) return {};
  auto it = meta->find(key);
  return it != meta->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The presence record: the profile's name, else the metadata's; the profile's avatar. A failed
// read counts as no row.
PresenceProfile presenceProfileOf(const Result<Json>& row, const std::string& metadataUsername) {
  // With an empty object in place of a failed or missing row, the lookups below need no case of
  // their own, and the metadata name can still be used.
  const Json profile = row && row.value().is_object() ? row.value() : Json::object();
  PresenceProfile record;
  const std::string username = backend::jsonText(profile, "username");
  if (!username.empty()) record.username = username;
  else if (!metadataUsername.empty()) record.username = metadataUsername;
  const std::string avatar = backend::jsonText(profile, "avatar_url");
  if (!avatar.empty()) record.avatarUrl = avatar;
  return record;
}

bool isCollaboratorTab(WorkspaceTab tab) { return workspaceTab(tab).collaborators; }

// Members are destroyed in reverse order, so the router goes before the history it was built on.
// Keep the history declared first.
struct RouterHolder {
  std::unique_ptr<router::History> ownHistory;
  std::unique_ptr<router::Router> router;
};

}  // namespace

Element AppRoot(const AppRootProps& props) {
  auto& holder = useRef<std::shared_ptr<RouterHolder>>();
  // Built on the first render only, so the router and its state survive later renders. A different
  // history passed later is ignored, and one passed by the caller must outlive the router.
  if (!holder.current) {
    holder.current = std::make_shared<RouterHolder>();
    router::History* history = props.history;
    if (!history) {
      holder.current->ownHistory = router::makePageHistory();
      history = holder.current->ownHistory.get();
    }
    // The position in this list is the route number that AppShell tests: 0 is the dashboard and 1
    // the project. Reordering the list means changing those tests.
    holder.current->router =
        std::make_unique<router::Router>(*history, std::vector<router::Route>{{"/", false}, {"/project/:id", true}});
  }
  return provide(router::routerContext(), holder.current->router.get(),
                 {div({cls("app-shell-root")}, {component(AppShell)})});
}

Element AppShell() {
  auto t = i18n::useTranslation();
  router::Router* routerPtr = useContext(router::routerContext());
  auto location = router::useLocation();
  auto navigate = router::useNavigate();

  // --- state
  auto session = useState(SessionValue());
  // True until the stored session has been answered, so the authentication screen does not flash
  // up for a user who is already signed in.
  auto sessionLoading = useState(true);
  auto recovering = useState(false);
  auto activeTab = useState(WorkspaceTab::Manuscript);
  auto settingsOpen = useState(false);
  auto topBarShown = useState(true);
  auto welcomeOpen = useState(false);
  auto welcomeName = useState(std::string("Escritor"));
  auto notice = useState(std::optional<std::string>());
  auto& noticeTimer = useRef<std::shared_ptr<async::Timeout>>();
  // Kept behind a shared pointer because the membership callback starts the timer and the cleanup
  // of that effect cancels it, both outside the render that made it.
  if (!noticeTimer.current) noticeTimer.current = std::make_shared<async::Timeout>();
  auto& initialPath = useRef<std::optional<std::string>>();
  // Remembers the address of the first render only. Effect 4 needs it after the location may
  // already have changed.
  if (!initialPath.current) initialPath.current = location.pathname;
  auto& restoredRuleDone = useRef(false);
  // The user the shell last took a session for: a repeated "SIGNED_IN" for the same user
  // (a renewal, another tab, a re-established session) is not a new sign-in.
  auto& currentUser = useRef<std::shared_ptr<std::string>>();
  // Shared and not state, because the event handler lives across renders and has to see the latest
  // id at once.
  if (!currentUser.current) currentUser.current = std::make_shared<std::string>();

  // --- derived
  const std::string userId = userIdOf(*session);
  const std::optional<std::string> openProjectId = openProjectIdOf(location.pathname);
  const AccessResult access = useProjectAccess(openProjectId, userId.empty() ? std::nullopt : std::optional(userId));
  // Both flags are false without an open project and for any other access value, so the
  // restrictions for collaborators apply only once one of these roles is known.
  const bool viewer = openProjectId && access.access == ProjectAccess::Viewer;
  const bool editor = openProjectId && access.access == ProjectAccess::Editor;
  const bool collaborator = viewer || editor;
  const bool pomodoroInMenu = store::useStore(
      menuPreferencesStore(), [](const MenuPreferences& s) { return menuVisible(s.visibility, "pomodoro"); });

  // --- effects, in this order
  // 1. A collaborator keeps to the first three tabs.
  useEffect(
      [collaborator, activeTab] {
        // Sets the tab only when it is not allowed, so the rerun caused by the change finds
        // nothing more to do.
        if (collaborator && !isCollaboratorTab(*activeTab)) activeTab.set(WorkspaceTab::Manuscript);
      },
      deps(collaborator, *activeTab));

  // 2. Update check, once per run, also before anyone signs in.
  useEffect([] { checkForAppUpdate(); }, deps());

  // 3. The stored session and the authentication events.
  auto lastUser = currentUser.current;
  async::useAsyncEffect(
      [session, sessionLoading, recovering, welcomeOpen, welcomeName, settingsOpen, activeTab, navigate,
       user = lastUser](async::AsyncScope scope) -> async::Future<void> {
        auto& auth = backend::backendClient().auth();
        // Asked before subscribing to the events, answered after.
        async::Future<Result<SessionValue>> stored = auth.getSession();
        auto onEvent = [=](const std::string& event, const SessionValue& next) {
          // Read before the shared id is overwritten; otherwise each sign-in below would look like
          // a repeat.
          const std::string previous = *user;
          session.set(next);
          *user = userIdOf(next);
          if (event == backend::kPasswordRecovery) {
            recovering.set(true);
          } else if (event == backend::kSignedOut) {
            // Data of the leaving user is cleared before the dialogs and the tab are reset. No
            // navigation is needed here, since the empty session already brings up the
            // authentication screen.
            callPort(shellPorts().pomodoro.resetStore);
            clearSessionStores();
            welcomeOpen.set(false);
            settingsOpen.set(false);
            activeTab.set(WorkspaceTab::Manuscript);
          } else if (event == backend::kSignedIn && next) {
            // The session itself was stored above, so a renewal still takes effect, but the tab,
            // the dialogs and the address stay as they are. With u1 followed by u1 nothing moves;
            // u1 followed by u2 goes on to the full reset.
            if (!previous.empty() && previous == *user) return;
            callPort(shellPorts().pomodoro.resetStore);
            clearSessionStores();
            settingsOpen.set(false);
            activeTab.set(WorkspaceTab::Manuscript);
            recovering.set(false);
            // Replaces the history entry, so Back does not lead to the address that was open
            // before the sign-in.
            navigate("/", {.replace = true});
            // The flag is set by the last button of the welcome dialog. A missing value or any
            // other text counts as not hidden.
            std::optional<std::string> hide = dom::localStorage().getItem("hideWelcomeModal");
            if (hide != std::optional<std::string>("true")) {
              std::string name = metadataText(next, "username");
              welcomeName.set(name.empty() ? std::string("Escritor") : name);
              welcomeOpen.set(true);
            }
          }
        };
        const std::uint64_t listener = auth.onAuthStateChange(onEvent);
        // Registered before the wait below, so the listener is removed even if the shell goes away
        // while the session is still being fetched.
        scope.onCleanup([listener] { backend::backendClient().auth().offAuthStateChange(listener); });

        const Result<SessionValue> r = co_await stored;
        // After the wait the component may be gone, and its state must then be left alone.
        if (scope.cancelled()) co_return;
        // A failed read is treated as signed out, so the user gets the authentication screen and
        // not an endless loading line.
        if (!r) {
          page::consoleError("Error obteniendo sesi\xC3\xB3n:", formatErrorMessage(r.error()));
          session.set(std::nullopt);
        } else {
          session.set(r.value());
        }
        *user = userIdOf(session.get());
        // Reached on success and on failure alike, and only after the session is set, so the end
        // of loading is never seen with an outdated session.
        sessionLoading.set(false);
      },
      deps());

  // 4. A session restored on a project address starts on the dashboard.
  useEffect(
      [=, &restoredRuleDone, &initialPath] {
        // Waits for both a finished load and a user. The mark is set only after that, so runs
        // without a user do not use up the one chance, and later visits to a project are left
        // alone.
        if (restoredRuleDone.current || *sessionLoading || userId.empty()) return;
        restoredRuleDone.current = true;
        // Tests the first address of the page, so a start on /project/p1 leads to the dashboard
        // while a start on / changes nothing.
        if (initialPath.current->rfind("/project/", 0) == 0) {
          clearSessionStores();
          settingsOpen.set(false);
          activeTab.set(WorkspaceTab::Manuscript);
          navigate("/", {.replace = true});
        }
      },
      deps(*sessionLoading, userId));

  // 5. The stored theme, now and whenever another window changes it.
  useEffect([] { return theme::followStoredTheme(dom::localStorage(), theme::rootElement()); }, deps());

  // 6. Presence of the signed-in user.
  const std::string metadataUsername = metadataText(*session, "username");
  async::useAsyncEffect(
      [userId, metadataUsername](async::AsyncScope scope) -> async::Future<void> {
        if (userId.empty()) {
          callPort(shellPorts().social.tearDownPresence);
          co_return;
        }
        // The cleanup is registered before presence exists, so it shares this slot with the code
        // that fills it later. An early cleanup finds it empty and only tears down.
        auto stop = std::make_shared<std::function<void()>>();
        scope.onCleanup([stop] {
          if (*stop) (*stop)();
          callPort(shellPorts().social.tearDownPresence);
        });
        const Result<Json> user = co_await backend::backendClient().auth().getUser();
        // The backend must confirm the same user before presence starts. A failed answer, or one
        // for another id, starts nothing.
        if (scope.cancelled() || !user || backend::jsonText(user.value(), "id") != userId) co_return;
        const Result<Json> row = co_await backend::backendClient()
                                     .from("profiles")
                                     .select("username, avatar_url")
                                     .eq("id", userId)
                                     .maybeSingle()
                                     .exec();
        // The user may have changed during the profile read, and presence must not begin after its
        // cleanup has already run.
        if (scope.cancelled()) co_return;
        *stop = callPort(shellPorts().social.initPresence, userId, presenceProfileOf(row, metadataUsername));
      },
      deps(userId));

  // 7. The membership feed: a removed collaborator leaves the open project.
  auto timer = noticeTimer.current;
  useEffect(
      [userId, routerPtr, t, notice, timer]() -> Cleanup {
        // Without a user there is no channel to open and nothing to clean up.
        if (userId.empty()) return nullptr;
        auto channel = backend::backendClient().channel("dashboard-invitations-channel");
        // Listens to all kinds of changes, but only on membership rows of this user.
        channel->onRowChange(backend::RowChangeFilter{"*", "public", "project_members", "user_id=eq." + userId},
                             [userId, routerPtr, t, notice, timer](const backend::RowChange& change) {
                               callPort(shellPorts().projects.fetchProjects, userId);
                               // A role changed, given or taken: the open project's access follows at once.
                               projectAccessChanged();
                               // An added or changed membership needs only the refresh above. What
                               // follows concerns a membership that was taken away.
                               if (change.eventType != "DELETE") return;
                               // The project id comes from the old row, as a deletion leaves no
                               // new one. Without a usable id there is nothing to remove or leave.
                               auto pid = change.oldRow.find("project_id");
                               if (pid == change.oldRow.end() || !pid->is_string()) return;
                               const std::string projectId = pid->get<std::string>();
                               callPort(shellPorts().projects.removeSharedProject, projectId);
                               if (!routerPtr) return;
                               // Asked from the router at the time of the event, because the
                               // location captured by a render may be outdated by then.
                               const std::string path = routerPtr->location().pathname;
                               const std::string base = "/project/" + projectId;
                               // The slash keeps similar ids apart: losing p1 leaves /project/p1
                               // and /project/p1/wiki, but not /project/p10.
                               if (path != base && path.rfind(base + "/", 0) != 0) return;
                               routerPtr->navigate("/", {.replace = true});
                               notice.set(t("editor.kicked_from_project"));
                               // The notice goes away after eight seconds. One timer serves all
                               // notices of the shell.
                               timer->start(dom::scheduler(), 8000, [notice] { notice.set(std::nullopt); });
                             });
        channel->subscribe();
        return [channel, timer] {
          // Stopped with the channel, so the timer cannot fire into a shell that is gone.
          timer->cancel();
          backend::backendClient().removeChannel(channel);
        };
      },
      deps(userId, routerPtr, t));

  // 8. The one-second pomodoro clock.
  useEffect(
      [userId]() -> Cleanup {
        if (userId.empty()) return nullptr;
        // The clock runs for as long as a user is signed in and asks each second whether a session
        // is running, so starting or pausing one needs no new timer.
        auto clock = std::make_shared<async::Interval>(dom::scheduler(), 1000, [] {
          if (callPort(shellPorts().pomodoro.isRunning)) callPort(shellPorts().pomodoro.tick);
        });
        return [clock] { clock->cancel(); };
      },
      deps(userId));

  // 9. The pomodoro data: modes first, then the state, for this user only.
  async::useAsyncEffect(
      [userId](async::AsyncScope scope) -> async::Future<void> {
        // Also runs at the start before anyone is signed in, which leaves the store reset until
        // there is a user to load for.
        if (userId.empty()) {
          callPort(shellPorts().pomodoro.resetStore);
          co_return;
        }
        co_await callPort(shellPorts().pomodoro.fetchModes, userId);
        // If the user changed while the modes were loading, the scope is cancelled and the old
        // user's state is not requested.
        if (!scope.cancelled()) callPort(shellPorts().pomodoro.fetchInitialState, userId);
      },
      deps(userId));

  // Pending debounced writes go out before the page goes away.
  useEventListener(dom::kWindow, "pagehide", [](Event&) {
    // Marked before the flush, so the writes sent by it already go out under the leaving state.
    async::setPageLeaving(true);
    flushPendingWrites();
  });
  // A page restored from the browser's back-forward cache continues with the same memory, so the
  // leaving mark has to be taken back.
  useEventListener(dom::kWindow, "pageshow", [](Event&) { async::setPageLeaving(false); });

  // --- view
  const auto& screens = shellPorts().screens;
  Children out;
  // Added before the early returns below, so the dialog is part of the loading, authentication and
  // signed-in views alike. Its own flag decides whether it shows.
  out.push_back(screenOf(screens.welcomeModal,
                         WelcomeModalProps{*welcomeOpen, *welcomeName, [welcomeOpen] { welcomeOpen.set(false); }}));

  if (*sessionLoading) {
    out.push_back(div({cls("container")}, {p({}, {t("topbar.loading_session")})}));
    return fragment(std::move(out));
  }
  // A password recovery can come with a valid session, so the flag must win over it; otherwise the
  // user would land on the dashboard without setting a new password.
  if (!*session || *recovering) {
    out.push_back(component(AuthScreen, AuthScreenProps{*recovering, [recovering](bool v) { recovering.set(v); }}));
    return fragment(std::move(out));
  }

  Children shell;
  if (*topBarShown) {
    // The finished-session mark shows in exactly one place: here unless the menu shows it.
    const bool menuShowsPomodoro = location.pathname != "/" && !collaborator && pomodoroInMenu;
    Children badges;
    if (viewer)
      badges.push_back(
          span({cls("app-topbar-reader-badge"), title(t("topbar.reader_badge_title"))}, {t("topbar.reader_badge")}));
    if (editor)
      badges.push_back(
          span({cls("app-topbar-editor-badge"), title(t("topbar.editor_badge_title"))}, {t("topbar.editor_badge")}));
    shell.push_back(header(
        {cls("app-topbar")},
        {
            div({cls("app-topbar-title")},
                {div({cls("app-topbar-brand-row")},
                     {span({cls("app-topbar-brand-text")}, {strong({}, {"Mirelo"}), " Studio"}),
                      span({cls("app-topbar-pomodoro")},
                           {menuShowsPomodoro
                                ? Element()
                                : screenOf(screens.pomodoroSessionEndBadge, PomodoroSessionEndBadgeProps{"brand"}),
                            screenOf(screens.topBarPomodoroCountdown, TopBarPomodoroCountdownProps{*activeTab})}),
                      span({cls("app-topbar-badges")}, std::move(badges))})}),
            component(NavMenu, NavMenuProps{*activeTab, [activeTab](WorkspaceTab tab) { activeTab.set(tab); },
                                            [settingsOpen] { settingsOpen.set(true); }, collaborator}),
            button({type("button"), cls("app-topbar-collapse-btn"), aria("label", t("topbar.hide_bar_aria")),
                    onClick([topBarShown] { topBarShown.set(false); })},
                   {"\xCB\x84"}),
        }));
  } else {
    // The navigation menu is hidden together with the bar, and this floating button is what brings
    // both back.
    shell.push_back(
        button({type("button"), cls("app-topbar-collapse-btn app-topbar-collapse-btn--floating"),
                aria("label", t("topbar.show_bar_aria")), onClick([topBarShown] { topBarShown.set(true); })},
               {"\xCB\x85"}));
  }

  Element routed;
  // Without a router, or with an address that matches neither route, the outlet stays empty while
  // the bar around it remains.
  if (routerPtr && routerPtr->match().route == 0) {
    routed = screenOf(screens.dashboard, DashboardScreenProps{*session});
  } else if (routerPtr && routerPtr->match().route == 1) {
    // The access found by the shell is passed down, so the workspace and the badges work from the
    // same answer.
    routed = component(ProjectWorkspace, ProjectWorkspaceProps{*session, *activeTab, access.access});
  }
  shell.push_back(div({cls("app-route-outlet")}, {std::move(routed)}));

  // Built only while open, so closing drops the loader and its state. The email is passed on only
  // when it is a string, and the viewer flag tells the dialog to offer the reduced set of
  // sections.
  if (*settingsOpen) {
    shell.push_back(
        screenOf(screens.settingsModalLoader,
                 SettingsModalLoaderProps{[settingsOpen] { settingsOpen.set(false); }, userId,
                                          (*session)->user.contains("email") && (*session)->user["email"].is_string()
                                              ? std::optional((*session)->user["email"].get<std::string>())
                                              : std::nullopt,
                                          viewer}));
  }
  // Sits outside the routed screen, so it stays visible after the move from the lost project to
  // the dashboard.
  if (*notice) shell.push_back(div({cls("removed-from-project-notice"), role("alert")}, {**notice}));

  out.push_back(div({cls("app-authenticated-shell")}, std::move(shell)));
  return fragment(std::move(out));
}

}  // namespace mirelo::shell
