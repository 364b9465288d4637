#pragma once
// Listener lists with RAII subscriptions, shared by the stores, the router, the language and the
// themes. A listener may unsubscribe itself (or others) while being notified.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace mirelo {

// Ends a subscription when destroyed or reset; movable, not copyable.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
  Subscription(Subscription&& other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
  }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription() { reset(); }

  void reset() {
    if (auto cancel = std::exchange(m_cancel, {})) cancel();
  }
  bool active() const { return static_cast<bool>(m_cancel); }

 private:
  std::function<void()> m_cancel;
};

template <typename... Args>
class Listeners {
 public:
  using Fn = std::function<void(Args...)>;

  Listeners() : m_entries(std::make_shared<std::vector<Entry>>()) {}
  Listeners(const Listeners&) = delete;
  Listeners& operator=(const Listeners&) = delete;

  // The subscription may outlive this list: it holds only a weak reference.
  [[nodiscard]] Subscription add(Fn fn) {
    std::uint64_t id = ++m_nextId;
    m_entries->push_back(Entry{id, std::make_shared<Fn>(std::move(fn))});
    std::weak_ptr<std::vector<Entry>> weak = m_entries;
    return Subscription([weak, id] {
      if (auto entries = weak.lock()) {
        for (auto it = entries->begin(); it != entries->end(); ++it) {
          if (it->id == id) {
            entries->erase(it);
            break;
          }
        }
      }
    });
  }

  // Calls every listener present when the notification starts and still subscribed when its
  // turn comes.
  void notify(Args... args) const {
    std::vector<Entry> snapshot = *m_entries;
    for (const Entry& entry : snapshot) {
      if (!contains(entry.id)) continue;
      (*entry.fn)(args...);
    }
  }

  std::size_t size() const { return m_entries->size(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<Fn> fn;
  };
  bool contains(std::uint64_t id) const {
    for (const Entry& e : *m_entries)
      if (e.id == id) return true;
    return false;
  }
  std::shared_ptr<std::vector<Entry>> m_entries;
  std::uint64_t m_nextId = 0;
};

}  // namespace mirelo
