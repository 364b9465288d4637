#pragma once
// Plugs the writing tools into the shell: the pomodoro store's clock and loads, the comparator's
// reset at sign-in and sign-out, and the tools' screens and top-bar indicators.
namespace mirelo::tools {

void installToolsArea();

}  // namespace mirelo::tools
