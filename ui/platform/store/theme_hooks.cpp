#include "platform/store/theme_hooks.hpp"

#include <memory>

#include "platform/render/hooks.hpp"

namespace mirelo::theme {

ThemeName useThemeName() {
  RootElement& root = rootElement();
  ui::useSubscription(
      [&root](std::function<void()> changed) {
        auto watcher = std::make_shared<ThemeNameWatcher>(root, [changed](ThemeName) { changed(); });
        return Subscription([watcher]() mutable { watcher.reset(); });
      },
      ui::deps(&root));
  return readRootTheme(root);
}

bool useIsDarkUi() {
  RootElement& root = rootElement();
  ui::useSubscription(
      [&root](std::function<void()> changed) {
        auto watcher = std::make_shared<DarkUiWatcher>(root, [changed](bool) { changed(); });
        return Subscription([watcher]() mutable { watcher.reset(); });
      },
      ui::deps(&root));
  return isDarkUi(root);
}

}  // namespace mirelo::theme
