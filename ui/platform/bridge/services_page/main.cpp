// A browser-test page for the page-side services: start-up language, route matching over the
// History API, theme marks with the storage event and the attribute observer, and the host
// bridge (no host, or the test's stand-in bridge object). It reports through window.__report.
#include <emscripten/val.h>

#include <memory>
#include <string>

#include "platform/bridge/bridge.hpp"
#include "platform/core/js.hpp"
#include "platform/dom/browser.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/router/router.hpp"
#include "platform/store/theme.hpp"

using emscripten::val;
using namespace mirelo;

namespace {

void report(const std::string& key, const std::string& value) {
  val::global("window").call<void>("__report", val(key), val(value));
}

std::string describe(const router::Router& r) {
  return r.location().pathname + " route=" + std::to_string(r.match().route) + " id=" + r.param("id");
}

}  // namespace

int main() {
  dom::installBrowserEnv();
  i18n::initI18n(dom::localStorage());
  report("language", std::string(i18n::code(i18n::i18n().language())));
  report("text", i18n::t("confirm_dialog.delete_comparator_character.message", {{"name", "Ana"}}));

  static std::unique_ptr<router::History> history = router::makePageHistory();
  static router::Router router(*history, {{"/", false}, {"/project/:id", true}});
  report("route", describe(router));
  static Subscription routeSub =
      router.subscribe([](const router::Location&, const router::RouteMatch&) { report("route", describe(router)); });
  static js::Function navigate([](val href) { router.navigate(js::toString(href)); });
  val::global("window").set("__navigate", navigate.value());

  static Subscription themeSub = theme::followStoredTheme(dom::localStorage(), theme::rootElement());
  static theme::ThemeNameWatcher watcher(theme::rootElement(),
                                         [](theme::ThemeName t) { report("theme", std::string(theme::themeCode(t))); });
  report("theme", std::string(theme::themeCode(theme::readRootTheme(theme::rootElement()))));

  report("host", bridge::isDesktopHost() ? "yes" : "no");
  bridge::checkUpdate().then([](const Result<std::optional<bridge::UpdateInfo>>& r) {
    if (!r.ok()) {
      report("update", "error " + r.error().code + ": " + r.error().message);
      return;
    }
    if (!r.value()) {
      report("update", "none");
      return;
    }
    report("update", "offer " + r.value()->version);
    static bridge::Channel progress([](const bridge::Json& m) { report("event", m.value("event", "?")); });
    bridge::downloadAndInstall(r.value()->rid, &progress).then([](const Result<void>& done) {
      report("install", done.ok() ? std::string("done") : done.error().message);
    });
  });
  bridge::writeFile("/tmp/a b.docx", {1, 2, 3}).then([](const Result<void>& w) {
    report("write", w.ok() ? std::string("ok") : w.error().message);
  });
  return 0;
}
