#pragma once
// GTK 3 + WebKitGTK: the window "main", its web view, the asset scheme and the bridge.
#include <string_view>

#include "command_handler.hpp"
#include "config.hpp"
#include "result.hpp"
#include "service_list.hpp"

namespace mirelo::host {

// The host's own origin: the same on every run, so the page's local storage persists.
inline constexpr std::string_view kAssetScheme = "mirelo-app";
inline constexpr std::string_view kAssetOrigin = "mirelo-app://app";

// True when a page address belongs to the host's own origin.
bool isHostOrigin(std::string_view uri);
// The path part of an address of the host's origin, still percent-encoded ("/" at least).
std::string_view requestPath(std::string_view uri);

// Opens the window and runs the event loop until the window is closed. Fails before any
// window opens when GTK cannot start.
Result<bool> runWebViewApplication(AppContext context, ServiceList services,
                                   CommandHandler handler);

}  // namespace mirelo::host
