#pragma once
// The compiled-in catalog texts: one JSON document per area, {"en": {...}, "es": {...}}.
#include <span>
#include <string_view>

namespace mirelo::i18n {

struct AreaSource {
  std::string_view area;
  std::string_view json;
};

const std::span<const AreaSource> builtInAreas();

}  // namespace mirelo::i18n
