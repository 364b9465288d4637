#pragma once
// Realtime: one websocket shared by every channel, with heartbeats, reconnection with
// back-off and rejoin; per channel row changes, presence and broadcast.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend/core.hpp"

namespace mirelo::backend {

inline constexpr std::int64_t kHeartbeatIntervalMs = 25'000;
inline constexpr std::int64_t kPushTimeoutMs = 10'000;
// Waits before the n-th reconnection (and channel rejoin) attempt; the last repeats.
inline constexpr std::int64_t kReconnectBackoffMs[] = {1'000, 2'000, 5'000, 10'000};
std::int64_t reconnectDelayMs(int attempt);

// Subscription statuses reported by subscribe().
inline constexpr const char* kSubscribed = "SUBSCRIBED";
inline constexpr const char* kChannelError = "CHANNEL_ERROR";
inline constexpr const char* kTimedOut = "TIMED_OUT";
inline constexpr const char* kClosed = "CLOSED";

struct RowChangeFilter {
  std::string event = "*";  // "INSERT", "UPDATE", "DELETE" or "*"
  std::string schema = "public";
  std::string table;
  std::string filter;  // e.g. "user_id=eq.<id>", empty for every row
};

struct RowChange {
  std::string eventType;  // "INSERT", "UPDATE" or "DELETE"
  std::string schema;
  std::string table;
  std::string commitTimestamp;
  Json newRow = Json::object();
  Json oldRow = Json::object();
};

struct PresenceEvent {
  std::string event;  // "sync", "join" or "leave"
  std::string key;    // empty for "sync"
  Json currentPresences = Json::array();
  Json presences = Json::array();  // the joined or left records
};

struct ChannelOptions {
  std::string presenceKey;  // the key this client's tracked record is filed under
  bool broadcastSelf = false;
  bool broadcastAck = true;  // a send waits for the backend's acknowledgement
};

class RealtimeClient;

class RealtimeChannel : public std::enable_shared_from_this<RealtimeChannel> {
 public:
  using StatusCallback = std::function<void(const std::string& status, const std::optional<Error>& error)>;
  using Done = std::function<void(const std::string& status)>;  // "ok", "error" or "timed out"

  RealtimeChannel(RealtimeClient* client, std::string name, ChannelOptions options);

  const std::string& name() const { return m_name; }
  std::string topic() const { return "realtime:" + m_name; }

  RealtimeChannel& onRowChange(RowChangeFilter filter, std::function<void(const RowChange&)> callback);
  RealtimeChannel& onPresence(const std::string& event, std::function<void(const PresenceEvent&)> callback);
  // callback receives the whole message {type, event, payload}.
  RealtimeChannel& onBroadcast(const std::string& event, std::function<void(const Json&)> callback);

  // Joins, and rejoins after every reconnection; the callback hears every status.
  void subscribe(StatusCallback callback = {});
  void track(Json record, Done done = {});
  void untrack(Done done = {});
  // message: {"type": "broadcast", "event": ..., "payload": ...}
  void send(Json message, Done done = {});
  void unsubscribe(Done done = {});

  // Each key mapped to the list of its tracked records (with "presence_ref").
  Json presenceState() const;
  // One key's records (an empty array when the key is not present).
  Json presenceOf(const std::string& key) const;
  bool joined() const { return m_state == State::Joined; }

 private:
  friend class RealtimeClient;
  enum class State { Closed, Joining, Joined, Leaving, Errored };
  struct Push {
    std::string event;
    Json payload;
    Done done;
    bool waitForReply = true;
    std::uint64_t id = 0;
    std::optional<TimerId> timer;  // while buffered
  };
  struct RowBinding {
    RowChangeFilter filter;
    std::function<void(const RowChange&)> callback;
    std::optional<std::int64_t> serverId;
  };

  void join();
  void onJoinReply(const std::string& status, const Json& response);
  void rejoinLater();
  void socketClosed();
  void socketOpened();
  void handle(const std::string& event, const Json& payload, const std::optional<std::string>& joinRef);
  void sendPush(Push push);
  void reportStatus(const std::string& status, const std::optional<Error>& error = std::nullopt);
  void handleRowChange(const Json& payload);
  void handleBroadcast(const Json& payload);
  void applyPresenceState(const Json& state);
  void applyPresenceDiff(const Json& diff);
  void presenceSync();
  void presenceJoin(const std::string& key, const Json& current, const Json& joined);
  void presenceLeave(const std::string& key, const Json& current, const Json& left);
  Json joinPayload() const;
  void forget();  // the client is gone

  RealtimeClient* m_client;
  std::string m_name;
  ChannelOptions m_options;
  State m_state = State::Closed;
  std::string m_joinRef;
  StatusCallback m_status;
  std::vector<RowBinding> m_rowBindings;
  std::vector<std::pair<std::string, std::function<void(const PresenceEvent&)>>> m_presenceCallbacks;
  std::vector<std::pair<std::string, std::function<void(const Json&)>>> m_broadcastCallbacks;
  std::vector<Push> m_buffer;  // pushes made before the join completed
  std::uint64_t m_nextPush = 1;
  std::optional<TimerId> m_rejoinTimer;
  int m_rejoinAttempts = 0;
  Json m_presence = Json::object();  // key -> list of metas, as the backend sent them
  bool m_presenceSynced = false;
  std::vector<Json> m_pendingDiffs;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class RealtimeClient {
 public:
  explicit RealtimeClient(std::shared_ptr<ClientCore> core);
  ~RealtimeClient();
  RealtimeClient(const RealtimeClient&) = delete;
  RealtimeClient& operator=(const RealtimeClient&) = delete;

  std::shared_ptr<RealtimeChannel> channel(const std::string& name, ChannelOptions options = {});
  // Leaves the channel and forgets it; the socket closes with the last channel.
  void removeChannel(const std::shared_ptr<RealtimeChannel>& channel, RealtimeChannel::Done done = {});
  void removeAllChannels();
  std::vector<std::shared_ptr<RealtimeChannel>> channels() const { return m_channels; }

  // Joined channels get the new token at once; later joins carry it.
  void setAuth(const std::string& token);
  bool connected() const { return m_open; }
  std::string socketUrl() const;

 private:
  friend class RealtimeChannel;
  using ReplyCallback = std::function<void(const std::string& status, const Json& response)>;
  struct PendingReply {
    ReplyCallback callback;
    TimerId timer;
  };

  void connect();
  void disconnect();
  void onOpen();
  void onMessage(const std::string& text);
  void closedUnexpectedly();
  void failPending();
  bool wantsSocket() const;
  void heartbeat();
  void scheduleHeartbeat();
  std::string makeRef();
  // Sends a frame now (socket open) and, with a callback, waits for its reply or times out.
  void push(const std::string& topic, const std::string& event, const Json& payload, const std::string& joinRef,
            ReplyCallback callback, std::string ref = {});
  void dropChannel(RealtimeChannel* channel);
  // A channel that closed leaves the socket's list; the socket closes with the last one.
  void channelClosed(RealtimeChannel* channel);
  void adopt(const std::shared_ptr<RealtimeChannel>& channel);

  std::shared_ptr<ClientCore> m_core;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::vector<std::shared_ptr<RealtimeChannel>> m_channels;
  std::unique_ptr<WebSocketConnection> m_socket;
  bool m_connecting = false;
  bool m_open = false;
  std::uint64_t m_ref = 0;
  std::map<std::string, PendingReply> m_pending;
  std::optional<std::string> m_heartbeatRef;
  std::optional<TimerId> m_heartbeatTimer;
  std::optional<TimerId> m_reconnectTimer;
  int m_reconnectAttempts = 0;
  std::string m_token;
  std::uint64_t m_connection = 0;  // tells callbacks of an old socket apart
};

}  // namespace mirelo::backend
