#pragma once
// One async style for screens: a coroutine answering Future<Result<T>>, run by the component
// and cancelled when it unmounts or its dependencies change, so that no answer lands in a
// screen (or for a user) it no longer belongs to.
//
//   Future<Result<std::vector<Chapter>>> loadChapters(std::string projectId) {  // parameters by value
//     MIRELO_CO_TRY(Json rows, backendClient().from("chapters").select().eq("project_id", projectId).exec());
//     co_return chaptersOf(rows);
//   }
//   auto chapters = useAsync([id = p.projectId] { return loadChapters(id); }, deps(p.projectId));
//   if (chapters.loading) return spinner();
//   if (!chapters.result->ok()) return errorLine(chapters.result->error());
//
// A start function may take an async::CancelFlag to stop between its own steps. Work that is
// an effect rather than a value (start presence, open a channel) uses useAsyncEffect, whose
// coroutine checks scope.cancelled() after each co_await and registers its cleanups.
//
// The start function (with what it captures) is kept alive until its coroutine ends, so a
// coroutine lambda may read its captures after its first co_await.
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/render/hooks.hpp"

namespace mirelo::async {

template <typename R>
struct AsyncValue {
  bool loading = true;
  std::optional<R> result;  // the answer of the run for the current dependencies
};

namespace detail {
template <typename F>
auto startRun(F& start, const CancelFlag& cancelled) {
  if constexpr (std::is_invocable_v<F&, CancelFlag>) return start(cancelled);
  else return start();
}
}  // namespace detail

template <typename F, typename... D>
auto useAsync(F start, std::tuple<D...> dependencies) {
  using Fut = decltype(detail::startRun(start, std::declval<const CancelFlag&>()));
  using R = typename Fut::Value;
  using Deps = std::tuple<D...>;
  struct Answer {
    Deps asked;
    R result;
  };
  auto answer = ui::useState(std::shared_ptr<const Answer>());
  ui::useEffect(
      [start = std::move(start), answer, asked = dependencies]() mutable -> ui::Cleanup {
        CancelFlag cancelled;
        auto keep = std::make_shared<F>(start);
        Fut run = detail::startRun(*keep, cancelled);
        run.then([keep, cancelled, answer, asked](const R& r) {
          if (!cancelled.cancelled()) answer.set(std::make_shared<const Answer>(Answer{asked, r}));
        });
        return [cancelled] { cancelled.cancel(); };
      },
      dependencies);
  AsyncValue<R> out;
  // An answer counts only for the dependencies it was asked with.
  if (*answer && (*answer)->asked == dependencies) {
    out.loading = false;
    out.result = (*answer)->result;
  }
  return out;
}

// What an async effect's coroutine sees: whether its run was cancelled (the component unmounted
// or a dependency changed), and where it leaves its cleanups. Copies share the scope.
class AsyncScope {
 public:
  AsyncScope() : m_state(std::make_shared<State>()) {}
  bool cancelled() const { return m_state->cancelled; }
  // Runs at cleanup, after the runs registered before it; at once when already cancelled.
  void onCleanup(std::function<void()> fn) const {
    if (m_state->cancelled) fn();
    else m_state->cleanups.push_back(std::move(fn));
  }
  void cancel() const {
    if (m_state->cancelled) return;
    m_state->cancelled = true;
    auto cleanups = std::move(m_state->cleanups);
    m_state->cleanups.clear();
    for (auto& fn : cleanups) fn();
  }

 private:
  struct State {
    bool cancelled = false;
    std::vector<std::function<void()>> cleanups;
  };
  std::shared_ptr<State> m_state;
};

// Runs `f(scope)` (a coroutine answering Future<void>) after the render and again when a
// dependency changes; the previous run's scope is cancelled first, and at unmount.
template <typename F, typename... D>
void useAsyncEffect(F f, std::tuple<D...> dependencies) {
  ui::useEffect(
      [f = std::move(f)]() mutable -> ui::Cleanup {
        AsyncScope scope;
        auto keep = std::make_shared<F>(f);
        (*keep)(scope).then([keep] {});
        return [scope] { scope.cancel(); };
      },
      std::move(dependencies));
}

}  // namespace mirelo::async
