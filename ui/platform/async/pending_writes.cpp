#include "platform/async/pending_writes.hpp"

#include <map>
#include <memory>

namespace mirelo::async {
namespace {

struct Entry {
  std::string label;
  WriteFlush flush;
};
struct Registry {
  std::uint64_t next = 0;
  std::map<std::uint64_t, Entry> entries;
};
std::shared_ptr<Registry>& registry() {
  static auto r = std::make_shared<Registry>();
  return r;
}

}  // namespace

Subscription registerPendingWrite(std::string label, WriteFlush flush) {
  auto reg = registry();
  const std::uint64_t id = ++reg->next;
  reg->entries[id] = Entry{std::move(label), std::move(flush)};
  std::weak_ptr<Registry> weak = reg;
  return Subscription([weak, id] {
    if (auto r = weak.lock()) r->entries.erase(id);
  });
}

Subscription registerPendingWrite(std::function<Future<void>()> flush) {
  return registerPendingWrite("write", WriteFlush([flush = std::move(flush)]() -> Future<Result<void>> {
                                Promise<Result<void>> p;
                                flush().then([p] { p.resolve(Result<void>()); });
                                return p.future();
                              }));
}

Subscription registerPendingWrite(std::function<void()> flush) {
  return registerPendingWrite("write", WriteFlush([flush = std::move(flush)] {
                                flush();
                                return Future<Result<void>>::ready(Result<void>());
                              }));
}

std::size_t pendingWriteCount() { return registry()->entries.size(); }

namespace {
bool g_pageLeaving = false;
}
void setPageLeaving(bool leaving) { g_pageLeaving = leaving; }
bool pageLeaving() { return g_pageLeaving; }

Future<FlushReport> flushPendingWrites(double timeoutMs, dom::Scheduler& scheduler) {
  struct Run {
    FlushReport report;
    std::map<std::uint64_t, std::string> waiting;
    Promise<FlushReport> done;
    dom::Scheduler* scheduler = nullptr;
    dom::TimerId timer = 0;
    void finishIfDone() {
      if (!waiting.empty() || done.settled()) return;
      if (timer) scheduler->clearTimeout(timer);
      done.resolve(report);
    }
  };
  auto run = std::make_shared<Run>();
  run->scheduler = &scheduler;
  // A copy: a flush may unregister itself (or register a follow-up) while running.
  const auto entries = registry()->entries;
  for (const auto& [id, entry] : entries) run->waiting[id] = entry.label;
  if (!run->waiting.empty()) {
    run->timer = scheduler.setTimeout(
        [run] {
          run->timer = 0;
          if (run->done.settled()) return;
          for (const auto& [id, label] : run->waiting) run->report.timedOut.push_back(label);
          run->waiting.clear();
          run->done.resolve(run->report);
        },
        timeoutMs);
  }
  for (const auto& [id, entry] : entries) {
    entry.flush().then([run, id = id, label = entry.label](const Result<void>& r) {
      if (!run->waiting.erase(id)) return;  // answered after the time-out
      if (!r) run->report.failed.push_back(FailedWrite{label, r.error()});
      run->finishIfDone();
    });
  }
  run->finishIfDone();
  return run->done.future();
}

}  // namespace mirelo::async
