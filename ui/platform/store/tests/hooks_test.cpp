// Screens re-render only when what they read changes: a store slice, the theme name, the dark flag.
#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/store/store.hpp"
#include "platform/store/theme_hooks.hpp"
#include "platform/store/use_store.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo {
namespace {

using namespace mirelo::ui;

struct Counters {
  int shown = 0;
  int other = 0;
};

store::Store<Counters>* g_store = nullptr;
std::map<std::string, int> g_renders;

Element ShowsCount() {
  ++g_renders["count"];
  int shown = store::useStore(*g_store, [](const Counters& c) { return c.shown; });
  return span({}, {std::to_string(shown)});
}

Element ShowsThemeName() {
  ++g_renders["name"];
  return span({}, {std::string(theme::themeCode(theme::useThemeName()))});
}

Element ShowsDarkFlag() {
  ++g_renders["dark"];
  return span({}, {theme::useIsDarkUi() ? "dark-ui" : "light-ui"});
}

class Hooks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_renders.clear();
    theme::setRootElement(&root);
  }
  void TearDown() override { theme::setRootElement(nullptr); }
  theme::MemoryRootElement root;
};

TEST_F(Hooks, StoreSelectorRerendersOnlyForItsSlice) {
  store::Store<Counters> counters;
  g_store = &counters;
  testkit::Screen s;
  s.render(component(ShowsCount));
  EXPECT_EQ(g_renders["count"], 1);
  counters.update([](Counters& c) { c.other = 5; });
  s.flush();
  EXPECT_EQ(g_renders["count"], 1);
  counters.update([](Counters& c) { c.shown = 2; });
  s.flush();
  EXPECT_EQ(g_renders["count"], 2);
  EXPECT_TRUE(s.byText("2"));
  s.unmount();
  counters.update([](Counters& c) { c.shown = 3; });  // no subscriber left behind
  s.flush();
  EXPECT_EQ(g_renders["count"], 2);
}

TEST_F(Hooks, ThemeHooksRedrawOnTheirOwnChanges) {
  testkit::Screen s;
  s.render(div({}, {component(ShowsThemeName), component(ShowsDarkFlag)}));
  EXPECT_TRUE(s.byText("light"));
  theme::applyTheme(root, theme::ThemeName::Coral);
  s.flush();
  theme::applyTheme(root, theme::ThemeName::Sky);
  s.flush();
  EXPECT_TRUE(s.byText("sky"));
  EXPECT_EQ(g_renders["dark"], 1);  // between accent themes the dark flag stays
  theme::applyTheme(root, theme::ThemeName::Navy);
  s.flush();
  EXPECT_TRUE(s.byText("navy"));
  EXPECT_TRUE(s.byText("dark-ui"));
  EXPECT_EQ(g_renders["name"], 4);
  EXPECT_EQ(g_renders["dark"], 2);
}

}  // namespace
}  // namespace mirelo
