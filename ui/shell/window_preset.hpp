#pragma once
// Window-size presets of the window "main" and the update prompt: the two services of the
// interface that talk to the desktop host. Outside the host both stay quiet.
#include <array>
#include <string>
#include <string_view>

#include "platform/async/future.hpp"
#include "platform/dom/storage.hpp"
#include "platform/store/persist.hpp"

namespace mirelo::shell {

using WindowPreset = std::string;  // "maximized", "1280x720", "1600x900" or "fullscreen"

inline constexpr std::array<std::string_view, 4> windowPresets{"maximized", "1280x720", "1600x900", "fullscreen"};
// The catalog key of a preset's label.
std::string windowPresetLabelKey(std::string_view preset);

// A listed preset stays; "1920x1080" becomes "fullscreen"; anything else (a value that is
// not a text included) becomes "maximized".
WindowPreset normalizeWindowPreset(const store::Json& value);
WindowPreset normalizeWindowPreset(std::string_view value);

inline constexpr const char* kWindowPreferencesKey = "mirelo-window-preferences";
inline constexpr int kWindowPreferencesVersion = 2;

struct WindowPreferences {
  // As stored; normalised right after loading.
  std::string windowPreset = "maximized";
  bool operator==(const WindowPreferences&) const = default;
};

class WindowPreferencesStore : public store::PersistedStore<WindowPreferences> {
 public:
  explicit WindowPreferencesStore(dom::Storage& storage);
  // Stores the preset, then applies it without waiting.
  void setWindowPreset(std::string_view preset);
  // Sets the state only (start-up's normalisation writes without applying twice).
  void storePreset(std::string_view preset);
};

// True inside the desktop host.
bool isDesktopHost();
// Leaves fullscreen and un-maximizes, then enters the preset. Never fails to its caller:
// failures end in the console line "[window] applyWindowPreset failed".
async::Future<void> applyWindowPreset(std::string preset);

// Start-up, before the first screen: reads (and migrates) the stored preset, normalises it
// and, in a microtask, applies it. A stored text that is not JSON applies nothing.
WindowPreferencesStore& loadWindowPreferences();
WindowPreferencesStore& windowPreferencesStore();
void resetWindowPreferencesStore();  // tests

// Asks the host for a newer version and, on the writer's consent, installs it. Never fails to
// its caller: failures end in the console line "Error comprobando actualizaciones:".
async::Future<void> checkForAppUpdate();

}  // namespace mirelo::shell
