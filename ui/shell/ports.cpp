#include "shell/ports.hpp"

#include <map>
#include <memory>

namespace mirelo::shell {

ShellPorts& shellPorts() {
  static ShellPorts ports;
  return ports;
}

void resetShellPorts() { shellPorts() = ShellPorts{}; }

namespace {
struct PendingWrites {
  std::uint64_t next = 0;
  std::map<std::uint64_t, std::function<async::Future<void>()>> flushes;
};
std::shared_ptr<PendingWrites>& pendingWrites() {
  static auto writes = std::make_shared<PendingWrites>();
  return writes;
}
}  // namespace

Subscription registerPendingWrite(std::function<async::Future<void>()> flush) {
  auto writes = pendingWrites();
  std::uint64_t id = ++writes->next;
  writes->flushes[id] = std::move(flush);
  std::weak_ptr<PendingWrites> weak = writes;
  return Subscription([weak, id] {
    if (auto w = weak.lock()) w->flushes.erase(id);
  });
}

Subscription registerPendingWrite(std::function<void()> flush) {
  return registerPendingWrite(std::function<async::Future<void>()>([flush] {
    flush();
    return async::Future<void>::done();
  }));
}

async::Future<void> flushPendingWrites() {
  auto flushes = pendingWrites()->flushes;  // a flush may unregister itself
  async::Promise<void> all;
  auto waiting = std::make_shared<std::size_t>(flushes.size() + 1);
  auto one = [all, waiting] {
    if (--*waiting == 0) all.resolve();
  };
  for (auto& [id, flush] : flushes) flush().then(one);
  one();
  return all.future();
}

void clearSessionStores() {
  // The interface builds without exceptions: a step that is missing is skipped, and one
  // step never stops the next.
  auto& s = shellPorts().sessionStores;
  for (auto* step : {&s.clearProjectChapters, &s.clearScheduledBoardSave, &s.clearHeightComparator, &s.clearCanvasSessions,
                      &s.clearProjectCatalog})
    if (*step) (*step)();
}

}  // namespace mirelo::shell
