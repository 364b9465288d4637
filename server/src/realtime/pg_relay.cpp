#include "realtime/pg_relay.hpp"

#include "http/json.hpp"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace mirelo::server::realtime {
namespace {

// pg_notify takes payloads shorter than 8000 bytes.
constexpr std::size_t kInlineLimit = 7000;
constexpr const char* kSpillPrefix = "@";

}  // namespace

PgRelay::PgRelay(std::string url, db::Database& db, std::weak_ptr<Hub> hub)
    : url_(std::move(url)), db_(db), hub_(std::move(hub)) {}

PgRelay::~PgRelay() { stop(); }

void PgRelay::start() {
  (void)db_.query(
      "CREATE TABLE IF NOT EXISTS mirelo_realtime_spill ("
      "id BIGSERIAL PRIMARY KEY, body TEXT NOT NULL, created_at TIMESTAMPTZ NOT NULL DEFAULT now())");
  if (pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
  // Listening before the server serves: this process's own changes come back through the
  // listener, and one sent before LISTEN would never arrive.
  first_ = listen();
  thread_ = std::thread([this] { run(); });
}

void PgRelay::stop() {
  if (stop_.exchange(true)) return;
  if (wake_[1] >= 0) (void)!write(wake_[1], "x", 1);
  if (thread_.joinable()) thread_.join();
  if (first_) PQfinish(first_), first_ = nullptr;
  for (int& fd : wake_)
    if (fd >= 0) close(fd), fd = -1;
}

db::Result<void> PgRelay::publish_in(db::Connection& conn, const Json& message) {
  std::string body = message.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (body.size() <= kInlineLimit) {
    MIRELO_TRY_OK(conn.query("SELECT pg_notify($1, $2)", {kNotifyChannel, body}));
    return {};
  }
  MIRELO_TRY(db::Rows rows, conn.query("INSERT INTO mirelo_realtime_spill (body) VALUES ($1) RETURNING id", {body}));
  if (rows.empty()) return db::Error{"the spilled message got no id", db::codes::kInternal, {}, {}};
  const Json& id = rows[0]["id"];
  std::string id_text = id.is_string() ? id.get<std::string>() : id.dump();
  MIRELO_TRY_OK(conn.query("SELECT pg_notify($1, $2)", {kNotifyChannel, kSpillPrefix + id_text}));
  // Readers fetch a spilled message within moments; old ones are only clutter. Rows another
  // writer is already removing are left to it, so two writers never wait on each other here.
  MIRELO_TRY_OK(
      conn.query("DELETE FROM mirelo_realtime_spill WHERE id IN (SELECT id FROM mirelo_realtime_spill "
                 "WHERE created_at < now() - interval '5 minutes' FOR UPDATE SKIP LOCKED)"));
  return {};
}

void PgRelay::publish(const Json& message) {
  (void)db_.transaction([&](db::Connection& conn) { return publish_in(conn, message); });
}

PGconn* PgRelay::listen() {
  PGconn* conn = PQconnectdb(url_.c_str());
  if (PQstatus(conn) != CONNECTION_OK) {
    PQfinish(conn);
    return nullptr;
  }
  PGresult* res = PQexec(conn, (std::string("LISTEN ") + kNotifyChannel).c_str());
  bool ok = PQresultStatus(res) == PGRES_COMMAND_OK;
  PQclear(res);
  if (!ok) {
    PQfinish(conn);
    return nullptr;
  }
  listening_ = true;
  return conn;
}

void PgRelay::run() {
  auto backoff = std::chrono::milliseconds(100);
  while (!stop_) {
    PGconn* conn = first_ ? std::exchange(first_, nullptr) : listen();
    if (!conn) {
      pollfd p{wake_[0], POLLIN, 0};
      poll(&p, wake_[0] >= 0 ? 1 : 0, static_cast<int>(backoff.count()));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
      continue;
    }
    backoff = std::chrono::milliseconds(100);
    while (!stop_) {
      pollfd fds[2] = {{PQsocket(conn), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      int n = poll(fds, wake_[0] >= 0 ? 2 : 1, 1000);
      if (n < 0) continue;
      if (PQconsumeInput(conn) == 0) break;  // lost the connection: reconnect
      while (PGnotify* note = PQnotifies(conn)) {
        std::string payload = note->extra ? note->extra : "";
        PQfreemem(note);
        if (payload.starts_with(kSpillPrefix)) {
          const char* params[1] = {payload.c_str() + 1};
          PGresult* r = PQexecParams(conn, "SELECT body FROM mirelo_realtime_spill WHERE id = $1::bigint", 1, nullptr,
                                     params, nullptr, nullptr, 0);
          payload.clear();
          if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) payload = PQgetvalue(r, 0, 0);
          PQclear(r);
        }
        Json message = json::read(payload, json::kDepthCeiling).value;
        if (message.is_discarded()) continue;
        try {
          if (auto hub = hub_.lock()) hub->deliver_relayed(message);
        } catch (const std::exception&) {
          // One bad message must not end the listener.
        }
      }
    }
    listening_ = false;
    PQfinish(conn);
  }
}

}  // namespace mirelo::server::realtime
