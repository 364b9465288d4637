/*
 * Keeps track of which clients have joined which topics and routes presence, broadcasts and table
 * row changes to them. receive() parses a client's text and dispatch() hands it to a handler; row
 * changes enter through publish_change(), and messages from other servers through
 * deliver_relayed(). One mutex guards the connections and the indexes derived from them: members
 * by topic, watchers by table, presence entries and waiting presence diffs. Methods ending in
 * _locked expect that mutex to be held. Handlers queue their frames in a list that is flushed
 * after unlocking, and hooks are likewise called without the lock.
 */
#include "realtime/hub.hpp"

#include <algorithm>
#include <random>

namespace mirelo::server::realtime {
namespace {

// The change types a subscription may name besides "*", which stands for all of them.
constexpr std::string_view kTypes[] = {"INSERT", "UPDATE", "DELETE"};

// The lambda takes unsigned char because std::isalnum is undefined for negative values, which
// bytes above 127 would be where char is signed.
bool valid_channel_name(std::string_view name, std::size_t max_length) {
  if (name.empty() || name.size() > max_length) return false;
  return std::all_of(name.begin(), name.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':'; });
}

bool valid_identifier(std::string_view name) {
  return !name.empty() && name.size() <= 63 &&
         std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// Text form of a column value as an equality filter compares it; null matches nothing.
std::optional<std::string> filter_text(const Json& value) {
  // Numbers compare by their JSON text: the integer 7 matches a filter value "7" but not "7.0".
  // Arrays and objects match nothing, like null.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_number()) return value.dump();
  return std::nullopt;
}

// The type is inferred from the JSON value, not from the table's definition, so a null reads as
// "text". Integers are tested first because is_number() is true for them as well.
std::string column_type(const Json& value) {
  if (value.is_boolean()) return "bool";
  if (value.is_number_integer()) return "int8";
  if (value.is_number()) return "float8";
  if (value.is_structured()) return "jsonb";
  return "text";
}

std::string iso_now() {
  auto now = std::chrono::system_clock::now();
  auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
  // The fraction left after whole seconds, zero-padded to six digits when printed: 42 microseconds
  // gives ".000042".
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(now - secs).count();
  std::time_t t = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(micros));
  return buf;
}

std::int64_t epoch_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Typed reads of client JSON: a field of the wrong type counts as absent, never throws.
std::optional<std::string> text_field(const Json& obj, const char* key) {
  if (!obj.is_object()) return std::nullopt;
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A value that is not a JSON boolean, such as the string "true", gives the fallback.
bool flag_field(const Json& obj, const char* key, bool fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  return it != obj.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// The text is shared and immutable, so one encoding can be queued for many outboxes.
Text make_text(const Frame& frame) { return std::make_shared<const std::string>(encode(frame)); }

// Builds a frame the server sends of its own accord, hence without ref or join_ref; close frames
// fill those in afterwards.
Frame push(std::string topic, std::string_view ev, Json payload) {
  return Frame{std::move(topic), std::string(ev), std::move(payload), std::nullopt, std::nullopt};
}

// Invalid UTF-8 is replaced rather than thrown on, so a client's odd bytes cannot interrupt a
// change of shared state halfway.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// A server push whose payload is already encoded; the same text encode() makes of it.
Text push_text(const std::string& topic, std::string_view ev, const std::string& payload) {
  // The payload is spliced in unescaped, so it must already be valid JSON. The topic and event
  // name go through dump() to be quoted.
  std::string text = "{\"event\":" + dump(Json(ev)) + ",\"payload\":";
  text += payload;
  text += ",\"ref\":null,\"topic\":" + dump(Json(topic)) + "}";
  return std::make_shared<const std::string>(std::move(text));
}

// {"<key>":{"metas":[...]},...} from encoded metas.
std::string metas_text(const std::map<std::string, std::vector<std::string>>& by_key) {
  std::string text = "{";
  for (const auto& [key, metas] : by_key) {
    // A size above 1 means a key was already written after the brace, so a comma is due. An empty
    // map gives "{}".
    if (text.size() > 1) text += ',';
    text += dump(Json(key)) + ":{\"metas\":[";
    for (std::size_t i = 0; i < metas.size(); ++i) {
      if (i) text += ',';
      text += metas[i];
    }
    text += "]}";
  }
  return text + "}";
}

}  // namespace

// The random origin marks what this hub publishes to the relay, so that deliver_relayed() can
// recognise and drop its own messages when they come back.
Hub::Hub(HubHooks hooks, HubOptions options) : hooks_(std::move(hooks)), options_(options) {
  std::random_device rd;
  origin_ = std::to_string(rd()) + "-" + std::to_string(rd());
}

Hub::~Hub() = default;

void Hub::set_relay(std::shared_ptr<Relay> relay) {
  std::lock_guard lock(mutex_);
  relay_ = std::move(relay);
}

// The returned id is the handle for receive() and disconnect(). Ids go up by one and are not
// reused, so a late call with an old id finds nothing instead of hitting a newer client.
ConnectionId Hub::connect(std::shared_ptr<Outbox> outbox) {
  std::lock_guard lock(mutex_);
  ConnectionId id = next_connection_++;
  connections_[id] = Connection{std::move(outbox), {}, Clock::now()};
  return id;
}

// Leaves each channel in turn so that other members learn of the lost presence. An id already
// removed by sweep() or close_all() is ignored. The outbox itself is not closed here.
void Hub::disconnect(ConnectionId id) {
  std::vector<Delivery> out;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    while (!it->second.channels.empty()) drop_channel_locked(id, it->second, it->second.channels.begin()->first, out);
    connections_.erase(it);
  }
  flush(out);
}

void Hub::send_frame(std::vector<Delivery>& out, const std::shared_ptr<Outbox>& to, const Frame& frame) {
  out.push_back({to, make_text(frame)});
}

// Must be called without mutex_, so that no outbox runs while the hub is locked. A null outbox is
// skipped: handle_broadcast() can queue one when the connection has just gone.
void Hub::flush(std::vector<Delivery>& out) {
  for (auto& d : out)
    if (d.outbox) d.outbox->send(std::move(d.frame));
  out.clear();
}

void Hub::receive(ConnectionId id, std::string_view text) {
  std::shared_ptr<Outbox> outbox;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // Any incoming text counts as a sign of life, even text that fails to parse; sweep() measures
    // idleness from here.
    it->second.last_seen = Clock::now();
    outbox = it->second.outbox;
  }
  // Parsing needs no shared state, so it runs unlocked and a large frame does not hold up other
  // clients.
  auto parsed = parse_frame(text, options_.max_json_depth);
  if (std::holds_alternative<FrameError>(parsed)) {
    // Nothing to address a reply to: the client speaks something else.
    outbox->close();
    return;
  }
  try {
    // An exception discards the frames dispatch() had queued. Closing the outbox leaves the hub's
    // own record in place until disconnect(), sweep() or close_all() removes it.
    dispatch(id, outbox, std::get<Frame>(parsed));
  } catch (const std::exception&) {
    // Whatever this client sent, it must not take the server or anyone else down.
    outbox->close();
  }
}

void Hub::dispatch(ConnectionId id, const std::shared_ptr<Outbox>& outbox, const Frame& frame) {
  std::vector<Delivery> out;

  if (frame.topic == kPhoenixTopic) {
    if (frame.event == event::heartbeat) send_frame(out, outbox, reply_ok(frame));
    else send_frame(out, outbox, reply_error(frame, "unknown event"));
    flush(out);
    return;
  }
  // The length limit applies to the name after the prefix, which is also the name reported as
  // "channel" in system messages.
  if (!frame.topic.starts_with(kTopicPrefix) ||
      !valid_channel_name(std::string_view(frame.topic).substr(kTopicPrefix.size()), options_.max_topic_length)) {
    send_frame(out, outbox, reply_error(frame, "unknown topic"));
    flush(out);
    return;
  }
  if (frame.event == event::join) {
    handle_join(id, frame, out);
  } else if (frame.event == event::leave) {
    handle_leave(id, frame, out);
  } else {
    // This check picks the right error reply. The lock is released before the handler runs, so
    // each handler looks the channel up again and returns quietly if it vanished in between.
    bool joined = false;
    {
      std::lock_guard lock(mutex_);
      auto it = connections_.find(id);
      joined = it != connections_.end() && it->second.channels.contains(frame.topic);
    }
    if (!joined) send_frame(out, outbox, reply_error(frame, "unmatched topic"));
    else if (frame.event == event::presence) handle_presence(id, frame, out);
    else if (frame.event == event::broadcast) handle_broadcast(id, frame, out);
    else if (frame.event == event::access_token) handle_access_token(id, frame, out);
    else send_frame(out, outbox, reply_error(frame, "unknown event"));
  }
  flush(out);
}

// Validates the request and builds the new Channel without the lock, then installs it in one
// locked step. A refused join therefore changes nothing, and a refused rejoin leaves the earlier
// join of that topic working.
void Hub::handle_join(ConnectionId id, const Frame& frame, std::vector<Delivery>& out) {
  std::shared_ptr<Outbox> self;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    self = it->second.outbox;
  }
  auto fail = [&](std::string_view reason) { send_frame(out, self, reply_error(frame, reason)); };

  // Without a verify_token hook no caller can be established, so each join is refused.
  std::optional<Caller> caller;
  if (auto t = frame.payload.find("access_token"); t != frame.payload.end() && t->is_string() && hooks_.verify_token)
    caller = hooks_.verify_token(t->get_ref<const std::string&>());
  if (!caller) return fail("invalid or missing access token");

  // An absent config and an explicit null both mean an empty one; any other non-object is an
  // error.
  Json config = frame.payload.value("config", Json::object());
  if (config.is_null()) config = Json::object();
  if (!config.is_object()) return fail("malformed join config");

  Channel channel;
  channel.topic = frame.topic;
  // Kept so that a later close frame can name the join it ends. A client that sent no join_ref
  // gets its ref, or an empty string.
  channel.join_ref = frame.join_ref.value_or(frame.ref.value_or(""));
  channel.caller = *caller;
  if (auto b = config.find("broadcast"); b != config.end() && b->is_object()) {
    channel.broadcast_self = flag_field(*b, "self", false);
    channel.broadcast_ack = flag_field(*b, "ack", false);
  }
  // Presence is filed under the user's id. A client may send an empty key or that same id; another
  // key is refused, so nobody can appear as someone else.
  channel.presence_key = caller->user_id;
  if (auto p = config.find("presence"); p != config.end() && p->is_object()) {
    if (auto k = p->find("key"); k != p->end() && !k->is_null()) {
      if (!k->is_string()) return fail("malformed presence key");
      const auto& key = k->get_ref<const std::string&>();
      if (!key.empty() && key != caller->user_id) return fail("presence key must be the signed-in user's id");
    }
  }

  // Runs parallel to channel.subscriptions: entry i echoes the client's spec i and receives the
  // matching id below, which lets the client relate the ids in change messages to its specs.
  Json echoed = Json::array();
  if (auto pc = config.find("postgres_changes"); pc != config.end() && !pc->is_null()) {
    if (!pc->is_array()) return fail("malformed postgres_changes");
    if (pc->size() > options_.max_subscriptions_per_join) return fail("too many subscriptions");
    for (const auto& spec : *pc) {
      if (!spec.is_object()) return fail("malformed postgres_changes");
      Subscription sub;
      // A wrong type must be refused here, because text_field() would treat it as absent and widen
      // the subscription to "*" events.
      if (spec.contains("event") && !spec["event"].is_string()) return fail("unknown change event");
      if (spec.contains("schema") && !spec["schema"].is_string()) return fail("unknown table");
      sub.event = text_field(spec, "event").value_or("*");
      sub.schema = text_field(spec, "schema").value_or("public");
      if (!spec.contains("table") || !spec["table"].is_string()) return fail("a table is required");
      sub.table = spec["table"].get<std::string>();
      if (sub.event != "*" && std::find(std::begin(kTypes), std::end(kTypes), sub.event) == std::end(kTypes))
        return fail("unknown change event");
      if (sub.schema != "public" || !valid_identifier(sub.table) ||
          (hooks_.table_exists && !hooks_.table_exists(sub.table)))
        return fail("unknown table");
      if (auto f = spec.find("filter"); f != spec.end() && !f->is_null()) {
        if (!f->is_string()) return fail("malformed filter");
        const auto& filter = f->get_ref<const std::string&>();
        // "room_id=eq.42" splits into column "room_id" and value "42"; the 4 skips "=eq.". The
        // first match counts, so the value may contain "=eq." itself.
        auto eq = filter.find("=eq.");
        if (eq == std::string::npos) return fail("only one equality filter is supported");
        sub.filter_column = filter.substr(0, eq);
        sub.filter_value = filter.substr(eq + 4);
        if (!valid_identifier(sub.filter_column)) return fail("malformed filter");
        // On a column that holds user ids, the value must be the caller's own id.
        if (hooks_.is_user_column && hooks_.is_user_column(sub.table, sub.filter_column) &&
            sub.filter_value != caller->user_id)
          return fail("filter names another user");
      }
      Json echo = spec;
      channel.subscriptions.push_back(std::move(sub));
      echoed.push_back(std::move(echo));
    }
  }

  bool presence_enabled = true;
  if (auto p = config.find("presence"); p != config.end() && p->is_object())
    presence_enabled = flag_field(*p, "enabled", true);

  // The hooks ran unlocked, so the connection may have gone meanwhile and is looked up afresh.
  // From here to the end the lock stays held, so members see the join completely or not at all.
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& conn = it->second;
  // A rejoin skips the channel limit because it frees the slot it takes: a client already at the
  // limit can still rejoin.
  if (conn.channels.contains(frame.topic)) {
    // A rejoin replaces the earlier join of this topic.
    drop_channel_locked(id, conn, frame.topic, out);
  } else if (conn.channels.size() >= options_.max_channels_per_connection) {
    return fail("too many channels");
  }
  // Ids come from a counter shared by all connections and are written into both lists before
  // channel is moved away.
  for (std::size_t i = 0; i < channel.subscriptions.size(); ++i) {
    channel.subscriptions[i].id = next_subscription_++;
    echoed[i]["id"] = channel.subscriptions[i].id;
  }
  // Read before the move below, which empties the subscription list.
  bool watches_rows = !channel.subscriptions.empty();
  conn.channels.emplace(frame.topic, std::move(channel));
  members_[frame.topic].insert(id);
  if (watches_rows) watch_tables_locked(id, conn);

  // The reply is queued first, so the client knows its join succeeded before state arrives. The
  // presence snapshot already includes entries whose diff is still waiting, so the newcomer may
  // see them again in the next diff.
  send_frame(out, conn.outbox, reply_ok(frame, Json{{"postgres_changes", echoed}}));
  if (presence_enabled)
    out.push_back({conn.outbox, push_text(frame.topic, event::presence_state, presence_state_locked(frame.topic))});
  if (watches_rows)
    send_frame(out, conn.outbox,
               push(frame.topic, event::system,
                    Json{{"status", "ok"},
                         {"message", "Subscribed to PostgreSQL"},
                         {"extension", "postgres_changes"},
                         {"channel", frame.topic.substr(kTopicPrefix.size())}}));
}

// Leaving a topic that was not joined is still answered with ok and a close frame. That close
// frame carries the join_ref of the join it ends, or the request's own if there was none.
void Hub::handle_leave(ConnectionId id, const Frame& frame, std::vector<Delivery>& out) {
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& conn = it->second;
  std::optional<std::string> join_ref;
  if (auto ch = conn.channels.find(frame.topic); ch != conn.channels.end()) {
    // Copied first, since dropping the channel destroys it.
    join_ref = ch->second.join_ref;
    drop_channel_locked(id, conn, frame.topic, out);
  }
  send_frame(out, conn.outbox, reply_ok(frame));
  Frame closed = push(frame.topic, event::close, Json::object());
  closed.ref = frame.ref;
  closed.join_ref = join_ref ? join_ref : frame.join_ref;
  send_frame(out, conn.outbox, closed);
}

// Works in three steps: copy the user id under the lock, check the payload and load the profile
// without it, then lock again and store. The lookups are repeated because the channel may have
// been dropped in the meantime.
void Hub::handle_presence(ConnectionId id, const Frame& frame, std::vector<Delivery>& out) {
  std::shared_ptr<Outbox> self;
  std::string user_id;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    auto ch = it->second.channels.find(frame.topic);
    if (ch == it->second.channels.end()) return;
    self = it->second.outbox;
    user_id = ch->second.caller.user_id;
  }
  std::string kind = text_field(frame.payload, "event").value_or("");
  if (kind == "untrack") {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    auto ch = it->second.channels.find(frame.topic);
    if (ch == it->second.channels.end()) return;
    untrack_locked(id, ch->second, out);
    send_frame(out, self, reply_ok(frame));
    return;
  }
  if (kind != "track") {
    send_frame(out, self, reply_error(frame, "unknown presence event"));
    return;
  }
  Json meta = frame.payload.value("payload", Json::object());
  if (!meta.is_object()) {
    send_frame(out, self, reply_error(frame, "presence payload must be an object"));
    return;
  }
  // The limit is measured on what the client sent, before the server adds its own fields.
  if (meta.dump(-1, ' ', false, Json::error_handler_t::replace).size() > options_.max_presence_bytes) {
    send_frame(out, self, reply_error(frame, "presence payload too large"));
    return;
  }
  // What others see of a user comes from the profile, not from what the client claims.
  Profile profile = hooks_.load_profile ? hooks_.load_profile(user_id) : Profile{};
  meta["username"] = profile.username;
  meta["avatar_url"] = profile.avatar_url;
  // Corrected when present but not added when absent.
  if (meta.contains("userId")) meta["userId"] = user_id;
  // These two fields belong to the server: phx_ref is set from its counter below, and phx_ref_prev
  // appears in the diff when an entry is replaced.
  meta.erase("phx_ref");
  meta.erase("phx_ref_prev");

  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  auto ch = it->second.channels.find(frame.topic);
  if (ch == it->second.channels.end()) return;
  Channel& channel = ch->second;
  std::string ref = std::to_string(next_presence_ref_++);
  meta["phx_ref"] = ref;
  // Creates the topic and key when missing. One of the two branches below leaves an entry there,
  // and untrack_locked() erases the containers once they are empty.
  auto& entries = presence_[frame.topic][channel.presence_key];
  // Each connection has at most one entry per topic, so a user with two tabs open has two entries
  // under the same key.
  auto old = std::find_if(entries.begin(), entries.end(), [&](const PresenceEntry& e) { return e.connection == id; });
  std::string text = dump(meta);
  if (old != entries.end()) {
    // Tracking again replaces this connection's entry.
    Json joined = meta;
    // If ref 5 is replaced by ref 9, the diff lists 9 under joins with phx_ref_prev 5, and the old
    // text with ref 5 under leaves. The stored text omits phx_ref_prev, so later snapshots do not
    // show it.
    joined["phx_ref_prev"] = old->ref;
    const std::string joined_text = dump(joined);
    const std::string left_text = std::move(old->text);
    old->ref = ref;
    old->meta = std::move(meta);
    old->text = std::move(text);
    queue_diff_locked(frame.topic, channel.presence_key, &joined_text, &left_text, out);
  } else {
    // text is copied rather than moved, because the next line still points at it.
    entries.push_back({id, ref, std::move(meta), text});
    queue_diff_locked(frame.topic, channel.presence_key, &text, nullptr, out);
  }
  // Marks the channel as tracked; untrack_locked() does nothing without it.
  channel.presence_ref = ref;
  send_frame(out, self, reply_ok(frame));
}

// Removes this connection's entry and queues its leave. Calling it for a channel that is not
// tracked has no effect, so drop_channel_locked() need not check first.
void Hub::untrack_locked(ConnectionId id, Channel& channel, std::vector<Delivery>& out) {
  if (!channel.presence_ref) return;
  channel.presence_ref.reset();
  auto topic_it = presence_.find(channel.topic);
  if (topic_it == presence_.end()) return;
  auto key_it = topic_it->second.find(channel.presence_key);
  if (key_it == topic_it->second.end()) return;
  auto& entries = key_it->second;
  auto e = std::find_if(entries.begin(), entries.end(), [&](const PresenceEntry& p) { return p.connection == id; });
  if (e == entries.end()) return;
  // The encoded text is taken before the erase, because the leave must repeat the entry as the
  // others last saw it. Containers that end up empty are removed, which lets a snapshot of the
  // topic read "{}".
  const std::string left = std::move(e->text);
  entries.erase(e);
  if (entries.empty()) topic_it->second.erase(key_it);
  if (topic_it->second.empty()) presence_.erase(topic_it);
  queue_diff_locked(channel.topic, channel.presence_key, nullptr, &left, out);
}

// joined and left may each be null; a replaced entry passes both. The first change after a quiet
// spell goes out at once, while later ones gather until flush_presence() sends them together. A
// batch time of zero or less turns gathering off.
void Hub::queue_diff_locked(const std::string& topic, const std::string& key, const std::string* joined,
                            const std::string* left, std::vector<Delivery>& out) {
  auto& pending = pending_diffs_[topic];
  // Read before the change is added. If something already waits, the new change joins it instead
  // of triggering a send.
  const bool was_empty = pending.empty();
  if (joined) pending.joins[key].push_back(*joined);
  if (left) pending.leaves[key].push_back(*left);
  const auto now = Clock::now();
  if (options_.presence_batch.count() <= 0 || (was_empty && pending.quiet_for(now, options_.presence_batch)))
    send_diff_locked(topic, pending, now, out);
}

void Hub::send_diff_locked(const std::string& topic, PendingDiff& pending, Clock::time_point now,
                           std::vector<Delivery>& out) {
  // A client applies the joins first, then the leaves; an entry that came and went within
  // one diff is in both and ends up gone, as it should.
  const std::string payload =
      "{\"joins\":" + metas_text(pending.joins) + ",\"leaves\":" + metas_text(pending.leaves) + "}";
  // Cleared after encoding whether or not anyone is left to receive the diff; with no members it
  // is simply dropped.
  pending.joins.clear();
  pending.leaves.clear();
  pending.last_sent = now;
  send_to_topic_locked(topic, push_text(topic, event::presence_diff, payload), out);
}

// Sends the diffs that queue_diff_locked() held back, so it must be called regularly or they would
// wait for good. Topics still inside their batch time stay for a later call.
void Hub::flush_presence(Clock::time_point now) {
  std::vector<Delivery> out;
  {
    std::lock_guard lock(mutex_);
    for (auto it = pending_diffs_.begin(); it != pending_diffs_.end();) {
      PendingDiff& pending = it->second;
      // Read before sending, because sending resets last_sent. A topic whose diff goes out in this
      // pass is therefore also erased in it, which keeps the map from growing with idle topics.
      const bool due = pending.quiet_for(now, options_.presence_batch);
      if (!pending.empty() && due) send_diff_locked(it->first, pending, now, out);
      if (pending.empty() && due) {
        it = pending_diffs_.erase(it);
        continue;
      }
      ++it;
    }
  }
  flush(out);
}

// Rebuilds one connection's entries from scratch: removes it from each table, then adds the tables
// its remaining channels name. If two channels watch "tasks" and one is dropped, the other keeps
// the connection listed.
void Hub::watch_tables_locked(ConnectionId id, const Connection& conn) {
  for (auto it = watchers_.begin(); it != watchers_.end();) {
    it->second.erase(id);
    it = it->second.empty() ? watchers_.erase(it) : std::next(it);
  }
  for (const auto& [topic, channel] : conn.channels)
    for (const auto& sub : channel.subscriptions) watchers_[sub.table].insert(id);
}

// The one way a single channel is removed, used for leave, rejoin, disconnect, expiry and a
// rejected token. It tells the dropped client nothing; the caller queues any reply or close frame.
void Hub::drop_channel_locked(ConnectionId id, Connection& conn, const std::string& topic, std::vector<Delivery>& out) {
  auto ch = conn.channels.find(topic);
  if (ch == conn.channels.end()) return;
  // Membership ends before the untrack below, so the leaving client does not receive the diff
  // about its own departure.
  if (auto m = members_.find(topic); m != members_.end()) {
    m->second.erase(id);
    if (m->second.empty()) members_.erase(m);
  }
  untrack_locked(id, ch->second, out);
  const bool watched_rows = !ch->second.subscriptions.empty();
  // topic may refer to the key of the very element erased here, as it does when called from
  // disconnect(), so it must not be read after this line.
  conn.channels.erase(ch);
  if (watched_rows) watch_tables_locked(id, conn);
}

void Hub::send_to_topic_locked(const std::string& topic, const Text& frame, std::vector<Delivery>& out) {
  auto m = members_.find(topic);
  if (m == members_.end()) return;
  for (ConnectionId member : m->second)
    if (auto c = connections_.find(member); c != connections_.end()) out.push_back({c->second.outbox, frame});
}

std::string Hub::presence_state_locked(const std::string& topic) const {
  auto it = presence_.find(topic);
  if (it == presence_.end()) return "{}";
  // An estimate that avoids regrowing the string. The 16 covers two quotes, eleven characters of
  // :{"metas":[, two closing brackets and a comma. Keys that need escaping may exceed it, and then
  // the string just grows.
  std::size_t size = 2;
  for (const auto& [key, entries] : it->second)
    for (const auto& e : entries) size += e.text.size() + key.size() + 16;
  std::string state;
  state.reserve(size);
  state += '{';
  for (const auto& [key, entries] : it->second) {
    if (state.size() > 1) state += ',';
    state += dump(Json(key));
    state += ":{\"metas\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i) state += ',';
      // Entries are stored already encoded, so a join to a crowded topic concatenates text instead
      // of encoding each entry again.
      state += entries[i].text;
    }
    state += "]}";
  }
  state += '}';
  return state;
}

// Delivers to local members under the lock, then hands the message to the relay after unlocking so
// that other servers can do the same for theirs.
void Hub::handle_broadcast(ConnectionId id, const Frame& frame, std::vector<Delivery>& out) {
  const Json& body = frame.payload;
  auto ev = body.find("event");
  // A target that is not a user id would otherwise turn a private signal into a public one.
  bool bad_target = false;
  if (auto inner = body.find("payload"); inner != body.end() && inner->is_object())
    if (auto n = inner->find("notifyUserId"); n != inner->end() && !n->is_string()) bad_target = true;
  if (ev == body.end() || !ev->is_string() || bad_target) {
    std::shared_ptr<Outbox> self;
    {
      std::lock_guard lock(mutex_);
      if (auto it = connections_.find(id); it != connections_.end()) self = it->second.outbox;
    }
    send_frame(out, self, reply_error(frame, "malformed broadcast"));
    return;
  }
  std::shared_ptr<Relay> relay;
  Json message;
  std::string sender;
  {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    auto& conn = it->second;
    auto ch = conn.channels.find(frame.topic);
    if (ch == conn.channels.end()) return;
    const Channel& channel = ch->second;
    sender = channel.caller.user_id;
    message = Json{{"type", "broadcast"}, {"event", *ev}, {"payload", body.value("payload", Json::object())}};
    // The receivers can trust who sent it: the server names the sender.
    message["sender_id"] = sender;
    // Corrected when the client sent it and not added otherwise; sender_id is set in either case.
    if (message["payload"].is_object() && message["payload"].contains("fromUserId"))
      message["payload"]["fromUserId"] = sender;
    fan_out_broadcast_locked(frame.topic, id, message, out);
    if (channel.broadcast_ack) send_frame(out, conn.outbox, reply_ok(frame));
    // The copied pointer keeps the relay alive for the publish below, even if set_relay() or
    // close_all() replaces it meanwhile.
    relay = relay_;
  }
  if (relay)
    relay->publish(Json{
        {"kind", "broadcast"}, {"origin", origin_}, {"topic", frame.topic}, {"sender", sender}, {"message", message}});
}

void Hub::fan_out_broadcast_locked(const std::string& topic, ConnectionId sender_connection, const Json& message,
                                   std::vector<Delivery>& out) {
  auto m = members_.find(topic);
  if (m == members_.end()) return;
  // When the payload names a notifyUserId, delivery narrows to that user's connections. The sender
  // rule still applies: without broadcast_self the sending connection is skipped even if it
  // belongs to the target user.
  std::optional<std::string> target;
  if (const auto& inner = message["payload"]; inner.is_object()) {
    if (auto n = inner.find("notifyUserId"); n != inner.end() && n->is_string()) target = n->get<std::string>();
  }
  Text text = make_text(push(topic, event::broadcast, message));
  for (ConnectionId member : m->second) {
    auto c = connections_.find(member);
    if (c == connections_.end()) continue;
    // at() relies on members_ and each connection's channels changing together, as handle_join()
    // and drop_channel_locked() ensure; a stale member would make it throw.
    const Channel& channel = c->second.channels.at(topic);
    if (member == sender_connection && !channel.broadcast_self) continue;
    if (target && channel.caller.user_id != *target) continue;
    out.push_back({c->second.outbox, text});
  }
}

// Lets a client renew its token without rejoining. A valid token for the same user replaces the
// stored caller, and with it the expiry that sweep() checks.
void Hub::handle_access_token(ConnectionId id, const Frame& frame, std::vector<Delivery>& out) {
  std::optional<Caller> caller;
  if (auto t = frame.payload.find("access_token"); t != frame.payload.end() && t->is_string() && hooks_.verify_token)
    caller = hooks_.verify_token(t->get_ref<const std::string&>());
  std::lock_guard lock(mutex_);
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  auto ch = it->second.channels.find(frame.topic);
  if (ch == it->second.channels.end()) return;
  if (caller && caller->user_id == ch->second.caller.user_id) {
    ch->second.caller = *caller;
    if (frame.ref) send_frame(out, it->second.outbox, reply_ok(frame));
    return;
  }
  // A token for nobody or for someone else ends this channel.
  std::string join_ref = ch->second.join_ref;
  // Dropping destroys the channel, so its join_ref was copied first for the close frame below.
  drop_channel_locked(id, it->second, frame.topic, out);
  send_frame(out, it->second.outbox,
             push(frame.topic, event::system,
                  Json{{"status", "error"},
                       {"message", "invalid access token"},
                       {"extension", "system"},
                       {"channel", frame.topic.substr(kTopicPrefix.size())}}));
  Frame closed = push(frame.topic, event::close, Json::object());
  closed.join_ref = join_ref;
  send_frame(out, it->second.outbox, closed);
}

// Local subscribers are served first, then the full rows go to the relay, because each receiving
// server needs them to apply filters and access rules to its own subscribers.
void Hub::publish_change(const RowChange& change) {
  deliver_change(change);
  std::shared_ptr<Relay> relay;
  {
    std::lock_guard lock(mutex_);
    relay = relay_;
  }
  if (relay)
    relay->publish(Json{{"kind", "change"},
                        {"origin", origin_},
                        {"schema", change.schema},
                        {"table", change.table},
                        {"type", change.type},
                        {"new", change.new_row},
                        {"old", change.old_row}});
}

void Hub::deliver_relayed(const Json& message) {
  // This hub's own messages were already delivered when published, so a second delivery is
  // prevented here. Neither branch below publishes again, so messages do not circulate between
  // servers.
  if (!message.is_object() || text_field(message, "origin").value_or("") == origin_) return;
  std::string kind = text_field(message, "kind").value_or("");
  if (kind == "change") {
    RowChange change;
    // Missing fields get defaults. An empty table name matches no subscription, because
    // handle_join() refuses one, so such a message ends without effect.
    change.schema = text_field(message, "schema").value_or("public");
    change.table = text_field(message, "table").value_or("");
    change.type = text_field(message, "type").value_or("");
    change.new_row = message.value("new", Json::object());
    change.old_row = message.value("old", Json::object());
    deliver_change(change);
  } else if (kind == "broadcast") {
    auto topic = text_field(message, "topic").value_or("");
    auto body = message.value("message", Json::object());
    // The payload must exist because the fan-out reads it from a const Json, where operator[] on a
    // missing key is undefined.
    if (topic.empty() || !body.is_object() || !body.contains("payload")) return;
    std::vector<Delivery> out;
    {
      std::lock_guard lock(mutex_);
      // Connection 0 stands for no local sender, so the echo rule excludes nobody here.
      fan_out_broadcast_locked(topic, 0, body, out);
    }
    flush(out);
  }
}

// Collects matching channels under the lock, then checks access and sends without it, so a slow
// can_read hook does not stall the hub. Candidates hold copies, because their connections may
// disappear once the lock is released.
void Hub::deliver_change(const RowChange& change) {
  const Json& row = change.type == "DELETE" ? change.old_row : change.new_row;
  struct Candidate {
    std::shared_ptr<Outbox> outbox;
    Caller caller;
    std::string topic;
    Json ids;
  };
  std::vector<Candidate> candidates;
  {
    std::lock_guard lock(mutex_);
    auto watching = watchers_.find(change.table);
    if (watching == watchers_.end()) return;
    for (ConnectionId cid : watching->second) {
      auto found = connections_.find(cid);
      if (found == connections_.end()) continue;
      Connection& conn = found->second;
      for (auto& [topic, channel] : conn.channels) {
        Json ids = Json::array();
        for (const auto& sub : channel.subscriptions) {
          // watchers_ says that a connection follows the table, not through which channel, so each
          // subscription is tested again.
          if (sub.table != change.table || sub.schema != change.schema) continue;
          if (sub.event != "*" && sub.event != change.type) continue;
          if (!sub.filter_column.empty()) {
            auto matches = [&](const Json& r) {
              if (!r.is_object()) return false;
              auto v = r.find(sub.filter_column);
              if (v == r.end()) return false;
              auto t = filter_text(*v);
              return t && *t == sub.filter_value;
            };
            // An update is tested against both versions of the row. With the filter room_id=eq.1,
            // a row moving from room 1 to room 2 still reaches the subscriber, through its old
            // version.
            bool hit = change.type == "UPDATE" ? matches(change.new_row) || matches(change.old_row) : matches(row);
            if (!hit) continue;
          }
          ids.push_back(sub.id);
        }
        // A channel gets one message per change, however many of its subscriptions match: if 4 and
        // 7 both do, ids is [4,7].
        if (!ids.empty()) candidates.push_back({conn.outbox, channel.caller, topic, ids});
      }
    }
  }
  if (candidates.empty()) return;
  Json columns = Json::array();
  if (row.is_object())
    for (const auto& [name, value] : row.items()) columns.push_back(Json{{"name", name}, {"type", column_type(value)}});
  // Built once for all candidates. A delete has an empty record and an insert an empty old_record.
  Json data = {{"schema", change.schema},
               {"table", change.table},
               {"commit_timestamp", iso_now()},
               {"type", change.type},
               {"record", change.type == "DELETE" ? Json::object() : change.new_row},
               {"old_record", change.type == "INSERT" ? Json::object() : change.old_row},
               {"columns", columns},
               {"errors", nullptr}};
  for (auto& c : candidates) {
    // The access rules decide per subscriber, at the time of the change.
    if (hooks_.can_read && !hooks_.can_read(c.caller, change.table, row)) continue;
    c.outbox->send(make_text(push(c.topic, event::postgres_changes, Json{{"data", data}, {"ids", c.ids}})));
  }
}

// Removes connections that have been silent too long and ends channels whose token has expired. It
// returns the number of connections closed, not counting those that merely lost a channel.
std::size_t Hub::sweep(Clock::time_point now) {
  std::vector<Delivery> out;
  std::vector<std::shared_ptr<Outbox>> to_close;
  // Token expiry is in wall-clock seconds while now comes from Clock, so the distance between now
  // and the current Clock time is applied to the wall clock: a now 60 seconds ahead gives an epoch
  // 60 seconds ahead.
  std::int64_t epoch = epoch_now() + std::chrono::duration_cast<std::chrono::seconds>(now - Clock::now()).count();
  {
    std::lock_guard lock(mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      Connection& conn = it->second;
      if (now - conn.last_seen > options_.idle_timeout) {
        while (!conn.channels.empty()) drop_channel_locked(it->first, conn, conn.channels.begin()->first, out);
        to_close.push_back(conn.outbox);
        it = connections_.erase(it);
        continue;
      }
      // Topics are collected first because dropping a channel erases it from the map being walked.
      // An expires_at of 0 means no expiry.
      std::vector<std::string> expired;
      for (const auto& [topic, channel] : conn.channels)
        if (channel.caller.expires_at != 0 && channel.caller.expires_at <= epoch) expired.push_back(topic);
      for (const auto& topic : expired) {
        std::string join_ref = conn.channels.at(topic).join_ref;
        drop_channel_locked(it->first, conn, topic, out);
        send_frame(out, conn.outbox,
                   push(topic, event::system,
                        Json{{"status", "error"},
                             {"message", "Token has expired"},
                             {"extension", "system"},
                             {"channel", topic.substr(kTopicPrefix.size())}}));
        Frame closed = push(topic, event::close, Json::object());
        closed.join_ref = join_ref;
        send_frame(out, conn.outbox, closed);
      }
      ++it;
    }
  }
  // Outboxes are used after unlocking, and the queued frames go out before any outbox is closed.
  flush(out);
  for (auto& o : to_close) o->close();
  return to_close.size();
}

// Empties the hub at once without announcing departures, since all clients are being closed
// anyway. The copied pointers keep the outboxes alive until close() is called outside the lock.
// The id counters are left alone.
void Hub::close_all() {
  std::vector<std::shared_ptr<Outbox>> outboxes;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, conn] : connections_) outboxes.push_back(conn.outbox);
    connections_.clear();
    members_.clear();
    presence_.clear();
    pending_diffs_.clear();
    watchers_.clear();
    relay_.reset();
  }
  for (auto& o : outboxes) o->close();
}

std::uint64_t Hub::connections_opened() const {
  std::lock_guard lock(mutex_);
  // Ids are handed out consecutively from 1, so the next id less one is the number of connections
  // so far, closed ones included.
  return next_connection_ - 1;
}

HubStats Hub::stats() const {
  std::lock_guard lock(mutex_);
  HubStats s;
  s.connections = connections_.size();
  for (const auto& [id, conn] : connections_) s.channels += conn.channels.size();
  // Counts entries rather than users: someone tracked from two tabs adds two.
  for (const auto& [topic, keys] : presence_)
    for (const auto& [key, entries] : keys) s.presences += entries.size();
  return s;
}

}  // namespace mirelo::server::realtime
