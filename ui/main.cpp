// Entry point of the interface: mounts into #root.
#include <emscripten/val.h>

using emscripten::val;

int main() {
  val document = val::global("document");
  val root = document.call<val>("getElementById", val("root"));
  val title = document.call<val>("createElement", val("h1"));
  title.set("textContent", val("Mirelo Studio"));
  root.call<void>("appendChild", title);
  return 0;
}
