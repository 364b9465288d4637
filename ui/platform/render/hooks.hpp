#pragma once
// Per-component state, effects, refs, memoised values and contexts. Hooks are called in the
// same order on every render of a component (never inside conditions or loops).
#include <concepts>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"
#include "platform/render/element.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::ui {

using Cleanup = SharedFunction<void()>;

namespace detail {

struct Instance;

struct EffectBase;

struct Hook {
  virtual ~Hook() = default;
  // Effects are told apart without RTTI, for their cleanups at unmount.
  virtual EffectBase* asEffect() { return nullptr; }
  // Which hook call made this slot; a render that calls hooks in another order gets fresh
  // slots instead of reading one type as another.
  const void* maker = nullptr;
};

// Shared between a component instance and the setters it handed out; cleared at unmount so a
// late setter (a timer, an answer that arrives after the screen closed) does nothing.
struct Link {
  Instance* instance = nullptr;
  void markDirty();
};

struct EffectBase : Hook {
  EffectBase() = default;
  explicit EffectBase(int) {}
  EffectBase* asEffect() override { return this; }
  SharedFunction<Cleanup()> pending;
  Cleanup cleanup;
  void run() {
    if (cleanup) std::exchange(cleanup, nullptr)();
    if (pending) cleanup = std::exchange(pending, nullptr)();
  }
  ~EffectBase() override = default;
};

struct ContextBase {
  std::shared_ptr<const void> defaultValue;
  bool (*equal)(const void*, const void*) = nullptr;
};

// The hook slot `index` of the component being rendered, created by `make` on first render.
Hook* currentHook(std::unique_ptr<Hook> (*make)(void*), void* arg);
std::shared_ptr<Link> currentLink();
void queueEffect(EffectBase* effect);
const void* readContext(ContextBase* ctx);

template <typename T>
struct StateCell {
  T value;
  std::shared_ptr<Link> link;
};

template <typename T>
struct StateHook : Hook {
  std::shared_ptr<StateCell<T>> cell;
  explicit StateHook(T v) : cell(std::make_shared<StateCell<T>>(StateCell<T>{std::move(v), nullptr})) {}
};

template <typename T>
struct ValueHook : Hook {
  T value;
  explicit ValueHook(T v) : value(std::move(v)) {}
};

template <typename Deps>
struct EffectHook : EffectBase {
  using EffectBase::EffectBase;
  std::optional<Deps> deps;
};

template <typename H, typename Init>
H& hook(Init&& init) {
  struct Maker {
    static std::unique_ptr<Hook> make(void* arg) { return std::make_unique<H>(std::move(*static_cast<Init*>(arg))); }
  };
  auto local = std::forward<Init>(init);
  return static_cast<H&>(*currentHook(&Maker::make, &local));
}

template <typename F>
SharedFunction<Cleanup()> wrapEffect(F&& f) {
  return [fn = std::forward<F>(f)]() mutable -> Cleanup {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
      fn();
      return nullptr;
    } else if constexpr (std::is_same_v<std::decay_t<R>, Subscription>) {
      // Cleanups are copyable, subscriptions are not: the cleanup holds it by pointer.
      auto sub = std::make_shared<Subscription>(fn());
      if (!sub->active()) return nullptr;
      return Cleanup([sub] { sub->reset(); });
    } else {
      return Cleanup(fn());
    }
  };
}

}  // namespace detail

// A component's state slot. Copy it into handlers and effects freely: reading gives the latest
// value, set() schedules a re-render (batched to the next animation frame), and both stay safe
// after the component is gone (a late timer or answer then changes nothing on screen).
//
//   auto count = useState(0);
//   button({onClick([count] { count.set(*count + 1); })}, {std::to_string(*count)})
template <typename T>
class State {
 public:
  explicit State(std::shared_ptr<detail::StateCell<T>> cell) : m_cell(std::move(cell)) {}

  const T& get() const { return m_cell->value; }
  const T& operator*() const { return m_cell->value; }
  const T* operator->() const { return &m_cell->value; }

  // Equal values are ignored.
  void set(T v) const {
    if (!alive()) return;
    if constexpr (std::equality_comparable<T>)
      if (m_cell->value == v) return;
    m_cell->value = std::move(v);
    m_cell->link->markDirty();
  }
  // f(T&) changes the value in place.
  template <typename F>
  void update(F&& f) const {
    if (!alive()) return;
    f(m_cell->value);
    m_cell->link->markDirty();
  }

 private:
  bool alive() const { return m_cell->link && m_cell->link->instance; }
  std::shared_ptr<detail::StateCell<T>> m_cell;
};

template <typename T>
State<T> useState(T initial) {
  auto& h = detail::hook<detail::StateHook<T>>(std::move(initial));
  if (!h.cell->link) h.cell->link = detail::currentLink();
  return State<T>(h.cell);
}
inline State<std::string> useState(const char* initial) { return useState(std::string(initial)); }

template <typename T>
Ref<T>& useRef(T initial = T{}) {
  return detail::hook<detail::ValueHook<Ref<T>>>(Ref<T>(std::move(initial))).value;
}

// Dependency lists: deps(a, b) compares each value with the previous render's; deps() runs once.
template <typename... D>
std::tuple<std::decay_t<D>...> deps(D&&... d) {
  return std::tuple<std::decay_t<D>...>(std::forward<D>(d)...);
}

// Runs `f` after the render is on screen when a dependency changed (first render included);
// a returned Cleanup (or Subscription) ends it before the next run and at unmount. Effects of one component run in
// the order they are declared; children's before their parent's.
template <typename F, typename... D>
void useEffect(F&& f, std::tuple<D...> dependencies) {
  using Hook = detail::EffectHook<std::tuple<D...>>;
  auto& h = detail::hook<Hook>(0);
  if (h.deps && *h.deps == dependencies) return;
  h.deps = std::move(dependencies);
  h.pending = detail::wrapEffect(std::forward<F>(f));
  detail::queueEffect(&h);
}
// Without a dependency list: after every render.
template <typename F>
void useEffect(F&& f) {
  auto& h = detail::hook<detail::EffectBase>(0);
  h.pending = detail::wrapEffect(std::forward<F>(f));
  detail::queueEffect(&h);
}

template <typename F, typename... D>
const std::invoke_result_t<F&>& useMemo(F&& f, std::tuple<D...> dependencies) {
  using T = std::invoke_result_t<F&>;
  struct MemoHook : detail::Hook {
    std::optional<std::tuple<D...>> deps;
    std::optional<T> value;
    explicit MemoHook(int) {}
  };
  auto& h = detail::hook<MemoHook>(0);
  if (!h.deps || !(*h.deps == dependencies)) {
    h.value.emplace(f());
    h.deps = std::move(dependencies);
  }
  return *h.value;
}

// A value handed down the tree without passing it through every component.
template <typename T>
class Context : public detail::ContextBase {
 public:
  explicit Context(T defaultValue) {
    this->defaultValue = std::make_shared<const T>(std::move(defaultValue));
    if constexpr (std::equality_comparable<T>)
      this->equal = [](const void* a, const void* b) { return *static_cast<const T*>(a) == *static_cast<const T*>(b); };
  }
};

// Gives `value` to every useContext(ctx) below; when it changes (by ==, or on every render for
// types without ==), every reader re-renders.
template <typename T>
Element provide(Context<T>& ctx, T value, Children children) {
  auto d = std::make_shared<detail::ElementData>();
  d->kind = Element::Kind::Provider;
  d->context = &ctx;
  d->contextValue = std::make_shared<const T>(std::move(value));
  d->children = std::move(children);
  return Element(std::move(d));
}

template <typename T>
const T& useContext(Context<T>& ctx) {
  return *static_cast<const T*>(detail::readContext(&ctx));
}

// Listens to `type` on a node outside the view (dom::kWindow, dom::kDocument) while the
// component is mounted; the latest handler runs, without re-subscribing on every render.
//   useEventListener(dom::kDocument, "keydown", [close](Event& e) { if (e.key() == "Escape") close(); });
void useEventListener(dom::NodeId target, std::string type, Handler handler, bool capture = false);

// The size of the element behind `node` (0 x 0 until it is mounted and measured), kept up to
// date by a size observer while the component is mounted.
dom::Rect useElementSize(NodeRef& node);

// Re-renders the component on demand (for state kept outside it, such as a store).
std::function<void()> useForceUpdate();

// Re-renders the component whenever `subscribe(onChange)` reports a change. It subscribes after
// the first render and again when a dependency changes; the Subscription it answers ends it.
//   useSubscription([router](auto changed) { return router->subscribe(changed); }, deps(router));
template <typename Subscribe, typename... D>
void useSubscription(Subscribe subscribe, std::tuple<D...> dependencies) {
  auto forceUpdate = useForceUpdate();
  useEffect([subscribe = std::move(subscribe),
             forceUpdate]() mutable -> Subscription { return subscribe(std::function<void()>(forceUpdate)); },
            std::move(dependencies));
}

// A value kept outside the component (a store, a port): answers `get()` now and re-renders when
// `subscribe` reports a change that alters it (every change, for values without ==). A change
// between the render and the subscription is not missed.
//   bool badge = useExternalStore(socialPort.subscribe, socialPort.incomingBadge);
template <typename Subscribe, typename Get, typename... D>
auto useExternalStore(Subscribe subscribe, Get get, std::tuple<D...> dependencies) {
  using T = std::decay_t<std::invoke_result_t<Get&>>;
  struct Latest {
    std::function<T()> get;
    std::optional<T> shown;
    bool changed() const {
      if constexpr (std::equality_comparable<T>) return !(get() == *shown);
      else return true;
    }
  };
  T value = get();
  auto& latest = useRef<std::shared_ptr<Latest>>();
  if (!latest.current) latest.current = std::make_shared<Latest>();
  latest.current->get = std::move(get);
  latest.current->shown = value;
  auto forceUpdate = useForceUpdate();
  useEffect(
      [subscribe = std::move(subscribe), forceUpdate, box = latest.current]() mutable -> Subscription {
        Subscription sub = subscribe(std::function<void()>([box, forceUpdate] {
          if (box->get && box->changed()) forceUpdate();
        }));
        if constexpr (std::equality_comparable<T>)
          if (box->changed()) forceUpdate();
        return sub;
      },
      std::move(dependencies));
  return value;
}
template <typename Subscribe, typename Get>
auto useExternalStore(Subscribe subscribe, Get get) {
  return useExternalStore(std::move(subscribe), std::move(get), std::tuple<>());
}

// Direct DOM writes once per animation frame, without a render (pan and zoom write one
// transform per frame). Calling the answered Callback asks for the next frame; calls before it
// collapse into one, which runs the latest render's `write` with the frame time. Nothing runs
// after unmount. The Callback keeps its identity, so it can go into memo() props.
//   auto paint = useFrame([&view, node = viewport.current](double) {
//     dom::document().setStyle(node, "transform", view.transform()); });
//   ... onPointerMove([paint, &view](Event& e) { view.pan(e); paint(); })
inline Callback<void()> useFrame(std::function<void(double)> write) {
  struct FrameState {
    std::function<void(double)> write;
    dom::Scheduler* scheduler = nullptr;
    dom::FrameId pending = 0;
    bool alive = true;
    std::shared_ptr<SharedFunction<void()>> request;
  };
  auto& state = useRef<std::shared_ptr<FrameState>>();
  if (!state.current) {
    auto s = std::make_shared<FrameState>();
    s->scheduler = &dom::scheduler();
    std::weak_ptr<FrameState> weak = s;
    s->request = std::make_shared<SharedFunction<void()>>([weak] {
      auto st = weak.lock();
      if (!st || !st->alive || st->pending) return;
      st->pending = st->scheduler->requestAnimationFrame([weak](double time) {
        auto now = weak.lock();
        if (!now) return;
        now->pending = 0;
        if (now->alive && now->write) now->write(time);
      });
    });
    state.current = std::move(s);
  }
  state.current->write = std::move(write);
  useEffect(
      [s = state.current] {
        return Cleanup([s] {
          s->alive = false;
          if (s->pending) s->scheduler->cancelAnimationFrame(std::exchange(s->pending, 0));
        });
      },
      deps());
  return Callback<void()>(state.current->request);
}

namespace detail {
template <typename F>
struct CallSignature : CallSignature<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct CallSignature<R (C::*)(A...) const> {
  using type = R(A...);
};
template <typename C, typename R, typename... A>
struct CallSignature<R (C::*)(A...)> {
  using type = R(A...);
};
}  // namespace detail

// A handler with one identity for the life of the component that always calls the function of
// the latest render: pass it to memo() children without making them re-render.
//   auto onDrag = useEvent([pos](double x, double y) { pos.set({x, y}); });
template <typename Sig, typename F>
Callback<Sig> useEvent(F&& f) {
  auto& box = useRef<std::shared_ptr<SharedFunction<Sig>>>();
  if (!box.current) box.current = std::make_shared<SharedFunction<Sig>>();
  *box.current = std::forward<F>(f);
  return Callback<Sig>(box.current);
}
template <typename F>
auto useEvent(F&& f) {
  using Sig = typename detail::CallSignature<std::decay_t<F>>::type;
  return useEvent<Sig>(std::forward<F>(f));
}

}  // namespace mirelo::ui
