#pragma once
// Optional modules mount their routes here. Each is compiled in when its folder holds a
// CMakeLists.txt (the build defines MIRELO_SERVER_WITH_<NAME>), and defines its mount function.
#include "http/context.hpp"
#include "http/router.hpp"

namespace mirelo::server {

#ifdef MIRELO_SERVER_WITH_AUTH
void mountAuth(ServerContext& ctx, http::Router& router);  // /auth/v1/...
#endif
#ifdef MIRELO_SERVER_WITH_STORAGE
void mountStorage(ServerContext& ctx, http::Router& router);  // /storage/v1/...
#endif
#ifdef MIRELO_SERVER_WITH_REALTIME
void mountRealtime(ServerContext& ctx, http::Router& router);  // /realtime/v1/websocket
#endif

}  // namespace mirelo::server
