#include "shell/ports.hpp"

namespace mirelo::shell {

ShellPorts& shellPorts() {
  static ShellPorts ports;
  return ports;
}

void resetShellPorts() { shellPorts() = ShellPorts{}; }

namespace {
Listeners<>& pendingWrites() {
  static Listeners<> listeners;
  return listeners;
}
}  // namespace

Subscription registerPendingWrite(std::function<void()> flush) { return pendingWrites().add(std::move(flush)); }

void flushPendingWrites() { pendingWrites().notify(); }

void clearSessionStores() {
  // The interface builds without exceptions: a step that is missing is skipped, and one
  // step never stops the next.
  auto& s = shellPorts().sessionStores;
  for (auto* step : {&s.clearProjectChapters, &s.clearScheduledBoardSave, &s.clearHeightComparator, &s.clearCanvasSessions})
    if (*step) (*step)();
}

}  // namespace mirelo::shell
