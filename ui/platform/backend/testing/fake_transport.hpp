#pragma once
// A scripted backend for native tests: every request and socket the client opens is kept,
// and the test answers by hand. Screens' tests install a client on it:
//   auto transport = std::make_shared<FakeTransport>();
//   installBackendClient(std::make_unique<BackendClient>(config, transport,
//                                                        std::make_shared<DomEnvironment>()));
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend/transport.hpp"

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

}  // namespace mirelo::backend::testing
