#pragma once
// JavaScript interop for the wasm build: C++ callables that JavaScript can call back.
// A callable is kept in a table under a numeric id; a small JS function forwards its
// argument(s) to the exported entry point, which finds the callable by id and runs it.
// Events, timers, fetch, sockets and promises all go through this one path.
#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include <cstdint>
#include <functional>

namespace mirelo::js {

using Value = emscripten::val;
using Callback = std::function<void(emscripten::val)>;
using CallbackId = std::uint32_t;

// Argument passing of the JS function made for a callback.
enum class Args : std::uint8_t {
  First,  // the callback receives the first argument (undefined when none)
  All,    // the callback receives an array of all arguments
};

// Keeps `cb` until released; ids are never 0.
CallbackId registerCallback(Callback cb);
void releaseCallback(CallbackId id);
// A JS function that calls the callback registered under `id`; calling it after the
// release does nothing.
emscripten::val functionFor(CallbackId id, Args args = Args::First);
// Runs the callback under `id` with `arg`; what the JS side of functionFor() calls.
void invoke(CallbackId id, emscripten::val arg);

// An owned JS function backed by a C++ callable; releases the callable when destroyed.
class Function {
 public:
  Function() = default;
  explicit Function(Callback cb, Args args = Args::First);
  ~Function();
  Function(Function&& other) noexcept;
  Function& operator=(Function&& other) noexcept;
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  const emscripten::val& value() const { return m_fn; }
  explicit operator bool() const { return m_id != 0; }

 private:
  CallbackId m_id = 0;
  emscripten::val m_fn = emscripten::val::undefined();
};

// A JS function that runs `cb` once and then releases it (promise settlement, one-shot timers).
emscripten::val once(Callback cb, Args args = Args::First);

// promise.then(onFulfilled, onRejected) with one-shot callbacks; exactly one of them runs,
// and both are released afterwards.
void then(const emscripten::val& promise, Callback onFulfilled, Callback onRejected);

// A JS string value as UTF-8; empty for non-strings.
std::string toString(const emscripten::val& v);

}  // namespace mirelo::js
#endif
