/*
 * Runs one websocket connection whose frames are read on a background thread while the test's
 * thread waits for them. The constructor connects and shakes hands synchronously; from then on a
 * chain of asynchronous reads parses frames into a queue under a mutex and wakes the waiters.
 * Sends are posted to the same background thread and written one at a time from an outbox. Waiting
 * calls take frames from the front and discard those that do not match, so a test has to ask for
 * frames in the order it expects them.
 */
#pragma once
// A websocket client for tests: connects to the realtime endpoint and collects frames on a
// thread of its own, so a test can wait for the next frame of an event with a deadline.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace mirelo::server::realtime::testing {

using Json = nlohmann::json;

class WsClient {
 public:
  // Throws when the upgrade is refused (the test fails there).
  WsClient(unsigned short port, const std::string& apikey) : ws_(io_) {
    boost::asio::ip::tcp::resolver resolver(io_);
    boost::asio::connect(ws_.next_layer(), resolver.resolve("127.0.0.1", std::to_string(port)));
    ws_.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + apikey + "&vsn=1.0.0");
    // The first read is queued before the thread starts; without pending work, run() would return
    // at once.
    read();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~WsClient() {
    // The socket belongs to the io thread, so closing it is posted there. The pending read then
    // fails, no new one is started, run() runs out of work and the join below can return.
    boost::asio::post(io_, [this] {
      boost::beast::error_code ec;
      ws_.next_layer().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
      ws_.next_layer().close(ec);
    });
    thread_.join();
  }

  void send_text(std::string text) {
    boost::asio::post(io_, [this, text = std::move(text)]() mutable {
      outbox_.push_back(std::move(text));
      // A longer outbox means a write is under way, and its completion handler sends the next
      // text. Beast allows one write at a time on a stream.
      if (outbox_.size() == 1) write();
    });
  }
  void send(const std::string& topic, const std::string& event, Json payload, const std::string& ref = "1") {
    send_text(Json{{"topic", topic}, {"event", event}, {"payload", std::move(payload)}, {"ref", ref}, {"join_ref", ref}}
                  .dump());
  }
  // Joins "realtime:<channel>" and answers the join reply.
  Json join(const std::string& channel, const std::string& token, Json config = Json::object(),
            const std::string& ref = "1") {
    send("realtime:" + channel, "phx_join", {{"config", std::move(config)}, {"access_token", token}}, ref);
    return next_reply(ref).value_or(Json());
  }
  void track(const std::string& channel, Json meta, const std::string& ref = "t") {
    send("realtime:" + channel, "presence", {{"type", "presence"}, {"event", "track"}, {"payload", std::move(meta)}},
         ref);
  }

  // The next frame of this event (earlier frames of other events are skipped).
  std::optional<Json> next(const std::string& event, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // Queued frames are searched before closed_ is looked at, so frames that arrived ahead of a
      // close can still be read.
      while (!frames_.empty()) {
        Json f = std::move(frames_.front());
        frames_.pop_front();
        if (f.is_object() && f["event"] == event) return f;
      }
      if (closed_) return std::nullopt;
      if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && frames_.empty()) return std::nullopt;
    }
  }
  std::optional<Json> next_reply(const std::string& ref, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      // One deadline covers all replies: if a reply with another ref arrives after 2 of 5 seconds,
      // 3 seconds are left for the right one.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto f = next("phx_reply", left);
      if (!f) return std::nullopt;
      if ((*f)["ref"] == ref) return f;
    }
  }
  // Nothing of this event arrives within the wait.
  bool quiet(const std::string& event, std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
    return !next(event, wait).has_value();
  }
  bool wait_closed(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, wait, [&] { return closed_; });
  }
  void drain() {
    std::lock_guard lock(mutex_);
    frames_.clear();
  }

 private:
  void read() {
    ws_.async_read(buffer_, [this](boost::beast::error_code ec, std::size_t) {
      std::lock_guard lock(mutex_);
      if (ec) {
        closed_ = true;
        cv_.notify_all();
        return;
      }
      frames_.push_back(Json::parse(boost::beast::buffers_to_string(buffer_.data()), nullptr, false));
      // Without this the next frame would be appended to the old bytes and the two parsed as one
      // text.
      buffer_.consume(buffer_.size());
      cv_.notify_all();
      read();
    });
  }
  void write() {
    ws_.async_write(boost::asio::buffer(outbox_.front()), [this](boost::beast::error_code ec, std::size_t) {
      outbox_.pop_front();
      if (!ec && !outbox_.empty()) write();
    });
  }

  boost::asio::io_context io_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Json> frames_;
  bool closed_ = false;
};

}  // namespace mirelo::server::realtime::testing
