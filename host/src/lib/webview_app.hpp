#pragma once
// GTK 3 + WebKitGTK: the window "main", its web view, the asset scheme and the bridge.
#include <string_view>

#include "assets.hpp"
#include "command_handler.hpp"
#include "config.hpp"
#include "common/result.hpp"
#include "service_list.hpp"

namespace mirelo::host {

// Opens the window and runs the event loop until the window is closed. Fails before any
// window opens when GTK cannot start.
Result<void> runWebViewApplication(AppContext context, ServiceList services, CommandHandler handler);

}  // namespace mirelo::host
