/*
 * Holds the signed-in user's social state: who is online, the friendships with their peers'
 * profiles, the search results and the badge for incoming requests. One realtime channel brings
 * presence and short signals; a signal carries no row and only prompts a reload from the database.
 * Actions write a row, reload the list and then signal the other user to reload too. Work that
 * spans a wait is guarded by counters: m_epoch changes with each presence teardown,
 * m_searchGeneration with each search or clearing. Coroutines and channel callbacks also share
 * m_alive, which the destructor turns false.
 */
#include "social/social_store.hpp"

#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "platform/dom/env.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/preferences.hpp"

namespace mirelo::social {
namespace {

constexpr const char* kChannelName = "social_presence";
// Together these bound the wait for a channel: 20 tries with 100 ms after each make about 2
// seconds before a signal is given up.
constexpr int kSignalTries = 20;
constexpr double kSignalWaitMs = 100;

// The timer callback keeps its own copy of the promise, since this function returns before the
// timer fires.
async::Future<void> sleepMs(double ms) {
  async::Promise<void> done;
  dom::scheduler().setTimeout([done] { done.resolve(); }, ms);
  return done.future();
}

// A missing id becomes an empty string, while a missing name or avatar stays null and can still be
// filled from presence when drawn.
ProfileRow toProfile(const Json& row) {
  return {jsonString(row, "id", ""), jsonOptionalString(row, "username"), jsonOptionalString(row, "avatar_url")};
}

// The counterpart of parseSocialSignal: the key names must match there, and an absent sender is
// left out instead of sent as null.
Json signalJson(const SocialSignal& s) {
  Json payload = {{"notifyUserId", s.notifyUserId}, {"kind", s.kind}};
  if (s.fromUserId) payload["fromUserId"] = *s.fromUserId;
  return payload;
}

}  // namespace

// 42501 is the SQL state for insufficient privilege. kNoRowWritten covers a write that ran without
// error but changed no row. Both mean a refusal to the user; any other error is passed on as its
// message text.
std::string failureCode(const Error& e) {
  return e.code == "42501" || e.code == backend::kNoRowWritten ? "not_allowed" : e.message;
}

// Reads the entries from last to first and takes each field from the latest entry that has it
// non-empty. Entries with "ann" and "a.png", then "anna" and no avatar, give "anna" with "a.png".
// No entries at all give null, whereas entries without usable fields give an empty record, which
// still means online.
std::optional<PresenceInfo> presenceProfileFromMetas(const Json& metas) {
  if (!metas.is_array() || metas.empty()) return std::nullopt;
  PresenceInfo info;
  for (auto it = metas.rbegin(); it != metas.rend(); ++it) {
    if (!it->is_object()) continue;
    if (!info.avatar_url) {
      auto a = jsonOptionalString(*it, "avatar_url");
      if (a && !a->empty()) info.avatar_url = a;
    }
    if (!info.username) {
      auto u = jsonOptionalString(*it, "username");
      if (u && !u->empty()) info.username = u;
    }
    if (info.avatar_url && info.username) break;
  }
  return info;
}

// A key whose value is not a non-empty array gets no profile.
std::map<std::string, PresenceInfo> presenceProfilesOf(const Json& state) {
  std::map<std::string, PresenceInfo> out;
  if (!state.is_object()) return out;
  for (auto it = state.begin(); it != state.end(); ++it)
    if (auto info = presenceProfileFromMetas(*it)) out[it.key()] = *info;
  return out;
}

// Expects ownUserId to be one of the two sides; for an id that is neither, it returns the
// requester.
std::string friendshipPeerId(const Friendship& f, const std::string& ownUserId) {
  return f.requester_id == ownUserId ? f.addressee_id : f.requester_id;
}

// Accepts the fields either inside a "payload" object or directly on the message. A kind other
// than the two listed is dropped, so a new kind must be added here before onSignal can see it. An
// empty sender counts as none.
std::optional<SocialSignal> parseSocialSignal(const Json& message) {
  if (!message.is_object()) return std::nullopt;
  auto payload = message.find("payload");
  const Json& body = payload != message.end() && payload->is_object() ? *payload : message;
  auto notify = jsonOptionalString(body, "notifyUserId");
  auto kind = jsonOptionalString(body, "kind");
  if (!notify || !kind || (*kind != "incoming_request" && *kind != "friendships_refresh")) return std::nullopt;
  SocialSignal s{*notify, *kind, std::nullopt};
  auto from = jsonOptionalString(body, "fromUserId");
  if (from && !from->empty()) s.fromUserId = from;
  return s;
}

// The first accepted or pending row shared with the other user decides. A row with another status
// is passed over, so it cannot hide a later one that counts.
FriendshipRelation friendshipRelation(const std::vector<Friendship>& list, const std::string& other,
                                      const std::string& own) {
  for (const auto& f : list) {
    if (friendshipPeerId(f, own) != other) continue;
    if (f.status == "accepted") return FriendshipRelation::Friends;
    if (f.status == "pending")
      return f.addressee_id == own ? FriendshipRelation::IncomingPending : FriendshipRelation::OutgoingPending;
  }
  return FriendshipRelation::None;
}

// Matches the text anywhere in the name. The wildcard characters are escaped so that they are
// searched for literally: "a_b" becomes "%a\_b%", where a bare underscore would match any single
// character.
std::string userSearchPattern(const std::string& query) {
  std::string out = "%";
  for (char c : query) {
    if (c == '\\' || c == '%' || c == '_' || c == '*') out += '\\';
    out += c;
  }
  return out + "%";
}

SocialStore::SocialStore() = default;
// Coroutines and callbacks hold their own copies of this shared flag, so they can still read it
// after the store is gone.
SocialStore::~SocialStore() { *m_alive = false; }

// A count lets several open sections overlap: with two open, closing one leaves 1, and requests
// still count as shown.
void SocialStore::setRequestsShown(bool shown) { m_requestsShown += shown ? 1 : -1; }

void SocialStore::clearSocialIncomingBadge() {
  // Returns early so that clearing an unset badge does not update the store.
  if (!state().socialIncomingBadge) return;
  update([](SocialState& s) { s.socialIncomingBadge = false; });
}

void SocialStore::tearDownPresence() {
  if (m_channel) {
    // The member is emptied before the channel is removed, so a callback that arrives during
    // removal finds no channel and leaves the presence state alone.
    auto channel = std::move(m_channel);
    m_channel.reset();
    backend::backendClient().removeChannel(channel);
  }
  m_tracked.reset();
  m_changedPresence.clear();
  m_presenceUserId.clear();
  m_raisedByLoad = false;
  // Friendship loads, searches, the subscribe callback and older stop functions compare the number
  // they started with. Raising both counters makes them give up, so they cannot refill the state
  // cleared below with the previous user's data.
  ++m_epoch;
  ++m_searchGeneration;
  update([](SocialState& s) {
    s.onlineUsers.clear();
    s.presenceProfiles.clear();
    s.socialIncomingBadge = false;
    // The next writer in this window never sees this one's friends or search.
    s.friendships.clear();
    // Must be reset here: the load that set it now stops at its epoch check and does not come back
    // to clear it. The same goes for searchLoading.
    s.friendshipsLoading = false;
    s.friendshipsError.reset();
    s.searchResults.clear();
    s.searchLoading = false;
    s.searchError.reset();
    s.actionFriendshipId.reset();
  });
}

// Only the keys that changed are read again: with a thousand writers online a join or leave
// stays one lookup, not a copy of everyone's records.
void SocialStore::applyPresenceChanges() {
  if (!m_channel || m_changedPresence.empty()) return;
  // Takes the marked keys and leaves the set empty for the next round. Each key is then looked up
  // in its present state, so a join and a leave before the same sync come out as one result.
  const auto keys = std::exchange(m_changedPresence, {});
  const SocialState& now = state();
  std::vector<std::pair<std::string, std::optional<PresenceInfo>>> changes;
  for (const auto& key : keys) {
    const Json metas = m_channel->presenceOf(key);
    const bool online = metas.is_array() && !metas.empty();
    auto info = online ? presenceProfileFromMetas(metas) : std::nullopt;
    auto known = now.presenceProfiles.find(key);
    const bool wasOnline = now.onlineUsers.count(key) > 0;
    // Having no stored record matches only having no new one; otherwise the two records must be
    // equal. Someone online without a name has an empty record, which differs from none.
    const bool sameInfo = known == now.presenceProfiles.end() ? !info : info && known->second == *info;
    if (online == wasOnline && sameInfo) continue;
    // Null tells the update below to erase the key, while an empty record keeps the user online
    // without a name or avatar.
    changes.emplace_back(key, online ? std::optional<PresenceInfo>(info.value_or(PresenceInfo{})) : std::nullopt);
  }
  if (changes.empty()) return;
  update([&](SocialState& s) {
    for (auto& [key, info] : changes) {
      if (info) {
        s.onlineUsers.insert(key);
        s.presenceProfiles[key] = std::move(*info);
      } else {
        s.onlineUsers.erase(key);
        s.presenceProfiles.erase(key);
      }
    }
  });
}

// The full rebuild, used after this user's own record is tracked. It covers every key, so the
// marked ones are dropped first, and an unchanged result does not update the store.
void SocialStore::recomputePresence() {
  if (!m_channel) return;
  m_changedPresence.clear();
  const Json presence = m_channel->presenceState();
  std::set<std::string> online;
  if (presence.is_object())
    for (auto it = presence.begin(); it != presence.end(); ++it) online.insert(it.key());
  auto profiles = presenceProfilesOf(presence);
  if (online == state().onlineUsers && profiles == state().presenceProfiles) return;
  update([&](SocialState& s) {
    s.onlineUsers = std::move(online);
    s.presenceProfiles = std::move(profiles);
  });
}

// The returned future resolves whatever status the channel reports, and at once when there is
// nothing to send. It also resolves when the store is gone, so that a waiting caller does not
// hang.
async::Future<void> SocialStore::track() {
  async::Promise<void> done;
  if (!m_channel || !m_tracked) {
    done.resolve();
    return done.future();
  }
  Json record = {{"userId", m_tracked->userId}};
  record["username"] = m_tracked->username ? Json(*m_tracked->username) : Json();
  record["avatar_url"] = m_tracked->avatarUrl ? Json(*m_tracked->avatarUrl) : Json();
  auto alive = m_alive;
  m_channel->track(record, [this, alive, done](const std::string&) {
    if (*alive) recomputePresence();
    done.resolve();
  });
  return done.future();
}

void SocialStore::onSignal(const Json& message) {
  auto signal = parseSocialSignal(message);
  // The signal names its addressee, and one meant for another user is ignored. The empty check
  // keeps a blank address from matching when no user is set.
  if (!signal || signal->notifyUserId != m_presenceUserId || m_presenceUserId.empty()) return;
  // Silent, so the loading row does not flash and the load leaves the badge alone; the signal's
  // kind decides that below.
  fetchFriendships(m_presenceUserId, true);
  if (signal->kind == "incoming_request") {
    update([](SocialState& s) { s.socialIncomingBadge = true; });
    if (shell::notificationPreferencesStore().state().notificationSoundsEnabled) shell::playChime();
  }
}

// The returned function stops only the session it came from. If this call runs at epoch 5 and a
// later one moves it to 6, the first stop function compares 5 with 6 and does nothing, leaving the
// newer session running.
std::function<void()> SocialStore::initPresence(const std::string& userId, const PresenceInfo& profile) {
  tearDownPresence();
  backend::ChannelOptions options;
  // Keying presence by user id is what lets the online set and the profile map be looked up with
  // friends' and search results' ids.
  options.presenceKey = userId;
  auto channel = backend::backendClient().channel(kChannelName, options);
  auto alive = m_alive;
  channel->onBroadcast("social", [this, alive](const Json& message) {
    if (*alive) onSignal(message);
  });
  // Joins and leaves mark their keys; the sync that follows each message applies them at once.
  for (const char* event : {"join", "leave"})
    channel->onPresence(event, [this, alive](const backend::PresenceEvent& e) {
      if (*alive) m_changedPresence.insert(e.key);
    });
  channel->onPresence("sync", [this, alive](const backend::PresenceEvent&) {
    if (*alive) applyPresenceChanges();
  });
  // The handlers are registered and these members set before subscribing, because the subscribe
  // callback calls track, which needs m_channel.
  m_channel = channel;
  m_presenceUserId = userId;
  // Read after the teardown above has raised it, so it identifies this session.
  const std::uint64_t epoch = m_epoch;
  channel->subscribe([this, alive, epoch, userId, profile](const std::string& status, const std::optional<Error>&) {
    if (!*alive || epoch != m_epoch || status != backend::kSubscribed) return;
    // Must be set before track, which sends nothing without it.
    m_tracked = Tracked{userId, profile.username, profile.avatar_url};
    track();
  });
  return [this, alive, epoch] {
    if (*alive && epoch == m_epoch) tearDownPresence();
  };
}

// The outer optional says whether to change a field, the inner one what to store. An absent
// username with an avatarUrl holding null keeps the name and removes the avatar. The whole record
// is sent again either way.
async::Future<void> SocialStore::updatePresenceProfile(std::optional<std::optional<std::string>> username,
                                                       std::optional<std::optional<std::string>> avatarUrl) {
  if (!m_channel || !m_tracked) co_return;
  if (username) m_tracked->username = *username;
  if (avatarUrl) m_tracked->avatarUrl = *avatarUrl;
  co_await track();
}

void SocialStore::clearSearch() {
  // Makes a search still under way discard its answer. That search then cannot clear the loading
  // flag, so it is cleared here.
  ++m_searchGeneration;
  update([](SocialState& s) {
    s.searchResults.clear();
    s.searchError.reset();
    s.searchLoading = false;
  });
}

async::Future<void> SocialStore::searchUsers(std::string query, std::string ownUserId) {
  const std::string q(trimSpace(query));
  // Raised before the blank check, so emptying the field also cancels the search before it. If
  // "an" runs as 7 and "ann" as 8, an answer to 7 that arrives last is dropped.
  const std::uint64_t generation = ++m_searchGeneration;
  if (q.empty()) {
    update([](SocialState& s) {
      s.searchResults.clear();
      s.searchLoading = false;
      s.searchError.reset();
    });
    co_return;
  }
  update([](SocialState& s) {
    s.searchLoading = true;
    s.searchError.reset();
  });
  auto alive = m_alive;
  auto rows = co_await backend::backendClient()
                  .from("profiles")
                  .select("id, username, avatar_url")
                  .ilike("username", userSearchPattern(q))
                  .neq("id", ownUserId)
                  .limit(kSearchLimit)
                  .exec();
  // An older search's answer is not shown over a newer one.
  if (!*alive || generation != m_searchGeneration) co_return;
  if (!rows) {
    update([&](SocialState& s) {
      // The old results are removed together with setting the error, since they belong to a
      // different query.
      s.searchResults.clear();
      s.searchError = rows.error().message;
      s.searchLoading = false;
    });
    co_return;
  }
  std::vector<ProfileRow> found;
  if (rows.value().is_array())
    for (const Json& row : rows.value()) found.push_back(toProfile(row));
  update([&](SocialState& s) {
    s.searchResults = std::move(found);
    s.searchLoading = false;
    s.searchError.reset();
  });
}

// Works in two queries: the rows that have this user on either side, then the profiles of the
// other sides, joined by peer id. If the second fails, the rows are still stored with bare ids,
// and the section draws a dash for a name. A silent call leaves the loading flag and the badge as
// they are.
async::Future<void> SocialStore::fetchFriendships(std::string own, bool silent) {
  const std::uint64_t epoch = m_epoch;
  auto alive = m_alive;
  if (!silent)
    update([](SocialState& s) {
      s.friendshipsLoading = true;
      s.friendshipsError.reset();
    });
  auto rows = co_await backend::backendClient()
                  .from("friendships")
                  .select("id, requester_id, addressee_id, status")
                  .or_("requester_id.eq." + own + ",addressee_id.eq." + own)
                  .exec();
  if (!*alive || epoch != m_epoch) co_return;  // the writer changed meanwhile
  if (!rows) {
    update([&](SocialState& s) {
      s.friendships.clear();
      s.friendshipsError = rows.error().message;
      if (!silent) s.friendshipsLoading = false;
    });
    co_return;
  }
  std::vector<Friendship> list;
  std::vector<Json> peerIds;
  if (rows.value().is_array()) {
    for (const Json& row : rows.value()) {
      Friendship f{jsonString(row, "id", ""),
                   jsonString(row, "requester_id", ""),
                   jsonString(row, "addressee_id", ""),
                   jsonString(row, "status", ""),
                   {}};
      const std::string peer = friendshipPeerId(f, own);
      f.peer.id = peer;
      bool seen = false;
      // Each peer is asked for once, even if several rows name the same one.
      for (const Json& p : peerIds) seen = seen || p == peer;
      if (!seen) peerIds.push_back(peer);
      list.push_back(std::move(f));
    }
  }
  if (!peerIds.empty()) {
    auto profiles =
        co_await backend::backendClient().from("profiles").select("id, username, avatar_url").in("id", peerIds).exec();
    if (!*alive || epoch != m_epoch) co_return;
    if (profiles && profiles.value().is_array()) {
      for (const Json& row : profiles.value()) {
        const ProfileRow p = toProfile(row);
        // Goes through the whole list without stopping at a match, since several rows may share a
        // peer.
        for (auto& f : list)
          if (f.peer.id == p.id) f.peer = p;
      }
    }
  }
  bool raise = false;
  // The first load that finds a request waiting for this user settles the matter for the whole
  // presence session; later loads skip the check until teardown resets the flag. Silent loads are
  // left out because onSignal sets the badge itself.
  if (!silent && !m_raisedByLoad) {
    for (const auto& f : list)
      if (f.status == "pending" && f.addressee_id == own) raise = true;
    if (raise) m_raisedByLoad = true;
    // Requests the open Social section shows are seen: no mark for them, now or at a later load.
    if (m_requestsShown > 0) raise = false;
  }
  // Stored only after the profile lookup, in a single update, so the rows appear together with
  // their names.
  update([&](SocialState& s) {
    s.friendships = std::move(list);
    s.friendshipsError.reset();
    if (!silent) s.friendshipsLoading = false;
    if (raise) s.socialIncomingBadge = true;
  });
}

async::Future<ActionResult> SocialStore::sendFriendRequest(std::string addresseeId) {
  auto asked = backend::backendClient().auth().getUser();
  auto answer = co_await asked;
  std::string own;
  if (answer && answer.value().is_object()) own = jsonString(answer.value(), "id", "");
  // This and the next refusal come before the busy marker is set, so they have nothing to undo.
  if (own.empty()) co_return ActionResult{false, "no_session"};
  if (own == addresseeId) co_return ActionResult{false, "self"};
  auto alive = m_alive;
  // The new row has no id yet, so a fixed marker stands in its place. The exits below must reset
  // it while the store lives, or every add button stays disabled.
  update([](SocialState& s) { s.actionFriendshipId = kSendingRequest; });
  Json row = {{"requester_id", own}, {"addressee_id", addresseeId}, {"status", "pending"}};
  auto inserted = co_await backend::backendClient().from("friendships").insert(row).exec();
  if (!*alive) co_return ActionResult{false, "no_session"};
  if (!inserted) {
    const Error error = inserted.error();
    // 23505 is the SQL state for a unique violation. It is handled apart from other errors because
    // the local list may lack the existing row; the reload lets the add button show the true
    // relation.
    if (error.code == "23505") {
      // A request or friendship already joins the two (perhaps one sent the other way just now).
      co_await fetchFriendships(own);
      update([](SocialState& s) { s.actionFriendshipId.reset(); });
      co_return ActionResult{false, "already_related"};
    }
    update([](SocialState& s) { s.actionFriendshipId.reset(); });
    co_return ActionResult{false, failureCode(error)};
  }
  co_await fetchFriendships(own);
  // Sent after the insert has succeeded, so the addressee's reload can find the row. The outcome
  // of the signal does not change the result, as the request already stands.
  co_await presenceReadyWait({addresseeId, "incoming_request", own});
  if (*alive) update([](SocialState& s) { s.actionFriendshipId.reset(); });
  co_return ActionResult{};
}

// Serves three actions: accepting updates the row, rejecting and unfriending delete it. The row is
// read first because its two user ids are needed to choose whom to notify, and after a delete they
// could no longer be looked up.
async::Future<ActionResult> SocialStore::answerRow(std::string friendshipId, std::string own, bool remove,
                                                   bool notifyPeer) {
  auto alive = m_alive;
  update([&](SocialState& s) { s.actionFriendshipId = friendshipId; });
  // Each exit taken while the store lives must call this, or the row's buttons stay disabled.
  auto clearBusy = [this, alive] {
    if (*alive) update([](SocialState& s) { s.actionFriendshipId.reset(); });
  };
  auto found = co_await backend::backendClient()
                   .from("friendships")
                   .select("requester_id, addressee_id")
                   .eq("id", friendshipId)
                   .maybeSingle()
                   .exec();
  if (!*alive) co_return ActionResult{false, "not_found"};
  // An answer without a row is not an error from the backend, so it gets its own code,
  // "not_found". Only a real error goes through failureCode.
  if (!found || !found.value().is_object()) {
    clearBusy();
    co_return ActionResult{false, found ? "not_found" : failureCode(found.error())};
  }
  Friendship row{friendshipId,
                 jsonString(found.value(), "requester_id", ""),
                 jsonString(found.value(), "addressee_id", ""),
                 "",
                 {}};
  auto query = backend::backendClient().from("friendships");
  if (remove) {
    query.remove();
  } else {
    query.update(Json{{"status", "accepted"}});
  }
  // The rows come back, so a write the access rules refused (no row changed) is not a success.
  auto written = co_await query.eq("id", friendshipId).select("id").execRequiringRows();
  if (!*alive) co_return ActionResult{false, "not_found"};
  if (!written) {
    clearBusy();
    co_return ActionResult{false, failureCode(written.error())};
  }
  co_await fetchFriendships(own);
  // A request is answered by its addressee, so the one to tell is the requester. A friendship may
  // be ended by either side: if A asked B, accepting notifies A, and A's later removal notifies B.
  const std::string notify = notifyPeer ? friendshipPeerId(row, own) : row.requester_id;
  // This kind makes the receiver reload without the badge or the chime.
  co_await presenceReadyWait({notify, "friendships_refresh", std::nullopt});
  clearBusy();
  co_return ActionResult{};
}

// Rejecting deletes the row instead of marking it, so the relation goes back to None and a new
// request can be sent.
async::Future<ActionResult> SocialStore::respondToRequest(std::string friendshipId, bool accept, std::string own) {
  return answerRow(std::move(friendshipId), std::move(own), !accept, false);
}

async::Future<ActionResult> SocialStore::removeFriend(std::string friendshipId, std::string own) {
  return answerRow(std::move(friendshipId), std::move(own), true, true);
}

// Sends as soon as there is a channel. One that appears after 250 ms is found by the fourth try,
// at about 300 ms. Giving up only logs a warning and returns normally, because the caller's
// database write is already done.
async::Future<void> SocialStore::presenceReadyWait(SocialSignal signal) {
  auto alive = m_alive;
  for (int attempt = 0; attempt < kSignalTries; ++attempt) {
    if (!*alive) co_return;
    if (m_channel) {
      co_await sendSocialSignal(signal);
      co_return;
    }
    co_await sleepMs(kSignalWaitMs);
  }
  shell::page::consoleWarn("[social] broadcast skipped: presence channel not ready in time");
}

// The event name must match the broadcast handler registered in initPresence. The future resolves
// on any status, and a failed send is only logged. The callback does not touch the store, so it
// needs no m_alive check.
async::Future<void> SocialStore::sendSocialSignal(SocialSignal signal) {
  async::Promise<void> done;
  if (!m_channel) {
    done.resolve();
    return done.future();
  }
  Json message = {{"type", "broadcast"}, {"event", "social"}, {"payload", signalJson(signal)}};
  m_channel->send(message, [done](const std::string& status) {
    if (status != "ok") shell::page::consoleWarn("[social] broadcast send:", status);
    done.resolve();
  });
  return done.future();
}

// The one store shared by its callers, built on first use.
SocialStore& socialStore() {
  static SocialStore store;
  return store;
}

}  // namespace mirelo::social
