/*
 * Registers two callbacks under the shell's "settings" area; each wraps the props it receives in a
 * component element, one for each dialog.
 */
#include "settings/install.hpp"

#include "settings/settings_modal.hpp"
#include "settings/welcome.hpp"
#include "shell/ports.hpp"

namespace mirelo::settings {

void installSettingsArea() {
  shell::registerArea("settings")
      .settingsModalLoader(
          [](const shell::SettingsModalLoaderProps& p) { return ui::component(SettingsModalLoader, p); })
      .welcomeModal([](const shell::WelcomeModalProps& p) { return ui::component(WelcomeModal, p); });
}

}  // namespace mirelo::settings
