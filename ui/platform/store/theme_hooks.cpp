#include "platform/store/theme_hooks.hpp"

#include <memory>

#include "platform/render/hooks.hpp"

namespace mirelo::theme {

ThemeName useThemeName() {
  RootElement& root = rootElement();
  auto forceUpdate = ui::useForceUpdate();
  ui::useEffect(
      [&root, forceUpdate] {
        auto watcher = std::make_shared<ThemeNameWatcher>(root, [forceUpdate](ThemeName) { forceUpdate(); });
        return ui::Cleanup([watcher]() mutable { watcher.reset(); });
      },
      ui::deps(&root));
  return readRootTheme(root);
}

bool useIsDarkUi() {
  RootElement& root = rootElement();
  auto forceUpdate = ui::useForceUpdate();
  ui::useEffect(
      [&root, forceUpdate] {
        auto watcher = std::make_shared<DarkUiWatcher>(root, [forceUpdate](bool) { forceUpdate(); });
        return ui::Cleanup([watcher]() mutable { watcher.reset(); });
      },
      ui::deps(&root));
  return isDarkUi(root);
}

}  // namespace mirelo::theme
