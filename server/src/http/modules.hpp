#pragma once
// The modules beside the REST dialect mount their routes through these; each module's folder
// defines its mount function.
#include "http/context.hpp"
#include "http/router.hpp"

namespace mirelo::server {

void mountAuth(ServerContext& ctx, http::Router& router);      // /auth/v1/...
void mountStorage(ServerContext& ctx, http::Router& router);   // /storage/v1/...
void mountRealtime(ServerContext& ctx, http::Router& router);  // /realtime/v1/websocket

}  // namespace mirelo::server
