#pragma once
// A real transport for tests against the in-process server: HTTP and websockets over
// loopback with Boost.Beast, timers on one io_context that the test pumps (runUntil).
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "platform/backend/client.hpp"

namespace mirelo::backend::testing {

class LoopbackEnvironment final : public Environment {
 public:
  explicit LoopbackEnvironment(boost::asio::io_context& io) : m_io(io) {}

  std::int64_t nowMs() override;
  TimerId setTimeout(std::int64_t delayMs, std::function<void()> fn) override;
  void clearTimeout(TimerId id) override;
  std::optional<std::string> storageGet(const std::string& key) override;
  void storageSet(const std::string& key, const std::string& value) override { storage[key] = value; }
  void storageRemove(const std::string& key) override { storage.erase(key); }
  bool isVisible() override { return false; }  // no renewal ticker: tests drive renewal
  void onVisibilityChange(std::function<void(bool)>) override {}
  std::string pageUrl() override { return url; }
  void replacePageUrl(const std::string& next) override { url = next; }

  std::map<std::string, std::string> storage;
  std::string url = "http://127.0.0.1/";
  std::int64_t skewMs = 0;  // moves the wall clock forward to reach token expiry

 private:
  struct Timer;
  boost::asio::io_context& m_io;
  std::map<TimerId, std::shared_ptr<Timer>> m_timers;
  TimerId m_next = 1;
};

class LoopbackTransport final : public Transport {
 public:
  explicit LoopbackTransport(boost::asio::io_context& io) : m_io(io) {}
  void request(HttpRequest request, std::function<void(HttpResponse)> done) override;
  std::unique_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) override;

 private:
  boost::asio::io_context& m_io;
};

// Runs the io_context until pred() holds or the time is up; answers pred().
bool runUntil(boost::asio::io_context& io, const std::function<bool()>& pred,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace mirelo::backend::testing
