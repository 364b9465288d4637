#include "platform/locale/scroll.hpp"

#include "platform/dom/env.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include "platform/dom/browser.hpp"
#endif

namespace mirelo::locale {

void scrollToSmooth(dom::NodeId area, double top) {
  if (area == dom::kNoNode) return;
#ifdef __EMSCRIPTEN__
  using emscripten::val;
  val options = val::object();
  options.set("top", val(top));
  options.set("behavior", val("smooth"));
  dom::nodeValue(area).call<void>("scrollTo", options);
#else
  dom::document().setProperty(area, "scrollTop", top);
#endif
}

}  // namespace mirelo::locale
