#pragma once
// What the backend client needs from the outside world: HTTP, a websocket, timers, local
// storage, window visibility and the page address. The browser supplies them through
// fetch/WebSocket/window; native tests supply fakes or a loopback client.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mirelo::backend {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::string body;
};

// status 0 means the request never got an answer; networkError then says why.
struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::string networkError;
};

struct WebSocketHandlers {
  std::function<void()> onOpen;
  std::function<void(const std::string&)> onMessage;
  // Called once, whether the peer closed, the network failed or close() was asked for.
  std::function<void()> onClose;
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  virtual void send(const std::string& text) = 0;
  virtual void close() = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The callback always runs later, never inside request().
  virtual void request(HttpRequest request, std::function<void(HttpResponse)> done) = 0;
  virtual std::unique_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) = 0;
};

using TimerId = std::uint64_t;

class Environment {
 public:
  virtual ~Environment() = default;
  // Wall-clock milliseconds since the Unix epoch (token expiry is absolute).
  virtual std::int64_t nowMs() = 0;
  virtual TimerId setTimeout(std::int64_t delayMs, std::function<void()> fn) = 0;
  virtual void clearTimeout(TimerId id) = 0;

  virtual std::optional<std::string> storageGet(const std::string& key) = 0;
  virtual void storageSet(const std::string& key, const std::string& value) = 0;
  virtual void storageRemove(const std::string& key) = 0;

  virtual bool isVisible() = 0;
  // One listener is enough: only the session renewal watches visibility.
  virtual void onVisibilityChange(std::function<void(bool visible)> listener) = 0;

  virtual std::string pageUrl() = 0;
  // Rewrites the address without a navigation or a history entry.
  virtual void replacePageUrl(const std::string& url) = 0;
};

}  // namespace mirelo::backend
