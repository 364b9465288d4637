#pragma once
// The realtime service of one server: its hub, the websocket endpoint, the heartbeat sweep and
// (on PostgreSQL) the relay to the other server processes on the same database.
#include "realtime/hub.hpp"

#include <memory>

namespace mirelo::server {
struct ServerContext;
}

namespace mirelo::server::realtime {

// The silence after which a connection is closed: MIRELO_REALTIME_IDLE_TIMEOUT_MS when set,
// otherwise 60 s (the client sends a heartbeat every 25 s).
std::chrono::milliseconds idleTimeoutFromEnvironment();

// The hub serving this server, or null before mountRealtime / after stop.
std::shared_ptr<Hub> hubOf(const ServerContext& ctx);

// Whether a signed-in user may read this row of this table (the read rules of the REST layer,
// applied to single rows for the change feed).
bool rowReadable(ServerContext& ctx, const Caller& caller, const std::string& table, const Json& row);

}  // namespace mirelo::server::realtime
