#pragma once
// socialStore: who is online (the "social_presence" channel every signed-in writer joins), the
// user search, the writer's friend requests and friendships, and the mark that says a request
// waits. Broadcasts (event "social") on the same channel tell one other writer to reload.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/store/store.hpp"

namespace mirelo::backend {
class RealtimeChannel;
}

namespace mirelo::social {

using Json = nlohmann::json;

struct ProfileRow {
  std::string id;
  std::optional<std::string> username;
  std::optional<std::string> avatar_url;
  bool operator==(const ProfileRow&) const = default;
};

struct Friendship {
  std::string id;
  std::string requester_id;
  std::string addressee_id;
  std::string status;  // "pending" or "accepted"
  ProfileRow peer;     // the other user
  bool operator==(const Friendship&) const = default;
};

struct PresenceInfo {
  std::optional<std::string> username;
  std::optional<std::string> avatar_url;
  bool operator==(const PresenceInfo&) const = default;
};

struct SocialState {
  std::vector<ProfileRow> searchResults;
  bool searchLoading = false;
  std::optional<std::string> searchError;
  std::vector<Friendship> friendships;
  bool friendshipsLoading = false;
  std::optional<std::string> friendshipsError;
  std::optional<std::string> actionFriendshipId;  // "__send__" while a request is being sent
  std::set<std::string> onlineUsers;
  std::map<std::string, PresenceInfo> presenceProfiles;
  bool socialIncomingBadge = false;
  bool operator==(const SocialState&) const = default;
};

// {ok} or {ok false, error}: "no_session", "self", "not_found", "not_allowed", "already_related"
// or the backend's message.
struct ActionResult {
  bool ok = true;
  std::string error;
  bool operator==(const ActionResult&) const = default;
};
// A refusal by the access rules, or a write that changed no row, reads as "not_allowed"; other
// failures keep their message.
std::string failureCode(const Error& e);

struct SocialSignal {
  std::string notifyUserId;
  std::string kind;  // "incoming_request" or "friendships_refresh"
  std::optional<std::string> fromUserId;
  bool operator==(const SocialSignal&) const = default;
};

enum class FriendshipRelation { None, Friends, IncomingPending, OutgoingPending };

inline constexpr const char* kSendingRequest = "__send__";
inline constexpr int kSearchLimit = 24;

class SocialStore : public store::Store<SocialState> {
 public:
  SocialStore();
  ~SocialStore() override;

  void clearSocialIncomingBadge();
  // The Social section shows the requests while it is open: a load then raises no mark for
  // them (the writer is looking at them). Call with true when it opens, false when it closes.
  void setRequestsShown(bool shown);
  // Leaves the channel and forgets this writer's data: presence, the mark, friendships, search.
  void tearDownPresence();
  // Tracks the profile again with the given fields (a null given counts); nothing without a
  // channel and a tracked profile.
  async::Future<void> updatePresenceProfile(std::optional<std::optional<std::string>> username,
                                            std::optional<std::optional<std::string>> avatarUrl);
  // Starts presence for the user; answers the function that stops it.
  std::function<void()> initPresence(const std::string& userId, const PresenceInfo& profile);

  void clearSearch();
  async::Future<void> searchUsers(std::string query, std::string ownUserId);
  async::Future<void> fetchFriendships(std::string ownUserId, bool silent = false);
  async::Future<ActionResult> sendFriendRequest(std::string addresseeId);
  async::Future<ActionResult> respondToRequest(std::string friendshipId, bool accept, std::string ownUserId);
  async::Future<ActionResult> removeFriend(std::string friendshipId, std::string ownUserId);

  // Sends the signal once a presence channel exists (up to 20 tries, 100 ms apart).
  async::Future<void> presenceReadyWait(SocialSignal signal);
  async::Future<void> sendSocialSignal(SocialSignal signal);

  bool hasPresenceChannel() const { return static_cast<bool>(m_channel); }

 private:
  struct Tracked {
    std::string userId;
    std::optional<std::string> username;
    std::optional<std::string> avatarUrl;
  };
  void recomputePresence();
  void applyPresenceChanges();
  async::Future<void> track();
  void onSignal(const Json& message);
  async::Future<ActionResult> answerRow(std::string friendshipId, std::string ownUserId, bool remove, bool notifyPeer);

  std::shared_ptr<backend::RealtimeChannel> m_channel;
  std::optional<Tracked> m_tracked;
  std::string m_presenceUserId;
  std::set<std::string> m_changedPresence;  // keys joined or left since the last sync
  bool m_raisedByLoad = false;
  int m_requestsShown = 0;
  // Bumped at teardown: answers for the writer before are dropped.
  std::uint64_t m_epoch = 0;
  // Only the newest search's answer is shown.
  std::uint64_t m_searchGeneration = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

SocialStore& socialStore();

// The latest non-empty name and avatar among one key's tracked records; nothing for an empty list.
std::optional<PresenceInfo> presenceProfileFromMetas(const Json& metas);
std::map<std::string, PresenceInfo> presenceProfilesOf(const Json& presenceState);
std::string friendshipPeerId(const Friendship& f, const std::string& ownUserId);
std::optional<SocialSignal> parseSocialSignal(const Json& message);
FriendshipRelation friendshipRelation(const std::vector<Friendship>& list, const std::string& otherUserId,
                                      const std::string& ownUserId);
// "%<query with \ % _ * escaped>%": matched literally inside user names.
std::string userSearchPattern(const std::string& trimmedQuery);

}  // namespace mirelo::social
