#include "platform/router/router.hpp"

#include <cctype>

#include "common/text.hpp"

namespace mirelo::router {

Location parseLocation(std::string_view href) {
  Location loc;
  std::size_t hash = href.find('#');
  if (hash != std::string_view::npos) {
    loc.hash = std::string(href.substr(hash));
    href = href.substr(0, hash);
  }
  std::size_t query = href.find('?');
  if (query != std::string_view::npos) {
    loc.search = std::string(href.substr(query));
    href = href.substr(0, query);
  }
  if (href.empty() || href.front() != '/') {
    loc.pathname = "/" + std::string(href);
  } else {
    loc.pathname = std::string(href);
  }
  return loc;
}

std::string toHref(const Location& location) { return location.pathname + location.search + location.hash; }

namespace {

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > pos) out.push_back(path.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

}  // namespace

std::string decodeSegment(std::string_view segment) {
  std::string out;
  out.reserve(segment.size());
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] != '%') {
      out += segment[i];
      continue;
    }
    if (i + 2 >= segment.size()) return std::string(segment);
    int hi = hexValue(segment[i + 1]);
    int lo = hexValue(segment[i + 2]);
    if (hi < 0 || lo < 0) return std::string(segment);
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::optional<Params> matchPath(std::string_view pattern, std::string_view pathname, bool prefix) {
  std::vector<std::string_view> want = segments(pattern);
  std::vector<std::string_view> have = segments(pathname);
  if (have.size() < want.size() || (!prefix && have.size() != want.size())) return std::nullopt;
  Params params;
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (want[i].front() == ':') {
      params[std::string(want[i].substr(1))] = decodeSegment(have[i]);
    } else if (!equalsIgnoringCase(want[i], have[i])) {
      return std::nullopt;
    }
  }
  return params;
}

void MemoryHistory::push(std::string_view href) {
  m_entries.resize(m_index + 1);
  m_entries.emplace_back(href);
  ++m_index;
}

void MemoryHistory::go(int delta) {
  long target = static_cast<long>(m_index) + delta;
  if (delta == 0 || target < 0 || target >= static_cast<long>(m_entries.size())) return;
  m_index = static_cast<std::size_t>(target);
  m_pop.notify();
}

Router::Router(History& history, std::vector<Route> routes) : m_history(history), m_routes(std::move(routes)) {
  resolve();
  m_pop = m_history.onPop([this] { sync(); });
}

std::string Router::param(std::string_view name) const {
  auto it = m_match.params.find(name);
  return it == m_match.params.end() ? std::string() : it->second;
}

void Router::navigate(std::string_view href, NavigateOptions options) {
  std::string full = toHref(parseLocation(href));
  if (options.replace) {
    m_history.replace(full);
  } else {
    m_history.push(full);
  }
  sync();
}

void Router::sync() {
  resolve();
  m_listeners.notify(m_location, m_match);
}

void Router::resolve() {
  m_location = parseLocation(m_history.current());
  m_match = RouteMatch{};
  for (std::size_t i = 0; i < m_routes.size(); ++i) {
    if (auto params = matchPath(m_routes[i].pattern, m_location.pathname, m_routes[i].prefix)) {
      m_match = RouteMatch{static_cast<int>(i), std::move(*params)};
      break;
    }
  }
}

}  // namespace mirelo::router
