#pragma once
// The REST dialect over tables under /rest/v1/<table>.
#include "http/context.hpp"
#include "http/router.hpp"

namespace mirelo::server::rest {

void mountRest(ServerContext& ctx, http::Router& router);

}  // namespace mirelo::server::rest
