// Chapter saves per second and their latency: PATCH of a 60 KB chapter through the server at
// 1, 16 and 64 concurrent clients, beside raw SQLite UPDATEs of the same rows in the same run.
// The mixed run: many clients, each reading its one-row chapter list 80 % of the time and
// saving its 60 KB chapter otherwise, figures per kind, beside raw SQLite doing the same.
//
//   cmake --build build --target mirelo-server-bench && build/server/bench/mirelo-server-bench [seconds [clients...]]
//   build/server/bench/mirelo-server-bench mixed [seconds (20) [clients (200)]]
//
// Both sides are measured alike: closed loop, one connection per client, the time from
// sending a save to its answer (HTTP) or from binding to the finished step (raw). The chapter
// texts are made before the clock starts, so the clients' own work stays small on both sides.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "http/server.hpp"
#include "schema/schema.hpp"

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

struct Figures {
  double perSecond = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  std::size_t failures = 0;
};

Figures summarise(std::vector<double>& latenciesMs, double seconds, std::size_t failures) {
  Figures f;
  f.failures = failures;
  if (latenciesMs.empty()) return f;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  f.perSecond = static_cast<double>(latenciesMs.size()) / seconds;
  f.p50Ms = latenciesMs[latenciesMs.size() / 2];
  f.p99Ms = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
  return f;
}

std::string chapterHtml(int round) {
  std::string html;
  int i = 0;
  while (html.size() < 60 * 1024) html += "<p>Paragraph " + std::to_string(round) + "." + std::to_string(i++) +
                                          " of the chapter, with enough words to look like prose.</p>";
  return html;
}

// A few versions of the chapter, saved in turn: each save changes the text.
constexpr int kVersions = 4;
const std::vector<std::string>& chapterVersions() {
  static const std::vector<std::string> versions = [] {
    std::vector<std::string> v;
    for (int r = 0; r < kVersions; ++r) v.push_back(chapterHtml(r + 1));
    return v;
  }();
  return versions;
}

Figures runHttp(unsigned short port, const std::vector<std::string>& ids, const std::string& token,
                const std::string& apikey, int clients, double seconds) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<std::size_t> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      asio::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      stream.socket().set_option(asio::ip::tcp::no_delay(true));
      beast::flat_buffer buffer;
      std::vector<bhttp::request<bhttp::string_body>> requests;
      for (const auto& html : chapterVersions()) {
        bhttp::request<bhttp::string_body> req(bhttp::verb::patch, "/rest/v1/chapters?id=eq." + ids[c], 11);
        req.set(bhttp::field::host, "127.0.0.1");
        req.set("apikey", apikey);
        req.set(bhttp::field::authorization, "Bearer " + token);
        req.set(bhttp::field::content_type, "application/json");
        req.keep_alive(true);
        req.body() = json{{"content", html}}.dump();
        req.prepare_payload();
        requests.push_back(std::move(req));
      }
      for (int round = 0; Clock::now() < end; ++round) {
        const auto& req = requests[round % kVersions];
        const auto start = Clock::now();
        bhttp::write(stream, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(stream, buffer, res);
        lat[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (res.result_int() != 204) failures++;
      }
    });
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return summarise(all, seconds, failures);
}

Figures runRaw(const std::string& path, const std::vector<std::string>& ids, int clients, double seconds) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<std::size_t> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      sqlite3_busy_timeout(db, 10000);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "UPDATE chapters SET content = ?1, updated_at = ?2 WHERE id = ?3", -1, &stmt, nullptr);
      for (int round = 0; Clock::now() < end; ++round) {
        const std::string& html = chapterVersions()[round % kVersions];
        const std::string now = mirelo::server::schema::nowTimestamp();
        const auto start = Clock::now();
        sqlite3_bind_text(stmt, 1, html.data(), static_cast<int>(html.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, ids[c].data(), static_cast<int>(ids[c].size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) != SQLITE_DONE) failures++;
        sqlite3_reset(stmt);
        lat[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      sqlite3_finalize(stmt);
      sqlite3_close(db);
    });
  for (auto& t : threads) t.join();
  std::vector<double> all;
  for (auto& l : lat) all.insert(all.end(), l.begin(), l.end());
  return summarise(all, seconds, failures);
}

// ---- Mixed reads and saves ----------------------------------------------------------------

constexpr int kReadPercent = 80;

struct Mixed {
  Figures reads;
  Figures saves;
};

struct Samples {
  std::vector<double> reads;
  std::vector<double> saves;
  std::size_t failures = 0;
};

Mixed summariseMixed(std::vector<Samples>& perClient, double seconds) {
  std::vector<double> reads;
  std::vector<double> saves;
  std::size_t failures = 0;
  for (auto& s : perClient) {
    reads.insert(reads.end(), s.reads.begin(), s.reads.end());
    saves.insert(saves.end(), s.saves.begin(), s.saves.end());
    failures += s.failures;
  }
  return {summarise(reads, seconds, failures), summarise(saves, seconds, failures)};
}

// Each client: its own project with one chapter; the list is what the chapter sidebar asks.
struct Book {
  std::string project;
  std::string chapter;
};

// The clients share two threads (asynchronous sockets), as many separate machines would
// share none of the server's processors: 200 blocking client threads on the server's own
// processors would measure the scheduler more than the server.
class MixedClient : public std::enable_shared_from_this<MixedClient> {
 public:
  MixedClient(asio::io_context& io, const Book& book, const std::string& token, const std::string& apikey,
              Samples& samples, Clock::time_point end, unsigned seed)
      : m_stream(io), m_samples(samples), m_end(end), m_random(seed) {
    auto base = [&](bhttp::verb verb, const std::string& target) {
      bhttp::request<bhttp::string_body> req(verb, target, 11);
      req.set(bhttp::field::host, "127.0.0.1");
      req.set("apikey", apikey);
      req.set(bhttp::field::authorization, "Bearer " + token);
      req.keep_alive(true);
      return req;
    };
    m_list = base(bhttp::verb::get, "/rest/v1/chapters?select=id,title,order_index,updated_at&project_id=eq." +
                                        book.project + "&order=order_index.asc");
    m_list.prepare_payload();
    for (const auto& html : chapterVersions()) {
      auto req = base(bhttp::verb::patch, "/rest/v1/chapters?id=eq." + book.chapter);
      req.set(bhttp::field::content_type, "application/json");
      req.body() = json{{"content", html}}.dump();
      req.prepare_payload();
      m_saves.push_back(std::move(req));
    }
  }

  void connect(unsigned short port) {
    m_stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    m_stream.socket().set_option(asio::ip::tcp::no_delay(true));
  }

  void next() {
    if (Clock::now() >= m_end) return;
    m_read = static_cast<int>(m_random() % 100) < kReadPercent;
    m_started = Clock::now();
    auto& req = m_read ? m_list : m_saves[m_round++ % kVersions];
    bhttp::async_write(m_stream, req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      self->m_response = {};
      bhttp::async_read(self->m_stream, self->m_buffer, self->m_response,
                        [self](beast::error_code ec, std::size_t) {
                          if (ec) return self->fail();
                          const double ms =
                              std::chrono::duration<double, std::milli>(Clock::now() - self->m_started).count();
                          (self->m_read ? self->m_samples.reads : self->m_samples.saves).push_back(ms);
                          if (self->m_response.result_int() != (self->m_read ? 200 : 204)) self->m_samples.failures++;
                          self->next();
                        });
    });
  }

 private:
  void fail() { m_samples.failures++; }

  beast::tcp_stream m_stream;
  beast::flat_buffer m_buffer;
  bhttp::request<bhttp::string_body> m_list;
  std::vector<bhttp::request<bhttp::string_body>> m_saves;
  bhttp::response<bhttp::string_body> m_response;
  Samples& m_samples;
  Clock::time_point m_end;
  std::mt19937 m_random;
  Clock::time_point m_started;
  bool m_read = false;
  int m_round = 0;
};

Mixed runMixedHttp(unsigned short port, const std::vector<Book>& books, const std::string& token,
                   const std::string& apikey, double seconds) {
  const int clients = static_cast<int>(books.size());
  std::vector<Samples> samples(clients);
  asio::io_context io;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::shared_ptr<MixedClient>> all;
  for (int c = 0; c < clients; ++c) {
    all.push_back(std::make_shared<MixedClient>(io, books[c], token, apikey, samples[c], end,
                                                static_cast<unsigned>(c) * 7919u + 1u));
    all.back()->connect(port);
  }
  // Each client is on one thread at a time (a strand would do the same; the two threads
  // only ever touch different clients at once).
  for (auto& c : all) asio::post(io, [c] { c->next(); });
  std::thread second([&] { io.run(); });
  io.run();
  second.join();
  return summariseMixed(samples, seconds);
}

Mixed runMixedRaw(const std::string& path, const std::vector<Book>& books, double seconds) {
  const int clients = static_cast<int>(books.size());
  std::vector<Samples> samples(clients);
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::chrono::steady_clock::time_point end;
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      sqlite3_busy_timeout(db, 10000);
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
      sqlite3_stmt* list = nullptr;
      sqlite3_prepare_v2(db,
                         "SELECT id, title, order_index, updated_at FROM chapters WHERE project_id = ?1 "
                         "ORDER BY order_index ASC",
                         -1, &list, nullptr);
      sqlite3_stmt* save = nullptr;
      sqlite3_prepare_v2(db, "UPDATE chapters SET content = ?1, updated_at = ?2 WHERE id = ?3", -1, &save, nullptr);
      const Book& book = books[c];
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
      ready++;
      while (!go) std::this_thread::yield();
      for (int round = 0; Clock::now() < end; ++round) {
        const bool read = static_cast<int>(random() % 100) < kReadPercent;
        const std::string now = read ? std::string() : mirelo::server::schema::nowTimestamp();
        const auto start = Clock::now();
        bool ok = true;
        if (read) {
          sqlite3_bind_text(list, 1, book.project.data(), static_cast<int>(book.project.size()), SQLITE_STATIC);
          int rc;
          while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
          }
          ok = rc == SQLITE_DONE;
          sqlite3_reset(list);
        } else {
          const std::string& html = chapterVersions()[round % kVersions];
          sqlite3_bind_text(save, 1, html.data(), static_cast<int>(html.size()), SQLITE_STATIC);
          sqlite3_bind_text(save, 2, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
          sqlite3_bind_text(save, 3, book.chapter.data(), static_cast<int>(book.chapter.size()), SQLITE_STATIC);
          ok = sqlite3_step(save) == SQLITE_DONE;
          sqlite3_reset(save);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (read ? samples[c].reads : samples[c].saves).push_back(ms);
        if (!ok) samples[c].failures++;
      }
      sqlite3_finalize(list);
      sqlite3_finalize(save);
      sqlite3_close(db);
    });
  while (ready < clients) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  return summariseMixed(samples, seconds);
}

void printMixedRow(const char* side, const char* kind, const Figures& f) {
  std::printf("%6s %6s | %10.0f %9.3f %9.3f%s\n", side, kind, f.perSecond, f.p50Ms, f.p99Ms,
              f.failures ? "  (failures!)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool mixed = argc > 1 && std::string(argv[1]) == "mixed";
  if (mixed) {
    --argc;
    ++argv;
  }
  const double seconds = argc > 1 ? std::atof(argv[1]) : (mixed ? 20.0 : 5.0);
  std::vector<int> clientCounts;
  for (int i = 2; i < argc; ++i) clientCounts.push_back(std::max(1, std::min(64, std::atoi(argv[i]))));
  if (clientCounts.empty()) clientCounts = {1, 16, 64};
  chapterVersions();
  const auto dir = std::filesystem::temp_directory_path() / ("mirelo-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string dbPath = (dir / "bench.db").string();
  const std::string secret = "bench-secret-0123456789-0123456789-0123";

  mirelo::server::Options options;
  options.databaseUrl = "sqlite:" + dbPath;
  options.storageDir = dir / "storage";
  options.jwtSecret = secret;
  options.quiet = true;
  mirelo::server::tuneAllocatorForServer();  // as the standalone program does
  mirelo::server::Server server;
  auto port = server.start(options);
  if (!port.ok()) {
    std::cerr << "cannot start: " << port.error().message << "\n";
    return 1;
  }
  auto& db = *server.context().db;
  const std::string user = mirelo::server::schema::newUuid();
  db.query("INSERT INTO profiles (id, username) VALUES ($1, 'bench')", {user});
  const std::string project =
      db.query("INSERT INTO projects (user_id, title) VALUES ($1, 'Bench') RETURNING id", {user}).value()[0]["id"];
  std::vector<std::string> ids;
  for (int i = 0; i < 64; ++i)
    ids.push_back(db.query("INSERT INTO chapters (project_id, user_id, title, content, order_index) "
                           "VALUES ($1, $2, 'c', $3, $4) RETURNING id",
                           {project, user, chapterHtml(0), i})
                      .value()[0]["id"]);
  const std::string token = mirelo::server::auth::makeAccessToken(user, secret);
  const std::string apikey = mirelo::server::auth::makeAnonKey(secret);

  if (mixed) {
    const int clients = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    std::vector<Book> books;
    for (int i = 0; i < clients; ++i) {
      Book b;
      b.project = db.query("INSERT INTO projects (user_id, title) VALUES ($1, 'Mixed') RETURNING id", {user})
                      .value()[0]["id"];
      b.chapter = db.query("INSERT INTO chapters (project_id, user_id, title, content, order_index) "
                           "VALUES ($1, $2, 'c', $3, 0) RETURNING id",
                           {b.project, user, chapterHtml(0)})
                      .value()[0]["id"];
      books.push_back(std::move(b));
    }
    std::printf("mixed: %d clients, %d %% one-row chapter-list reads, the rest 60 KB saves, %.1f s per side, "
                "%u processors\n",
                clients, kReadPercent, seconds, std::thread::hardware_concurrency());
    std::printf("%6s %6s | %10s %9s %9s\n", "side", "kind", "per s", "p50 ms", "p99 ms");
    const Mixed h = runMixedHttp(port.value(), books, token, apikey, seconds);
    printMixedRow("http", "read", h.reads);
    printMixedRow("http", "save", h.saves);
    const Mixed r = runMixedRaw(dbPath, books, seconds);
    printMixedRow("raw", "read", r.reads);
    printMixedRow("raw", "save", r.saves);
    server.stop();
    std::filesystem::remove_all(dir);
    return 0;
  }

  std::printf("chapter saves, 60 KB PATCH, %.1f s per run, %u processors, WAL + synchronous=NORMAL\n", seconds,
              std::thread::hardware_concurrency());
  std::printf("%8s | %12s %9s %9s | %12s %9s %9s | %s\n", "clients", "http/s", "p50 ms", "p99 ms", "raw/s", "p50 ms",
              "p99 ms", "http/raw");
  for (int clients : clientCounts) {
    const Figures h = runHttp(port.value(), ids, token, apikey, clients, seconds);
    const Figures r = runRaw(dbPath, ids, clients, seconds);
    std::printf("%8d | %12.0f %9.3f %9.3f | %12.0f %9.3f %9.3f | %.2f%s\n", clients, h.perSecond, h.p50Ms, h.p99Ms,
                r.perSecond, r.p50Ms, r.p99Ms, r.perSecond > 0 ? h.perSecond / r.perSecond : 0.0,
                h.failures + r.failures ? "  (failures!)" : "");
  }
  server.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
