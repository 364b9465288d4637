#include "social/collaborators_section.hpp"

#include <algorithm>
#include <memory>

#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "common/text.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/use_store.hpp"
#include "shell/confirm_modal.hpp"
#include "social/avatars.hpp"
#include "social/social_section.hpp"

namespace mirelo::social {

using namespace ui;

namespace {

// Lower case without the accents of Latin letters, for ordering names.
std::string folded(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == 0xC3 && i + 1 < s.size()) {
      const auto d = static_cast<unsigned char>(s[i + 1]) | 0x20;  // upper to lower
      const char* base = nullptr;
      if (d >= 0xA0 && d <= 0xA5) base = "a";
      else if (d == 0xA7) base = "c";
      else if (d >= 0xA8 && d <= 0xAB) base = "e";
      else if (d >= 0xAC && d <= 0xAF) base = "i";
      else if (d == 0xB1) base = "n~";  // ñ after n
      else if (d >= 0xB2 && d <= 0xB6) base = "o";
      else if (d >= 0xB9 && d <= 0xBC) base = "u";
      else if (d == 0xBD || d == 0xBF) base = "y";
      if (base) {
        out += base;
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  }
  return out;
}

// Friendships only: presence changes do not redraw the section.
struct FriendsView {
  std::vector<Friendship> friendships;
  bool friendshipsLoading = false;
  bool operator==(const FriendsView&) const = default;
};

double windowDimension(const char* name) {
  dom::PropValue v = dom::document().property(dom::kWindow, name);
  return v.type == dom::PropValue::Type::Number ? v.number : 0;
}

Element binIcon() { return lineIcon("M3 6h18M8 6V4h8v2M6 6l1 14h10l1-14", {.size = 16, .roundCaps = false}); }

struct Banner {
  bool ok = false;
  std::string text;
};

using ShowBanner = std::function<void(bool ok, std::string text)>;

std::string actionErrorText(const std::string& key, const ActionResult& r) {
  if (r.error == "not_allowed") return i18n::t("settings.collaborators.err_not_allowed");
  return i18n::t(key, {{"message", r.error}});
}

// A refused role change is said, and the list read again to show the role kept.
async::Future<void> changeRole(std::string memberId, std::string role, std::string projectId, ShowBanner showBanner) {
  auto updating = projectMembersStore().updateMemberRole(memberId, role);
  const ActionResult r = co_await updating;
  if (r.ok) co_return;
  showBanner(false, actionErrorText("settings.collaborators.err_role", r));
  projectMembersStore().fetchProjectMembers(projectId);
}

async::Future<void> removeMember(std::string memberId, ShowBanner showBanner) {
  auto removing = projectMembersStore().removeMember(memberId);
  const ActionResult r = co_await removing;
  if (!r.ok) showBanner(false, actionErrorText("settings.collaborators.err_remove", r));
}

struct InviteHandles {
  State<std::optional<ProfileRow>> chosen;
  State<std::string> initialRole;
  State<bool> open, inviting;
};

async::Future<void> invite(std::string projectId, std::string userId, std::string role, InviteHandles h,
                           ShowBanner showBanner) {
  auto adding = projectMembersStore().addMember(projectId, userId, role);
  const ActionResult r = co_await adding;
  h.inviting.set(false);
  if (!r.ok) {
    co_return showBanner(false, r.error == "already_member" ? i18n::t("settings.collaborators.err_already_member")
                                                            : actionErrorText("settings.collaborators.err_invite", r));
  }
  showBanner(true, i18n::t("settings.collaborators.invite_ok"));
  h.chosen.set(std::nullopt);
  h.initialRole.set("viewer");
  h.open.set(false);
}

}  // namespace

std::vector<ProfileRow> invitableFriends(const std::vector<Friendship>& friendships,
                                         const std::vector<ProjectMember>& members, const std::string& own) {
  std::vector<ProfileRow> out;
  for (const auto& f : friendships) {
    if (f.status != "accepted") continue;
    const ProfileRow& peer = f.peer;
    if (peer.id.empty() || peer.id == own) continue;
    if (std::any_of(members.begin(), members.end(), [&](const ProjectMember& m) { return m.user_id == peer.id; }))
      continue;
    if (std::any_of(out.begin(), out.end(), [&](const ProfileRow& p) { return p.id == peer.id; })) continue;
    out.push_back(peer);
  }
  std::stable_sort(out.begin(), out.end(), [](const ProfileRow& a, const ProfileRow& b) {
    return folded(a.username.value_or(a.id)) < folded(b.username.value_or(b.id));
  });
  return out;
}

PickerPlacement pickerPlacement(double left, double bottom, double width, double winW, double winH) {
  PickerPlacement p;
  p.top = bottom + 4;
  p.width = std::min(std::max(width, 200.0), winW - 16);
  p.left = std::max(8.0, std::min(left, winW - 8 - p.width));
  p.maxHeight = std::clamp(winH - bottom - 16, 120.0, 280.0);
  return p;
}

Element CollaboratorsSection(const CollaboratorsSectionProps& props) {
  auto t = i18n::useTranslation();
  const FriendsView social = store::useStore(socialStore(), [](const SocialState& s) {
    return FriendsView{s.friendships, s.friendshipsLoading};
  });
  const MembersState members = store::useStore(projectMembersStore(), [](const MembersState& s) { return s; });
  auto userId = useState(std::optional<std::string>());
  auto chosen = useState(std::optional<ProfileRow>());
  auto initialRole = useState(std::string("viewer"));
  auto open = useState(false);
  auto placement = useState(PickerPlacement{});
  auto inviting = useState(false);
  auto confirming = useState(std::optional<ProjectMember>());
  auto banner = useState(std::optional<Banner>());
  auto& bannerTimer = useRef<std::shared_ptr<async::Timeout>>(std::make_shared<async::Timeout>());
  NodeRef& pickerButton = useRef<dom::NodeId>();
  NodeRef& list = useRef<dom::NodeId>();

  useEffect(
      [userId, timer = bannerTimer.current] {
        readSignedInUserId(userId);
        return Cleanup([timer] { timer->cancel(); });
      },
      deps());
  useEffect(
      [id = *userId] {
        if (id) socialStore().fetchFriendships(*id);
      },
      deps(*userId));
  useEffect([projectId = props.projectId] { projectMembersStore().fetchProjectMembers(projectId); },
            deps(props.projectId));

  auto place = [placement, &pickerButton] {
    if (!pickerButton.current) return;
    const dom::Rect r = dom::document().boundingRect(pickerButton.current);
    placement.set(
        pickerPlacement(r.x, r.y + r.height, r.width, windowDimension("innerWidth"), windowDimension("innerHeight")));
  };
  // While the list is open it follows scrolling (of any element) and resizing; a press outside
  // the picker and the list closes it.
  useEffect(
      [isOpen = *open, open, place, button = pickerButton.current, &list] {
        if (!isOpen) return Cleanup();
        auto& d = dom::document();
        place();
        auto onMove = d.addListener(dom::kDocument, "scroll", true, [place](dom::Event&) { place(); });
        auto onResize = d.addListener(dom::kWindow, "resize", false, [place](dom::Event&) { place(); });
        auto onPress = d.addListener(dom::kDocument, "mousedown", true, [open, button, &list](dom::Event& e) {
          auto& doc = dom::document();
          for (dom::NodeId n = e.target(); n != dom::kNoNode; n = doc.parent(n))
            if (n == button || (list.current && n == list.current)) return;
          open.set(false);
        });
        return Cleanup([onMove, onResize, onPress] {
          dom::document().removeListener(onMove);
          dom::document().removeListener(onResize);
          dom::document().removeListener(onPress);
        });
      },
      deps(*open));

  auto showBanner = [banner, timer = bannerTimer.current](bool ok, std::string text) {
    banner.set(Banner{ok, std::move(text)});
    timer->start(dom::scheduler(), kBannerMs, [banner] { banner.set(std::nullopt); });
  };

  const std::string muted = props.c.muted, ink = props.c.ink;
  if (!*userId)
    return div({cls("collaborators-section flex items-center gap-2 text-sm"), style("color", muted)},
               {socialSpinner(), span({}, {t("settings.social.loading_session")})});
  const std::string me = **userId;
  const std::string projectId = props.projectId;
  const std::string surface = props.isAccentTheme ? " settings-coral-surface" : "";
  const auto friends = invitableFriends(social.friendships, members.members, me);
  const bool nobody = friends.empty();

  // --- picker
  Element chosenView;
  if (*chosen) {
    chosenView = span({cls("flex items-center gap-2 truncate")},
                      {avatarDisc((*chosen)->avatar_url, (*chosen)->username, 32),
                       span({cls("truncate")}, {(*chosen)->username.value_or((*chosen)->id)})});
  } else {
    chosenView =
        span({cls("truncate"), style("color", muted)},
             {t(nobody ? "settings.collaborators.no_friends_to_invite" : "settings.collaborators.friend_placeholder")});
  }
  Children options;
  for (const auto& f : friends)
    options.push_back(
        li({role("option"), cls("collaborators-option flex items-center gap-2 px-3 py-2 cursor-pointer"),
            style("background", props.c.card), style("color", ink),
            attr("aria-selected", *chosen && (*chosen)->id == f.id ? "true" : "false"), onClick([chosen, open, f] {
              chosen.set(f);
              open.set(false);
            })},
           {avatarDisc(f.avatar_url, f.username, 32), span({}, {f.username.value_or(f.id)})})
            .keyed(f.id));
  const PickerPlacement& pl = *placement;
  Element listView;
  if (*open && !nobody) {
    listView =
        portal({ul({ref(list), role("listbox"), cls("collaborators-picker-list fixed overflow-y-auto rounded-xl"),
                    zIndex(200010), style("top", std::to_string(pl.top) + "px"),
                    style("left", std::to_string(pl.left) + "px"), style("width", std::to_string(pl.width) + "px"),
                    style("max-height", std::to_string(pl.maxHeight) + "px"), style("background", props.c.panelBg),
                    style("border", "1px solid " + props.c.borderHairline), style("box-shadow", props.c.shadow)},
                   std::move(options))});
  }

  // --- members
  Element memberList;
  if (members.membersError) {
    memberList = p({cls("text-sm text-red-600")}, {*members.membersError});
  } else if (members.membersLoading) {
    memberList = div({cls("flex items-center gap-2 text-sm"), style("color", muted)},
                     {socialSpinner(), span({}, {t("settings.collaborators.loading_members")})});
  } else if (members.members.empty()) {
    memberList = p({cls("text-sm italic"), style("color", muted)}, {t("settings.collaborators.empty_members")});
  } else {
    Children rows;
    for (const auto& m : members.members) {
      const std::string name = m.username && !trimSpace(*m.username).empty()
                                   ? std::string(trimSpace(*m.username))
                                   : t("settings.collaborators.username_unknown");
      const std::string current = normalizeMemberRole(m.role);
      rows.push_back(
          li({cls("collaborators-member flex items-center gap-3 py-2")},
             {avatarDisc(m.avatar_url, m.username, 40), span({cls("flex-1 truncate"), style("color", ink)}, {name}),
              select({cls("collaborators-role rounded-lg border px-2 py-1 min-w-[7.5rem]"), value(current),
                      aria("label", t("settings.collaborators.role_change_aria")),
                      onChange([m, current, projectId, showBanner](Event& e) {
                        const std::string next = targetValue(e);
                        if (next == current) return;
                        changeRole(m.id, next, projectId, showBanner);
                      })},
                     {option({value("viewer")}, {t("settings.collaborators.role_viewer")}),
                      option({value("editor")}, {t("settings.collaborators.role_editor")})}),
              button({type("button"),
                      cls("collaborators-remove rounded-lg w-9 h-9 inline-flex items-center "
                          "justify-center bg-red-50 text-red-600"),
                      title(t("settings.collaborators.remove_aria")),
                      aria("label", t("settings.collaborators.remove_aria")),
                      onClick([confirming, m] { confirming.set(m); })},
                     {binIcon()})})
              .keyed(m.id));
    }
    memberList = ul({cls("collaborators-members")}, std::move(rows));
  }

  const std::string confirmName = *confirming && (*confirming)->username && !trimSpace(*(*confirming)->username).empty()
                                      ? std::string(trimSpace(*(*confirming)->username))
                                      : t("settings.collaborators.username_unknown");
  shell::ConfirmModalProps confirm;
  confirm.isOpen = confirming->has_value();
  confirm.title = t("settings.collaborators.remove_confirm_title", {{"name", confirmName}});
  confirm.message = t("settings.collaborators.remove_confirm_message");
  confirm.zIndex = 200000;
  confirm.onCancel = [confirming] { confirming.set(std::nullopt); };
  confirm.onConfirm = [confirming, showBanner] {
    auto member = *confirming;
    confirming.set(std::nullopt);
    if (!member) return;
    removeMember(member->id, showBanner);
  };

  auto onInvite = [chosen, initialRole, open, inviting, projectId, showBanner] {
    if (!*chosen) {
      showBanner(false, i18n::t("settings.collaborators.pick_friend"));
      return;
    }
    inviting.set(true);
    invite(projectId, (*chosen)->id, *initialRole, InviteHandles{chosen, initialRole, open, inviting}, showBanner);
  };

  return div(
      {cls("collaborators-section settings-modal-scroll flex flex-col gap-6 overflow-y-auto")},
      {
          div({}, {h3({cls("text-lg font-semibold"), style("color", ink)}, {t("settings.collaborators_tab")}),
                   p({cls("text-sm mt-1"), style("color", muted)}, {t("settings.collaborators.subtitle")})}),
          *banner ? div({role((*banner)->ok ? "status" : "alert"),
                         cls((*banner)->ok ? "collaborators-banner rounded-lg border px-3 py-2 text-sm bg-green-50 "
                                             "text-green-700 border-green-200"
                                           : "collaborators-banner rounded-lg border px-3 py-2 text-sm bg-red-50 "
                                             "text-red-700 border-red-200")},
                        {(*banner)->text})
                  : Element(),
          div({cls("collaborators-card rounded-2xl border p-5 flex flex-col gap-3" + surface)},
              {h4({cls("font-semibold"), style("color", ink)}, {t("settings.collaborators.add_heading")}),
               div({cls("flex flex-col gap-1")},
                   {span({cls("text-xs uppercase tracking-wide font-semibold"), style("color", muted)},
                         {t("settings.collaborators.friend_label")}),
                    button({ref(pickerButton), type("button"), disabled(social.friendshipsLoading || nobody),
                            cls("collaborators-picker w-full min-h-[2.75rem] rounded-xl border px-3 flex items-center "
                                "justify-between gap-2"),
                            attr("aria-haspopup", "listbox"), attr("aria-expanded", *open ? "true" : "false"),
                            onClick([open] { open.set(!*open); })},
                           {chosenView, span({cls(std::string("collaborators-chevron transition-transform") +
                                                  (*open ? " rotate-180" : "")),
                                              aria("hidden", "true")},
                                             {"\xE2\x96\xBE"})})}),
               listView,
               div({cls("flex flex-wrap items-end gap-3")},
                   {label(
                        {cls("flex flex-col gap-1 text-xs uppercase tracking-wide font-semibold"),
                         style("color", muted)},
                        {t("settings.collaborators.role_label"),
                         select(
                             {cls("collaborators-initial-role min-h-[2.75rem] rounded-xl border px-3 sm:max-w-[220px]"),
                              value(*initialRole),
                              onChange([initialRole](Event& e) { initialRole.set(targetValue(e)); })},
                             {option({value("viewer")}, {t("settings.collaborators.role_viewer")}),
                              option({value("editor")}, {t("settings.collaborators.role_editor")})})}),
                    button({type("button"), disabled(*inviting || !*chosen),
                            cls("collaborators-invite min-h-[2.75rem] rounded-full px-5 bg-zinc-900 text-white "
                                "dark:bg-zinc-100 dark:text-zinc-900"),
                            onClick(onInvite)},
                           {*inviting ? socialSpinner() : text(t("settings.collaborators.invite_cta"))})})}),
          div({cls("collaborators-card rounded-2xl border p-5 flex flex-col gap-3" + surface)},
              {h4({cls("font-semibold"), style("color", ink)}, {t("settings.collaborators.list_heading")}),
               memberList}),
          shell::confirmModal(std::move(confirm)),
      });
}

}  // namespace mirelo::social
