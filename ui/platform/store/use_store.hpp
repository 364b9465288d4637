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
  Slice slice = selector(store.state());
  auto forceUpdate = ui::useForceUpdate();
  ui::useEffect(
      [&store, selector, forceUpdate, rendered = slice] {
        auto sub = std::make_shared<Subscription>(
            store.subscribeSelected(selector, [forceUpdate](const Slice&) { forceUpdate(); }));
        // A change between the render and this subscription would otherwise go unseen.
        if (!(selector(store.state()) == rendered)) forceUpdate();
        return ui::Cleanup([sub] { sub->reset(); });
      },
      ui::deps(&store));
  return slice;
}

}  // namespace mirelo::store
