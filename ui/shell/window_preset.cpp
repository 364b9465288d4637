#include "shell/window_preset.hpp"

#include <memory>
#include <optional>

#include "platform/bridge/bridge.hpp"
#include "platform/dom/env.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::shell {

using store::Json;

std::string windowPresetLabelKey(std::string_view preset) { return "settings.window_preset_" + std::string(preset); }

WindowPreset normalizeWindowPreset(std::string_view value) {
  for (auto p : windowPresets)
    if (p == value) return std::string(p);
  if (value == "1920x1080") return "fullscreen";
  return "maximized";
}

WindowPreset normalizeWindowPreset(const Json& value) {
  return normalizeWindowPreset(value.is_string() ? value.get_ref<const std::string&>() : std::string_view());
}

namespace {

store::Persistence<WindowPreferences> windowPersistence() {
  store::Persistence<WindowPreferences> p;
  p.key = kWindowPreferencesKey;
  p.version = kWindowPreferencesVersion;
  p.save = [](const WindowPreferences& s) {
    Json state = Json::object();
    state["windowPreset"] = s.windowPreset;
    return state;
  };
  p.load = [](const Json& fields, const WindowPreferences& defaults) {
    WindowPreferences s = defaults;
    auto it = fields.find("windowPreset");
    // A stored value that is not a text reads as the empty text, which normalises away.
    if (it != fields.end()) s.windowPreset = it->is_string() ? it->get<std::string>() : std::string();
    return s;
  };
  p.migrate = [](Json state, int) -> std::optional<Json> {
    Json next = Json::object();
    next["windowPreset"] = state.is_object() && state.contains("windowPreset")
                               ? normalizeWindowPreset(state["windowPreset"])
                               : std::string("maximized");
    return next;
  };
  return p;
}

std::unique_ptr<WindowPreferencesStore>& windowInstance() {
  static std::unique_ptr<WindowPreferencesStore> instance;
  return instance;
}

std::string describe(const Error& error) { return formatErrorMessage(error); }

}  // namespace

WindowPreferencesStore::WindowPreferencesStore(dom::Storage& storage)
    : store::PersistedStore<WindowPreferences>(WindowPreferences{}, windowPersistence(), storage) {}

void WindowPreferencesStore::storePreset(std::string_view preset) {
  std::string value(preset);
  update([value](WindowPreferences& s) { s.windowPreset = value; });
}

void WindowPreferencesStore::setWindowPreset(std::string_view preset) {
  storePreset(preset);
  applyWindowPreset(std::string(preset));
}

bool isDesktopHost() { return bridge::isDesktopHost(); }

async::Future<void> applyWindowPreset(std::string preset) {
  if (!isDesktopHost()) co_return;
  auto fail = [](const std::string& why) { page::consoleError("[window] applyWindowPreset failed", why); };
  if (auto r = co_await bridge::setFullscreen(false); !r) co_return fail(describe(r.error()));
  auto maximized = co_await bridge::isMaximized();
  if (!maximized) co_return fail(describe(maximized.error()));
  if (maximized.value()) {
    if (auto r = co_await bridge::unmaximize(); !r) co_return fail(describe(r.error()));
  }
  if (preset == "fullscreen") {
    if (auto r = co_await bridge::setFullscreen(true); !r) fail(describe(r.error()));
    co_return;
  }
  if (preset == "maximized") {
    if (auto r = co_await bridge::maximize(); !r) fail(describe(r.error()));
    co_return;
  }
  double width = 0, height = 0;
  if (preset == "1280x720") {
    width = 1280;
    height = 720;
  } else if (preset == "1600x900") {
    width = 1600;
    height = 900;
  } else {
    co_return fail("unknown preset: " + preset);
  }
  if (auto r = co_await bridge::setSize(width, height); !r) co_return fail(describe(r.error()));
  if (auto r = co_await bridge::center(); !r) fail(describe(r.error()));
}

WindowPreferencesStore& loadWindowPreferences() {
  auto& instance = windowInstance();
  dom::Storage& storage = dom::localStorage();
  // Unreadable stored text: the defaults stay, nothing is written and nothing applied.
  std::optional<std::string> text = storage.getItem(kWindowPreferencesKey);
  const bool unreadable = text && store::parseJson(*text).is_discarded();
  instance = std::make_unique<WindowPreferencesStore>(storage);
  if (unreadable) return *instance;
  const std::string stored = instance->state().windowPreset;
  const std::string preset = normalizeWindowPreset(std::string_view(stored));
  if (preset != stored) instance->storePreset(preset);
  dom::scheduler().queueMicrotask([preset] { applyWindowPreset(preset); });
  return *instance;
}

WindowPreferencesStore& windowPreferencesStore() {
  auto& instance = windowInstance();
  if (!instance) instance = std::make_unique<WindowPreferencesStore>(dom::localStorage());
  return *instance;
}

void resetWindowPreferencesStore() { windowInstance().reset(); }

async::Future<void> checkForAppUpdate() {
  auto fail = [](const Error& e) { page::consoleError("Error comprobando actualizaciones:", describe(e)); };
  auto update = co_await bridge::checkUpdate();
  if (!update) co_return fail(update.error());
  if (!update.value()) co_return;
  // Fixed Spanish texts, whatever the interface's language.
  const std::string message = "\xC2\xA1Hay una nueva versi\xC3\xB3n de Mirelo Studio (" + update.value()->version +
                              ")!\n\n\xC2\xBFQuieres actualizar ahora?";
  bridge::AskOptions options;
  options.title = "Actualizaci\xC3\xB3n disponible";
  options.kind = "info";
  options.yesButtonLabel = "S\xC3\xAD, actualizar";
  options.noButtonLabel = "M\xC3\xA1s tarde";
  auto yes = co_await bridge::ask(message, options);
  if (!yes) co_return fail(yes.error());
  if (!yes.value()) co_return;
  auto installed = co_await bridge::downloadAndInstall(update.value()->rid);
  if (!installed) co_return fail(installed.error());
  // Where installing returns (not on Windows, where the installer ends the application).
  if (auto restarted = co_await bridge::relaunch(); !restarted) fail(restarted.error());
}

}  // namespace mirelo::shell
