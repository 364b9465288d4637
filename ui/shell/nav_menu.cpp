#include <memory>

#include "platform/backend/client.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/use_store.hpp"
#include "shell/app_shell.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/preferences.hpp"

namespace mirelo::shell {

using namespace ui;

namespace {

async::Future<void> signOutAfterFlush() {
  auto flushed = flushPendingWrites();
  const FlushReport report = co_await flushed;
  for (const auto& failed : report.failed)
    page::consoleError("Pending write failed:", failed.label + ": " + failed.error.message);
  for (const auto& label : report.timedOut) page::consoleError("Pending write unanswered:", label);
  auto out = backend::backendClient().auth().signOut();
  const Result<void> r = co_await out;
  // Success needs nothing more: "SIGNED_OUT" reaches the shell.
  if (!r) page::alert(i18n::t("nav.err_sign_out", Json{{"message", r.error().message}}));
}

}  // namespace

void signOutFlushingWrites() {
  // The last edits are written while the session may still write them.
  // A write that failed or did not answer in time stays registered; the sign-out goes on, as
  // it does when nothing was pending.
  signOutAfterFlush();
}

namespace {

// Simple line icons; the pictures are the implementer's (the tabs' are in ports.cpp).
Element icon(std::string_view pathData) { return lineIcon(pathData, {.roundCaps = false}); }
constexpr std::string_view kGearIcon =
    "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 "
    "0-1.8-.3 "
    "1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 "
    "1-2.8-2.8l.1-.1a1.7 "
    "1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 "
    "1 "
    "2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 "
    "1.8-.3l.1-.1a2 "
    "2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z";
constexpr std::string_view kSignOutIcon = "M9 21H5V3h4 M16 17l5-5-5-5 M21 12H9";
constexpr std::string_view kHouseIcon = "M3 11l9-8 9 8v10h-6v-6H9v6H3z";

Element friendRequestMark(bool shown) {
  if (!shown) return {};
  return span({cls("nav-friend-request-mark"), aria("hidden", "true")}, {"!"});
}

}  // namespace

Element NavMenu(const NavMenuProps& props) {
  auto t = i18n::useTranslation();
  auto location = router::useLocation();
  auto navigate = router::useNavigate();
  MenuVisibility visibility =
      store::useStore(menuPreferencesStore(), [](const MenuPreferences& s) { return s.visibility; });
  const bool friendRequest =
      useExternalStore([](std::function<void()> changed) { return callPort(shellPorts().social.subscribe, changed); },
                       [] { return callPort(shellPorts().social.incomingBadge); });

  auto settingsButton = [&](const char* klass) {
    auto open = props.onOpenSettings;
    return button({type("button"), cls(klass), when(friendRequest, title(t("settings.social.badge_tooltip"))),
                   onClick([open] { open(); })},
                  {span({cls("nav-icon-wrap")}, {icon(kGearIcon), friendRequestMark(friendRequest)}),
                   span({cls("nav-text")}, {t("nav.settings")})});
  };

  if (location.pathname == "/") {
    Children row;
    if (props.onOpenSettings) row.push_back(settingsButton("nav-dashboard-btn"));
    row.push_back(button({type("button"), cls("nav-item nav-signout-root nav-dashboard-btn"),
                          title(t("nav.sign_out_title")), onClick([] { signOutFlushingWrites(); })},
                         {icon(kSignOutIcon), span({cls("nav-text")}, {t("nav.sign_out_full")})}));
    return nav({cls("nav-menu-container")}, {div({cls("nav-dashboard-row")}, std::move(row))});
  }

  const bool slim = props.collaboratorSlimNav;
  auto entry = [&](const WorkspaceTabSpec& tab) {
    auto select = props.setActiveTab;
    const WorkspaceTab id = tab.id;
    const std::string labelText = t(tab.labelKey);
    Element extra = id == WorkspaceTab::Pomodoro ? screenOf(shellPorts().screens.pomodoroSessionEndBadge,
                                                            PomodoroSessionEndBadgeProps{"nav-icon"})
                                                 : Element();
    return button(
        {type("button"), classes({{"nav-item", true}, {"nav-item-active", props.activeTab == id}}),
         aria("label", labelText), onClick([select, id] {
           if (id == WorkspaceTab::Pomodoro) callPort(shellPorts().pomodoro.dismissSessionEndToast);
           if (select) select(id);
         })},
        {span({cls("nav-icon-wrap")}, {icon(tab.icon), std::move(extra)}), span({cls("nav-text")}, {labelText})});
  };

  // Collaborators see their tabs always; the owner sees what the menu preferences keep.
  Children tabs;
  for (const WorkspaceTabSpec& tab : workspaceTabs()) {
    const bool shown = slim ? tab.collaborators : (!tab.hideable || menuVisible(visibility, tab.name));
    if (shown) tabs.push_back(entry(tab));
  }

  Children tools;
  if (props.onOpenSettings) tools.push_back(settingsButton("nav-item"));
  tools.push_back(button(
      {type("button"), cls("nav-item"), aria("label", t("nav.home")), onClick([navigate] { navigate("/", {}); })},
      {icon(kHouseIcon), span({cls("nav-text")}, {t("nav.home")})}));

  return nav({cls("nav-menu-container")},
             {div({cls("nav-item-group")}, std::move(tabs)), div({cls("nav-toolbar-sep")}, std::move(tools))});
}

}  // namespace mirelo::shell
