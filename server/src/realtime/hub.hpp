#pragma once
// Channel logic of the realtime service, free of any transport: connections hand in text frames
// and get text frames back through their Outbox. Thread-safe; hooks reach the rest of the server.
#include "realtime/protocol.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirelo::server::realtime {

using Clock = std::chrono::steady_clock;
using ConnectionId = std::uint64_t;
using Text = std::shared_ptr<const std::string>;

// The signed-in user behind a token.
struct Caller {
  std::string user_id;
  std::string role;
  std::int64_t expires_at = 0;  // seconds since the epoch; 0 = no expiry
};

// A committed row write as the REST layer reports it.
struct RowChange {
  std::string schema = "public";
  std::string table;
  std::string type;  // "INSERT", "UPDATE" or "DELETE"
  Json new_row = Json::object();
  Json old_row = Json::object();
};

struct Profile {
  Json username = nullptr;
  Json avatar_url = nullptr;
};

// Where a connection's frames go. send must not block; close ends the socket.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void send(Text frame) = 0;
  virtual void close() = 0;
};

// Fan-out to other server processes sharing one database.
class Relay {
 public:
  virtual ~Relay() = default;
  virtual void publish(const Json& message) = 0;
};

struct HubHooks {
  // A user token, or nothing when it is not valid (bad signature, expired, not a user).
  std::function<std::optional<Caller>(std::string_view token)> verify_token;
  // Name and avatar the others see on presence.
  std::function<Profile(const std::string& user_id)> load_profile;
  // Whether the caller may read this row under the access rules.
  std::function<bool(const Caller&, const std::string& table, const Json& row)> can_read;
  // Whether a table may be watched at all.
  std::function<bool(const std::string& table)> table_exists;
  // Columns that hold a user id; a filter on one of them must name the caller.
  std::function<bool(const std::string& table, const std::string& column)> is_user_column;
};

struct HubOptions {
  std::chrono::milliseconds idle_timeout{60'000};
  std::size_t max_channels_per_connection = 64;
  std::size_t max_subscriptions_per_join = 16;
  std::size_t max_topic_length = 200;
  std::size_t max_presence_bytes = 8 * 1024;
  // A frame nesting deeper than this closes its socket.
  std::size_t max_json_depth = 512;
  // Presence changes of a topic within this long of its last diff go out together, in one
  // diff, at the next flush_presence(); zero sends each change at once. A lone join is never
  // held back, and ten thousand joins in a second make a few hundred frames per member
  // instead of ten thousand.
  std::chrono::milliseconds presence_batch{0};
};

struct HubStats {
  std::size_t connections = 0;
  std::size_t channels = 0;
  std::size_t presences = 0;
};

class Hub {
 public:
  Hub(HubHooks hooks, HubOptions options = {});
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  ConnectionId connect(std::shared_ptr<Outbox> outbox);
  void receive(ConnectionId id, std::string_view text);
  void disconnect(ConnectionId id);

  // A committed write of this process: delivered here and relayed to the other processes.
  void publish_change(const RowChange& change);
  // A message that another process relayed.
  void deliver_relayed(const Json& message);
  void set_relay(std::shared_ptr<Relay> relay);

  // Closes connections silent for longer than the idle timeout and channels whose token
  // expired; returns how many connections were closed.
  std::size_t sweep(Clock::time_point now);
  std::size_t sweep() { return sweep(Clock::now()); }

  // Sends the presence changes held back by presence_batch whose time has come.
  void flush_presence(Clock::time_point now);
  void flush_presence() { flush_presence(Clock::now()); }

  // Server stop: every socket is closed, nothing more is sent.
  void close_all();

  HubStats stats() const;
  // How many connections were ever opened (cheap: no walk over the connections).
  std::uint64_t connections_opened() const;
  const HubOptions& options() const { return options_; }

 private:
  struct Subscription {
    std::int64_t id = 0;
    std::string event;  // "*", "INSERT", "UPDATE", "DELETE"
    std::string schema;
    std::string table;
    std::string filter_column;  // empty: no filter
    std::string filter_value;
  };
  struct Channel {
    std::string topic;
    std::string join_ref;
    Caller caller;
    bool broadcast_self = false;
    bool broadcast_ack = false;
    std::string presence_key;
    std::optional<std::string> presence_ref;  // set while tracked
    std::vector<Subscription> subscriptions;
  };
  struct Connection {
    std::shared_ptr<Outbox> outbox;
    std::map<std::string, Channel> channels;  // by topic
    Clock::time_point last_seen;
  };
  struct PresenceEntry {
    ConnectionId connection = 0;
    std::string ref;
    Json meta;
    std::string text;  // meta as sent: a state is put together from these, not re-encoded
  };
  // Presence changes of a topic not sent yet: key -> encoded metas.
  struct PendingDiff {
    std::map<std::string, std::vector<std::string>> joins;
    std::map<std::string, std::vector<std::string>> leaves;
    std::optional<Clock::time_point> last_sent;  // none yet: the first diff goes at once
    bool empty() const { return joins.empty() && leaves.empty(); }
    // The clock's zero is the machine's start, so "long enough since zero" is no test.
    bool quiet_for(Clock::time_point now, Clock::duration span) const { return !last_sent || now - *last_sent >= span; }
  };
  struct Delivery {
    std::shared_ptr<Outbox> outbox;
    Text frame;
  };

  void dispatch(ConnectionId id, const std::shared_ptr<Outbox>& outbox, const Frame& frame);
  void handle_join(ConnectionId id, const Frame& frame, std::vector<Delivery>& out);
  void handle_leave(ConnectionId id, const Frame& frame, std::vector<Delivery>& out);
  void handle_presence(ConnectionId id, const Frame& frame, std::vector<Delivery>& out);
  void handle_broadcast(ConnectionId id, const Frame& frame, std::vector<Delivery>& out);
  void handle_access_token(ConnectionId id, const Frame& frame, std::vector<Delivery>& out);

  // Callers hold mutex_.
  void drop_channel_locked(ConnectionId id, Connection& conn, const std::string& topic, std::vector<Delivery>& out);
  void untrack_locked(ConnectionId id, Channel& channel, std::vector<Delivery>& out);
  // Connection 0 stands for a sender in another process.
  void fan_out_broadcast_locked(const std::string& topic, ConnectionId sender_connection, const Json& message,
                                std::vector<Delivery>& out);
  void send_to_topic_locked(const std::string& topic, const Text& frame, std::vector<Delivery>& out);
  std::string presence_state_locked(const std::string& topic) const;
  void queue_diff_locked(const std::string& topic, const std::string& key, const std::string* joined,
                         const std::string* left, std::vector<Delivery>& out);
  void send_diff_locked(const std::string& topic, PendingDiff& pending, Clock::time_point now,
                        std::vector<Delivery>& out);
  void watch_tables_locked(ConnectionId id, const Connection& conn);
  void deliver_change(const RowChange& change);
  void send_frame(std::vector<Delivery>& out, const std::shared_ptr<Outbox>& to, const Frame& frame);
  static void flush(std::vector<Delivery>& out);

  HubHooks hooks_;
  HubOptions options_;
  std::string origin_;  // tells this process's relayed messages apart

  mutable std::mutex mutex_;
  ConnectionId next_connection_ = 1;
  std::int64_t next_subscription_ = 1;
  std::uint64_t next_presence_ref_ = 1;
  std::map<ConnectionId, Connection> connections_;
  std::map<std::string, std::set<ConnectionId>> members_;                              // topic -> joined connections
  std::map<std::string, std::map<std::string, std::vector<PresenceEntry>>> presence_;  // topic -> key
  std::map<std::string, PendingDiff> pending_diffs_;                                   // by topic
  // Which connections subscribed to row changes of a table: a change looks at these only.
  std::map<std::string, std::set<ConnectionId>> watchers_;
  std::shared_ptr<Relay> relay_;
};

}  // namespace mirelo::server::realtime
