#include <memory>

#include "platform/backend/client.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/use_store.hpp"
#include "shell/app_shell.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/preferences.hpp"

namespace mirelo::shell {

using namespace ui;

void signOutFlushingWrites() {
  // The last edits are written while the session may still write them.
  flushPendingWrites().then([] {
    backend::backendClient().auth().signOut([](Result<void> r) {
      // Success needs nothing more: "SIGNED_OUT" reaches the shell.
      if (!r) page::alert(i18n::t("nav.err_sign_out", Json{{"message", r.error().message}}));
    });
  });
}

namespace {

// Simple line icons; the pictures are the implementer's.
Element icon(std::string_view pathData) {
  return svgEl("svg", {attr("width", "18"), attr("height", "18"), attr("viewBox", "0 0 24 24"), attr("fill", "none"),
                       attr("stroke", "currentColor"), attr("stroke-width", "2"), attr("aria-hidden", "true")},
               {svgEl("path", {attr("d", std::string(pathData))})});
}
constexpr std::string_view kDocumentIcon = "M6 2h9l5 5v15H6z M14 2v6h6";
constexpr std::string_view kBookIcon = "M4 4h7a3 3 0 0 1 3 3v13a2 2 0 0 0-2-2H4z M20 4h-4a3 3 0 0 0-3 3";
constexpr std::string_view kLinkedDotsIcon = "M5 12a2 2 0 1 0 0.01 0 M19 5a2 2 0 1 0 0.01 0 M19 19a2 2 0 1 0 0.01 0 M7 11l10-5 M7 13l10 5";
constexpr std::string_view kRulerIcon = "M3 17 17 3l4 4L7 21z M7 13l2 2 M10 10l2 2 M13 7l2 2";
constexpr std::string_view kSparklesIcon = "M12 3l2 5 5 2-5 2-2 5-2-5-5-2 5-2z";
constexpr std::string_view kTimerIcon = "M12 8v5l3 2 M9 2h6 M12 22a8 8 0 1 0 0-16 8 8 0 0 0 0 16z";
constexpr std::string_view kGearIcon = "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M19 12l2-1-2-4-2 1-2-2 1-2-4-2-1 2h-2";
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
  MenuVisibility visibility = store::useStore(menuPreferencesStore(), [](const MenuPreferences& s) { return s.visibility; });
  auto forceUpdate = useForceUpdate();
  useEffect(
      [forceUpdate] {
        auto sub = std::make_shared<Subscription>(shellPorts().social.subscribe([forceUpdate] { forceUpdate(); }));
        return Cleanup([sub] { sub->reset(); });
      },
      deps());
  const bool friendRequest = shellPorts().social.incomingBadge();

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
    row.push_back(button({type("button"), cls("nav-item nav-signout-root nav-dashboard-btn"), title(t("nav.sign_out_title")),
                          onClick([] { signOutFlushingWrites(); })},
                         {icon(kSignOutIcon), span({cls("nav-text")}, {t("nav.sign_out_full")})}));
    return nav({cls("nav-menu-container")}, {div({cls("nav-dashboard-row")}, std::move(row))});
  }

  const bool slim = props.collaboratorSlimNav;
  auto entry = [&](const WorkspaceTab& tab, std::string_view iconPath, const std::string& labelText, Element extra = {}) {
    auto select = props.setActiveTab;
    const bool isPomodoro = tab == "pomodoro";
    return button({type("button"), classes({{"nav-item", true}, {"nav-item-active", props.activeTab == tab}}),
                   aria("label", labelText), onClick([select, tab, isPomodoro] {
                     if (isPomodoro) shellPorts().pomodoro.dismissSessionEndToast();
                     if (select) select(tab);
                   })},
                  {span({cls("nav-icon-wrap")}, {icon(iconPath), std::move(extra)}), span({cls("nav-text")}, {labelText})});
  };

  Children tabs;
  tabs.push_back(entry("canvas", kDocumentIcon, t("nav.canvas")));
  if (menuVisible(visibility, "wiki") || slim) tabs.push_back(entry("wiki", kBookIcon, t("nav.wiki")));
  if (menuVisible(visibility, "esquema") || slim) tabs.push_back(entry("esquema", kLinkedDotsIcon, t("nav.blueprint")));
  if (menuVisible(visibility, "heightComparator") && !slim)
    tabs.push_back(entry("heightComparator", kRulerIcon, t("nav.more_height")));
  if (menuVisible(visibility, "nameGenerator") && !slim)
    tabs.push_back(entry("nameGenerator", kSparklesIcon, t("nav.more_names")));
  if (menuVisible(visibility, "pomodoro") && !slim)
    tabs.push_back(entry("pomodoro", kTimerIcon, t("nav.more_pomodoro"),
                         screenOf(shellPorts().screens.pomodoroSessionEndBadge, PomodoroSessionEndBadgeProps{"nav-icon"})));

  Children tools;
  if (props.onOpenSettings) tools.push_back(settingsButton("nav-item"));
  tools.push_back(button({type("button"), cls("nav-item"), aria("label", t("nav.home")),
                          onClick([navigate] { navigate("/", {}); })},
                         {icon(kHouseIcon), span({cls("nav-text")}, {t("nav.home")})}));

  return nav({cls("nav-menu-container")},
             {div({cls("nav-item-group")}, std::move(tabs)), div({cls("nav-toolbar-sep")}, std::move(tools))});
}

}  // namespace mirelo::shell
