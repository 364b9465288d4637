#pragma once
// The translation hook: the `t` of the current language. A screen that uses it re-renders when
// the language changes, and then receives a new (unequal) Translator.
#include "platform/i18n/i18n.hpp"

namespace mirelo::i18n {

Translator useTranslation();

}  // namespace mirelo::i18n
