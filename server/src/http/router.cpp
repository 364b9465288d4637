#include "http/router.hpp"

namespace mirelo::server::http {

void Router::add(std::string method, std::string path, Handler handler) {
  m_routes.push_back({std::move(method), std::move(path), false, std::move(handler)});
}

void Router::addPrefix(std::string method, std::string prefix, Handler handler) {
  m_routes.push_back({std::move(method), std::move(prefix), true, std::move(handler)});
}

void Router::addUpgrade(std::string path, UpgradeHandler handler) {
  m_upgrades.emplace_back(std::move(path), std::move(handler));
}

void Router::setFallback(Handler handler) { m_fallback = std::move(handler); }

Response Router::dispatch(Request request) const {
  const Route* best = nullptr;
  bool pathMatched = false;
  for (const auto& route : m_routes) {
    const bool matches = route.prefix ? request.path.rfind(route.path, 0) == 0 : request.path == route.path;
    if (!matches) continue;
    pathMatched = true;
    if (route.method != "*" && route.method != request.method) continue;
    if (!best || route.path.size() > best->path.size() || (!route.prefix && best->prefix)) best = &route;
  }
  if (best) {
    if (best->prefix) request.rest = request.path.substr(best->path.size());
    return best->handler(request);
  }
  if (pathMatched) return Response::error(405, "method not allowed", "PGRST105");
  if (m_fallback) return m_fallback(request);
  return Response::error(404, "not found", "PGRST125");
}

const UpgradeHandler* Router::findUpgrade(const std::string& path) const {
  for (const auto& [p, h] : m_upgrades)
    if (p == path) return &h;
  return nullptr;
}

}  // namespace mirelo::server::http
