// SQLite store: WAL, busy timeout, foreign keys, one writer connection and a few readers.
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <fstream>
#include <thread>
#include <mutex>
#include <unordered_map>

#include "db/database.hpp"

namespace mirelo::server::db {
namespace {

Error sqliteError(sqlite3* handle, int rc) {
  const int ext = handle ? sqlite3_extended_errcode(handle) : rc;
  std::string message = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
  std::string code = codes::kInternal;
  switch (ext) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY: code = codes::kUniqueViolation; break;
    case SQLITE_CONSTRAINT_FOREIGNKEY: code = codes::kForeignKeyViolation; break;
    case SQLITE_CONSTRAINT_NOTNULL: code = codes::kNotNullViolation; break;
    case SQLITE_CONSTRAINT_CHECK: code = codes::kCheckViolation; break;
    default:
      if ((ext & 0xff) == SQLITE_BUSY || (ext & 0xff) == SQLITE_LOCKED) code = codes::kBusy;
      else if ((ext & 0xff) == SQLITE_CONSTRAINT) code = codes::kCheckViolation;
  }
  return Error{std::move(message), std::move(code), {}, {}};
}

// How long a statement waits for a lock another process holds before answering "busy".
constexpr auto kBusyTimeout = std::chrono::seconds(5);

class SqliteConnection final : public Connection {
 public:
  explicit SqliteConnection(sqlite3* handle) : m_db(handle) { sqlite3_busy_handler(m_db, &onBusy, this); }

  // How long a statement of this connection waits for a lock (the checkpointer waits less).
  void setBusyLimit(std::chrono::steady_clock::duration limit) { m_busyLimit = limit; }
  ~SqliteConnection() override {
    for (auto& [_, stmt] : m_cache) sqlite3_finalize(stmt);
    sqlite3_close_v2(m_db);
  }

  Dialect dialect() const override { return Dialect::Sqlite; }

  sqlite3* handle() const { return m_db; }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    MIRELO_TRY(sqlite3_stmt * stmt, prepare(sql));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    for (std::size_t i = 0; i < params.size(); ++i) {
      const std::string name = placeholder(static_cast<int>(i + 1));
      const int index = sqlite3_bind_parameter_index(stmt, name.c_str());
      if (index == 0) continue;  // not used by this statement
      const int rc = bind(stmt, index, params[i]);
      if (rc != SQLITE_OK) return sqliteError(m_db, rc);
    }
    Rows rows = Json::array();
    const int columns = sqlite3_column_count(stmt);
    for (;;) {
      const int rc = sqlite3_step(stmt);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) {
        Error error = sqliteError(m_db, rc);
        sqlite3_reset(stmt);
        return error;
      }
      Json row = Json::object();
      for (int c = 0; c < columns; ++c) row[sqlite3_column_name(stmt, c)] = column(stmt, c);
      rows.push_back(std::move(row));
    }
    sqlite3_reset(stmt);
    return rows;
  }

  // A statement without parameters or rows (BEGIN, COMMIT), prepared once per connection.
  Result<void> step(std::string_view sql) {
    MIRELO_TRY_OK(query(sql, {}));
    return {};
  }

  Result<void> exec(std::string_view script) override {
    char* message = nullptr;
    const std::string text(script);
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
      Error error = sqliteError(m_db, rc);
      if (message) {
        error.message = message;
        sqlite3_free(message);
      }
      return error;
    }
    return {};
  }

 private:
  Result<sqlite3_stmt*> prepare(std::string_view sql) {
    std::string key(sql);
    if (auto it = m_cache.find(key); it != m_cache.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v3(m_db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return sqliteError(m_db, rc);
    if (m_cache.size() >= 256) {
      for (auto& [_, old] : m_cache) sqlite3_finalize(old);
      m_cache.clear();
    }
    m_cache.emplace(std::move(key), stmt);
    return stmt;
  }

  static int bind(sqlite3_stmt* stmt, int index, const Json& value) {
    switch (value.type()) {
      case Json::value_t::null: return sqlite3_bind_null(stmt, index);
      case Json::value_t::boolean: return sqlite3_bind_int(stmt, index, value.get<bool>() ? 1 : 0);
      case Json::value_t::number_integer: return sqlite3_bind_int64(stmt, index, value.get<std::int64_t>());
      case Json::value_t::number_unsigned:
        return sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(value.get<std::uint64_t>()));
      case Json::value_t::number_float: return sqlite3_bind_double(stmt, index, value.get<double>());
      case Json::value_t::string: {
        const auto& s = value.get_ref<const std::string&>();
        return sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      default: {
        const std::string text = value.dump();
        return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
    }
  }

  static Json column(sqlite3_stmt* stmt, int c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, c));
      case SQLITE_FLOAT: return sqlite3_column_double(stmt, c);
      case SQLITE_NULL: return nullptr;
      default: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
      }
    }
  }

  // SQLite's own busy timeout sleeps in growing steps (up to 100 ms), so a save that met a
  // lock sleeps on long after it is free. Short, even polls answer within a millisecond.
  static int onBusy(void* self, int attempt) {
    auto* conn = static_cast<SqliteConnection*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (attempt == 0) conn->m_busySince = now;
    if (now - conn->m_busySince >= conn->m_busyLimit) return 0;
    std::this_thread::sleep_for(attempt < 20 ? std::chrono::microseconds(100) : std::chrono::microseconds(1000));
    return 1;
  }

  sqlite3* m_db;
  std::unordered_map<std::string, sqlite3_stmt*> m_cache;
  std::chrono::steady_clock::time_point m_busySince;
  std::chrono::steady_clock::duration m_busyLimit = kBusyTimeout;
};

Result<std::unique_ptr<SqliteConnection>> openConnection(const std::string& path, bool readOnly) {
  sqlite3* handle = nullptr;
  int flags = SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  flags |= readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  const int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error{handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc), codes::kInternal, path, {}};
    sqlite3_close_v2(handle);
    return error;
  }
  sqlite3_extended_result_codes(handle, 1);
  auto conn = std::make_unique<SqliteConnection>(handle);
  // Durable enough with WAL: a crash loses at most the last transactions, never corrupts.
  // Readers read through the file cache, not a memory map: the map was rebuilt whenever the
  // file grew, and each read after it paid page faults and a TLB flush on every processor.
  // A log that starts again from its beginning is cut back to 32 MB instead of keeping its largest size.
  const char* setup = readOnly ? "PRAGMA foreign_keys=ON;"
                               : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON; "
                                 "PRAGMA journal_size_limit=33554432;";
  MIRELO_TRY_OK(conn->exec(setup));
  return conn;
}

class SqliteDatabase final : public Database {
 public:
  SqliteDatabase(std::string path, std::unique_ptr<SqliteConnection> writer, bool shareWriter)
      : m_path(std::move(path)), m_writer(std::move(writer)), m_shareWriter(shareWriter) {
    if (!m_shareWriter) {
      // Checkpoints run beside the writer instead of inside the commit that crosses the limit,
      // so no save pays for copying the log back into the database file.
      (void)m_writer->exec("PRAGMA wal_autocheckpoint=0");
      m_checkpointer = std::thread([this] { checkpointLoop(); });
    }
    m_writerThread = std::thread([this] { writerLoop(); });
  }

  ~SqliteDatabase() override {
    if (m_checkpointer.joinable()) {
      {
        std::lock_guard lock(m_checkpointMutex);
        m_stopping = true;
      }
      m_checkpointWake.notify_all();
      m_checkpointer.join();
    }
    {
      std::lock_guard lock(m_queueMutex);
      m_writerStopping = true;
    }
    m_queueWake.notify_all();
    m_writerThread.join();
    if (!m_shareWriter) {
      std::lock_guard lock(m_writeMutex);
      (void)m_writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
  }

  Dialect dialect() const override { return Dialect::Sqlite; }

  Json housekeeping() const override {
    return Json{
        {"largest_log_frames", m_largestLog.load()},
        {"log_restarts", m_restarts.load()},
        {"writer_holds", m_holds.load()},
        {"mean_writer_hold_us", m_holds.load() ? m_heldUs.load() / static_cast<std::int64_t>(m_holds.load()) : 0},
        {"longest_writer_hold_us", m_longestHoldUs.load()},
        {"writer_thread", writerSchedule()}};
  }

  Result<Rows> query(std::string_view sql, const Params& params) override {
    Result<Rows> result = Rows();
    onWriter([&] { result = m_writer->query(sql, params); });
    return result;
  }

  Result<void> transaction(const std::function<Result<void>(Connection&)>& work) override {
    Result<void> result;
    onWriter([&] { result = runTransaction(work); });
    return result;
  }

  Result<void> transactionInOrder(const std::function<Result<void>(Connection&)>& work,
                                  const std::function<void()>& committed) override {
    const bool reporting = t_reporting;
    std::uint64_t ticket = 0;
    Result<void> result;
    onWriter([&] {
      result = runTransaction(work);
      // Tickets are drawn on the writer, so their order is the commit order.
      if (result.ok() && committed && !reporting) ticket = m_nextTicket++;
    });
    if (!result.ok() || !committed) return result;
    if (reporting) {
      // Written from inside a report (a hook that writes): waiting for the next turn would
      // wait for ourselves.
      committed();
      return {};
    }
    {
      std::unique_lock lock(m_turnMutex);
      m_turnWake.wait(lock, [&] { return m_turn == ticket; });
    }
    struct Turn {
      SqliteDatabase& db;
      ~Turn() {
        t_reporting = false;
        {
          std::lock_guard lock(db.m_turnMutex);
          db.m_turn++;
        }
        db.m_turnWake.notify_all();
      }
    } turn{*this};
    t_reporting = true;
    committed();
    return {};
  }

  Result<void> read(const std::function<Result<void>(Connection&)>& work) override {
    if (m_shareWriter) {
      std::lock_guard lock(m_writeMutex);
      return work(*m_writer);
    }
    MIRELO_TRY(std::unique_ptr<SqliteConnection> conn, acquireReader());
    Result<void> result = [&]() -> Result<void> {
      MIRELO_TRY_OK(conn->step("BEGIN"));
      Result<void> inner = work(*conn);
      (void)conn->step("COMMIT");
      return inner;
    }();
    releaseReader(std::move(conn));
    return result;
  }

 private:
  Result<std::unique_ptr<SqliteConnection>> acquireReader() {
    {
      std::lock_guard lock(m_readMutex);
      if (!m_readers.empty()) {
        auto conn = std::move(m_readers.back());
        m_readers.pop_back();
        return conn;
      }
    }
    return openConnection(m_path, true);
  }

  void releaseReader(std::unique_ptr<SqliteConnection> conn) {
    std::lock_guard lock(m_readMutex);
    if (m_readers.size() < 16) m_readers.push_back(std::move(conn));
  }

  // Runs `body` holding m_writeMutex: at once on the caller's thread when the writer is free
  // and nobody waits, else queued for the writer's thread, which runs the waiting saves one
  // after the other with no hand-over between threads (on a busy machine waking the next
  // waiting thread for each save cost more than the save).
  void onWriter(const std::function<void()>& body) {
    if (std::this_thread::get_id() == m_writerThread.get_id()) return body();
    std::unique_lock lock(m_queueMutex);
    // Nobody waiting and the writer free: the caller writes itself, sparing a lone save two
    // thread hand-overs.
    if (m_queue.empty()) {
      std::unique_lock writer(m_writeMutex, std::try_to_lock);
      if (writer.owns_lock()) {
        lock.unlock();
        return body();
      }
    }
    WriterJob job{&body};
    m_queue.push_back(&job);
    if (m_queue.size() == 1) m_queueWake.notify_one();
    job.wake.wait(lock, [&] { return job.done; });
    lock.unlock();
    if (job.error) std::rethrow_exception(job.error);
  }

  // The writer thread's time on a processor and waiting for one (Linux), in ms since it started:
  // on a machine with more runnable threads than processors the one writer gets only its share.
  Json writerSchedule() const {
    std::ifstream in("/proc/self/task/" + std::to_string(m_writerTid.load()) + "/schedstat");
    long long running = 0, waiting = 0;
    if (!(in >> running >> waiting)) return nullptr;
    return Json{{"running_ms", running / 1000000}, {"waiting_for_cpu_ms", waiting / 1000000}};
  }

  void writerLoop() {
    m_writerTid = static_cast<long>(::syscall(SYS_gettid));
    std::unique_lock lock(m_queueMutex);
    for (;;) {
      m_queueWake.wait(lock, [&] { return m_writerStopping || !m_queue.empty(); });
      if (m_queue.empty()) return;
      std::deque<WriterJob*> batch;
      batch.swap(m_queue);
      lock.unlock();
      for (WriterJob* job : batch) {
        {
          std::lock_guard writer(m_writeMutex);
          try {
            (*job->body)();
          } catch (...) {
            job->error = std::current_exception();
          }
        }
        // Under the queue's lock: the job lives on its caller's stack until it sees `done`.
        std::lock_guard done(m_queueMutex);
        job->done = true;
        job->wake.notify_one();
      }
      lock.lock();
    }
  }

  // BEGIN IMMEDIATE .. COMMIT on the writer; the caller holds m_writeMutex.
  Result<void> runTransaction(const std::function<Result<void>(Connection&)>& work) {
    MIRELO_TRY_OK(m_writer->step("BEGIN IMMEDIATE"));
    Result<void> result;
    try {
      result = work(*m_writer);
    } catch (...) {
      // Left open, the transaction would refuse every later write ("cannot start a
      // transaction within a transaction").
      (void)m_writer->exec("ROLLBACK");
      throw;
    }
    if (result.ok()) {
      if (auto r = m_writer->step("COMMIT"); !r.ok()) {
        (void)m_writer->exec("ROLLBACK");
        return r.error();
      }
      m_commits.fetch_add(1, std::memory_order_relaxed);
      return {};
    }
    // A failed statement may already have ended the transaction (I/O error, full disk).
    if (sqlite3_get_autocommit(m_writer->handle()) == 0) (void)m_writer->exec("ROLLBACK");
    return result;
  }

  // Checkpoints run beside the writer: a passive pass copies the log back into the database
  // file without stopping anyone. Under steady reads and writes the log never empties by
  // itself (a reader always holds a snapshot, a save always lands after the pass), so once it
  // passes kRestartFrames the writer's turn is taken for one short step: copy what landed since
  // the pass and start the log again from its beginning. When writes stop, the log is cut to
  // nothing.
  void checkpointLoop() {
    auto opened = openConnection(m_path, false);
    if (!opened.ok()) return;
    SqliteConnection& conn = *opened.value();
    // Readers are waited for this long at most; the next pass tries again.
    conn.setBusyLimit(kRestartWait);
    std::uint64_t seen = m_commits.load(std::memory_order_relaxed);
    int quietPasses = 0;
    bool truncated = false;
    bool soon = false;
    std::unique_lock lock(m_checkpointMutex);
    while (!m_stopping) {
      m_checkpointWake.wait_for(lock, soon ? kCheckpointSoon : kCheckpointEvery);
      soon = false;
      if (m_stopping) break;
      const std::uint64_t commits = m_commits.load(std::memory_order_relaxed);
      const bool wrote = commits != seen;
      seen = commits;
      lock.unlock();
      if (wrote) {
        quietPasses = 0;
        truncated = false;
        int frames = 0;
        int copied = 0;
        sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &frames, &copied);
        m_largestLog.store(std::max(m_largestLog.load(std::memory_order_relaxed), frames), std::memory_order_relaxed);
        // The writer's turn is taken only when little is left to copy, so the step under it
        // stays about as long as one save; else the next pass comes sooner.
        if (frames >= kRestartFrames) {
          if (frames - copied <= kRestartLeftover) restartLog(conn, SQLITE_CHECKPOINT_RESTART);
          else soon = true;
        }
      } else if (!truncated && ++quietPasses >= kQuietPassesBeforeTruncate) {
        truncated = restartLog(conn, SQLITE_CHECKPOINT_TRUNCATE);
      }
      lock.lock();
    }
  }

  // Holds the writer's turn, so nothing is added to the log meanwhile: what is left to copy is
  // what landed since the last passive pass. Answers whether the log now starts again.
  bool restartLog(SqliteConnection& conn, int mode) {
    std::lock_guard writer(m_writeMutex);
    const auto start = std::chrono::steady_clock::now();
    const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), nullptr, mode, nullptr, nullptr);
    const auto held = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    m_longestHoldUs.store(std::max<std::int64_t>(m_longestHoldUs.load(std::memory_order_relaxed), held.count()),
                          std::memory_order_relaxed);
    m_holds.fetch_add(1, std::memory_order_relaxed);
    m_heldUs.fetch_add(held.count(), std::memory_order_relaxed);
    if (rc == SQLITE_OK) m_restarts.fetch_add(1, std::memory_order_relaxed);
    return rc == SQLITE_OK;
  }

  static constexpr auto kCheckpointEvery = std::chrono::milliseconds(50);
  static constexpr auto kCheckpointSoon = std::chrono::milliseconds(2);
  static constexpr auto kRestartWait = std::chrono::milliseconds(5);
  static constexpr int kRestartLeftover = 64;  // frames: a few saves' worth
  static constexpr int kRestartFrames = 4096;  // about 16 MB of 4 KiB pages
  static constexpr int kQuietPassesBeforeTruncate = 4;

  std::string m_path;
  std::atomic<std::uint64_t> m_commits{0};
  std::atomic<int> m_largestLog{0};
  std::atomic<std::int64_t> m_longestHoldUs{0};
  std::atomic<std::uint64_t> m_restarts{0};
  std::atomic<std::uint64_t> m_holds{0};
  std::atomic<std::int64_t> m_heldUs{0};
  std::atomic<long> m_writerTid{0};
  std::thread m_checkpointer;
  std::mutex m_checkpointMutex;
  std::condition_variable m_checkpointWake;
  bool m_stopping = false;
  std::mutex m_writeMutex;
  std::unique_ptr<SqliteConnection> m_writer;
  struct WriterJob {
    const std::function<void()>* body;
    bool done = false;
    std::exception_ptr error;
    std::condition_variable wake;
  };
  std::mutex m_queueMutex;
  std::condition_variable m_queueWake;
  std::deque<WriterJob*> m_queue;
  bool m_writerStopping = false;
  std::thread m_writerThread;
  bool m_shareWriter;
  // Reports after commit take turns in commit order (transactionInOrder).
  std::uint64_t m_nextTicket = 0;  // guarded by m_writeMutex
  std::mutex m_turnMutex;
  std::condition_variable m_turnWake;
  std::uint64_t m_turn = 0;
  static thread_local bool t_reporting;
  std::mutex m_readMutex;
  std::vector<std::unique_ptr<SqliteConnection>> m_readers;
};

thread_local bool SqliteDatabase::t_reporting = false;

}  // namespace

Result<std::unique_ptr<Database>> openSqlite(const std::string& path) {
  const bool memory = path.empty() || path == ":memory:";
  MIRELO_TRY(auto writer, openConnection(memory ? ":memory:" : path, false));
  return std::unique_ptr<Database>(new SqliteDatabase(path, std::move(writer), memory));
}

}  // namespace mirelo::server::db
