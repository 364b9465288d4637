#include "realtime/service.hpp"

#include "auth/jwt.hpp"
#include "http/json.hpp"
#include "http/modules.hpp"
#include "realtime/session.hpp"
#include "schema/schema.hpp"

#ifdef MIRELO_SERVER_HAS_POSTGRES
#include "realtime/pg_relay.hpp"
#endif

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>

#include <cstdlib>
#include <functional>
#include <map>

namespace mirelo::server::realtime {

namespace beast = boost::beast;
namespace net = boost::asio;

namespace {

std::mutex g_registry_mutex;
std::map<const ServerContext*, std::shared_ptr<Hub>> g_registry;

std::string text_of(const Json& row, const char* column) {
  if (!row.is_object()) return {};
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<Caller> caller_of(const std::string& secret, std::string_view token) {
  auto claims = auth::verifyJwt(token, secret, auth::nowSeconds());
  if (!claims.ok()) return std::nullopt;
  const Json& c = claims.value();
  // Channels belong to signed-in users; the public key alone joins nothing.
  if (c.value("role", std::string()) != "authenticated") return std::nullopt;
  auto sub = c.find("sub");
  if (sub == c.end() || !sub->is_string() || sub->get_ref<const std::string&>().empty()) return std::nullopt;
  Caller caller{sub->get<std::string>(), "authenticated", 0};
  if (auto exp = c.find("exp"); exp != c.end() && exp->is_number()) caller.expires_at = exp->get<std::int64_t>();
  return caller;
}

Profile load_profile(ServerContext& ctx, const std::string& user_id) {
  auto rows = ctx.db->select("SELECT username, avatar_url FROM profiles WHERE id = $1", {user_id});
  if (!rows.ok() || rows.value().empty()) return {};
  const Json& row = rows.value()[0];
  Profile p;
  if (row["username"].is_string()) p.username = row["username"];
  if (row["avatar_url"].is_string()) p.avatar_url = row["avatar_url"];
  return p;
}

bool is_user_column(const std::string& table, const std::string& column) {
  if (table == "profiles") return column == "id";
  return column == "user_id" || column == "requester_id" || column == "addressee_id";
}

void reject(beast::tcp_stream stream, int status, std::string message) {
  auto s = std::make_shared<beast::tcp_stream>(std::move(stream));
  auto res =
      std::make_shared<beast::http::response<beast::http::string_body>>(static_cast<beast::http::status>(status), 11);
  res->set(beast::http::field::content_type, "application/json");
  res->body() = Json{{"message", std::move(message)}}.dump();
  res->prepare_payload();
  res->keep_alive(false);
  s->expires_after(std::chrono::seconds(5));
  beast::http::async_write(*s, *res, [s, res](beast::error_code, std::size_t) {
    beast::error_code ignored;
    s->socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  });
}

std::string query_param(const std::string& target, std::string_view name) {
  auto q = target.find('?');
  if (q == std::string::npos) return {};
  std::string_view rest(target);
  rest.remove_prefix(q + 1);
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    auto eq = pair.find('=');
    if (http::percentDecode(pair.substr(0, eq)) == name)
      return eq == std::string_view::npos ? std::string() : http::percentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

// Runs `tick` on the hub every so often until stopped.
struct Sweeper : std::enable_shared_from_this<Sweeper> {
  net::steady_timer timer;
  std::weak_ptr<Hub> hub;
  std::chrono::milliseconds every;
  std::function<void(Hub&)> tick;
  bool stopped = false;
  Sweeper(net::io_context& io, std::weak_ptr<Hub> h, std::chrono::milliseconds e, std::function<void(Hub&)> t)
      : timer(io), hub(std::move(h)), every(e), tick(std::move(t)) {}
  void arm() {
    timer.expires_after(every);
    timer.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->stopped) return;
      if (auto h = self->hub.lock()) {
        self->tick(*h);
        self->arm();
      }
    });
  }
  void stop() {
    net::post(timer.get_executor(), [self = shared_from_this()] {
      self->stopped = true;
      self->timer.cancel();
    });
  }
};

// Presence changes closer together than this go out as one diff (see HubOptions).
constexpr std::chrono::milliseconds kPresenceBatch{20};

}  // namespace

std::chrono::milliseconds idleTimeoutFromEnvironment() {
  if (const char* v = std::getenv("MIRELO_REALTIME_IDLE_TIMEOUT_MS")) {
    char* end = nullptr;
    long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
  return std::chrono::milliseconds(60'000);
}

std::shared_ptr<Hub> hubOf(const ServerContext& ctx) {
  std::lock_guard lock(g_registry_mutex);
  auto it = g_registry.find(&ctx);
  return it == g_registry.end() ? nullptr : it->second;
}

bool rowReadable(ServerContext& ctx, const Caller& caller, const std::string& table, const Json& row) {
  const std::string& uid = caller.user_id;
  if (uid.empty() || !row.is_object()) return false;
  // The same reach as the REST read rules: a project's rows are seen by its owner and members.
  auto readableProject = [&](const std::string& project) {
    if (project.empty()) return false;
    auto rows = ctx.db->select(
        "SELECT 1 AS ok FROM projects WHERE id = $1 AND (user_id = $2 OR id IN "
        "(SELECT project_id FROM project_members WHERE user_id = $2))",
        {project, uid});
    return rows.ok() && !rows.value().empty();
  };
  if (table == "profiles") return true;  // every signed-in user may look others up
  if (table == "friendships") return text_of(row, "requester_id") == uid || text_of(row, "addressee_id") == uid;
  if (table == "projects") return text_of(row, "user_id") == uid || readableProject(text_of(row, "id"));
  // A member always hears of their own row, also of its deletion (the row is gone by then).
  if (table == "project_members") return text_of(row, "user_id") == uid || readableProject(text_of(row, "project_id"));
  if (row.contains("project_id")) return readableProject(text_of(row, "project_id"));
  return text_of(row, "user_id") == uid;
}

}  // namespace mirelo::server::realtime

namespace mirelo::server {

void mountRealtime(ServerContext& ctx, http::Router& router) {
  using namespace realtime;
  HubHooks hooks;
  std::string secret = ctx.jwtSecret;
  hooks.verify_token = [secret](std::string_view token) { return caller_of(secret, token); };
  hooks.load_profile = [&ctx](const std::string& id) { return load_profile(ctx, id); };
  hooks.can_read = [&ctx](const Caller& c, const std::string& table, const Json& row) {
    return rowReadable(ctx, c, table, row);
  };
  hooks.table_exists = [](const std::string& name) { return schema::table(name) != nullptr; };
  hooks.is_user_column = is_user_column;
  HubOptions options;
  options.idle_timeout = idleTimeoutFromEnvironment();
  options.max_json_depth = json::effectiveDepth(ctx.options.maxJsonDepth);
  if (ctx.io) options.presence_batch = kPresenceBatch;
  auto hub = std::make_shared<Hub>(std::move(hooks), options);
  {
    std::lock_guard lock(g_registry_mutex);
    g_registry[&ctx] = hub;
  }

  ctx.hooks.onChange([weak = std::weak_ptr<Hub>(hub)](const Change& change) {
    auto h = weak.lock();
    if (!h) return;
#ifdef MIRELO_SERVER_HAS_POSTGRES
    // The store's feed already carried this one; the relay's listener delivers it here too.
    if (db::changesCarriedByFeed()) return;
#endif
    // The write has committed; a failure to tell subscribers must not fail the request.
    try {
      h->publish_change(RowChange{"public", change.table, change.type,
                                  change.newRow.is_null() ? Json::object() : change.newRow,
                                  change.oldRow.is_null() ? Json::object() : change.oldRow});
    } catch (const std::exception&) {
    }
  });

#ifdef MIRELO_SERVER_HAS_POSTGRES
  std::shared_ptr<PgRelay> relay;
  if (ctx.db->dialect() == db::Dialect::Postgres) {
    relay = std::make_shared<PgRelay>(ctx.options.databaseUrl, *ctx.db, hub);
    hub->set_relay(relay);
    relay->start();
    // Row changes travel inside their transaction and reach every process, this one too,
    // through the listener in commit order. They carry no origin: nobody skips them.
    ctx.db->setChangeFeed(
        [weak = std::weak_ptr<PgRelay>(relay)](db::Connection& conn, const Json& changes) -> db::Result<void> {
          auto r = weak.lock();
          if (!r) return {};
          for (const auto& change : changes) {
            auto row = [&](const char* key) {
              auto it = change.find(key);
              return it == change.end() || it->is_null() ? Json::object() : *it;
            };
            if (auto sent = r->publish_in(conn, Json{{"kind", "change"},
                                                     {"schema", "public"},
                                                     {"table", change.value("table", std::string())},
                                                     {"type", change.value("type", std::string())},
                                                     {"new", row("new")},
                                                     {"old", row("old")}});
                !sent.ok())
              return sent.error();
          }
          return {};
        });
  }
#endif

  std::shared_ptr<Sweeper> sweeper;
  std::shared_ptr<Sweeper> flusher;
  if (ctx.io) {
    auto every = std::clamp(options.idle_timeout / 4, std::chrono::milliseconds(20), std::chrono::milliseconds(1000));
    // The allocator keeps freed memory for reuse (tuneAllocatorForServer); after a wave of
    // joins (each joiner's presence state is a text of every member) that is far more than
    // the sockets need. It is handed back once no socket has opened for ten seconds: the
    // trim holds the allocator's locks for a while, never in the middle of a wave.
    sweeper = std::make_shared<Sweeper>(
        *ctx.io, hub, every,
        [every, quiet = std::chrono::milliseconds(0), opened = std::uint64_t(0), trimmed = true](Hub& h) mutable {
          h.sweep();
          const std::uint64_t now_opened = h.connections_opened();
          if (now_opened != opened) {
            opened = now_opened;
            quiet = std::chrono::milliseconds(0);
            trimmed = false;
            return;
          }
          quiet += every;
          if (!trimmed && quiet >= std::chrono::seconds(10)) {
            trimmed = true;
            malloc_trim(0);
          }
        });
    sweeper->arm();
    flusher = std::make_shared<Sweeper>(*ctx.io, hub, kPresenceBatch, [](Hub& h) { h.flush_presence(); });
    flusher->arm();
  }

  ctx.hooks.onStop([&ctx, hub, sweeper, flusher
#ifdef MIRELO_SERVER_HAS_POSTGRES
                    ,
                    relay
#endif
  ] {
#ifdef MIRELO_SERVER_HAS_POSTGRES
    if (relay) relay->stop();
#endif
    for (const auto& timer : {sweeper, flusher})
      if (timer) timer->stop();
    hub->close_all();
    std::lock_guard lock(g_registry_mutex);
    g_registry.erase(&ctx);
  });

  std::string anon_secret = ctx.jwtSecret;
  router.addUpgrade(
      "/realtime/v1/websocket", [hub, anon_secret, work = ctx.laneExecutor](
                                    beast::tcp_stream stream, beast::http::request<beast::http::string_body> request) {
        // Any key signed by this server opens the socket; each join then needs
        // a user's access token.
        std::string key = query_param(std::string(request.target()), "apikey");
        if (key.empty()) {
          auto h = request.find("apikey");
          if (h != request.end()) key = std::string(h->value());
        }
        if (key.empty() || !auth::verifyJwt(key, anon_secret, auth::nowSeconds()).ok())
          return reject(std::move(stream), 401, "Invalid API key");
        if (!beast::websocket::is_upgrade(request)) return reject(std::move(stream), 426, "websocket upgrade required");
        auto session = std::make_shared<Session>(
            hub, std::move(stream), SessionLimits{},
            work ? net::any_io_executor(net::make_strand(work(http::Lane::Read))) : net::any_io_executor());
        session->start(std::move(request));
      });
}

}  // namespace mirelo::server
