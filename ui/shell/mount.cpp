#include "shell/mount.hpp"

#include <memory>

#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/root.hpp"
#include "shell/app_shell.hpp"
#include "shell/preferences.hpp"
#include "shell/window_preset.hpp"

#ifdef __EMSCRIPTEN__
#include "platform/dom/browser.hpp"
#endif

namespace mirelo::shell {
namespace {
std::unique_ptr<ui::Root>& root() {
  static std::unique_ptr<ui::Root> r;
  return r;
}
}  // namespace

void startInterface(dom::NodeId container, router::History* history) {
  i18n::initI18n(dom::localStorage());
  // The desktop host may hand over its own server before the first use of the client.
  backend::configureBackendFromHost();
  backend::backendClient();
  menuPreferencesStore();
  notificationPreferencesStore();
  loadWindowPreferences();
  root() = std::make_unique<ui::Root>(container);
  root()->render(ui::component(AppRoot, AppRootProps{history}));
}

void stopInterface() { root().reset(); }

}  // namespace mirelo::shell

void mireloMountApp() {
#ifdef __EMSCRIPTEN__
  mirelo::dom::installBrowserEnv();
#endif
  mirelo::dom::NodeId container = mirelo::dom::document().byId("root");
  if (container == mirelo::dom::kNoNode) container = mirelo::dom::kBody;
  mirelo::shell::startInterface(container);
}
