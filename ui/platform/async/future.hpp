#pragma once
// Awaitable results. A Future<T> is settled once by its Promise<T> (or by `co_return` in a
// coroutine that returns Future<T>); continuations added with then() run when it settles, or at
// once if it already has. Failures travel as values (Future<Result<T>>), never as exceptions.
//
//   Future<Result<Json>> loadThing() {
//     auto answer = co_await bridge::invoke("plugin:x|y", args);
//     if (!answer) co_return answer.error();
//     co_return answer.value();
//   }
//
// A coroutine runs until its first unsettled await, and resumes inside the settling call. An
// owner that may be gone when the answer comes checks its CancelFlag after each await.
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/async/coro.hpp"

namespace mirelo::async {

template <typename T>
class Future;

namespace detail {

template <typename T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct State {
  std::optional<Stored<T>> value;
  std::vector<std::function<void(const Stored<T>&)>> continuations;

  void settle(Stored<T> v) {
    if (value) return;  // settled once; later answers are dropped
    value.emplace(std::move(v));
    auto pending = std::move(continuations);
    continuations.clear();
    for (auto& fn : pending) fn(*value);
  }
  void then(std::function<void(const Stored<T>&)> fn) {
    if (value) {
      fn(*value);
    } else {
      continuations.push_back(std::move(fn));
    }
  }
};

template <typename T>
struct PromiseBase {
  std::shared_ptr<State<T>> state = std::make_shared<State<T>>();
  coro::suspend_never initial_suspend() noexcept { return {}; }
  coro::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { std::abort(); }
};

template <typename T>
struct CoroutinePromise : PromiseBase<T> {
  Future<T> get_return_object();
  template <typename U>
  void return_value(U&& v) {
    this->state->settle(Stored<T>(std::forward<U>(v)));
  }
};

template <>
struct CoroutinePromise<void> : PromiseBase<void> {
  Future<void> get_return_object();
  void return_void() { this->state->settle(std::monostate{}); }
};

}  // namespace detail

template <typename T>
class Future {
 public:
  using promise_type = detail::CoroutinePromise<T>;
  using Value = detail::Stored<T>;

  Future() : m_state(std::make_shared<detail::State<T>>()) {}
  explicit Future(std::shared_ptr<detail::State<T>> state) : m_state(std::move(state)) {}

  // A future that is already settled.
  template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
  static Future ready(U value) {
    Future f;
    f.m_state->settle(std::move(value));
    return f;
  }
  static Future done() {
    Future f;
    f.m_state->settle(Value{});
    return f;
  }

  bool settled() const { return m_state->value.has_value(); }
  const Value& value() const { return *m_state->value; }

  // fn(const T&) (or fn() for Future<void>) when settled.
  template <typename Fn>
  void then(Fn fn) const {
    if constexpr (std::is_void_v<T>) {
      m_state->then([fn = std::move(fn)](const Value&) mutable { fn(); });
    } else {
      m_state->then(std::move(fn));
    }
  }

  // co_await support.
  bool await_ready() const noexcept { return settled(); }
  void await_suspend(coro::coroutine_handle<> h) const {
    m_state->then([h](const Value&) mutable { h.resume(); });
  }
  auto await_resume() const {
    if constexpr (std::is_void_v<T>) {
      return;
    } else {
      return *m_state->value;
    }
  }

 private:
  std::shared_ptr<detail::State<T>> m_state;
};

// The producing side of a Future.
template <typename T>
class Promise {
 public:
  Promise() : m_state(std::make_shared<detail::State<T>>()) {}
  Future<T> future() const { return Future<T>(m_state); }
  template <typename U = T, typename = std::enable_if_t<!std::is_void_v<U>>>
  void resolve(U value) const {
    m_state->settle(std::move(value));
  }
  void resolve() const requires std::is_void_v<T> { m_state->settle(std::monostate{}); }
  bool settled() const { return m_state->value.has_value(); }

 private:
  std::shared_ptr<detail::State<T>> m_state;
};

namespace detail {
template <typename T>
Future<T> CoroutinePromise<T>::get_return_object() {
  return Future<T>(this->state);
}
inline Future<void> CoroutinePromise<void>::get_return_object() { return Future<void>(this->state); }
}  // namespace detail

// `co_await settled(f)` waits for `f` without taking its value out (co_await on a future answers
// a copy); the value is then read in place with f.value(): for answers too large to copy.
template <typename T>
struct SettledAwaiter {
  Future<T> future;
  bool await_ready() const noexcept { return future.settled(); }
  void await_suspend(coro::coroutine_handle<> h) const {
    if constexpr (std::is_void_v<T>) future.then([h]() mutable { h.resume(); });
    else future.then([h](const T&) mutable { h.resume(); });
  }
  void await_resume() const noexcept {}
};
template <typename T>
SettledAwaiter<T> settled(Future<T> future) {
  return SettledAwaiter<T>{std::move(future)};
}

// A flag an owner raises when it goes away (a screen unmounts, a newer request starts), so that
// a late answer is dropped instead of landing in a dead or newer state. Copies share the flag.
class CancelFlag {
 public:
  CancelFlag() : m_flag(std::make_shared<bool>(false)) {}
  void cancel() const { *m_flag = true; }
  bool cancelled() const { return *m_flag; }

 private:
  std::shared_ptr<bool> m_flag;
};

// Hands out flags so that only the latest request's answer counts: next() cancels the previous.
class LatestOnly {
 public:
  CancelFlag next() {
    m_current.cancel();
    m_current = CancelFlag();
    return m_current;
  }
  void cancel() { m_current.cancel(); }

 private:
  CancelFlag m_current;
};

}  // namespace mirelo::async
