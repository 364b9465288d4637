#include "platform/backend/dom_environment.hpp"

#include "platform/dom/env.hpp"

namespace mirelo::backend {

DomEnvironment::~DomEnvironment() {
  if (m_visibilityListener && dom::env().dom) dom::document().removeListener(m_visibilityListener);
}

std::int64_t DomEnvironment::nowMs() { return static_cast<std::int64_t>(dom::scheduler().now()); }

TimerId DomEnvironment::setTimeout(std::int64_t delayMs, std::function<void()> fn) {
  return dom::scheduler().setTimeout(std::move(fn), static_cast<double>(delayMs));
}

void DomEnvironment::clearTimeout(TimerId id) { dom::scheduler().clearTimeout(static_cast<dom::TimerId>(id)); }

std::optional<std::string> DomEnvironment::storageGet(const std::string& key) {
  return dom::localStorage().getItem(key);
}

// A failed write (quota, storage off) leaves the session in memory for this run only.
void DomEnvironment::storageSet(const std::string& key, const std::string& value) {
  dom::localStorage().setItem(key, value);
}

void DomEnvironment::storageRemove(const std::string& key) { dom::localStorage().removeItem(key); }

bool DomEnvironment::isVisible() { return dom::scheduler().visible(); }

void DomEnvironment::onVisibilityChange(std::function<void(bool)> listener) {
  if (m_visibilityListener) dom::document().removeListener(m_visibilityListener);
  m_visibilityListener = dom::document().addListener(
      dom::kDocument, "visibilitychange", false,
      [listener = std::move(listener)](dom::Event&) { listener(dom::scheduler().visible()); });
}

}  // namespace mirelo::backend
