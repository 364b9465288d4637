#pragma once
// A scheduler for native tests: time moves only when the test advances it. Timers, intervals
// and frames run in time order; microtasks run after each task, as in the browser.
#include <map>
#include <vector>

#include "platform/dom/scheduler.hpp"

namespace mirelo::dom {

class FakeClock : public Scheduler {
 public:
  static constexpr double kFrameMs = 16;

  explicit FakeClock(double startEpochMs = 1'767'225'600'000.0);  // 2026-01-01T00:00:00Z

  double now() const override { return m_epochStart + m_time; }
  double monotonic() const override { return m_time; }
  TimerId setTimeout(std::function<void()> fn, double ms) override;
  void clearTimeout(TimerId id) override;
  TimerId setInterval(std::function<void()> fn, double ms) override;
  void clearInterval(TimerId id) override { clearTimeout(id); }
  FrameId requestAnimationFrame(std::function<void(double)> fn) override;
  void cancelAnimationFrame(FrameId id) override;
  void queueMicrotask(std::function<void()> fn) override;
  bool visible() const override { return m_visible; }

  // Moves time forward, running every timer that falls due (and a frame every kFrameMs).
  void advance(double ms);
  // Runs pending animation frames now, repeating while running them requests more (bounded).
  void flushFrames();
  void runMicrotasks();
  void setVisible(bool v) { m_visible = v; }
  std::size_t pendingTimers() const { return m_timers.size(); }
  std::size_t pendingFrames() const { return m_frames.size(); }

 private:
  struct Timer {
    double due;
    double interval;  // 0 for one-shot
    std::function<void()> fn;
  };
  void runFramesOnce();

  double m_epochStart;
  double m_time = 0;
  double m_nextFrame = kFrameMs;
  bool m_visible = true;
  std::uint32_t m_nextId = 1;
  std::map<TimerId, Timer> m_timers;
  std::map<FrameId, std::function<void(double)>> m_frames;
  std::vector<std::function<void()>> m_microtasks;
};

}  // namespace mirelo::dom
