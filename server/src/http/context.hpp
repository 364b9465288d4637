#pragma once
// What every module of the server shares: the store, the secret, the options and the hooks.
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "http/message.hpp"

namespace mirelo::server {

struct Options {
  std::string listenHost = "127.0.0.1";
  unsigned short listenPort = 0;  // 0: any free port (tests)
  std::string databaseUrl = "sqlite::memory:";
  std::filesystem::path storageDir;    // empty: <temp>/mirelo-storage-<pid>
  std::string publicUrl;               // empty: http://<listen address>
  std::filesystem::path interfaceDir;  // empty: the interface is not served
  // Answers what no route matched, in place of interfaceDir: lets a program that embeds the
  // server serve pages from wherever it keeps them.
  std::function<http::Response(const http::Request&)> fallback;
  std::string jwtSecret;                 // empty: MIRELO_JWT_SECRET or secretFile
  std::filesystem::path secretFile;      // empty: defaultSecretFile()
  std::vector<std::string> corsOrigins;  // empty: any origin ("*")
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  std::size_t maxHeaderBytes = 16 * 1024;
  // JSON from outside (bodies, realtime frames) nesting deeper than this is refused; at most
  // json::kDepthCeiling.
  std::size_t maxJsonDepth = 512;
  // A logic filter (or=, and=) with more terms, or nested deeper, is refused.
  std::size_t maxFilterTerms = 200;
  std::size_t maxFilterDepth = 32;
  unsigned threads = 0;  // network threads; 0: half the processors (at least 2)
  // Handler threads (see http::Lane); 0: the default. Reads: the processor count (at least
  // 4); writes: 4 on SQLite (one writer), 8 on PostgreSQL (its writers' pool); password
  // hashing: 2.
  unsigned readThreads = 0;
  unsigned writeThreads = 0;
  unsigned passwordThreads = 0;
  bool quiet = false;  // no request log lines
  // Answer only requests addressed to this machine's loopback names at the bound port: a page
  // elsewhere that re-points its own domain at 127.0.0.1 cannot talk to a desktop's server.
  bool loopbackHostOnly = false;
};

// A committed change to a table row, as the REST write path saw it.
struct Change {
  std::string table;
  std::string type;       // "INSERT" | "UPDATE" | "DELETE"
  nlohmann::json newRow;  // null for DELETE
  nlohmann::json oldRow;  // the full old row; null for INSERT
};

using ChangeSink = std::function<void(const Change&)>;
using ProjectDeletedSink = std::function<void(const std::string& projectId)>;

// Sinks are registered at mount time; calls happen after the commit, on the request's thread.
class Hooks {
 public:
  void onChange(ChangeSink sink);
  void onProjectDeleted(ProjectDeletedSink sink);
  void onStop(std::function<void()> fn);

  void emitChange(const Change& change) const;
  void emitProjectDeleted(const std::string& projectId) const;
  void runStop() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<ChangeSink> m_change;
  std::vector<ProjectDeletedSink> m_projectDeleted;
  std::vector<std::function<void()>> m_stop;
};

struct ServerContext {
  Options options;
  std::string jwtSecret;
  std::string publicUrl;  // resolved, no trailing slash
  std::unique_ptr<db::Database> db;
  Hooks hooks;
  boost::asio::io_context* io = nullptr;  // the server's loop (timers, websockets): never blocks
  // The handler threads of a lane: work that may block (the store, hashing) goes there.
  std::function<boost::asio::any_io_executor(http::Lane)> laneExecutor;
};

}  // namespace mirelo::server
