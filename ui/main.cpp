// Entry point of the interface: takes the backend handed over to the page, registers the flush
// the desktop host calls before closing the window, plugs every area into the shell and mounts
// the interface into #root.
// The JavaScript in this file's EM_JS/EM_ASM blocks is not C++ to lay out:
// clang-format off
#include <emscripten/emscripten.h>

#include "blueprint/board.hpp"
#include "platform/backend/client.hpp"
#include "manuscript/chapter_editor.hpp"
#include "projects/area.hpp"
#include "settings/install.hpp"
#include "shell/mount.hpp"
#include "shell/ports.hpp"
#include "social/install.hpp"
#include "tools/install.hpp"
#include "wiki/wiki_screen.hpp"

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

// Every area plugs its screens, top-bar pieces, settings sections and session clears into the
// shell's seam (shell/ports.hpp) here: one install call per area, before the interface mounts.
static void installAreas() {
  mirelo::projects::installProjectsArea();
  mirelo::tools::installToolsArea();
  mirelo::wiki::installWikiArea();
  mirelo::manuscript::installManuscriptArea();
  mirelo::blueprint::installBlueprintArea();
  mirelo::social::installSocialArea();
  mirelo::settings::installSettingsArea();
}

int main() {
  // The backend handed over to the page, before anything makes the client.
  mirelo::backend::configureBackendFromHost();
  installAreas();
  install_flush_for_host();
  mireloMountApp();
  return 0;
}
