#include "platform/i18n/use_translation.hpp"

#include <memory>

#include "platform/render/hooks.hpp"

namespace mirelo::i18n {

Translator useTranslation() {
  ui::useSubscription(
      [](std::function<void()> changed) { return i18n().onLanguageChanged([changed](Language) { changed(); }); },
      ui::deps());
  return i18n().translator();
}

}  // namespace mirelo::i18n
