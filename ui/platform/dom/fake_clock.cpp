#include "platform/dom/fake_clock.hpp"

#include <algorithm>

namespace mirelo::dom {

FakeClock::FakeClock(double startEpochMs) : m_epochStart(startEpochMs) {}

TimerId FakeClock::setTimeout(std::function<void()> fn, double ms) {
  TimerId id = m_nextId++;
  m_timers.emplace(id, Timer{m_time + std::max(0.0, ms), 0, std::move(fn)});
  return id;
}

TimerId FakeClock::setInterval(std::function<void()> fn, double ms) {
  TimerId id = m_nextId++;
  double step = std::max(1.0, ms);
  m_timers.emplace(id, Timer{m_time + step, step, std::move(fn)});
  return id;
}

void FakeClock::clearTimeout(TimerId id) { m_timers.erase(id); }

FrameId FakeClock::requestAnimationFrame(std::function<void(double)> fn) {
  FrameId id = m_nextId++;
  m_frames.emplace(id, std::move(fn));
  return id;
}

void FakeClock::cancelAnimationFrame(FrameId id) { m_frames.erase(id); }

void FakeClock::queueMicrotask(std::function<void()> fn) { m_microtasks.push_back(std::move(fn)); }

void FakeClock::runMicrotasks() {
  // Microtasks queued while running run in the same checkpoint.
  for (std::size_t i = 0; i < m_microtasks.size(); ++i) {
    auto fn = std::move(m_microtasks[i]);
    fn();
  }
  m_microtasks.clear();
}

void FakeClock::runFramesOnce() {
  auto frames = std::move(m_frames);
  m_frames.clear();
  for (auto& [id, fn] : frames) {
    fn(m_time);
    runMicrotasks();
  }
}

void FakeClock::flushFrames() {
  runMicrotasks();
  for (int i = 0; i < 100 && !m_frames.empty(); ++i) runFramesOnce();
}

void FakeClock::advance(double ms) {
  const double end = m_time + std::max(0.0, ms);
  runMicrotasks();
  for (;;) {
    // The earliest due timer (ties in creation order).
    auto next = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
      if (it->second.due <= end && (next == m_timers.end() || it->second.due < next->second.due)) next = it;
    double frameAt = m_nextFrame;
    bool frameFirst = frameAt <= end && (next == m_timers.end() || frameAt <= next->second.due);
    if (frameFirst) {
      m_time = frameAt;
      m_nextFrame += kFrameMs;
      runFramesOnce();
      continue;
    }
    if (next == m_timers.end()) break;
    m_time = next->second.due;
    TimerId id = next->first;
    std::function<void()> fn;
    if (next->second.interval > 0) {
      next->second.due += next->second.interval;
      fn = next->second.fn;
    } else {
      fn = std::move(next->second.fn);
      m_timers.erase(next);
    }
    (void)id;
    fn();
    runMicrotasks();
  }
  m_time = end;
  while (m_nextFrame <= m_time) m_nextFrame += kFrameMs;
}

}  // namespace mirelo::dom
