#pragma once
// The page the interface runs in: its document, clock and local storage. The browser entry
// point installs the real ones (browser.hpp); tests install in-memory ones (testing/).
#include <string>

#include "platform/core/civil_date.hpp"
#include "platform/dom/dom.hpp"
#include "platform/dom/scheduler.hpp"
#include "platform/dom/storage.hpp"

namespace mirelo::dom {

struct Env {
  Dom* dom = nullptr;
  Scheduler* scheduler = nullptr;
  Storage* storage = nullptr;
};

// The current environment; every pointer is set once an environment is installed.
Env& env();
// Replaces the current environment (returns the previous one, so tests can restore it).
Env setEnv(Env next);

inline Dom& document() { return *env().dom; }
inline Scheduler& scheduler() { return *env().scheduler; }
inline Storage& localStorage() { return *env().storage; }

// The page clock's now as ISO 8601 text in UTC ("2026-12-17T12:00:00.000Z").
inline std::string isoNow() { return formatIsoTime(scheduler().now()); }

// A custom event on the window (for example "mirelo_stats_updated") with a JSON detail.
inline void dispatchWindowEvent(std::string_view type, std::string_view detailJson = {}) {
  document().dispatchCustomEvent(kWindow, type, detailJson);
}

}  // namespace mirelo::dom
