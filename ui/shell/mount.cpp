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
#include <emscripten/val.h>

#include "platform/core/js.hpp"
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

#ifdef __EMSCRIPTEN__
namespace {
// The desktop host asks window.__MIRELO_FLUSH__() before its window closes and waits for the
// promise it answers: a promise whose executor flushes the pending writes.
async::Future<void> flushThenResolve(emscripten::val resolve) {
  co_await flushPendingWrites();
  resolve();
}

void offerFlushToHost() {
  using emscripten::val;
  static js::Function executor([](val args) { flushThenResolve(args[0]); }, js::Args::All);
  // An entry point that installed its own flush (one that also waits for the requests in
  // flight) keeps it.
  if (!val::global("window")["__MIRELO_FLUSH__"].isUndefined()) return;
  val bound = val::global("Reflect")["construct"].call<val>("bind", val::null(), val::global("Promise"),
                                                            val::array(std::vector<val>{executor.value()}));
  val::global("window").set("__MIRELO_FLUSH__", bound);
}
}  // namespace
#endif

}  // namespace mirelo::shell

void mireloMountApp() {
#ifdef __EMSCRIPTEN__
  mirelo::dom::installBrowserEnv();
#endif
  mirelo::dom::NodeId container = mirelo::dom::document().byId("root");
  if (container == mirelo::dom::kNoNode) container = mirelo::dom::kBody;
  mirelo::shell::startInterface(container);
#ifdef __EMSCRIPTEN__
  mirelo::shell::offerFlushToHost();
#endif
}
