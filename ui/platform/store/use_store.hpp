#pragma once
// A screen's view of a store: the selected slice, re-rendered only when that slice changes.
//
//   bool wikiShown = useStore(menuPreferencesStore(), [](const MenuState& s) { return s.visibility.wiki; });
#include <memory>

#include "platform/render/hooks.hpp"
#include "platform/store/store.hpp"

namespace mirelo::store {

template <typename State, typename Selector>
auto useStore(Store<State>& store, Selector selector) {
  using Slice = std::decay_t<decltype(selector(store.state()))>;
  return ui::useExternalStore(
      [&store, selector](std::function<void()> changed) {
        return store.subscribeSelected(selector, [changed](const Slice&) { changed(); });
      },
      [&store, selector]() -> Slice { return selector(store.state()); }, ui::deps(&store));
}

}  // namespace mirelo::store
