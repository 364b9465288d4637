#pragma once
// Client stores: one state value, replaced by actions, watched by subscribers. A screen watches a
// slice through a selector and is told only when that slice changes.
#include <functional>
#include <memory>
#include <utility>

#include "platform/store/listeners.hpp"

namespace mirelo::store {

template <typename State>
class Store {
 public:
  explicit Store(State initial = State{}) : m_state(std::move(initial)) {}
  virtual ~Store() = default;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const State& state() const { return m_state; }

  // Replaces the whole state, then tells the subscribers (current and previous state).
  void setState(State next) {
    State previous = std::exchange(m_state, std::move(next));
    changed(previous);
  }

  // Changes a copy of the state and stores it: update([](State& s) { s.count++; }).
  template <typename Mutate>
  void update(Mutate&& mutate) {
    State next = m_state;
    std::forward<Mutate>(mutate)(next);
    setState(std::move(next));
  }

  [[nodiscard]] Subscription subscribe(std::function<void(const State& now, const State& before)> fn) {
    return m_listeners.add(std::move(fn));
  }

  // Calls onChange(slice) only when selector(state) differs (operator==) from the last slice seen.
  template <typename Selector, typename OnChange>
  [[nodiscard]] Subscription subscribeSelected(Selector selector, OnChange onChange) {
    using Slice = std::decay_t<decltype(selector(m_state))>;
    auto last = std::make_shared<Slice>(selector(m_state));
    return subscribe([last, selector, onChange](const State& now, const State&) mutable {
      Slice current = selector(now);
      if (current == *last) return;
      *last = std::move(current);
      onChange(*last);
    });
  }

 protected:
  virtual void afterChange() {}
  // Sets the state without telling anyone (used while the store is being made).
  void setStateQuietly(State next) { m_state = std::move(next); }

 private:
  void changed(const State& previous) {
    afterChange();
    m_listeners.notify(m_state, previous);
  }

  State m_state;
  Listeners<const State&, const State&> m_listeners;
};

}  // namespace mirelo::store
