// Entry point of the interface: mounts into #root. For now a proof page: it greets through the
// host bridge when there is one and counts earlier visits in local storage. The host's window
// test (host.window_xvfb) reads the two "mirelo-proof:" console lines; keep them, or change that
// test, when the interface replaces this page.
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <cstdlib>
#include <string>

using emscripten::val;

namespace {

val element(const char* tag, const char* id, const std::string& text) {
  val node = val::global("document").call<val>("createElement", val(tag));
  node.set("id", val(id));
  node.set("textContent", val(text));
  return node;
}

int earlierVisits() {
  val storage = val::global("localStorage");
  val stored = storage.call<val>("getItem", val("mirelo_proof_visits"));
  const int visits = stored.isNull() ? 0 : std::atoi(stored.as<std::string>().c_str());
  storage.call<void>("setItem", val("mirelo_proof_visits"), val(std::to_string(visits + 1)));
  return visits;
}

}  // namespace

// The promise callbacks are plain script: the proof page needs no more interop than this.
EM_JS(void, greet_through_host, (), {
  const out = document.getElementById("greeting");
  const bridge = window.__MIRELO_BRIDGE__;
  if (!bridge) {
    out.textContent = "Running outside the desktop host.";
    return;
  }
  bridge.invoke("greet", { name: "Mirelo" }).then(
    (text) => { out.textContent = text; console.log("mirelo-proof: greet=" + text); },
    (error) => { out.textContent = String(error); console.log("mirelo-proof: greet-error=" + error); });
});

int main() {
  val root = val::global("document").call<val>("getElementById", val("root"));
  root.call<void>("appendChild", element("h1", "title", "Mirelo Studio"));
  const int visits = earlierVisits();
  root.call<void>("appendChild", element("p", "visits", "Earlier visits: " + std::to_string(visits)));
  root.call<void>("appendChild", element("p", "greeting", ""));
  val::global("console").call<void>("log", val("mirelo-proof: visits=" + std::to_string(visits)));
  greet_through_host();
  return 0;
}
