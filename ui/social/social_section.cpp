/*
 * Draws the social section from a narrowed view of the shared social store and three local states:
 * the signed-in user's id, the search text and the banner text. Mounting asks the backend for the
 * id, and until it arrives only a spinner is drawn and neither a search nor a friendship load
 * starts. Once it is known, friendships load and each change of the search text restarts a delay
 * that ends in the store's search. Buttons start store actions, whose results go through
 * sayFailure to showError and so to the banner. New list contents come back through the store, not
 * through those results.
 */
#include "social/social_section.hpp"

#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "common/text.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/use_store.hpp"
#include "social/avatars.hpp"
#include "social/social_store.hpp"

namespace mirelo::social {

using namespace ui;

// Hidden from assistive technology, because the text drawn beside it already says what is loading.
Element socialSpinner() {
  return span({cls("social-spinner inline-block rounded-full border-2"), style("width", "14px"),
               style("height", "14px"), aria("hidden", "true")});
}

// Codes without a branch are shown word for word, including a database message passed on by the
// store's failureCode. A new code that needs translated text needs its own branch here.
std::string socialErrorText(const std::string& error) {
  if (error.empty()) return i18n::t("settings.social.error_generic");
  if (error == "not_allowed") return i18n::t("settings.social.error_not_allowed");
  if (error == "already_related") return i18n::t("settings.social.error_already_related");
  return error;
}

// The state handle is taken by value, so the coroutine still owns one after the wait. A failed
// answer, or one without a string id, leaves the state unset, and SocialSection then stays at its
// loading row.
async::Future<void> readSignedInUserId(State<std::optional<std::string>> userId) {
  auto asked = backend::backendClient().auth().getUser();
  const Result<Json> r = co_await asked;
  if (r && r.value().is_object() && r.value().contains("id") && r.value()["id"].is_string())
    userId.set(r.value()["id"].get<std::string>());
}

namespace {

Element personPlusIcon() {
  return svgEl("svg",
               {attr("viewBox", "0 0 24 24"), attr("width", "16"), attr("height", "16"), attr("fill", "none"),
                attr("stroke", "currentColor"), attr("stroke-width", "2"), aria("hidden", "true")},
               {svgEl("path", {attr("d", "M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2M19 8v6M22 11h-6")}),
                svgEl("circle", {attr("cx", "9"), attr("cy", "7"), attr("r", "4")})});
}

Element magnifierIcon() {
  return svgEl("svg",
               {attr("viewBox", "0 0 24 24"), attr("width", "16"), attr("height", "16"), attr("fill", "none"),
                attr("stroke", "currentColor"), attr("stroke-width", "2"), aria("hidden", "true")},
               {svgEl("circle", {attr("cx", "11"), attr("cy", "11"), attr("r", "7")}),
                svgEl("path", {attr("d", "M21 21l-4.3-4.3")})});
}

// Name and avatar of another writer: the live presence record first, then the row's.
struct Shown {
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};
// Starts from the row's values and replaces them field by field, so a partial presence record does
// not erase the rest. With row name "ann" and avatar "a.png", a presence record holding only the
// name "anna" gives "anna" with "a.png".
Shown shownProfile(const std::map<std::string, PresenceInfo>& presenceProfiles, const std::string& userId,
                   const std::optional<std::string>& name, const std::optional<std::string>& avatar) {
  Shown out{name, avatar};
  auto it = presenceProfiles.find(userId);
  if (it != presenceProfiles.end()) {
    if (it->second.username) out.name = it->second.username;
    if (it->second.avatar_url) out.avatar = it->second.avatar_url;
  }
  return out;
}

// A null name and an empty one both give the dash, so a row is not left without a label.
std::string displayName(const std::optional<std::string>& name) {
  return name && !name->empty() ? *name : "\xE2\x80\x94";  // "—"
}

// What the section draws: the lists, and of everyone online only the writers it shows, so a
// stranger joining or leaving does not redraw it.
struct SectionView {
  std::vector<ProfileRow> searchResults;
  bool searchLoading = false;
  std::vector<Friendship> friendships;
  bool friendshipsLoading = false;
  std::optional<std::string> actionFriendshipId;
  std::set<std::string> onlineUsers;
  std::map<std::string, PresenceInfo> presenceProfiles;
  bool operator==(const SectionView&) const = default;
};

// The initialiser is positional and must follow SectionView's field order; the last two fields
// start empty and are filled by keep.
SectionView sectionView(const SocialState& s) {
  SectionView v{s.searchResults, s.searchLoading, s.friendships, s.friendshipsLoading, s.actionFriendshipId, {}, {}};
  // An id that is both a search result and a friend passes here twice. Inserting into a set and a
  // map makes the second pass harmless, and an id that is not online adds nothing.
  auto keep = [&](const std::string& id) {
    if (s.onlineUsers.count(id)) v.onlineUsers.insert(id);
    auto it = s.presenceProfiles.find(id);
    if (it != s.presenceProfiles.end()) v.presenceProfiles.insert(*it);
  };
  for (const auto& r : s.searchResults) keep(r.id);
  for (const auto& f : s.friendships) keep(f.peer.id);
  return v;
}

// Apart from translations, the row draws only from these fields. Anything new it shows must be
// added here, or the comparison of old and new props cannot notice that it changed.
struct FriendRowProps {
  std::string friendshipId;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
  bool online = false;
  bool busy = false;
  std::string muted;
  std::string ink;
  Callback<void(std::string)> onRemove;
  bool operator==(const FriendRowProps&) const = default;
};

// One friend; memoised, so a presence change redraws only its own row.
Element FriendRow(const FriendRowProps& props) {
  auto t = i18n::useTranslation();
  // The click handler copies the id and the callback, because props is only a reference and the
  // click comes long after this call has returned.
  return li({cls("social-friend-row flex items-center gap-3 py-2")},
            {span({cls(std::string("social-presence-dot rounded-full shrink-0 ") +
                       (props.online ? "social-presence-dot--online" : "social-presence-dot--offline")),
                   aria("hidden", "true"),
                   title(t(props.online ? "settings.social.presence_online" : "settings.social.presence_offline"))}),
             avatarDisc(props.avatar, props.name, 40),
             span({cls("flex-1 truncate"), style("color", props.ink)}, {displayName(props.name)}),
             button({type("button"), disabled(props.busy), cls("social-remove-friend text-sm underline"),
                     style("color", props.muted),
                     onClick([id = props.friendshipId, remove = props.onRemove] { remove(id); })},
                    {t("settings.social.remove_friend")})});
}

// A failed action is said in the banner.
async::Future<void> sayFailure(async::Future<ActionResult> action, std::function<void(const ActionResult&)> showError) {
  // Both parameters are held by value, so they live through the wait even though the callers drop
  // the returned future. Successes are passed on too; showError ignores them.
  const ActionResult r = co_await action;
  showError(r);
}

}  // namespace

// All hooks run before the early return for a missing user id. Keep new hooks above that return,
// so that each render calls the same hooks in the same order.
Element SocialSection(const SocialSectionProps& props) {
  auto t = i18n::useTranslation();
  const SectionView s = store::useStore(socialStore(), sectionView);
  auto userId = useState(std::optional<std::string>());
  auto query = useState(std::string());
  auto banner = useState(std::optional<std::string>());
  // The timers are held by shared pointer so that the effects, the unmount cleanup and showError
  // can each keep a copy beyond the render that made it.
  auto& bannerTimer = useRef<std::shared_ptr<async::Timeout>>(std::make_shared<async::Timeout>());
  auto& searchTimer = useRef<std::shared_ptr<async::Timeout>>(std::make_shared<async::Timeout>());

  useEffect(
      [] {
        // The store counts these calls instead of keeping a flag, so each true needs its matching
        // false. A missed false would keep later friendship loads from raising the incoming badge
        // after the section has closed.
        socialStore().setRequestsShown(true);
        return Cleanup([] { socialStore().setRequestsShown(false); });
      },
      deps());
  useEffect(
      [userId] {
        // The results live in the shared store while the search text is local. Without the
        // clearing, a reopened section would show the old results under an empty field. It also
        // makes the store drop a search that is still under way.
        readSignedInUserId(userId);
        return Cleanup([] { socialStore().clearSearch(); });
      },
      deps());
  useEffect(
      [id = *userId] {
        // Does nothing on the first render, when the id is still unknown, and runs again when it
        // arrives. This load is not silent, so the loading row appears while it runs.
        if (id) socialStore().fetchFriendships(*id);
      },
      deps(*userId));
  useEffect(
      [timer = searchTimer.current, id = *userId, q = *query] {
        // Each edit starts the timer again with the newest text. Text typed at 0 ms and changed at
        // 200 ms is searched for at 520 ms. Blank text is sent as well, since searchUsers answers
        // it by clearing the results.
        if (!id) return;
        timer->start(dom::scheduler(), userSearchDebounce, [id, q] { socialStore().searchUsers(q, *id); });
      },
      deps(*userId, *query));
  useEffect(
      [bannerTimer = bannerTimer.current, searchTimer = searchTimer.current] {
        // A search timer firing after unmount would put results back into the store that
        // clearSearch has just emptied, and a banner timer would set the state of a section that
        // is gone.
        return Cleanup([bannerTimer, searchTimer] {
          bannerTimer->cancel();
          searchTimer->cancel();
        });
      },
      deps());

  auto showError = [banner, timer = bannerTimer.current](const ActionResult& r) {
    // A success returns here without touching the banner, so an earlier failure stays readable
    // until its own time is up.
    if (r.ok) return;
    banner.set(socialErrorText(r.error));
    timer->start(dom::scheduler(), kBannerMs, [banner] { banner.set(std::nullopt); });
  };

  // Friend rows compare onRemove with their other props, so they share this one handler instead of
  // each getting a new closure. The empty fallback covers the renders before the id arrives, when
  // no friend row is drawn.
  auto removeFriend = useEvent([me = userId->value_or(""), showError](std::string id) {
    sayFailure(socialStore().removeFriend(id, me), showError);
  });

  const std::string muted = props.c.muted, ink = props.c.ink;
  // Everything below dereferences the id, so this return must stay ahead of it.
  if (!*userId)
    return div({cls("social-section flex items-center gap-2 text-sm"), style("color", muted)},
               {socialSpinner(), span({}, {t("settings.social.loading_session")})});
  const std::string me = **userId;
  const std::string surface = props.isAccentTheme ? " settings-coral-surface" : "";
  // While a request is being sent, actionFriendshipId holds this marker in place of a row's id. It
  // disables every add button, not just the one clicked.
  const bool sending = s.actionFriendshipId == std::string(kSendingRequest);

  // --- search card
  Children results;
  const std::string_view trimmedQuery = trimSpace(*query);
  // Loading comes first, so results of the previous search are not shown while a new one runs. The
  // no-results text needs a non-blank query, which leaves an untouched field with an empty list
  // below it.
  if (s.searchLoading) {
    results.push_back(div({cls("flex items-center gap-2 text-sm"), style("color", muted)},
                          {socialSpinner(), span({}, {t("settings.social.search_loading")})}));
  } else if (!trimmedQuery.empty() && s.searchResults.empty()) {
    results.push_back(p({cls("text-sm"), style("color", muted)}, {t("settings.social.no_results")}));
  } else {
    for (const auto& r : s.searchResults) {
      const Shown shown = shownProfile(s.presenceProfiles, r.id, r.username, r.avatar_url);
      // The relation is worked out from the friendship list on each render, so the label follows
      // the reload that ends an action without any state of its own. Only None leaves the button
      // enabled: an accepted row, or a pending one in either direction, gives a disabled button
      // with its own label.
      const auto relation = friendshipRelation(s.friendships, r.id, me);
      const char* label = relation == FriendshipRelation::Friends           ? "settings.social.btn_friends"
                          : relation == FriendshipRelation::IncomingPending ? "settings.social.btn_incoming"
                          : relation == FriendshipRelation::OutgoingPending ? "settings.social.btn_pending_sent"
                                                                            : "settings.social.add";
      const bool enabled = relation == FriendshipRelation::None && !sending;
      results.push_back(
          div({cls("social-result-row flex items-center gap-3 py-2")},
              {avatarDisc(shown.avatar, shown.name, 40),
               span({cls("flex-1 truncate"), style("color", ink)}, {displayName(shown.name)}),
               button(
                   {type("button"), disabled(!enabled),
                    cls("social-add-btn settings-coral-btn inline-flex items-center gap-1 rounded-lg border px-3 py-1 "
                        "text-sm"),
                    onClick([id = r.id, showError] { sayFailure(socialStore().sendFriendRequest(id), showError); })},
                   {personPlusIcon(), span({}, {t(label)})})})
              .keyed(r.id));
    }
  }

  // --- management card
  Children pending, friends;
  // One pass sorts the rows into both lists. A pending request that this user sent fits neither
  // branch; it shows only as the button label when that writer turns up in a search.
  for (const auto& f : s.friendships) {
    const Shown shown = shownProfile(s.presenceProfiles, f.peer.id, f.peer.username, f.peer.avatar_url);
    // Only the row being acted on is disabled. With no action under way the optional is empty and
    // equals no row's id.
    const bool busy = s.actionFriendshipId == f.id;
    if (f.status == "pending" && f.addressee_id == me) {
      pending.push_back(li({cls("social-pending-row flex items-center gap-3 py-2")},
                           {avatarDisc(shown.avatar, shown.name, 40),
                            span({cls("flex-1 truncate"), style("color", ink)}, {displayName(shown.name)}),
                            button({type("button"), disabled(busy), title(t("settings.social.accept_aria")),
                                    aria("label", t("settings.social.accept_aria")),
                                    cls("social-accept-btn rounded-lg w-8 h-8 bg-green-100 text-green-700"),
                                    onClick([id = f.id, me, showError] {
                                      sayFailure(socialStore().respondToRequest(id, true, me), showError);
                                    })},
                                   {t("settings.social.accept_short")}),
                            button({type("button"), disabled(busy), title(t("settings.social.reject_aria")),
                                    aria("label", t("settings.social.reject_aria")),
                                    cls("social-reject-btn rounded-lg w-8 h-8 bg-zinc-100 text-zinc-700"),
                                    onClick([id = f.id, me, showError] {
                                      sayFailure(socialStore().respondToRequest(id, false, me), showError);
                                    })},
                                   {t("settings.social.reject_short")})})
                            .keyed(f.id));
    } else if (f.status == "accepted") {
      // The row gets plain values instead of the presence maps, so a change to one friend leaves
      // the props of the others equal.
      friends.push_back(
          memo(FriendRow, FriendRowProps{f.id, shown.name, shown.avatar, s.onlineUsers.count(f.peer.id) > 0, busy,
                                         muted, ink, removeFriend})
              .keyed(f.id));
    }
  }
  // The placeholder is itself a list item, so the list element keeps valid children.
  if (pending.empty())
    pending.push_back(li({cls("text-sm py-1"), style("color", muted)}, {t("settings.social.pending_empty")}));
  if (friends.empty())
    friends.push_back(li({cls("text-sm py-1"), style("color", muted)}, {t("settings.social.friends_empty")}));

  // The banner carries the alert role so that screen readers announce it when it appears. The
  // three child lists are moved into the tree here and must not be read afterwards.
  return div(
      {cls("social-section settings-modal-scroll flex flex-col gap-6 overflow-y-auto")},
      {
          div({}, {h3({cls("text-lg font-semibold"), style("color", ink)}, {t("settings.social.title")}),
                   p({cls("text-sm mt-1"), style("color", muted)}, {t("settings.social.description")})}),
          banner->has_value()
              ? div({role("alert"), cls("social-banner rounded-lg border px-3 py-2 text-sm bg-red-50 text-red-700 "
                                        "border-red-200")},
                    {**banner})
              : Element(),
          div({cls("social-card rounded-2xl border p-5 flex flex-col gap-3" + surface)},
              {h4({cls("font-semibold"), style("color", ink)}, {t("settings.social.search_title")}),
               label({cls("social-search flex items-center gap-2 rounded-xl border px-3 min-h-[2.75rem]")},
                     {magnifierIcon(),
                      input({type("search"), cls("flex-1 bg-transparent outline-none"), attr("autocomplete", "off"),
                             placeholder(t("settings.social.search_placeholder")),
                             aria("label", t("settings.social.search_placeholder")), value(*query),
                             onInput([query](Event& e) { query.set(targetValue(e)); })})}),
               div({cls("flex flex-col")}, std::move(results))}),
          div({cls("social-card rounded-2xl border p-5 flex flex-col gap-3" + surface)},
              {h4({cls("font-semibold"), style("color", ink)}, {t("settings.social.manage_title")}),
               s.friendshipsLoading ? div({cls("flex items-center gap-2 text-sm"), style("color", muted)},
                                          {socialSpinner(), span({}, {t("settings.social.loading_friendships")})})
                                    : Element(),
               h4({cls("text-xs uppercase tracking-wide font-semibold"), style("color", muted)},
                  {t("settings.social.pending_title")}),
               ul({cls("social-pending-list")}, std::move(pending)),
               h4({cls("text-xs uppercase tracking-wide font-semibold"), style("color", muted)},
                  {t("settings.social.friends_title")}),
               ul({cls("social-friends-list")}, std::move(friends))}),
      });
}

}  // namespace mirelo::social
