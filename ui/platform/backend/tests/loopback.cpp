#include "loopback.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace mirelo::backend::testing {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

struct Target {
  std::string host;
  std::string port;
  std::string path;
};

// "http://127.0.0.1:5400/x?y" or "ws://..."; loopback only.
Target parseUrl(const std::string& url) {
  Target t;
  auto scheme = url.find("://");
  std::string rest = scheme == std::string::npos ? url : url.substr(scheme + 3);
  auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  t.path = slash == std::string::npos ? "/" : rest.substr(slash);
  auto colon = authority.rfind(':');
  t.host = authority.substr(0, colon);
  t.port = colon == std::string::npos ? "80" : authority.substr(colon + 1);
  return t;
}

}  // namespace

struct LoopbackEnvironment::Timer {
  explicit Timer(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
};

std::int64_t LoopbackEnvironment::nowMs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count() + skewMs;
}

TimerId LoopbackEnvironment::setTimeout(std::int64_t delayMs, std::function<void()> fn) {
  TimerId id = m_next++;
  auto timer = std::make_shared<Timer>(m_io);
  timer->timer.expires_after(std::chrono::milliseconds(delayMs));
  m_timers[id] = timer;
  timer->timer.async_wait([this, id, timer, fn = std::move(fn)](const beast::error_code& ec) {
    if (ec) return;
    m_timers.erase(id);
    fn();
  });
  return id;
}

void LoopbackEnvironment::clearTimeout(TimerId id) {
  auto it = m_timers.find(id);
  if (it == m_timers.end()) return;
  it->second->timer.cancel();
  m_timers.erase(it);
}

std::optional<std::string> LoopbackEnvironment::storageGet(const std::string& key) {
  auto it = storage.find(key);
  if (it == storage.end()) return std::nullopt;
  return it->second;
}

void LoopbackTransport::request(HttpRequest request, std::function<void(HttpResponse)> done) {
  // Blocking is fine: the server answers from its own threads.
  HttpResponse answer;
  try {
    Target target = parseUrl(request.url);
    asio::io_context io;
    beast::tcp_stream stream(io);
    tcp::resolver resolver(io);
    stream.connect(resolver.resolve(target.host, target.port));
    bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(request.method), target.path, 11);
    req.set(bhttp::field::host, target.host);
    for (const auto& [name, value] : request.headers) req.set(name, value);
    req.body() = request.body;
    req.prepare_payload();
    bhttp::write(stream, req);
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    bhttp::read(stream, buffer, parser);
    auto res = parser.release();
    answer.status = static_cast<int>(res.result_int());
    for (const auto& field : res)
      answer.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    answer.body = std::move(res.body());
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  } catch (const std::exception& e) {
    answer = HttpResponse{0, {}, {}, e.what()};
  }
  asio::post(m_io, [done = std::move(done), answer = std::move(answer)]() mutable { done(std::move(answer)); });
}

namespace {

class LoopbackSocket final : public WebSocketConnection, public std::enable_shared_from_this<LoopbackSocket> {
 public:
  LoopbackSocket(asio::io_context& io, WebSocketHandlers handlers) : m_ws(io), m_handlers(std::move(handlers)) {}

  void start(const std::string& url) {
    Target target = parseUrl(url);
    auto self = shared_from_this();
    try {
      tcp::resolver resolver(m_ws.get_executor());
      asio::connect(m_ws.next_layer(), resolver.resolve(target.host, target.port));
      m_ws.handshake(target.host + ":" + target.port, target.path);
    } catch (const std::exception&) {
      asio::post(m_ws.get_executor(), [self] { self->closed(); });
      return;
    }
    asio::post(m_ws.get_executor(), [self] {
      if (self->m_handlers.onOpen) self->m_handlers.onOpen();
      self->read();
    });
  }

  void send(const std::string& text) override {
    if (m_closed) return;
    beast::error_code ec;
    m_ws.text(true);
    m_ws.write(asio::buffer(text), ec);
  }

  void close() override {
    if (m_closed) return;
    beast::error_code ec;
    m_ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    m_ws.next_layer().close(ec);
  }

  void detach() { m_handlers = {}; }

 private:
  void read() {
    auto self = shared_from_this();
    m_ws.async_read(m_buffer, [self](const beast::error_code& ec, std::size_t) {
      if (ec) {
        self->closed();
        return;
      }
      std::string text = beast::buffers_to_string(self->m_buffer.data());
      self->m_buffer.consume(self->m_buffer.size());
      if (self->m_handlers.onMessage) self->m_handlers.onMessage(text);
      if (!self->m_closed) self->read();
    });
  }

  void closed() {
    if (m_closed) return;
    m_closed = true;
    if (m_handlers.onClose) m_handlers.onClose();
  }

  websocket::stream<tcp::socket> m_ws;
  beast::flat_buffer m_buffer;
  WebSocketHandlers m_handlers;
  bool m_closed = false;
};

// The client owns the handle; the socket lives on while a read is pending.
class SocketHandle final : public WebSocketConnection {
 public:
  explicit SocketHandle(std::shared_ptr<LoopbackSocket> socket) : m_socket(std::move(socket)) {}
  ~SocketHandle() override {
    m_socket->detach();
    m_socket->close();
  }
  void send(const std::string& text) override { m_socket->send(text); }
  void close() override { m_socket->close(); }

 private:
  std::shared_ptr<LoopbackSocket> m_socket;
};

}  // namespace

std::unique_ptr<WebSocketConnection> LoopbackTransport::connect(const std::string& url, WebSocketHandlers handlers) {
  auto socket = std::make_shared<LoopbackSocket>(m_io, std::move(handlers));
  socket->start(url);
  return std::make_unique<SocketHandle>(socket);
}

bool runUntil(asio::io_context& io, const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    io.restart();
    io.run_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace mirelo::backend::testing
