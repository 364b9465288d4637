#pragma once
// Counted events per key (failed sign-ins, sign-ups, reset mails; per account, client address
// or e-mail address) in a sliding window.
#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace mirelo::server::auth {

class RateLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  RateLimiter(std::size_t maxFailures, Clock::duration window) : m_max(maxFailures), m_window(window) {}

  // Seconds to wait before the next attempt, 0 when one may be made now.
  long long retryAfter(const std::string& key, Clock::time_point now = Clock::now());
  void recordFailure(const std::string& key, Clock::time_point now = Clock::now());
  void reset(const std::string& key);

  void configure(std::size_t maxFailures, Clock::duration window);

 private:
  void prune(std::deque<Clock::time_point>& times, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  std::mutex m_mutex;
  std::size_t m_max;
  Clock::duration m_window;
  std::unordered_map<std::string, std::deque<Clock::time_point>> m_failures;
};

}  // namespace mirelo::server::auth
