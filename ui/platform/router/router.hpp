#pragma once
// The interface's router over the page's History API: routes are path patterns with ":name"
// parameters, matched exactly or as a prefix (extra segments still count); the first matching
// route wins. Navigation pushes or replaces history entries; going back or forward (popstate)
// updates the location and tells the subscribers.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/store/listeners.hpp"

namespace mirelo::router {

using Params = std::map<std::string, std::string, std::less<>>;

struct Location {
  std::string pathname = "/";
  std::string search;  // with its "?", or empty
  std::string hash;    // with its "#", or empty
  bool operator==(const Location&) const = default;
};

// Splits "/a/b?x=1#h" into its parts; a missing or relative path counts from the root.
Location parseLocation(std::string_view href);
std::string toHref(const Location& location);

// Percent-decodes a path segment; a malformed escape keeps the segment as written.
std::string decodeSegment(std::string_view segment);

// Matches `pathname` against `pattern` ("/", "/project/:id"). Empty segments are ignored (a
// trailing slash does not matter), fixed segments compare without regard to ASCII case, a
// parameter takes one non-empty segment. With `prefix`, the path may have more segments.
std::optional<Params> matchPath(std::string_view pattern, std::string_view pathname, bool prefix);

// The page's session history, or one kept in memory.
class History {
 public:
  virtual ~History() = default;
  virtual std::string current() const = 0;  // path, search and hash
  virtual void push(std::string_view href) = 0;
  virtual void replace(std::string_view href) = 0;
  // Back or forward by the user or the page (not push/replace).
  [[nodiscard]] virtual Subscription onPop(std::function<void()> fn) = 0;
};

class MemoryHistory final : public History {
 public:
  explicit MemoryHistory(std::string initial = "/") : m_entries{std::move(initial)} {}
  std::string current() const override { return m_entries[m_index]; }
  void push(std::string_view href) override;
  void replace(std::string_view href) override { m_entries[m_index] = std::string(href); }
  Subscription onPop(std::function<void()> fn) override { return m_pop.add(std::move(fn)); }

  // history.go(delta): moves within the entries and fires popstate; out of range does nothing.
  void go(int delta);
  std::size_t length() const { return m_entries.size(); }
  std::size_t index() const { return m_index; }

 private:
  std::vector<std::string> m_entries;
  std::size_t m_index = 0;
  Listeners<> m_pop;
};

// The real History API of the page (wasm build); memory natively.
std::unique_ptr<History> makePageHistory();

struct Route {
  std::string pattern;
  bool prefix = false;
};

struct RouteMatch {
  int route = -1;  // index into the routes, -1 when none matches
  Params params;
  bool matched() const { return route >= 0; }
  bool operator==(const RouteMatch&) const = default;
};

struct NavigateOptions {
  bool replace = false;
};

class Router {
 public:
  Router(History& history, std::vector<Route> routes);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  const Location& location() const { return m_location; }
  const RouteMatch& match() const { return m_match; }
  // A parameter of the matched route; empty when absent.
  std::string param(std::string_view name) const;

  // Goes to `href` as a new history entry, or replacing the current one.
  void navigate(std::string_view href, NavigateOptions options = {});

  [[nodiscard]] Subscription subscribe(std::function<void(const Location&, const RouteMatch&)> fn) {
    return m_listeners.add(std::move(fn));
  }

 private:
  void sync();
  void resolve();

  History& m_history;
  std::vector<Route> m_routes;
  Location m_location;
  RouteMatch m_match;
  Subscription m_pop;
  Listeners<const Location&, const RouteMatch&> m_listeners;
};

}  // namespace mirelo::router
