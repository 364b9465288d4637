#include "platform/i18n/use_translation.hpp"

#include <memory>

#include "platform/render/hooks.hpp"

namespace mirelo::i18n {

Translator useTranslation() {
  auto forceUpdate = ui::useForceUpdate();
  ui::useEffect(
      [forceUpdate] {
        auto sub = std::make_shared<Subscription>(i18n().onLanguageChanged([forceUpdate](Language) { forceUpdate(); }));
        return ui::Cleanup([sub] { sub->reset(); });
      },
      ui::deps());
  return i18n().translator();
}

}  // namespace mirelo::i18n
