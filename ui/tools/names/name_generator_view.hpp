#pragma once
// The name generator tab: three choices, one name at a time, the copy and the history.
#include "platform/render/element.hpp"

namespace mirelo::tools::names {

ui::Element NameGeneratorView();

}  // namespace mirelo::tools::names
