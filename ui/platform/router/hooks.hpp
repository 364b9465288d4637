#pragma once
// The router as screens see it. The application root provides its Router:
//   ui::provide(routerContext(), &router, {...})
// and screens read the location, the route parameters and a navigate function; each re-renders
// when the location changes.
#include <functional>
#include <string>
#include <string_view>

#include "platform/render/hooks.hpp"
#include "platform/router/router.hpp"

namespace mirelo::router {

ui::Context<Router*>& routerContext();

using NavigateFn = std::function<void(std::string_view href, NavigateOptions options)>;

// Navigates with the provided router; does nothing without one.
NavigateFn useNavigate();
// The route parameters of the current match (empty without a router or a match).
Params useParams();
Location useLocation();

}  // namespace mirelo::router
