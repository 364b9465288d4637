/*
 * Chooses a handler for each request by scanning a table of exact and prefix routes. Lane choice
 * and dispatch use the same matching, while upgrades have their own exact-path list. Nothing locks
 * these tables, so they must be filled before several threads start serving from them.
 */
#include "http/router.hpp"

namespace mirelo::server::http {

void Router::add(std::string method, std::string path, Handler handler, LanePicker lane) {
  m_routes.push_back({std::move(method), std::move(path), false, std::move(handler), std::move(lane)});
}

void Router::addPrefix(std::string method, std::string prefix, Handler handler, LanePicker lane) {
  m_routes.push_back({std::move(method), std::move(prefix), true, std::move(handler), std::move(lane)});
}

void Router::addUpgrade(std::string path, UpgradeHandler handler) {
  m_upgrades.emplace_back(std::move(path), std::move(handler));
}

void Router::setFallback(Handler handler) { m_fallback = std::move(handler); }

const Router::Route* Router::match(const Request& request, bool& pathMatched) const {
  const Route* best = nullptr;
  pathMatched = false;
  for (const auto& route : m_routes) {
    const bool matches = route.prefix ? request.path.rfind(route.path, 0) == 0 : request.path == route.path;
    if (!matches) continue;
    pathMatched = true;
    if (route.method != "*" && route.method != request.method) continue;
    // An exact and a prefix route tie in length only when the prefix is the whole path, and then
    // the exact one wins. Between otherwise equal candidates the one added first stays.
    if (!best || route.path.size() > best->path.size() || (!route.prefix && best->prefix)) best = &route;
  }
  return best;
}

Lane Router::lane(const Request& request) const {
  bool pathMatched = false;
  if (const Route* route = match(request, pathMatched); route && route->lane) return route->lane(request);
  return request.method == "GET" || request.method == "HEAD" ? Lane::Read : Lane::Write;
}

Response Router::dispatch(Request request) const {
  bool pathMatched = false;
  const Route* best = match(request, pathMatched);
  if (best) {
    if (best->prefix) request.rest = request.path.substr(best->path.size());
    return best->handler(request);
  }
  // The path exists under another method, so this answers 405 without asking the fallback.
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
