// Effects that answer a Subscription and the one hook for values kept outside a component.
#include <gtest/gtest.h>

#include <string>

#include "platform/render/ui.hpp"
#include "platform/store/listeners.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::ui {
namespace {

using testkit::Screen;

// A value outside the view with its change listeners.
struct Outside {
  int value = 0;
  Listeners<> changed;
  void set(int v) {
    value = v;
    changed.notify();
  }
};
Outside* g_outside = nullptr;
int g_subscriberRenders = 0;

Element Reader(const int& parity) {
  ++g_subscriberRenders;
  // The parity of the value: changes that keep it re-render nothing.
  const int shown = useExternalStore([](std::function<void()> fn) { return g_outside->changed.add(fn); },
                                     [parity] { return g_outside->value % 2 == parity ? 1 : 0; });
  return span({role("status")}, {std::to_string(shown)});
}

TEST(ExternalStore, ReRendersOnlyWhenTheReadValueChanges) {
  Outside outside;
  g_outside = &outside;
  Screen s;
  g_subscriberRenders = 0;
  s.render(component(Reader, 0));
  EXPECT_EQ(s.text(s.byRole("status")), "1");
  EXPECT_EQ(outside.changed.size(), 1u);
  outside.set(2);
  s.advance(20);
  EXPECT_EQ(g_subscriberRenders, 1) << "still even";
  outside.set(3);
  s.advance(20);
  EXPECT_EQ(s.text(s.byRole("status")), "0");
  EXPECT_EQ(g_subscriberRenders, 2);
  s.unmount();
  EXPECT_EQ(outside.changed.size(), 0u) << "unsubscribed at unmount";
  g_outside = nullptr;
}

Element ChangesBeforeSubscribing(const int&) {
  const int shown = useExternalStore([](std::function<void()> fn) { return g_outside->changed.add(fn); },
                                     [] { return g_outside->value; });
  return span({role("status")}, {std::to_string(shown)});
}
// The earlier sibling's effect runs first: its change falls between this render and the
// subscription.
struct Changer {
  static Element view(const int&) {
    useEffect([] { g_outside->value = 7; }, deps());  // no notification reaches anyone yet
    return {};
  }
};
Element Parent(const int&) { return div({}, {component(Changer::view, 0), component(ChangesBeforeSubscribing, 0)}); }

TEST(ExternalStore, AChangeBetweenRenderAndSubscriptionIsNotMissed) {
  Outside outside;
  g_outside = &outside;
  Screen s;
  s.render(component(Parent, 0));
  s.advance(20);
  EXPECT_EQ(s.text(s.byRole("status")), "7");
  s.unmount();
  g_outside = nullptr;
}

struct EffectProps {
  std::string topic;
  bool operator==(const EffectProps&) const = default;
};
Element Follower(const EffectProps& p) {
  useEffect([topic = p.topic] { return g_outside->changed.add([] {}); }, deps(p.topic));
  return {};
}

TEST(EffectSubscription, EndsOnDependencyChangeAndUnmount) {
  Outside outside;
  g_outside = &outside;
  Screen s;
  s.render(component(Follower, EffectProps{"a"}));
  EXPECT_EQ(outside.changed.size(), 1u);
  s.render(component(Follower, EffectProps{"b"}));
  EXPECT_EQ(outside.changed.size(), 1u) << "the old one ended before the new one started";
  s.unmount();
  EXPECT_EQ(outside.changed.size(), 0u);
  g_outside = nullptr;
}

}  // namespace
}  // namespace mirelo::ui
