// The JavaScript in this file's EM_JS/EM_ASM blocks is not C++ to lay out:
// clang-format off
#include "shell/page.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>
#include <emscripten/val.h>
#else
#include <cstdio>
#endif

namespace mirelo::shell::page {
namespace {

Sink& sink() {
  static Sink s;
  return s;
}

std::string join(std::string_view prefix, std::string_view detail) {
  std::string line(prefix);
  if (!detail.empty()) {
    line += ' ';
    line += detail;
  }
  return line;
}

void emit(std::string_view kind, std::string_view prefix, std::string_view detail) {
  if (sink()) {
    sink()(kind, join(prefix, detail));
    return;
  }
#ifdef __EMSCRIPTEN__
  emscripten::val console = emscripten::val::global("console");
  if (kind == "warn") {
    console.call<void>("warn", emscripten::val(std::string(prefix)), emscripten::val(std::string(detail)));
  } else {
    console.call<void>("error", emscripten::val(std::string(prefix)), emscripten::val(std::string(detail)));
  }
#else
  std::fprintf(stderr, "[%.*s] %s\n", static_cast<int>(kind.size()), kind.data(), join(prefix, detail).c_str());
#endif
}

}  // namespace

#ifdef __EMSCRIPTEN__
// The schedule of the chime lives in script: the audio graph is the page's own object model.
EM_JS(void, mirelo_play_chime, (), {
  try {
    const Ctor = window.AudioContext || window.webkitAudioContext;
    if (!Ctor) return;
    const ctx = new Ctor();
    const tone = (freq, start, duration, peak) => {
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.type = "sine";
      osc.frequency.setValueAtTime(freq, start);
      gain.gain.setValueAtTime(0.0001, start);
      gain.gain.exponentialRampToValueAtTime(peak, start + 0.02);
      gain.gain.exponentialRampToValueAtTime(0.0001, start + duration);
      osc.connect(gain);
      gain.connect(ctx.destination);
      osc.start(start);
      osc.stop(start + duration + 0.02);
    };
    const play = () => {
      const t0 = ctx.currentTime + 0.05;
      tone(880, t0, 0.12, 0.06);
      tone(660, t0 + 0.18, 0.14, 0.05);
      setTimeout(() => { try { ctx.close(); } catch (e) {} }, 600);
    };
    if (ctx.state === "suspended") {
      ctx.resume().then(play, () => {});
    } else {
      play();
    }
  } catch (e) {
  }
});
#endif

void consoleError(std::string_view prefix, std::string_view detail) { emit("error", prefix, detail); }
void consoleWarn(std::string_view prefix, std::string_view detail) { emit("warn", prefix, detail); }

void alert(std::string_view text) {
  if (sink()) {
    sink()("alert", std::string(text));
    return;
  }
#ifdef __EMSCRIPTEN__
  emscripten::val::global("window").call<void>("alert", emscripten::val(std::string(text)));
#else
  std::fprintf(stderr, "[alert] %.*s\n", static_cast<int>(text.size()), text.data());
#endif
}

void setSink(Sink s) { sink() = std::move(s); }

void playTwoToneChime() {
#ifdef __EMSCRIPTEN__
  mirelo_play_chime();
#endif
}

}  // namespace mirelo::shell::page
