#pragma once
// Scrolling a scroll area to a position, smoothly where the page can (scrollTo with
// behavior "smooth"); natively the position is set at once.
#include "platform/dom/dom.hpp"

namespace mirelo::locale {

void scrollToSmooth(dom::NodeId area, double top);

}  // namespace mirelo::locale
