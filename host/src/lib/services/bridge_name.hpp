#pragma once
// The page-side global of the host's bridge object, which the injected scripts call.
#include <string_view>

#include "../bridge_script.hpp"

namespace mirelo::host {
inline constexpr std::string_view kPageBridge = kBridgeGlobal;
}
