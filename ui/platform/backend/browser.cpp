// The backend client in the web view: fetch and WebSocket through the JS interop, timers
// and local storage through the DOM layer, the address through window.location/history.
#include <emscripten/val.h>

#include <memory>

#include "platform/async/pending_writes.hpp"
#include "platform/backend/client.hpp"
#include "platform/backend/dom_environment.hpp"
#include "platform/core/js.hpp"
#include "platform/dom/env.hpp"

namespace mirelo::backend {
namespace {

using emscripten::val;

val bytesToJs(const std::string& bytes) {
  val view(emscripten::typed_memory_view(bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data())));
  return val::global("Uint8Array").new_(view);  // a copy: the view dies with `bytes`
}

std::string bytesFromJs(const val& arrayBuffer) {
  val array = val::global("Uint8Array").new_(arrayBuffer);
  std::size_t size = array["length"].as<std::size_t>();
  std::string out(size, '\0');
  if (size > 0) {
    val(emscripten::typed_memory_view(size, reinterpret_cast<unsigned char*>(out.data()))).call<void>("set", array);
  }
  return out;
}

std::string errorText(const val& error) {
  if (error.isUndefined() || error.isNull()) return "Network request failed";
  std::string message = js::toString(error["message"]);
  return message.empty() ? "Network request failed" : message;
}

// What the browser lets keepalive requests carry in flight in all (64 KiB); over it, it refuses them.
constexpr std::size_t kKeepaliveBudget = 60 * 1024;

class BrowserTransport final : public Transport {
 public:
  void request(HttpRequest request, std::function<void(HttpResponse)> done) override {
    val init = val::object();
    init.set("method", request.method);
    val headers = val::object();
    for (const auto& [name, value] : request.headers) headers.set(name, value);
    init.set("headers", headers);
    if (!request.body.empty()) init.set("body", bytesToJs(request.body));
    // A write sent as the page goes (reload, close) is cancelled with it unless marked keepalive.
    if (async::pageLeaving() && request.method != "GET" && *m_keptBytes + request.body.size() <= kKeepaliveBudget) {
      std::size_t kept = request.body.size();
      *m_keptBytes += kept;
      init.set("keepalive", true);
      done = [kept, keptBytes = m_keptBytes, next = std::move(done)](HttpResponse answer) {
        *keptBytes -= kept;
        next(std::move(answer));
      };
    }
    val promise = val::global("fetch")(val(request.url), init);
    js::then(
        promise,
        [done](val response) {
          int status = response["status"].as<int>();
          js::then(
              response.call<val>("arrayBuffer"),
              [done, status](val buffer) {
                HttpResponse answer;
                answer.status = status;
                answer.body = bytesFromJs(buffer);
                done(std::move(answer));
              },
              [done](val error) {
                done(HttpResponse{0, {}, {}, errorText(error)});
              });
        },
        [done](val error) {
          done(HttpResponse{0, {}, {}, errorText(error)});
        });
  }

  std::unique_ptr<WebSocketConnection> connect(const std::string& url, WebSocketHandlers handlers) override;

 private:
  std::shared_ptr<std::size_t> m_keptBytes = std::make_shared<std::size_t>(0);
};

class BrowserSocket final : public WebSocketConnection {
 public:
  BrowserSocket(const std::string& url, WebSocketHandlers handlers) : m_handlers(std::move(handlers)) {
    m_socket = val::global("WebSocket").new_(val(url));
    m_onOpen = js::Function([this](val) {
      if (m_handlers.onOpen) m_handlers.onOpen();
    });
    m_onMessage = js::Function([this](val event) {
      val data = event["data"];
      if (data.isString() && m_handlers.onMessage) m_handlers.onMessage(data.as<std::string>());
    });
    m_onClose = js::Function([this](val) {
      if (m_closed) return;
      m_closed = true;
      if (m_handlers.onClose) m_handlers.onClose();
    });
    m_socket.set("onopen", m_onOpen.value());
    m_socket.set("onmessage", m_onMessage.value());
    m_socket.set("onclose", m_onClose.value());
  }

  ~BrowserSocket() override {
    m_socket.set("onopen", val::null());
    m_socket.set("onmessage", val::null());
    m_socket.set("onclose", val::null());
    if (!m_closed) m_socket.call<void>("close");
  }

  void send(const std::string& text) override {
    if (m_socket["readyState"].as<int>() == 1) m_socket.call<void>("send", val(text));
  }

  void close() override {
    if (m_closed) return;
    m_socket.call<void>("close");
  }

 private:
  WebSocketHandlers m_handlers;
  val m_socket = val::undefined();
  js::Function m_onOpen, m_onMessage, m_onClose;
  bool m_closed = false;
};

std::unique_ptr<WebSocketConnection> BrowserTransport::connect(const std::string& url, WebSocketHandlers handlers) {
  return std::make_unique<BrowserSocket>(url, std::move(handlers));
}

// The address is the page's own; the rest comes from the DOM layer.
class BrowserEnvironment final : public DomEnvironment {
 public:
  std::string pageUrl() override { return js::toString(val::global("location")["href"]); }
  void replacePageUrl(const std::string& url) override {
    val history = val::global("history");
    history.call<void>("replaceState", history["state"], val(""), val(url));
  }
};

}  // namespace

std::unique_ptr<BackendClient> makeBrowserClient(BackendConfig config) {
  // No address built in and none handed over: the server that serves the page is the backend.
  if (config.url.empty()) config.url = js::toString(val::global("location")["origin"]);
  return std::make_unique<BackendClient>(std::move(config), std::make_shared<BrowserTransport>(),
                                         std::make_shared<BrowserEnvironment>());
}

namespace {

// {url, anonKey} of a handover global; an empty field keeps the value already there.
bool readHandover(const char* global, BackendConfig& config) {
  val handed = val::global("window")[global];
  if (handed.isUndefined() || handed.isNull()) return false;
  std::string url = js::toString(handed["url"]);
  std::string key = js::toString(handed["anonKey"]);
  if (!url.empty()) config.url = url;
  if (!key.empty()) config.anonKey = key;
  return !url.empty() || !key.empty();
}

}  // namespace

bool readHostBackend(BackendConfig& config) {
  // The desktop window's handover comes first, then a key built into the interface; the
  // server that served the page hands itself over only to an interface built without one.
  if (readHandover("__MIRELO_BACKEND__", config)) return true;
  if (!config.anonKey.empty()) return false;
  return readHandover("__MIRELO_SERVED_BACKEND__", config);
}

}  // namespace mirelo::backend
