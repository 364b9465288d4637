// Starts the backend exactly as the host does at start-up (settings file, data folder, the
// compiled-in interface), without a window, prints "url=<address>" and serves until SIGTERM
// or SIGINT. The browser test drives the served interface through it.
#include <signal.h>

#include <cstdio>

#include "app.hpp"
#include "local_backend.hpp"

int main() {
  using namespace mirelo::host;
  // Blocked before any server thread starts, so only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  AppContext context = buildAppContextOnThread(buildAppContext);
  LocalBackend backend;
  auto handover = backend.startForHost(context);
  if (!handover) fatalStop(handover.error().message);
  std::printf("url=%s\n", handover.value().url.c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stopSignals, &signal);
  backend.stop();
  return 0;
}
