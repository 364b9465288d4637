#pragma once
#include <string>
#include <string_view>

namespace mirelo::host {

// Name of the web view's message handler that carries invoke calls.
inline constexpr std::string_view kInvokeHandler = "mireloInvoke";
// The page-side global that holds the bridge object.
inline constexpr std::string_view kBridgeGlobal = "__MIRELO_BRIDGE__";

// The script injected at document start into the top frame of the host's own pages.
std::string bridgeScript(std::string_view token, std::string_view windowLabel);

}  // namespace mirelo::host
