#pragma once
// Debounced saves that never drop what was typed.
//
//   // in a screen: one save per chapter; switching chapter or tab writes the last text first
//   auto save = useDebouncedSave<std::string>("chapter:" + chapterId, 1200,
//       [chapterId](const std::string& html) { return saveChapter(chapterId, html); },
//       [status](const Result<void>& r) { status.set(r ? "saved" : "error"); });
//   ... onInput([save](Event& e) { save.schedule(targetValue(e)); })
//
// schedule() keeps only the latest payload and restarts the delay. While something is unwritten
// the save is registered with registerPendingWrite, so sign-out and closing the window flush
// it. When the key changes or the component unmounts the pending payload is written at once
// (with the write function of that key), never dropped. A failed write keeps its payload
// pending (unless a newer one came meanwhile) and stays registered, so the next flush retries
// it, even after its screen is gone. Writes of one save never overlap: a flush during a write
// runs once that write has answered, except while the page goes away (pageLeaving()), when
// there is no later: the newest payload is sent at once, and a write still on its way that was
// not sent to outlive the page (the page cancels it as it goes) is sent again.
//
// Stores that save outside a component own a DebouncedWriter<T> directly; its destructor
// flushes too.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/async/timers.hpp"
#include "common/result.hpp"
#include "platform/render/hooks.hpp"

namespace mirelo::async {

template <typename T>
class DebouncedWriter {
 public:
  using Write = std::function<Future<Result<void>>(const T&)>;
  using OnResult = std::function<void(const Result<void>&)>;

  DebouncedWriter(std::string label, double waitMs, Write write, OnResult onResult = {},
                  dom::Scheduler& scheduler = dom::scheduler())
      : m_core(std::make_shared<Core>()) {
    m_core->label = std::move(label);
    m_core->wait = waitMs;
    m_core->write = std::move(write);
    m_core->onResult = std::move(onResult);
    m_core->scheduler = &scheduler;
  }
  DebouncedWriter(const DebouncedWriter&) = delete;
  DebouncedWriter& operator=(const DebouncedWriter&) = delete;
  // Writes what is pending; a write that fails then stays registered for the next flush.
  ~DebouncedWriter() {
    if (m_core) Core::flush(m_core);
  }

  void schedule(T payload) { Core::schedule(m_core, std::move(payload)); }
  Future<Result<void>> flush() { return Core::flush(m_core); }
  bool pending() const { return m_core->payload.has_value() || m_core->inFlight > 0; }
  const std::string& label() const { return m_core->label; }

  // The newest write and result callbacks (a component's latest render).
  void setWrite(Write write) { m_core->write = std::move(write); }
  void setOnResult(OnResult onResult) { m_core->onResult = std::move(onResult); }

 private:
  struct Core {
    std::string label;
    double wait = 0;
    Write write;
    OnResult onResult;
    dom::Scheduler* scheduler = nullptr;
    std::optional<T> payload;
    int inFlight = 0;
    std::optional<T> sending;  // the newest write on its way, until it answers
    bool sendingOutlivesPage = false;
    std::uint64_t started = 0;  // writes started so far; a failed one older than the last is not retried
    std::vector<Promise<Result<void>>> waiters;  // flushes asked for during a write
    Timeout timer;
    Subscription registration;

    static void schedule(const std::shared_ptr<Core>& self, T payload) {
      self->payload = std::move(payload);
      register_(self);
      std::weak_ptr<Core> weak = self;
      self->timer.start(*self->scheduler, self->wait, [weak] {
        if (auto s = weak.lock()) flush(s);
      });
    }

    // The registry holds the core while something is unwritten, so a write outlives its owner.
    static void register_(const std::shared_ptr<Core>& self) {
      if (self->registration.active()) return;
      self->registration = registerPendingWrite(self->label, [self] { return flush(self); });
    }

    static Future<Result<void>> flush(const std::shared_ptr<Core>& self) {
      self->timer.cancel();
      if (pageLeaving() && !self->payload && self->sending && !self->sendingOutlivesPage) self->payload = self->sending;
      if (self->inFlight > 0 && !(pageLeaving() && self->payload)) {
        Promise<Result<void>> later;
        self->waiters.push_back(later);
        return later.future();
      }
      if (!self->payload) return Future<Result<void>>::ready(Result<void>());
      T data = std::move(*self->payload);
      self->payload.reset();
      ++self->inFlight;
      const std::uint64_t seq = ++self->started;
      self->sending = data;
      self->sendingOutlivesPage = pageLeaving();
      Promise<Result<void>> done;
      Future<Result<void>> written = self->write ? self->write(data) : Future<Result<void>>::ready(Result<void>());
      written.then([self, data, done, seq](const Result<void>& r) {
        --self->inFlight;
        if (seq == self->started) self->sending.reset();
        // Kept for the next flush, unless a newer write has been started since.
        if (!r && !self->payload && seq == self->started) self->payload = data;
        if (!self->payload && self->inFlight == 0) self->registration.reset();
        if (self->onResult) self->onResult(r);
        done.resolve(r);
        if (self->inFlight == 0 && !self->waiters.empty()) {
          auto waiters = std::move(self->waiters);
          self->waiters.clear();
          flush(self).then([waiters](const Result<void>& again) {
            for (const auto& w : waiters) w.resolve(again);
          });
        }
      });
      return done.future();
    }
  };
  std::shared_ptr<Core> m_core;
};

// A component's handle on its debounced save; copy it into handlers freely.
template <typename T>
class DebouncedSave {
 public:
  explicit DebouncedSave(std::shared_ptr<DebouncedWriter<T>> writer) : m_writer(std::move(writer)) {}
  void schedule(T payload) const { m_writer->schedule(std::move(payload)); }
  Future<Result<void>> flush() const { return m_writer->flush(); }
  bool pending() const { return m_writer->pending(); }

 private:
  std::shared_ptr<DebouncedWriter<T>> m_writer;
};

// `key` names what is saved (project, chapter): a new key starts a new save after writing
// what the old one held. `write` and `onResult` may change on every render; the latest ones of
// the same key are used.
template <typename T>
DebouncedSave<T> useDebouncedSave(const std::string& key, double waitMs,
                                  std::function<Future<Result<void>>(const T&)> write,
                                  std::function<void(const Result<void>&)> onResult = {}) {
  auto& current = ui::useRef<std::shared_ptr<DebouncedWriter<T>>>();
  auto& currentKey = ui::useRef<std::string>();
  if (!current.current || currentKey.current != key) {
    // The old writer is flushed by the effect cleanup below (it still holds the old write).
    current.current = std::make_shared<DebouncedWriter<T>>(key, waitMs, std::move(write), std::move(onResult));
    currentKey.current = key;
  } else {
    current.current->setWrite(std::move(write));
    current.current->setOnResult(std::move(onResult));
  }
  ui::useEffect(
      [writer = current.current] {
        // Holding the writer here and flushing it in the cleanup: key change and unmount both
        // write what is pending.
        return ui::Cleanup([writer] { writer->flush(); });
      },
      ui::deps(key));
  return DebouncedSave<T>(current.current);
}

}  // namespace mirelo::async
