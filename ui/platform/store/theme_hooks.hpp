#pragma once
// Theme hooks for components that paint their own colours. Each re-renders its component when
// its value changes: useThemeName on changes of the root's class or data-theme, useIsDarkUi on
// changes of the class "dark" only.
#include "platform/store/theme.hpp"

namespace mirelo::theme {

ThemeName useThemeName();
bool useIsDarkUi();

}  // namespace mirelo::theme
