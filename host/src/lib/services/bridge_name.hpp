#pragma once
// The page-side global of the host's bridge object, which the injected scripts call.
#include <string_view>

namespace mirelo::host {
inline constexpr std::string_view kPageBridge = "__MIRELO_BRIDGE__";
}
