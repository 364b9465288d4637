#include "rest/rest.hpp"

namespace mirelo::server::rest {

void mountRest(ServerContext&, http::Router&) {}

}  // namespace mirelo::server::rest
