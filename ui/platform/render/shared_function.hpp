#pragma once
// A callable held by shared ownership: a copy is a reference count, never a copy of the
// function. The interface holds thousands of handler lambdas and copies them with every view it
// builds; a std::function makes the compiler emit a clone, a destructor and more per lambda, this
// makes it emit only the call and the destruction.
//
// Unlike std::function, copies share the function and its captures (a `mutable` lambda's state
// is one state). The count is not atomic: the interface runs on one thread.
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace mirelo::ui {

namespace detail {
struct FunctionBox {
  int refs = 1;
  void (*destroy)(FunctionBox*) = nullptr;
};
inline void release(FunctionBox* b) {
  if (b && --b->refs == 0) b->destroy(b);
}
// Kinds of function that can be empty: an empty one makes an empty SharedFunction.
template <typename F>
inline constexpr bool kMaybeEmpty = std::is_pointer_v<F>;
template <typename S>
inline constexpr bool kMaybeEmpty<std::function<S>> = true;
}  // namespace detail

template <typename Sig>
class SharedFunction;

template <typename R, typename... A>
class SharedFunction<R(A...)> {
  struct Box : detail::FunctionBox {
    R (*call)(Box*, A...) = nullptr;
  };
  template <typename F>
  struct BoxOf final : Box {
    F fn;
    explicit BoxOf(F&& f) : fn(std::move(f)) {
      this->destroy = [](detail::FunctionBox* b) { delete static_cast<BoxOf*>(b); };
      this->call = [](Box* b, A... args) -> R {
        return static_cast<R>(static_cast<BoxOf*>(b)->fn(std::forward<A>(args)...));
      };
    }
  };

 public:
  SharedFunction() = default;
  SharedFunction(std::nullptr_t) {}
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, SharedFunction> && !std::is_same_v<std::decay_t<F>, std::nullptr_t> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, A...>) SharedFunction(F&& f) {
    using D = std::decay_t<F>;
    if constexpr (detail::kMaybeEmpty<D>)
      if (!f) return;
    m_box = new BoxOf<D>(D(std::forward<F>(f)));
  }
  SharedFunction(const SharedFunction& o) : m_box(o.m_box) {
    if (m_box) ++m_box->refs;
  }
  SharedFunction(SharedFunction&& o) noexcept : m_box(std::exchange(o.m_box, nullptr)) {}
  SharedFunction& operator=(SharedFunction o) noexcept {
    std::swap(m_box, o.m_box);
    return *this;
  }
  ~SharedFunction() { detail::release(m_box); }

  R operator()(A... args) const { return m_box->call(m_box, std::forward<A>(args)...); }
  explicit operator bool() const { return m_box != nullptr; }
  friend bool operator==(const SharedFunction& f, std::nullptr_t) { return !f.m_box; }
  // Copies of one function are equal; two functions made separately are not.
  bool sameAs(const SharedFunction& o) const { return m_box == o.m_box; }

 private:
  Box* m_box = nullptr;
};

}  // namespace mirelo::ui
