// Must not compile: memo() of props that cannot be compared (a std::function handler) would
// re-render on every parent render without saying so. CTest expects the compiler's message.
#include <functional>

#include "platform/render/element.hpp"

namespace {
struct Props {
  std::function<void()> onDrag;
};
mirelo::ui::Element Node(const Props&) { return {}; }
}  // namespace

mirelo::ui::Element uncomparable() { return mirelo::ui::memo(Node, Props{}); }
