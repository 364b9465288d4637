#include "platform/backend/realtime.hpp"

#include <algorithm>
#include <set>

#include "platform/backend/auth.hpp"
#include "platform/backend/url.hpp"

namespace mirelo::backend {
namespace {

std::optional<std::string> refText(const Json& frame, const char* key) {
  auto it = frame.find(key);
  if (it == frame.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

bool isLifecycleEvent(const std::string& event) {
  return event == "phx_close" || event == "phx_error" || event == "phx_reply" || event == "phx_join" ||
         event == "phx_leave";
}

Json metasOf(const Json& entry) {
  if (entry.is_object()) {
    auto metas = entry.find("metas");
    if (metas != entry.end() && metas->is_array()) return *metas;
  }
  return Json::array();
}

std::string metaRef(const Json& meta) {
  std::string ref = jsonText(meta, "phx_ref");
  return ref.empty() ? jsonText(meta, "presence_ref") : ref;
}

// What callers see: the tracked record plus its presence_ref, without the wire's own fields.
Json exposeMetas(const Json& metas) {
  Json out = Json::array();
  if (!metas.is_array()) return out;
  for (const auto& meta : metas) {
    if (!meta.is_object()) continue;
    Json record = meta;
    std::string ref = metaRef(meta);
    record.erase("phx_ref");
    record.erase("phx_ref_prev");
    record["presence_ref"] = ref;
    out.push_back(std::move(record));
  }
  return out;
}

Json withoutRefs(const Json& metas, const std::set<std::string>& refs) {
  Json out = Json::array();
  for (const auto& meta : metas) {
    if (!refs.count(metaRef(meta))) out.push_back(meta);
  }
  return out;
}

std::set<std::string> refsOf(const Json& metas) {
  std::set<std::string> out;
  for (const auto& meta : metas) out.insert(metaRef(meta));
  return out;
}

}  // namespace

std::int64_t reconnectDelayMs(int attempt) {
  constexpr int count = static_cast<int>(std::size(kReconnectBackoffMs));
  return kReconnectBackoffMs[std::clamp(attempt, 0, count - 1)];
}

// ---- channel ------------------------------------------------------------------------------

RealtimeChannel::RealtimeChannel(RealtimeClient* client, std::string name, ChannelOptions options)
    : m_client(client), m_name(std::move(name)), m_options(std::move(options)) {}

RealtimeChannel& RealtimeChannel::onRowChange(RowChangeFilter filter, std::function<void(const RowChange&)> callback) {
  m_rowBindings.push_back(RowBinding{std::move(filter), std::move(callback), std::nullopt});
  return *this;
}

RealtimeChannel& RealtimeChannel::onPresence(const std::string& event,
                                             std::function<void(const PresenceEvent&)> callback) {
  m_presenceCallbacks.emplace_back(event, std::move(callback));
  return *this;
}

RealtimeChannel& RealtimeChannel::onBroadcast(const std::string& event, std::function<void(const Json&)> callback) {
  m_broadcastCallbacks.emplace_back(event, std::move(callback));
  return *this;
}

Json RealtimeChannel::joinPayload() const {
  Json changes = Json::array();
  for (const auto& binding : m_rowBindings) {
    Json change{{"event", binding.filter.event}, {"schema", binding.filter.schema}, {"table", binding.filter.table}};
    if (!binding.filter.filter.empty()) change["filter"] = binding.filter.filter;
    changes.push_back(std::move(change));
  }
  Json config{{"broadcast", {{"ack", m_options.broadcastAck}, {"self", m_options.broadcastSelf}}},
              {"presence", {{"key", m_options.presenceKey}}},
              {"postgres_changes", changes}};
  Json payload{{"config", config}};
  if (m_client && !m_client->m_token.empty()) payload["access_token"] = m_client->m_token;
  return payload;
}

void RealtimeChannel::subscribe(StatusCallback callback) {
  if (!m_client || m_state != State::Closed) return;  // one subscription at a time
  m_status = std::move(callback);
  m_client->adopt(shared_from_this());
  join();
}

void RealtimeChannel::join() {
  if (!m_client) return;
  if (m_rejoinTimer) {
    m_client->m_core->env().clearTimeout(*m_rejoinTimer);
    m_rejoinTimer.reset();
  }
  m_state = State::Joining;
  if (!m_client->m_open) {
    m_client->connect();  // joins once the socket opens
    return;
  }
  m_joinRef = m_client->makeRef();
  m_presenceSynced = false;
  m_pendingDiffs.clear();
  std::string joinRef = m_joinRef;
  std::weak_ptr<bool> alive = m_alive;
  m_client->push(
      topic(), "phx_join", joinPayload(), m_joinRef,
      [this, alive, joinRef](const std::string& status, const Json& response) {
        if (alive.expired() || joinRef != m_joinRef || m_state != State::Joining) return;
        onJoinReply(status, response);
      },
      m_joinRef);
}

void RealtimeChannel::onJoinReply(const std::string& status, const Json& response) {
  if (status == "ok") {
    m_state = State::Joined;
    m_rejoinAttempts = 0;
    auto changes = response.is_object() ? response.find("postgres_changes") : response.end();
    if (response.is_object() && changes != response.end() && changes->is_array()) {
      for (std::size_t i = 0; i < changes->size() && i < m_rowBindings.size(); ++i) {
        const Json& change = (*changes)[i];
        auto id = change.is_object() ? change.find("id") : change.end();
        if (change.is_object() && id != change.end() && id->is_number_integer()) {
          m_rowBindings[i].serverId = id->get<std::int64_t>();
        }
      }
    }
    std::weak_ptr<bool> alive = m_alive;
    reportStatus(kSubscribed);
    if (alive.expired() || m_state != State::Joined) return;
    auto buffered = std::move(m_buffer);
    m_buffer.clear();
    for (auto& push : buffered) {
      if (push.timer && m_client) m_client->m_core->env().clearTimeout(*push.timer);
      push.timer.reset();
      sendPush(std::move(push));
    }
    return;
  }
  m_state = State::Errored;
  if (status == "timeout") {
    reportStatus(kTimedOut);
  } else {
    std::string reason = jsonText(response, "reason");
    if (reason.empty()) reason = jsonText(response, "message");
    reportStatus(kChannelError, Error{reason.empty() ? "The channel could not be joined" : reason, "", "", ""});
  }
  rejoinLater();
}

void RealtimeChannel::rejoinLater() {
  if (!m_client || m_rejoinTimer || m_state == State::Closed || m_state == State::Leaving) return;
  std::weak_ptr<bool> alive = m_alive;
  m_rejoinTimer = m_client->m_core->env().setTimeout(reconnectDelayMs(m_rejoinAttempts++), [this, alive] {
    if (alive.expired()) return;
    m_rejoinTimer.reset();
    if (m_client && m_client->m_open && m_state == State::Errored) join();
  });
}

void RealtimeChannel::socketOpened() {
  if (m_state == State::Joining || m_state == State::Errored) join();
}

void RealtimeChannel::socketClosed() {
  if (m_rejoinTimer && m_client) m_client->m_core->env().clearTimeout(*m_rejoinTimer);
  m_rejoinTimer.reset();
  if (m_state == State::Leaving) {
    m_state = State::Closed;
    return;
  }
  if (m_state == State::Joined || m_state == State::Joining) {
    bool wasJoined = m_state == State::Joined;
    m_state = State::Errored;
    if (wasJoined) reportStatus(kChannelError, Error{"The realtime connection was lost", "", "", ""});
  }
}

void RealtimeChannel::reportStatus(const std::string& status, const std::optional<Error>& error) {
  if (m_status) {
    auto callback = m_status;  // the callback may unsubscribe
    callback(status, error);
  }
}

void RealtimeChannel::sendPush(Push push) {
  if (!m_client) {
    if (push.done) push.done("error");
    return;
  }
  if (m_state == State::Joined && m_client->m_open) {
    RealtimeClient::ReplyCallback reply;
    if (push.waitForReply && push.done) {
      reply = [done = push.done](const std::string& status, const Json&) {
        done(status == "ok" ? "ok" : status == "timeout" ? "timed out" : "error");
      };
    }
    m_client->push(topic(), push.event, push.payload, m_joinRef, std::move(reply));
    if (!push.waitForReply && push.done) push.done("ok");
    return;
  }
  if (m_state == State::Joining || m_state == State::Errored) {
    // Sent once the (re)join completes, unless it takes longer than a push may wait.
    push.id = m_nextPush++;
    std::uint64_t id = push.id;
    std::weak_ptr<bool> alive = m_alive;
    push.timer = m_client->m_core->env().setTimeout(kPushTimeoutMs, [this, alive, id] {
      if (alive.expired()) return;
      auto it = std::find_if(m_buffer.begin(), m_buffer.end(), [id](const Push& p) { return p.id == id; });
      if (it == m_buffer.end()) return;
      Done done = std::move(it->done);
      m_buffer.erase(it);
      if (done) done("timed out");
    });
    m_buffer.push_back(std::move(push));
    return;
  }
  if (push.done) push.done("error");  // not subscribed, or leaving
}

void RealtimeChannel::track(Json record, Done done) {
  sendPush(Push{"presence", Json{{"type", "presence"}, {"event", "track"}, {"payload", std::move(record)}},
                std::move(done)});
}

void RealtimeChannel::untrack(Done done) {
  sendPush(Push{"presence", Json{{"type", "presence"}, {"event", "untrack"}}, std::move(done)});
}

void RealtimeChannel::send(Json message, Done done) {
  if (!message.is_object()) {
    if (done) done("error");
    return;
  }
  if (!message.contains("type")) message["type"] = "broadcast";
  std::string type = jsonText(message, "type");
  bool ack = type != "broadcast" || m_options.broadcastAck;
  sendPush(Push{type, std::move(message), std::move(done), ack});
}

void RealtimeChannel::unsubscribe(Done done) {
  for (auto& push : m_buffer) {
    if (push.timer && m_client) m_client->m_core->env().clearTimeout(*push.timer);
    if (push.done) push.done("error");
  }
  m_buffer.clear();
  if (m_rejoinTimer && m_client) m_client->m_core->env().clearTimeout(*m_rejoinTimer);
  m_rejoinTimer.reset();
  m_presence = Json::object();
  m_pendingDiffs.clear();

  bool wasJoined = m_state == State::Joined || m_state == State::Joining;
  if (wasJoined && m_client && m_client->m_open) {
    m_state = State::Leaving;
    std::weak_ptr<bool> alive = m_alive;
    m_client->push(topic(), "phx_leave", Json::object(), m_joinRef,
                   [this, alive, done = std::move(done)](const std::string& status, const Json&) {
                     if (alive.expired()) return;
                     m_state = State::Closed;
                     auto self = shared_from_this();  // the client may hold the last reference
                     if (m_client) m_client->channelClosed(this);
                     reportStatus(kClosed);
                     if (done) done(status == "ok" ? "ok" : status == "timeout" ? "timed out" : "error");
                   });
    return;
  }
  bool wasOpen = m_state != State::Closed;
  m_state = State::Closed;
  auto self = shared_from_this();
  if (m_client) m_client->channelClosed(this);
  if (wasOpen) reportStatus(kClosed);
  if (done) done("ok");
}

void RealtimeChannel::forget() {
  for (auto& push : m_buffer) {
    if (push.timer && m_client) m_client->m_core->env().clearTimeout(*push.timer);
  }
  m_buffer.clear();
  if (m_rejoinTimer && m_client) m_client->m_core->env().clearTimeout(*m_rejoinTimer);
  m_rejoinTimer.reset();
  m_client = nullptr;
  m_state = State::Closed;
}

void RealtimeChannel::handle(const std::string& event, const Json& payload, const std::optional<std::string>& joinRef) {
  if (joinRef && *joinRef != m_joinRef && isLifecycleEvent(event)) return;  // from an earlier join
  if (event == "phx_close") {
    if (m_state == State::Leaving || m_state == State::Closed) return;
    m_state = State::Closed;
    if (m_client) m_client->channelClosed(this);
    reportStatus(kClosed);
  } else if (event == "phx_error") {
    if (m_state != State::Joined && m_state != State::Joining) return;
    m_state = State::Errored;
    reportStatus(kChannelError, Error{"The channel failed on the backend", "", "", ""});
    rejoinLater();
  } else if (event == "postgres_changes") {
    handleRowChange(payload);
  } else if (event == "broadcast") {
    handleBroadcast(payload);
  } else if (event == "presence_state") {
    applyPresenceState(payload);
  } else if (event == "presence_diff") {
    if (!m_presenceSynced) {
      m_pendingDiffs.push_back(payload);
    } else {
      applyPresenceDiff(payload);
      presenceSync();
    }
  } else if (event == "system") {
    if (jsonText(payload, "status") == "error") {
      std::string message = jsonText(payload, "message");
      reportStatus(kChannelError, Error{message.empty() ? "The channel reported an error" : message, "", "", ""});
    }
  }
}

void RealtimeChannel::handleRowChange(const Json& payload) {
  if (!payload.is_object()) return;
  auto dataIt = payload.find("data");
  const Json& data = dataIt != payload.end() && dataIt->is_object() ? *dataIt : payload;
  RowChange change;
  change.eventType = jsonText(data, "type");
  if (change.eventType.empty()) change.eventType = jsonText(data, "eventType");
  change.schema = jsonText(data, "schema");
  change.table = jsonText(data, "table");
  change.commitTimestamp = jsonText(data, "commit_timestamp");
  auto record = data.find("record");
  if (record != data.end() && record->is_object()) change.newRow = *record;
  auto old = data.find("old_record");
  if (old != data.end() && old->is_object()) change.oldRow = *old;

  std::set<std::int64_t> ids;
  auto idsIt = payload.find("ids");
  bool haveIds = idsIt != payload.end() && idsIt->is_array();
  if (haveIds) {
    for (const auto& id : *idsIt) {
      if (id.is_number_integer()) ids.insert(id.get<std::int64_t>());
    }
  }
  std::vector<std::function<void(const RowChange&)>> matched;
  for (const auto& binding : m_rowBindings) {
    bool match;
    if (haveIds && binding.serverId) {
      match = ids.count(*binding.serverId) > 0;
    } else {
      match = (binding.filter.event == "*" || binding.filter.event == change.eventType) &&
              binding.filter.table == change.table && binding.filter.schema == change.schema;
    }
    if (match) matched.push_back(binding.callback);
  }
  for (auto& callback : matched) callback(change);
}

void RealtimeChannel::handleBroadcast(const Json& payload) {
  std::string event = jsonText(payload, "event");
  std::vector<std::function<void(const Json&)>> matched;
  for (const auto& [name, callback] : m_broadcastCallbacks) {
    if (name == event || name == "*") matched.push_back(callback);
  }
  for (auto& callback : matched) callback(payload);
}

void RealtimeChannel::presenceJoin(const std::string& key, const Json& current, const Json& joined) {
  PresenceEvent event{"join", key, exposeMetas(current), exposeMetas(joined)};
  auto callbacks = m_presenceCallbacks;
  for (auto& [name, callback] : callbacks) {
    if (name == "join") callback(event);
  }
}

void RealtimeChannel::presenceLeave(const std::string& key, const Json& current, const Json& left) {
  PresenceEvent event{"leave", key, exposeMetas(current), exposeMetas(left)};
  auto callbacks = m_presenceCallbacks;
  for (auto& [name, callback] : callbacks) {
    if (name == "leave") callback(event);
  }
}

void RealtimeChannel::presenceSync() {
  PresenceEvent event{"sync", "", Json::array(), Json::array()};
  auto callbacks = m_presenceCallbacks;
  for (auto& [name, callback] : callbacks) {
    if (name == "sync") callback(event);
  }
}

void RealtimeChannel::applyPresenceState(const Json& state) {
  if (!state.is_object()) return;
  Json old = m_presence;
  Json fresh = Json::object();
  for (const auto& [key, entry] : state.items()) {
    Json metas = metasOf(entry);
    if (!metas.empty()) fresh[key] = metas;
  }
  m_presence = fresh;
  for (const auto& [key, metas] : fresh.items()) {
    Json current = old.contains(key) ? old[key] : Json::array();
    Json joined = withoutRefs(metas, refsOf(current));
    if (!joined.empty()) presenceJoin(key, current, joined);
  }
  for (const auto& [key, metas] : old.items()) {
    Json now = fresh.contains(key) ? fresh[key] : Json::array();
    Json left = withoutRefs(metas, refsOf(now));
    if (!left.empty()) presenceLeave(key, now, left);
  }
  m_presenceSynced = true;
  auto pending = std::move(m_pendingDiffs);
  m_pendingDiffs.clear();
  for (const auto& diff : pending) applyPresenceDiff(diff);
  presenceSync();
}

void RealtimeChannel::applyPresenceDiff(const Json& diff) {
  if (!diff.is_object()) return;
  auto joins = diff.find("joins");
  if (joins != diff.end() && joins->is_object()) {
    for (const auto& [key, entry] : joins->items()) {
      Json joined = metasOf(entry);
      if (joined.empty()) continue;
      Json current = m_presence.contains(key) ? m_presence[key] : Json::array();
      // Tracking again from the same connection replaces its entry.
      Json next = withoutRefs(current, refsOf(joined));
      for (const auto& meta : joined) next.push_back(meta);
      m_presence[key] = next;
      presenceJoin(key, current, joined);
    }
  }
  auto leaves = diff.find("leaves");
  if (leaves != diff.end() && leaves->is_object()) {
    for (const auto& [key, entry] : leaves->items()) {
      if (!m_presence.contains(key)) continue;
      Json left = metasOf(entry);
      Json remaining = withoutRefs(m_presence[key], refsOf(left));
      if (remaining.empty()) {
        m_presence.erase(key);
      } else {
        m_presence[key] = remaining;
      }
      presenceLeave(key, remaining, left);
    }
  }
}

Json RealtimeChannel::presenceState() const {
  Json out = Json::object();
  for (const auto& [key, metas] : m_presence.items()) out[key] = exposeMetas(metas);
  return out;
}

Json RealtimeChannel::presenceOf(const std::string& key) const {
  auto it = m_presence.find(key);
  return it == m_presence.end() ? Json::array() : exposeMetas(*it);
}

// ---- client -------------------------------------------------------------------------------

RealtimeClient::RealtimeClient(std::shared_ptr<ClientCore> core) : m_core(std::move(core)) {
  m_token = m_core->config().anonKey;
}

RealtimeClient::~RealtimeClient() {
  *m_alive = false;
  for (auto& channel : m_channels) channel->forget();
  m_channels.clear();
  disconnect();
}

std::string RealtimeClient::socketUrl() const {
  std::string base = m_core->config().url;
  if (base.rfind("https://", 0) == 0) {
    base = "wss://" + base.substr(8);
  } else if (base.rfind("http://", 0) == 0) {
    base = "ws://" + base.substr(7);
  }
  return base + "/realtime/v1/websocket?apikey=" + encodeQueryComponent(m_core->config().anonKey) + "&vsn=1.0.0";
}

std::shared_ptr<RealtimeChannel> RealtimeClient::channel(const std::string& name, ChannelOptions options) {
  auto channel = std::make_shared<RealtimeChannel>(this, name, std::move(options));
  m_channels.push_back(channel);
  return channel;
}

void RealtimeClient::removeChannel(const std::shared_ptr<RealtimeChannel>& channel, RealtimeChannel::Done done) {
  if (!channel) return;
  m_channels.erase(std::remove(m_channels.begin(), m_channels.end(), channel), m_channels.end());
  std::weak_ptr<bool> alive = m_alive;
  channel->unsubscribe([this, alive, channel, done = std::move(done)](const std::string& status) {
    if (alive.expired()) return;
    channel->forget();
    if (!wantsSocket()) disconnect();
    if (done) done(status);
  });
}

void RealtimeClient::removeAllChannels() {
  auto channels = m_channels;
  for (auto& channel : channels) removeChannel(channel);
}

bool RealtimeClient::wantsSocket() const {
  return std::any_of(m_channels.begin(), m_channels.end(),
                     [](const auto& channel) { return channel->m_state != RealtimeChannel::State::Closed; });
}

void RealtimeClient::setAuth(const std::string& token) {
  if (token == m_token) return;
  m_token = token;
  if (!m_open) return;
  for (auto& channel : m_channels) {
    if (channel->m_state == RealtimeChannel::State::Joined) {
      push(channel->topic(), "access_token", Json{{"access_token", token}}, channel->m_joinRef, nullptr);
    }
  }
}

std::string RealtimeClient::makeRef() { return std::to_string(++m_ref); }

void RealtimeClient::connect() {
  if (m_socket || m_connecting || m_reconnectTimer) return;
  m_connecting = true;
  std::weak_ptr<bool> alive = m_alive;
  auto open = [this, alive](std::string token) {
    if (alive.expired()) return;
    m_connecting = false;
    if (m_socket || !wantsSocket()) return;
    m_token = token;
    std::uint64_t connection = ++m_connection;
    WebSocketHandlers handlers;
    handlers.onOpen = [this, alive, connection] {
      if (!alive.expired() && connection == m_connection) onOpen();
    };
    handlers.onMessage = [this, alive, connection](const std::string& text) {
      if (!alive.expired() && connection == m_connection) onMessage(text);
    };
    handlers.onClose = [this, alive, connection] {
      if (!alive.expired() && connection == m_connection) closedUnexpectedly();
    };
    m_connecting = true;
    m_socket = m_core->transport().connect(socketUrl(), std::move(handlers));
    if (!m_socket) closedUnexpectedly();  // no socket at all: try again later
  };
  // The join carries the session's token; make sure it is fresh before connecting.
  if (AuthClient* auth = m_core->auth()) {
    auth->withAccessToken(open);
  } else {
    open(m_token);
  }
}

void RealtimeClient::onOpen() {
  m_connecting = false;
  m_open = true;
  m_reconnectAttempts = 0;
  m_heartbeatRef.reset();
  scheduleHeartbeat();
  auto channels = m_channels;
  for (auto& channel : channels) channel->socketOpened();
}

void RealtimeClient::failPending() {
  auto pending = std::move(m_pending);
  m_pending.clear();
  for (auto& [ref, reply] : pending) {
    m_core->env().clearTimeout(reply.timer);
    if (reply.callback) reply.callback("error", Json::object());
  }
}

void RealtimeClient::closedUnexpectedly() {
  m_open = false;
  m_connecting = false;
  ++m_connection;
  if (m_socket) {
    // Released later: this may run inside the socket's own callback.
    std::shared_ptr<WebSocketConnection> dead(std::move(m_socket));
    m_core->env().setTimeout(0, [dead] {});
  }
  if (m_heartbeatTimer) m_core->env().clearTimeout(*m_heartbeatTimer);
  m_heartbeatTimer.reset();
  m_heartbeatRef.reset();
  failPending();
  auto channels = m_channels;
  for (auto& channel : channels) channel->socketClosed();
  if (!wantsSocket() || m_reconnectTimer) return;
  std::weak_ptr<bool> alive = m_alive;
  m_reconnectTimer = m_core->env().setTimeout(reconnectDelayMs(m_reconnectAttempts++), [this, alive] {
    if (alive.expired()) return;
    m_reconnectTimer.reset();
    if (wantsSocket()) connect();
  });
}

void RealtimeClient::disconnect() {
  ++m_connection;
  m_open = false;
  m_connecting = false;
  if (m_socket) {
    m_socket->close();
    std::shared_ptr<WebSocketConnection> dead(std::move(m_socket));
    if (*m_alive) {
      m_core->env().setTimeout(0, [dead] {});
    }
  }
  if (m_heartbeatTimer) m_core->env().clearTimeout(*m_heartbeatTimer);
  m_heartbeatTimer.reset();
  m_heartbeatRef.reset();
  if (m_reconnectTimer) m_core->env().clearTimeout(*m_reconnectTimer);
  m_reconnectTimer.reset();
  m_reconnectAttempts = 0;
  for (auto& [ref, reply] : m_pending) m_core->env().clearTimeout(reply.timer);
  m_pending.clear();
}

void RealtimeClient::scheduleHeartbeat() {
  if (m_heartbeatTimer) m_core->env().clearTimeout(*m_heartbeatTimer);
  std::weak_ptr<bool> alive = m_alive;
  m_heartbeatTimer = m_core->env().setTimeout(kHeartbeatIntervalMs, [this, alive] {
    if (alive.expired()) return;
    m_heartbeatTimer.reset();
    heartbeat();
  });
}

void RealtimeClient::heartbeat() {
  if (!m_open || !m_socket) return;
  if (m_heartbeatRef) {
    // The last heartbeat went unanswered: the connection is dead even if nobody said so.
    m_socket->close();
    closedUnexpectedly();
    return;
  }
  m_heartbeatRef = makeRef();
  Json frame{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", *m_heartbeatRef}};
  m_socket->send(frame.dump());
  scheduleHeartbeat();
}

void RealtimeClient::push(const std::string& topic, const std::string& event, const Json& payload,
                          const std::string& joinRef, ReplyCallback callback, std::string ref) {
  if (!m_open || !m_socket) {
    if (callback) callback("error", Json::object());
    return;
  }
  if (ref.empty()) ref = makeRef();
  Json frame{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}};
  if (!joinRef.empty()) frame["join_ref"] = joinRef;
  if (callback) {
    std::weak_ptr<bool> alive = m_alive;
    TimerId timer = m_core->env().setTimeout(kPushTimeoutMs, [this, alive, ref] {
      if (alive.expired()) return;
      auto it = m_pending.find(ref);
      if (it == m_pending.end()) return;
      auto reply = std::move(it->second.callback);
      m_pending.erase(it);
      reply("timeout", Json::object());
    });
    m_pending[ref] = PendingReply{std::move(callback), timer};
  }
  m_socket->send(frame.dump());
}

void RealtimeClient::onMessage(const std::string& text) {
  Json frame = parseJson(text);
  if (!frame.is_object()) return;
  std::string topic = jsonText(frame, "topic");
  std::string event = jsonText(frame, "event");
  auto payloadIt = frame.find("payload");
  Json payload = payloadIt != frame.end() ? *payloadIt : Json::object();
  auto ref = refText(frame, "ref");
  auto joinRef = refText(frame, "join_ref");

  if (event == "phx_reply" && ref) {
    if (m_heartbeatRef && *ref == *m_heartbeatRef) {
      m_heartbeatRef.reset();
      return;
    }
    auto it = m_pending.find(*ref);
    if (it != m_pending.end()) {
      auto reply = std::move(it->second);
      m_pending.erase(it);
      m_core->env().clearTimeout(reply.timer);
      std::string status = jsonText(payload, "status");
      auto response = payload.is_object() && payload.contains("response") ? payload["response"] : Json::object();
      reply.callback(status, response);
      return;
    }
  }
  // Keep every channel alive through its callbacks: one may remove itself.
  auto channels = m_channels;
  for (auto& channel : channels) {
    // A closed channel hears nothing, even when a newer one shares its topic.
    if (channel->topic() == topic && channel->m_client && channel->m_state != RealtimeChannel::State::Closed) {
      channel->handle(event, payload, joinRef);
    }
  }
}

void RealtimeClient::channelClosed(RealtimeChannel* channel) {
  dropChannel(channel);
  if (!wantsSocket()) disconnect();
}

void RealtimeClient::adopt(const std::shared_ptr<RealtimeChannel>& channel) {
  if (std::find(m_channels.begin(), m_channels.end(), channel) == m_channels.end()) m_channels.push_back(channel);
}

void RealtimeClient::dropChannel(RealtimeChannel* channel) {
  m_channels.erase(
      std::remove_if(m_channels.begin(), m_channels.end(), [channel](const auto& c) { return c.get() == channel; }),
      m_channels.end());
}

}  // namespace mirelo::backend
