// The JavaScript in this file's EM_JS/EM_ASM blocks is not C++ to lay out:
// clang-format off
#include "platform/core/js.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/em_js.h>
#include <emscripten/emscripten.h>

#include <unordered_map>
#include <utility>

namespace mirelo::js {
namespace {

struct Entry {
  Callback fn;
  bool once = false;
};

std::unordered_map<CallbackId, Entry>& table() {
  static std::unordered_map<CallbackId, Entry> t;
  return t;
}
CallbackId g_next = 1;

CallbackId put(Callback cb, bool once) {
  CallbackId id = g_next++;
  if (g_next == 0) g_next = 1;
  table().emplace(id, Entry{std::move(cb), once});
  return id;
}

}  // namespace

EM_JS(emscripten::EM_VAL, mirelo_js_function_for, (std::uint32_t id, int all), {
  var f = all ? function() { _mirelo_js_invoke(id, Emval.toHandle(Array.prototype.slice.call(arguments))); }
              : function(a) { _mirelo_js_invoke(id, Emval.toHandle(a)); };
  return Emval.toHandle(f);
});

CallbackId registerCallback(Callback cb) { return put(std::move(cb), false); }

void releaseCallback(CallbackId id) { table().erase(id); }

emscripten::val functionFor(CallbackId id, Args args) {
  return emscripten::val::take_ownership(mirelo_js_function_for(id, args == Args::All ? 1 : 0));
}

void invoke(CallbackId id, emscripten::val arg) {
  auto it = table().find(id);
  if (it == table().end()) return;
  if (it->second.once) {
    Callback fn = std::move(it->second.fn);
    table().erase(it);
    fn(std::move(arg));
    return;
  }
  // Copy: the callable may release itself while running.
  Callback fn = it->second.fn;
  fn(std::move(arg));
}

Function::Function(Callback cb, Args args) : m_id(put(std::move(cb), false)), m_fn(functionFor(m_id, args)) {}

Function::~Function() {
  if (m_id) releaseCallback(m_id);
}

Function::Function(Function&& other) noexcept
    : m_id(std::exchange(other.m_id, 0)), m_fn(std::move(other.m_fn)) {}

Function& Function::operator=(Function&& other) noexcept {
  if (this != &other) {
    if (m_id) releaseCallback(m_id);
    m_id = std::exchange(other.m_id, 0);
    m_fn = std::move(other.m_fn);
  }
  return *this;
}

emscripten::val once(Callback cb, Args args) { return functionFor(put(std::move(cb), true), args); }

void then(const emscripten::val& promise, Callback onFulfilled, Callback onRejected) {
  // Both sides share one settled flag so the loser is released too.
  CallbackId ok = put(nullptr, true);
  CallbackId fail = put(nullptr, true);
  table()[ok].fn = [fn = std::move(onFulfilled), fail](emscripten::val v) {
    releaseCallback(fail);
    if (fn) fn(std::move(v));
  };
  table()[fail].fn = [fn = std::move(onRejected), ok](emscripten::val v) {
    releaseCallback(ok);
    if (fn) fn(std::move(v));
  };
  promise.call<void>("then", functionFor(ok), functionFor(fail));
}

std::string toString(const emscripten::val& v) {
  if (!v.isString()) return {};
  return v.as<std::string>();
}

}  // namespace mirelo::js

extern "C" EMSCRIPTEN_KEEPALIVE void mirelo_js_invoke(std::uint32_t id, emscripten::EM_VAL arg) {
  mirelo::js::invoke(id, emscripten::val::take_ownership(arg));
}
#endif
