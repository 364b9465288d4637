#pragma once
// A scripted transport and an environment on the DOM layer's fake clock: tests see every
// request the client makes and answer it by hand.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend/client.hpp"
#include "platform/dom/fake_clock.hpp"

namespace mirelo::backend::testing {

struct PendingRequest {
  HttpRequest request;
  std::function<void(HttpResponse)> done;

  std::string header(const std::string& name) const {
    for (const auto& [k, v] : request.headers) {
      if (k == name) return v;
    }
    return {};
  }
  bool hasHeader(const std::string& name) const {
    for (const auto& [k, v] : request.headers) {
      if (k == name) return true;
    }
    return false;
  }
};

class FakeSocket;

struct SocketLog {
  std::vector<std::string> sent;
  bool open = false;
  bool closedByClient = false;
  WebSocketHandlers handlers;
};

class FakeSocket final : public WebSocketConnection {
 public:
  explicit FakeSocket(std::shared_ptr<SocketLog> log) : m_log(std::move(log)) {}
  void send(const std::string& text) override { m_log->sent.push_back(text); }
  void close() override { m_log->closedByClient = true; }

 private:
  std::shared_ptr<SocketLog> m_log;
};

class FakeTransport final : public Transport {
 public:
  void request(HttpRequest request, std::function<void(HttpResponse)> done) override {
    pending.push_back(PendingRequest{std::move(request), std::move(done)});
  }
  std::unique_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) override {
    socketUrls.push_back(url);
    auto log = std::make_shared<SocketLog>();
    log->handlers = std::move(handlers);
    sockets.push_back(log);
    return std::make_unique<FakeSocket>(log);
  }

  // Answers the oldest pending request.
  PendingRequest take() {
    PendingRequest next = std::move(pending.front());
    pending.pop_front();
    return next;
  }
  void answer(int status, const std::string& body) {
    PendingRequest next = take();
    next.done(HttpResponse{status, {}, body, {}});
  }

  std::deque<PendingRequest> pending;
  std::vector<std::string> socketUrls;
  std::vector<std::shared_ptr<SocketLog>> sockets;
};

class FakeEnvironment final : public Environment {
 public:
  std::int64_t nowMs() override { return static_cast<std::int64_t>(clock.now()); }
  TimerId setTimeout(std::int64_t delayMs, std::function<void()> fn) override {
    return clock.setTimeout(std::move(fn), static_cast<double>(delayMs));
  }
  void clearTimeout(TimerId id) override { clock.clearTimeout(static_cast<dom::TimerId>(id)); }
  std::optional<std::string> storageGet(const std::string& key) override {
    auto it = storage.find(key);
    if (it == storage.end()) return std::nullopt;
    return it->second;
  }
  void storageSet(const std::string& key, const std::string& value) override { storage[key] = value; }
  void storageRemove(const std::string& key) override { storage.erase(key); }
  bool isVisible() override { return clock.visible(); }
  void onVisibilityChange(std::function<void(bool)> listener) override { visibilityListener = std::move(listener); }
  std::string pageUrl() override { return url; }
  void replacePageUrl(const std::string& next) override {
    url = next;
    replacedUrls.push_back(next);
  }

  void setVisible(bool visible) {
    clock.setVisible(visible);
    if (visibilityListener) visibilityListener(visible);
  }

  dom::FakeClock clock;
  std::map<std::string, std::string> storage;
  std::function<void(bool)> visibilityListener;
  std::string url = "https://app.example/";
  std::vector<std::string> replacedUrls;
};

inline constexpr const char* kTestUrl = "https://backend.example";
inline constexpr const char* kTestAnonKey = "anon-key";

}  // namespace mirelo::backend::testing
