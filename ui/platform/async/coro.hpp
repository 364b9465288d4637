#pragma once
// Coroutine support under one name: the standard header natively, the experimental one of the
// wasm toolchain's libc++.
#if __has_include(<coroutine>)
#include <coroutine>
namespace mirelo::coro {
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
}  // namespace mirelo::coro
#else
// The wasm toolchain's clang warns at every co_await that the experimental names are going away;
// they are the only ones its libc++ has.
#pragma clang diagnostic ignored "-Wdeprecated-experimental-coroutine"
#include <experimental/coroutine>
namespace mirelo::coro {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace mirelo::coro
#endif
