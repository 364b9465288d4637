#include "realtime/session.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace mirelo::server::realtime {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;

Session::Session(std::shared_ptr<Hub> hub, beast::tcp_stream stream, SessionLimits limits, net::any_io_executor work)
    : hub_(std::move(hub)),
      strand_(stream.get_executor()),
      work_(std::move(work)),
      ws_(std::move(stream)),
      limits_(limits) {}

Session::~Session() = default;

void Session::start(beast::http::request<beast::http::string_body> request) {
  // The hub's heartbeat rule closes silent clients; the socket itself keeps no idle timer.
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = std::chrono::seconds(30);
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(timeouts);
  ws_.read_message_max(limits_.max_message_bytes);
  ws_.text(true);
  // The server neither masks nor compresses: whole messages go out as one frame, and the
  // write buffer (4 KiB per socket by default) only needs to hold a frame header.
  ws_.auto_fragment(false);
  ws_.write_buffer_bytes(256);
  auto self = shared_from_this();
  auto req = std::make_shared<beast::http::request<beast::http::string_body>>(std::move(request));
  net::dispatch(strand_, [self, req] {
    self->ws_.async_accept(*req, ([self, req](beast::error_code ec) { self->on_accept(ec); }));
  });
}

void Session::on_accept(beast::error_code ec) {
  if (ec) return finish();
  id_ = hub_->connect(shared_from_this());
  read();
}

void Session::read() {
  ws_.async_read(buffer_, ([self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_read(ec, n); }));
}

void Session::on_read(beast::error_code ec, std::size_t) {
  if (ec) return finish();  // closed by the peer, too large a message, or a broken socket
  if (!ws_.got_text()) {
    buffer_.consume(buffer_.size());
    closing_ = true;
    return begin_close();
  }
  std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // A heartbeat touches nothing that waits: answered here, so that ten thousand sockets
  // beating at once do not queue ahead of the store's readers on the lane.
  const bool heartbeat = text.size() < 256 && text.find("\"event\":\"heartbeat\"") != std::string::npos;
  if (!work_ || heartbeat) {
    hub_->receive(id_, text);
    if (!finished_) read();
    return;
  }
  // The next frame is read once this one is handled: order kept, one frame in flight.
  net::post(work_, [self = shared_from_this(), text = std::move(text)] {
    self->hub_->receive(self->id_, text);
    net::post(self->strand_, [self] {
      if (!self->finished_) self->read();
    });
  });
}

void Session::send(Text frame) {
  net::post(strand_, [self = shared_from_this(), frame = std::move(frame)]() mutable {
    if (self->finished_ || self->closing_) return;
    self->queued_bytes_ += frame->size();
    if (self->queued_bytes_ > self->limits_.max_queued_bytes) {
      self->queue_.clear();
      self->queued_bytes_ = 0;
      return self->finish();
    }
    self->queue_.push_back(std::move(frame));
    if (!self->writing_) self->write_next();
  });
}

void Session::write_next() {
  if (queue_.empty() || finished_) {
    writing_ = false;
    if (closing_) begin_close();
    return;
  }
  writing_ = true;
  ws_.async_write(net::buffer(*queue_.front()),
                  ([self = shared_from_this()](beast::error_code ec, std::size_t n) { self->on_write(ec, n); }));
}

void Session::on_write(beast::error_code ec, std::size_t) {
  if (ec) return finish();
  queued_bytes_ -= queue_.front()->size();
  queue_.pop_front();
  write_next();
}

void Session::close() {
  net::post(strand_, [self = shared_from_this()] {
    if (self->finished_ || self->closing_) return;
    self->closing_ = true;
    if (!self->writing_) self->begin_close();
  });
}

void Session::begin_close() {
  if (finished_ || writing_) return;
  beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(5));
  ws_.async_close(websocket::close_code::policy_error,
                  ([self = shared_from_this()](beast::error_code) { self->finish(); }));
}

void Session::finish() {
  if (finished_) return;
  finished_ = true;
  if (id_) hub_->disconnect(id_);
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(net::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

}  // namespace mirelo::server::realtime
