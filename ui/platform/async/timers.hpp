#pragma once
// Time helpers on the page's scheduler (dom::Scheduler; the fake clock in tests). Every helper
// owns its timer: destroying it cancels what is still pending, so a screen that goes away leaves
// no callback behind. A callback that must outlive its screen captures what it needs by value.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/async/future.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"

namespace mirelo::async {

// One call of fn after `ms`, unless cancelled first.
class Timeout {
 public:
  Timeout() = default;
  Timeout(dom::Scheduler& scheduler, double ms, std::function<void()> fn) { start(scheduler, ms, std::move(fn)); }
  Timeout(Timeout&& other) noexcept : m_state(std::move(other.m_state)) {}
  Timeout& operator=(Timeout&& other) noexcept {
    if (this != &other) {
      cancel();
      m_state = std::move(other.m_state);
    }
    return *this;
  }
  ~Timeout() { cancel(); }

  // Replaces whatever was pending.
  void start(dom::Scheduler& scheduler, double ms, std::function<void()> fn) {
    cancel();
    auto state = std::make_shared<State>();
    state->scheduler = &scheduler;
    std::weak_ptr<State> weak = state;
    state->id = scheduler.setTimeout(
        [weak, fn = std::move(fn)] {
          if (auto s = weak.lock()) s->id = 0;
          fn();
        },
        ms);
    m_state = std::move(state);
  }
  void cancel() {
    if (m_state && m_state->id) m_state->scheduler->clearTimeout(m_state->id);
    m_state.reset();
  }
  bool pending() const { return m_state && m_state->id != 0; }

 private:
  struct State {
    dom::Scheduler* scheduler = nullptr;
    dom::TimerId id = 0;
  };
  std::shared_ptr<State> m_state;
};

// fn every `ms` until cancelled or destroyed.
class Interval {
 public:
  Interval() = default;
  Interval(dom::Scheduler& scheduler, double ms, std::function<void()> fn)
      : m_scheduler(&scheduler), m_id(scheduler.setInterval(std::move(fn), ms)) {}
  Interval(Interval&& other) noexcept : m_scheduler(other.m_scheduler), m_id(std::exchange(other.m_id, 0)) {}
  Interval& operator=(Interval&& other) noexcept {
    if (this != &other) {
      cancel();
      m_scheduler = other.m_scheduler;
      m_id = std::exchange(other.m_id, 0);
    }
    return *this;
  }
  ~Interval() { cancel(); }
  void cancel() {
    if (m_id) m_scheduler->clearInterval(std::exchange(m_id, 0));
  }
  bool active() const { return m_id != 0; }

 private:
  dom::Scheduler* m_scheduler = nullptr;
  dom::TimerId m_id = 0;
};

// Runs fn with the latest payload once `waitMs` have passed without a new call. flush() runs a
// pending call at once; destroying the debouncer drops what is pending. For writes use
// useDebouncedSave / DebouncedWriter (debounced_save.hpp), which never drop.
template <typename T = std::monostate>
class Debouncer {
 public:
  Debouncer(double waitMs, std::function<void(T)> fn, dom::Scheduler& scheduler = dom::scheduler())
      : m_scheduler(scheduler), m_wait(waitMs), m_fn(std::move(fn)) {}
  Debouncer(const Debouncer&) = delete;
  Debouncer& operator=(const Debouncer&) = delete;

  void call(T payload = T{}) {
    m_payload = std::move(payload);
    m_timer.start(m_scheduler, m_wait, [this] { flush(); });
  }
  // Runs the pending call now; false when nothing was pending.
  bool flush() {
    m_timer.cancel();
    if (!m_payload) return false;
    T payload = std::move(*m_payload);
    m_payload.reset();
    m_fn(std::move(payload));
    return true;
  }
  void cancel() {
    m_timer.cancel();
    m_payload.reset();
  }
  bool pending() const { return m_payload.has_value(); }

 private:
  dom::Scheduler& m_scheduler;
  double m_wait;
  std::function<void(T)> m_fn;
  std::optional<T> m_payload;
  Timeout m_timer;
};

// Runs fn at most once per `waitMs`: the first call at once, later calls within the window
// collapse into one trailing call with the latest payload at the window's end.
template <typename T = std::monostate>
class Throttler {
 public:
  Throttler(double waitMs, std::function<void(T)> fn, dom::Scheduler& scheduler = dom::scheduler())
      : m_scheduler(scheduler), m_wait(waitMs), m_fn(std::move(fn)) {}
  Throttler(const Throttler&) = delete;
  Throttler& operator=(const Throttler&) = delete;

  void call(T payload = T{}) {
    if (m_window.pending()) {
      m_trailing = std::move(payload);
      return;
    }
    run(std::move(payload));
  }
  // Runs a waiting trailing call now.
  bool flush() {
    if (!m_trailing) return false;
    T payload = std::move(*m_trailing);
    m_trailing.reset();
    run(std::move(payload));
    return true;
  }
  void cancel() {
    m_window.cancel();
    m_trailing.reset();
  }
  bool pending() const { return m_trailing.has_value(); }

 private:
  void run(T payload) {
    m_window.start(m_scheduler, m_wait, [this] { flush(); });
    m_fn(std::move(payload));
  }

  dom::Scheduler& m_scheduler;
  double m_wait;
  std::function<void(T)> m_fn;
  std::optional<T> m_trailing;
  Timeout m_window;
};

// Awaitable pauses. They settle from the scheduler; a future nobody awaits any more is harmless.
inline Future<void> delay(double ms, dom::Scheduler& scheduler = dom::scheduler()) {
  Promise<void> p;
  scheduler.setTimeout([p] { p.resolve(); }, ms);
  return p.future();
}
inline Future<void> nextMicrotask(dom::Scheduler& scheduler = dom::scheduler()) {
  Promise<void> p;
  scheduler.queueMicrotask([p] { p.resolve(); });
  return p.future();
}
// Settles with the frame time at the next animation frame.
inline Future<double> nextFrame(dom::Scheduler& scheduler = dom::scheduler()) {
  Promise<double> p;
  scheduler.requestAnimationFrame([p](double time) { p.resolve(time); });
  return p.future();
}

// Settles with the future's value, or with `fallback` when `ms` pass first.
template <typename T>
Future<T> withTimeout(Future<T> future, double ms, T fallback, dom::Scheduler& scheduler = dom::scheduler()) {
  Promise<T> p;
  // The timer is held by the scheduler, not by the future, so it fires even when the future's
  // producer has gone away without answering.
  dom::TimerId id = scheduler.setTimeout([p, fallback] { p.resolve(fallback); }, ms);
  future.then([p, id, &scheduler](const T& value) {
    scheduler.clearTimeout(id);
    p.resolve(value);
  });
  return p.future();
}

}  // namespace mirelo::async
