#pragma once
// Writes that must not be lost (a debounced save of a chapter, a board, a wiki entry) register a
// flush here while they hold something unwritten. The shell flushes them all before signing out
// and when the page or the window goes away; flushPendingWrites answers which of them failed or
// did not answer in time. useDebouncedSave (debounced_save.hpp) registers for you.
#include <functional>
#include <string>
#include <vector>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/dom/env.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::async {

using WriteFlush = std::function<Future<Result<void>>()>;

// `label` names the write in the flush report ("chapter:<id>", "board:<project id>").
[[nodiscard]] Subscription registerPendingWrite(std::string label, WriteFlush flush);
// Forms for writes that cannot fail or report their failure themselves.
[[nodiscard]] Subscription registerPendingWrite(std::function<Future<void>()> flush);
[[nodiscard]] Subscription registerPendingWrite(std::function<void()> flush);

struct FailedWrite {
  std::string label;
  Error error;
};

struct FlushReport {
  std::vector<FailedWrite> failed;    // answered with an error; still pending
  std::vector<std::string> timedOut;  // no answer within the time-out
  bool ok() const { return failed.empty() && timedOut.empty(); }
};

inline constexpr double kDefaultFlushTimeoutMs = 8000;

// Runs every registered flush at once and answers when all have answered, or when `timeoutMs`
// have passed (the writes still on their way are then named in `timedOut`).
Future<FlushReport> flushPendingWrites(double timeoutMs = kDefaultFlushTimeoutMs,
                                       dom::Scheduler& scheduler = dom::scheduler());

// How many writes are registered now (tests, diagnostics).
std::size_t pendingWriteCount();

// The page is going away (pagehide); cleared when it comes back from the browser's cache
// (pageshow). While it goes, no write can wait for the answer to an earlier one, and the
// transport marks writes to outlive the page.
void setPageLeaving(bool leaving);
bool pageLeaving();

}  // namespace mirelo::async
