// The welcome dialog: colours per theme and its two ways out.
#include <gtest/gtest.h>

#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "platform/testing/screen.hpp"
#include "settings/welcome.hpp"

namespace mirelo::settings {
namespace {

using namespace ui;
using theme::ThemeName;

// The mint row shows the mix: panel, border, title and buttons come from the accent palette, while
// the backdrop keeps the dark value, since an accent does not replace it.
TEST(WelcomeColors, AccentWinsOverDarkAndNavyIsDark) {
  struct Case {
    const char* what;
    bool dark;
    std::optional<ThemeName> accent;
    const char *panel, *border, *title, *backdrop, *primaryBg, *closeBg;
  };
  const Case cases[] = {
      {"light", false, std::nullopt, "#ffffff", "#e4e4e7", "#18181b", "rgba(24, 24, 27, 0.45)", "#18181b", "#ffffff"},
      {"dark or navy", true, std::nullopt, "#09090b", "#27272a", "#fafafa", "rgba(9, 9, 11, 0.78)", "#fafafa",
       "#27272a"},
      {"coral", false, ThemeName::Coral, "#FFE5EC", "#F28C8C", "#18181b", "rgba(24, 24, 27, 0.45)", "#D64550",
       "#FFB3C6"},
      {"mint in a dark page", true, ThemeName::Mint, "#ecfdf5", "#6ee7b7", "#18181b", "rgba(9, 9, 11, 0.78)", "#059669",
       "#d1fae5"},
  };
  for (const auto& c : cases) {
    WelcomeColors w = welcomeColors(c.dark, c.accent);
    EXPECT_EQ(w.panelBg, c.panel) << c.what;
    EXPECT_EQ(w.panelBorder, c.border) << c.what;
    EXPECT_EQ(w.title, c.title) << c.what;
    EXPECT_EQ(w.backdrop, c.backdrop) << c.what;
    EXPECT_EQ(w.primaryBg, c.primaryBg) << c.what;
    EXPECT_EQ(w.closeBg, c.closeBg) << c.what;
  }
}

// The name contains markup characters and must appear as plain text. The close callback only
// counts, so the dialog stays open and each way out can be tried in turn.
TEST(WelcomeModal, GreetsAndCloses) {
  theme::MemoryRootElement root;
  theme::setRootElement(&root);
  testkit::Screen s;
  int closed = 0;
  auto show = [&](bool open) {
    s.render(component(WelcomeModal, shell::WelcomeModalProps{open, "Ana <b>", [&] { ++closed; }}));
    s.flush();
  };
  show(false);
  EXPECT_EQ(s.byRole("dialog"), dom::kNoNode);
  show(true);
  EXPECT_NE(s.byText("Welcome back, Ana <b>!"), dom::kNoNode);
  // A click inside the panel must not count as a click on the backdrop around it.
  s.click(s.byText("Ready to keep building your universe."));
  EXPECT_EQ(closed, 0);
  // The element with the dialog role is the backdrop layer itself, so this is the click that
  // closes.
  s.click(s.byRole("dialog"));
  EXPECT_EQ(closed, 1);
  s.click(s.byRole("button", "Close"));
  EXPECT_EQ(closed, 2);
  // Neither the backdrop nor the Close button stores the choice; only the last button does.
  EXPECT_EQ(s.storage().getItem("hideWelcomeModal"), std::nullopt);
  s.click(s.byRole("button", "Don't show again"));
  EXPECT_EQ(closed, 3);
  EXPECT_EQ(s.storage().getItem("hideWelcomeModal"), std::optional<std::string>("true"));
  // Unmounted first, because the root element and the counter are locals of this test.
  s.unmount();
  theme::setRootElement(nullptr);
}

}  // namespace
}  // namespace mirelo::settings
