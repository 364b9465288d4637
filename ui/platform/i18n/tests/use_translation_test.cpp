#include <gtest/gtest.h>

#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::i18n {
namespace {

using namespace mirelo::ui;

int g_effectRuns = 0;

// An effect that lists `t` among its dependencies runs again after a language change.
Element DeleteButton() {
  Translator t = useTranslation();
  useEffect([] { ++g_effectRuns; }, deps(t));
  return button({}, {t("common.delete")});
}

TEST(UseTranslation, SwitchingLanguageRedrawsOpenScreens) {
  testkit::Screen s;
  s.storage().setItem("mirelo_language", "es");
  initI18n(s.storage());
  g_effectRuns = 0;
  s.render(div({}, {component(DeleteButton), component(DeleteButton)}));
  EXPECT_EQ(s.allByText("Eliminar").size(), 2u);
  i18n().changeLanguage(Language::En);
  s.flush();
  EXPECT_EQ(s.allByText("Delete").size(), 2u);
  EXPECT_EQ(g_effectRuns, 4);
}

}  // namespace
}  // namespace mirelo::i18n
