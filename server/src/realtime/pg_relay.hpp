#pragma once
// Row changes and broadcasts shared by every server process on one PostgreSQL database:
// published with pg_notify on one channel and received by a LISTEN connection of each process.
#include "db/database.hpp"
#include "realtime/hub.hpp"

#include <libpq-fe.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace mirelo::server::realtime {

inline constexpr const char* kNotifyChannel = "mirelo_realtime";

class PgRelay : public Relay {
 public:
  PgRelay(std::string url, db::Database& db, std::weak_ptr<Hub> hub);
  ~PgRelay() override;

  // Creates the spill table and starts listening on a thread of its own.
  void start();
  void stop();
  // Sends through the store; a message over the notification size limit is stored in a
  // table and only its id is sent.
  void publish(const Json& message) override;
  // Sends on a connection inside its transaction: listeners get the message only if that
  // transaction commits, in commit order. A spilled message's row is written there too.
  db::Result<void> publish_in(db::Connection& conn, const Json& message);

  // True once the listener has issued LISTEN (tests wait for it).
  bool listening() const { return listening_.load(); }

 private:
  void run();
  // Connects and issues LISTEN; null when that fails.
  PGconn* listen();

  std::string url_;
  db::Database& db_;
  std::weak_ptr<Hub> hub_;
  std::thread thread_;
  PGconn* first_ = nullptr;  // the listener start() opened, handed to run()
  std::atomic<bool> stop_{false};
  std::atomic<bool> listening_{false};
  int wake_[2] = {-1, -1};
};

}  // namespace mirelo::server::realtime
