#pragma once
// Time and scheduling behind one interface: the browser's timers and frames, or a fake clock
// that tests advance by hand (fake_clock.hpp).
#include <cstdint>
#include <functional>

namespace mirelo::dom {

using TimerId = std::uint32_t;  // never 0
using FrameId = std::uint32_t;  // never 0

class Scheduler {
 public:
  virtual ~Scheduler() = default;

  // Milliseconds since the Unix epoch (Date.now()).
  virtual double now() const = 0;
  // A monotonic millisecond clock (performance.now()).
  virtual double monotonic() const = 0;

  virtual TimerId setTimeout(std::function<void()> fn, double ms) = 0;
  virtual void clearTimeout(TimerId id) = 0;
  virtual TimerId setInterval(std::function<void()> fn, double ms) = 0;
  virtual void clearInterval(TimerId id) = 0;

  // fn receives the frame time (monotonic milliseconds).
  virtual FrameId requestAnimationFrame(std::function<void(double)> fn) = 0;
  virtual void cancelAnimationFrame(FrameId id) = 0;

  virtual void queueMicrotask(std::function<void()> fn) = 0;

  // Whether the document is visible (document.visibilityState == "visible").
  virtual bool visible() const = 0;
};

}  // namespace mirelo::dom
