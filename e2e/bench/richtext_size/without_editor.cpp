// Size probe: a page with the platform (renderer, DOM layer, bridge), without the editor.
#include "platform/dom/browser.hpp"
#include "platform/render/ui.hpp"
#include "platform/bridge/bridge.hpp"
using namespace mirelo;
using namespace mirelo::ui;
Element App() {
  auto s = useState(0);
  return div({onClick([s] { s.set(*s + 1); })}, {std::to_string(*s)});
}
int main() {
  if (bridge::isDesktopHost()) bridge::invoke("x");
  dom::installBrowserEnv();
  static Root root(dom::document().byId("root"));
  root.render(component(App));
}
