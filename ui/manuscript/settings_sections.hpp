#pragma once
// The manuscript's sections of the settings dialog, registered through the seam
// (shell::AreaRegistration::settingsSection): "exportar", the layout card and the Word export
// over the project's format, and "stats", words today, the manuscript total, the daily goal and
// the month calendar. Both keep their state (loaded format, running export, goal, shown month)
// from the dialog's opening to its closing.
#include "shell/ports.hpp"

namespace mirelo::manuscript {

shell::SettingsSection exportSettingsSection();
shell::SettingsSection statsSettingsSection();

}  // namespace mirelo::manuscript
