#pragma once
// The wiki tab: the rail of eight sections and the open one. The project comes from the
// address; another project starts the screen afresh.
#include "platform/render/element.hpp"
#include "shell/ports.hpp"

namespace mirelo::wiki {

ui::Element WikiScreen(const shell::WikiScreenProps& props);

// Registers the wiki's workspace tab with the shell.
void installWikiArea();

}  // namespace mirelo::wiki
