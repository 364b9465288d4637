#include "platform/router/hooks.hpp"

#include <memory>

namespace mirelo::router {

ui::Context<Router*>& routerContext() {
  static ui::Context<Router*> context(nullptr);
  return context;
}

namespace {
// Re-renders the calling component whenever the router's location changes.
Router* useRouterSubscription() {
  Router* router = ui::useContext(routerContext());
  ui::useSubscription(
      [router](std::function<void()> changed) {
        if (!router) return Subscription();
        return router->subscribe([changed](const Location&, const RouteMatch&) { changed(); });
      },
      ui::deps(router));
  return router;
}
}  // namespace

NavigateFn useNavigate() {
  Router* router = ui::useContext(routerContext());
  return [router](std::string_view href, NavigateOptions options) {
    if (router) router->navigate(href, options);
  };
}

Params useParams() {
  Router* router = useRouterSubscription();
  return router ? router->match().params : Params{};
}

Location useLocation() {
  Router* router = useRouterSubscription();
  return router ? router->location() : Location{};
}

}  // namespace mirelo::router
