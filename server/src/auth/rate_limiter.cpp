#include "auth/rate_limiter.hpp"

namespace mirelo::server::auth {

void RateLimiter::prune(std::deque<Clock::time_point>& times, Clock::time_point now) const {
  while (!times.empty() && now - times.front() >= m_window) times.pop_front();
}

// Keeps memory bounded when many keys fail once and never come back.
void RateLimiter::sweep(Clock::time_point now) {
  if (m_failures.size() < 4096) return;
  for (auto it = m_failures.begin(); it != m_failures.end();) {
    prune(it->second, now);
    it = it->second.empty() ? m_failures.erase(it) : std::next(it);
  }
}

long long RateLimiter::retryAfter(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  auto it = m_failures.find(key);
  if (it == m_failures.end()) return 0;
  prune(it->second, now);
  if (it->second.size() < m_max) return 0;
  // The window frees a slot when the oldest counted failure leaves it.
  const auto wait = m_window - (now - it->second.front());
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return secs < 1 ? 1 : secs;
}

void RateLimiter::recordFailure(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(m_mutex);
  sweep(now);
  auto& times = m_failures[key];
  prune(times, now);
  times.push_back(now);
}

void RateLimiter::reset(const std::string& key) {
  std::lock_guard lock(m_mutex);
  m_failures.erase(key);
}

void RateLimiter::configure(std::size_t maxFailures, Clock::duration window) {
  std::lock_guard lock(m_mutex);
  m_max = maxFailures;
  m_window = window;
}

}  // namespace mirelo::server::auth
