#pragma once
// One websocket client of the realtime service: reads text frames into the hub and writes the
// hub's frames back in order. All socket work runs on the stream's (strand) executor.
#include "realtime/hub.hpp"

#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <deque>
#include <memory>

namespace mirelo::server::realtime {

struct SessionLimits {
  std::size_t max_message_bytes = 512 * 1024;
  // A client that does not read its frames is cut off rather than queued without end.
  std::size_t max_queued_bytes = 8 * 1024 * 1024;
};

class Session : public Outbox, public std::enable_shared_from_this<Session> {
 public:
  // `work` runs the hub's handling of each frame (it may wait for the store); frames of one
  // session are handled one at a time, in order. Without it they are handled on the socket's
  // strand.
  Session(std::shared_ptr<Hub> hub, boost::beast::tcp_stream stream, SessionLimits limits,
          boost::asio::any_io_executor work = {});
  ~Session() override;

  void start(boost::beast::http::request<boost::beast::http::string_body> request);

  void send(Text frame) override;
  void close() override;

 private:
  void on_accept(boost::beast::error_code ec);
  void read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void write_next();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void begin_close();
  void finish();

  std::shared_ptr<Hub> hub_;
  // The server accepts every socket on a strand of its own, so the stream's executor
  // serialises this session's handlers.
  boost::asio::any_io_executor strand_;
  boost::asio::any_io_executor work_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  SessionLimits limits_;
  boost::beast::flat_buffer buffer_;
  std::deque<Text> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  ConnectionId id_ = 0;
};

}  // namespace mirelo::server::realtime
