#include "settings/install.hpp"

#include "settings/settings_modal.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

void installSettingsArea() {
  shell::registerArea("settings").settingsModalLoader(
      [](const shell::SettingsModalLoaderProps& p) { return ui::component(SettingsModalLoader, p); });
}

}  // namespace mirelo::settings
