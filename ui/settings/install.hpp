#pragma once
// Plugs the settings area into the shell: the settings dialog and the welcome dialog.
namespace mirelo::settings {

void installSettingsArea();

}  // namespace mirelo::settings
