// Entry point of the interface: takes the backend the desktop host handed over, registers the
// flush the host calls before closing the window, and mounts the interface into #root.
// The host's window test (host.window_xvfb) reads the "mirelo-proof:" console lines: the
// greeting through the bridge, the earlier visits counted in local storage, whether the page
// reached its backend, and the first paint of the interface. Keep them, or change that test.
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <cstdlib>
#include <string>

#include "platform/backend/client.hpp"
#include "projects/area.hpp"
#include "shell/mount.hpp"
#include "shell/ports.hpp"

using emscripten::val;

namespace {

int earlierVisits() {
  val storage = val::global("localStorage");
  val stored = storage.call<val>("getItem", val("mirelo_proof_visits"));
  const int visits = stored.isNull() ? 0 : std::atoi(stored.as<std::string>().c_str());
  storage.call<void>("setItem", val("mirelo_proof_visits"), val(std::to_string(visits + 1)));
  return visits;
}

}  // namespace

// What window.__MIRELO_FLUSH__ runs first: every debounced write goes out now.
extern "C" EMSCRIPTEN_KEEPALIVE void mirelo_flush_pending_writes() { mirelo::shell::flushPendingWrites(); }

// The host's close request calls window.__MIRELO_FLUSH__() and waits (briefly) for its promise.
// The promise settles once the writes the flush started have been answered: requests are
// counted while in flight, and a request that starts right after another settles (a token
// renewal, then the write) is waited for too.
EM_JS(void, install_flush_for_host, (), {
  let inFlight = 0;
  let waiters = [];
  const settleLater = () => setTimeout(() => {
    if (inFlight !== 0) return;
    const done = waiters;
    waiters = [];
    done.forEach((resolve) => resolve(true));
  }, 0);
  const pageFetch = window.fetch.bind(window);
  window.fetch = function(...args) {
    inFlight++;
    let answer;
    try {
      answer = pageFetch(...args);
    } catch (e) {
      inFlight--;
      settleLater();
      throw e;
    }
    const finished = () => { inFlight--; settleLater(); };
    answer.then(finished, finished);
    return answer;
  };
  window.__MIRELO_FLUSH__ = () => new Promise((resolve) => {
    _mirelo_flush_pending_writes();
    waiters.push(resolve);
    settleLater();
  });
});

// The promise callbacks are plain script: the proof lines need no more interop than this.
EM_JS(void, greet_through_host, (), {
  const bridge = window.__MIRELO_BRIDGE__;
  if (!bridge) return;
  bridge.invoke("greet", { name: "Mirelo" }).then(
    (text) => console.log("mirelo-proof: greet=" + text),
    (error) => console.log("mirelo-proof: greet-error=" + error));
});

// One request to the handed-over backend: an answer proves its address, key and CORS.
EM_JS(void, probe_backend, (), {
  const backend = window.__MIRELO_BACKEND__;
  if (!backend || !backend.url) return;
  fetch(backend.url + "/rest/v1/profiles?select=id&limit=1",
        { headers: { apikey: backend.anonKey || "" } }).then(
    (r) => console.log("mirelo-proof: backend=" + r.status),
    (e) => console.log("mirelo-proof: backend-error=" + e));
});

// Two frames after mounting, the interface has been painted.
EM_JS(void, report_first_paint, (), {
  requestAnimationFrame(() => requestAnimationFrame(() =>
    console.log("mirelo-proof: painted ms=" + Math.round(performance.now()))));
});

// Every area plugs its screens, top-bar pieces, settings sections and session clears into the
// shell's seam (shell/ports.hpp) here: one install call per area, before the interface mounts.
static void installAreas() {
  mirelo::projects::installProjectsArea();
}

int main() {
  // The backend the host handed over, before anything makes the client.
  mirelo::backend::configureBackendFromHost();
  installAreas();
  install_flush_for_host();
  const int visits = earlierVisits();
  val::global("console").call<void>("log", val("mirelo-proof: visits=" + std::to_string(visits)));
  mireloMountApp();
  report_first_paint();
  greet_through_host();
  probe_backend();
  return 0;
}
