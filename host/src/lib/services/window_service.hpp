#pragma once
// Window size and state for the page: fullscreen, maximize, unmaximize, is_maximized, center
// and set_size, on window "main".
#include <optional>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace mirelo::host {

struct WindowSize {
  double width = 0;
  double height = 0;
  bool logical = true;  // else physical pixels
};

// {"Logical": {width, height}} or {"Physical": {width, height}}; sizes positive and finite.
Result<WindowSize> parseWindowSize(const nlohmann::json& value);

}  // namespace mirelo::host
