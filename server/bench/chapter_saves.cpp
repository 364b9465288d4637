// Chapter saves per second and their latency: PATCH of a 60 KB chapter through the server at
// 1, 16 and 64 concurrent clients, beside raw SQLite UPDATEs of the same rows in the same run.
// The mixed run (a group's load on one server) lives in mixed_load.cpp.
//
//   cmake --build build --target mirelo-server-bench && build/server/bench/mirelo-server-bench [seconds [clients...]]
//   build/server/bench/mirelo-server-bench mixed --help
//   build/server/bench/mirelo-server-bench lock [rounds (20)]
// The lock run: another program holds the store's write lock for 240 ms while a save waits;
// the time from its release to the save's answer (a growing back-off would sleep on for up
// to 100 ms).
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

// Starts a server in this process on a temporary SQLite file, seeds 64 chapters, and for each
// client count times saves over HTTP and then directly on the same file. Both runs hand their
// latencies to one summary, so the two halves of a printed row are worked out alike. Client c
// writes the chapter at ids[c], so a run can't have more clients than seeded chapters. The first
// argument can turn the program to another job: "mixed" passes control to mixedLoadMain, and
// "lock" measures the wait behind a held write lock in place of the table.
struct Figures {
  double perSecond = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  // Saves answered with something other than 204, or raw steps that did not end in SQLITE_DONE.
  // Their latencies are kept too, so they also count in perSecond.
  std::size_t failures = 0;
};

// Sorts the caller's vector in place. With no samples the rates and times stay 0, but the failure
// count is still passed on.
Figures summarise(std::vector<double>& latenciesMs, double seconds, std::size_t failures) {
  Figures f;
  f.failures = failures;
  if (latenciesMs.empty()) return f;
  std::sort(latenciesMs.begin(), latenciesMs.end());
  f.perSecond = static_cast<double>(latenciesMs.size()) / seconds;
  f.p50Ms = latenciesMs[latenciesMs.size() / 2];
  // Integer division picks the index: 200 samples give 198, the second largest, and 50 samples
  // give 49, the largest.
  f.p99Ms = latenciesMs[std::min(latenciesMs.size() - 1, latenciesMs.size() * 99 / 100)];
  return f;
}

// The round number stands in each paragraph, so two rounds never give the same text. Whole
// paragraphs are added until the size reaches 61440 bytes, which the result may pass by less than
// one paragraph.
std::string chapterHtml(int round) {
  std::string html;
  int i = 0;
  while (html.size() < 60 * 1024)
    html += "<p>Paragraph " + std::to_string(round) + "." + std::to_string(i++) +
            " of the chapter, with enough words to look like prose.</p>";
  return html;
}

// A few versions of the chapter, saved in turn: each save changes the text.
constexpr int kVersions = 4;
// Built once, on the first call, and shared read-only by the client threads. The versions use
// rounds 1 to 4, so none equals the round 0 text that main seeds.
const std::vector<std::string>& chapterVersions() {
  static const std::vector<std::string> versions = [] {
    std::vector<std::string> v;
    for (int r = 0; r < kVersions; ++r) v.push_back(chapterHtml(r + 1));
    return v;
  }();
  return versions;
}

// One thread per client, each with its own io_context and a blocking connection. A thread sends
// its next save when the last one is answered, so at most one save per client is under way.
Figures runHttp(unsigned short port, const std::vector<std::string>& ids, const std::string& token,
                const std::string& apikey, int clients, double seconds) {
  // Sized before the threads start, and thread c touches lat[c] alone, so the vectors need no
  // lock. The failure count is shared and therefore atomic.
  std::vector<std::vector<double>> lat(clients);
  std::atomic<std::size_t> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      asio::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      // Turns off Nagle's algorithm, which could hold back the last small segment of a request
      // until earlier data is acknowledged and so add to the latency.
      stream.socket().set_option(asio::ip::tcp::no_delay(true));
      // Lives as long as the connection, because a read may take in more bytes than the current
      // answer needs.
      beast::flat_buffer buffer;
      std::vector<bhttp::request<bhttp::string_body>> requests;
      // The requests are fully built here, so escaping 60 KB into JSON is not part of a timed
      // save.
      for (const auto& html : chapterVersions()) {
        bhttp::request<bhttp::string_body> req(bhttp::verb::patch, "/rest/v1/chapters?id=eq." + ids[c], 11);
        req.set(bhttp::field::host, "127.0.0.1");
        req.set("apikey", apikey);
        req.set(bhttp::field::authorization, "Bearer " + token);
        req.set(bhttp::field::content_type, "application/json");
        req.keep_alive(true);
        req.body() = json{{"content", html}}.dump();
        // Sets Content-Length from the body, so it has to come after the body is filled.
        req.prepare_payload();
        requests.push_back(std::move(req));
      }
      for (int round = 0; Clock::now() < end; ++round) {
        // Round 5 sends version 1, for example; neighbouring rounds always differ.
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

// The same closed loop without the server. Each connection stays within its own thread, which is
// what SQLITE_OPEN_NOMUTEX requires.
Figures runRaw(const std::string& path, const std::vector<std::string>& ids, int clients, double seconds) {
  std::vector<std::vector<double>> lat(clients);
  std::atomic<std::size_t> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      // SQLite lets one connection write at a time. Without a timeout, a client that meets
      // another's lock would get SQLITE_BUSY at once instead of waiting its turn.
      sqlite3_busy_timeout(db, 10000);
      // The synchronous setting belongs to the connection and not to the file, so each client has
      // to set it.
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, "UPDATE chapters SET content = ?1, updated_at = ?2 WHERE id = ?3", -1, &stmt, nullptr);
      for (int round = 0; Clock::now() < end; ++round) {
        const std::string& html = chapterVersions()[round % kVersions];
        const std::string now = mirelo::server::schema::nowTimestamp();
        const auto start = Clock::now();
        // SQLITE_STATIC means SQLite keeps the pointer and makes no copy. That holds here because
        // the text, the timestamp and the id all outlive the step.
        sqlite3_bind_text(stmt, 1, html.data(), static_cast<int>(html.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, now.data(), static_cast<int>(now.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 3, ids[c].data(), static_cast<int>(ids[c].size()), SQLITE_STATIC);
        // There is no open transaction, so this one step also commits; its time includes the wait
        // for the write lock.
        if (sqlite3_step(stmt) != SQLITE_DONE) failures++;
        // A statement must be reset before new values can be bound for the next round.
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

// A save that waits for another program's write lock: the time from the release to its answer.
void runLockWait(unsigned short port, const std::string& dbPath, const std::string& id, const std::string& token,
                 const std::string& apikey, int rounds) {
  std::vector<double> late;
  std::size_t failures = 0;
  for (int round = 0; round < rounds; ++round) {
    sqlite3* other = nullptr;
    sqlite3_open(dbPath.c_str(), &other);
    // IMMEDIATE takes the write lock now, where a plain BEGIN would wait until the first write. If
    // the lock can't be had, the round counts as a failure and is skipped.
    if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(other);
      ++failures;
      continue;
    }
    // Written by the save thread and read after join, so neither variable needs to be atomic.
    Clock::time_point answered;
    int status = 0;
    std::thread save([&] {
      asio::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      bhttp::request<bhttp::string_body> req(bhttp::verb::patch, "/rest/v1/chapters?id=eq." + id, 11);
      req.set(bhttp::field::host, "127.0.0.1");
      req.set("apikey", apikey);
      req.set(bhttp::field::authorization, "Bearer " + token);
      req.set(bhttp::field::content_type, "application/json");
      req.body() = json{{"content", chapterVersions()[round % kVersions]}}.dump();
      req.prepare_payload();
      bhttp::write(stream, req);
      beast::flat_buffer buffer;
      bhttp::response<bhttp::string_body> res;
      bhttp::read(stream, buffer, res);
      answered = Clock::now();
      status = res.result_int();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(240));
    // Taken before the COMMIT, so the time the commit itself needs is part of the reported wait.
    const auto released = Clock::now();
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    save.join();
    // A failed save leaves no sample, so it can't shift the median or the maximum.
    if (status != 204) ++failures;
    else late.push_back(std::chrono::duration<double, std::milli>(answered - released).count());
  }
  std::sort(late.begin(), late.end());
  if (late.empty()) {
    std::printf("lock wait: every save failed\n");
    return;
  }
  std::printf("lock wait, %d rounds: a save is answered %.2f ms (median), %.2f ms (max) after the lock is let go%s\n",
              rounds, late[late.size() / 2], late.back(), failures ? "  (failures!)" : "");
}

}  // namespace

// mixed_load.cpp
int mixedLoadMain(int argc, char** argv);

int main(int argc, char** argv) {
  // Moves the arguments along by one: "mixed" takes the place of the program name, and its options
  // start at index 1.
  if (argc > 1 && std::string(argv[1]) == "mixed") return mixedLoadMain(argc - 1, argv + 1);
  const bool lock = argc > 1 && std::string(argv[1]) == "lock";
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
  std::vector<int> clientCounts;
  // Held between 1 and 64, as 64 chapters are seeded, one per client: 200 becomes 64, and text
  // that is no number becomes 1.
  for (int i = 2; i < argc; ++i) clientCounts.push_back(std::max(1, std::min(64, std::atoi(argv[i]))));
  if (clientCounts.empty()) clientCounts = {1, 16, 64};
  // Called for its effect: the shared texts exist before a run sets its deadline.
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
  // Nothing here creates tables, so the inserts rely on start having prepared the schema.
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
  // Signed with the secret given to the server above, and for the user who owns the seeded
  // chapters.
  const std::string token = mirelo::server::auth::makeAccessToken(user, secret);
  const std::string apikey = mirelo::server::auth::makeAnonKey(secret);

  if (lock) {
    runLockWait(port.value(), dbPath, ids[0], token, apikey, argc > 2 ? std::max(1, std::atoi(argv[2])) : 20);
    server.stop();
    std::filesystem::remove_all(dir);
    return 0;
  }

  std::printf("chapter saves, 60 KB PATCH, %.1f s per run, %u processors, WAL + synchronous=NORMAL\n", seconds,
              std::thread::hardware_concurrency());
  std::printf("%8s | %12s %9s %9s | %12s %9s %9s | %s\n", "clients", "http/s", "p50 ms", "p99 ms", "raw/s", "p50 ms",
              "p99 ms", "http/raw");
  // The two sides take turns and never run at once. The server stays open during the raw run but
  // gets no requests from here.
  for (int clients : clientCounts) {
    const Figures h = runHttp(port.value(), ids, token, apikey, clients, seconds);
    const Figures r = runRaw(dbPath, ids, clients, seconds);
    // The last figure is the HTTP share of the raw rate: 3000 against 6000 saves per second prints
    // 0.50. It prints 0.00 if the raw side finished nothing.
    std::printf("%8d | %12.0f %9.3f %9.3f | %12.0f %9.3f %9.3f | %.2f%s\n", clients, h.perSecond, h.p50Ms, h.p99Ms,
                r.perSecond, r.p50Ms, r.p99Ms, r.perSecond > 0 ? h.perSecond / r.perSecond : 0.0,
                h.failures + r.failures ? "  (failures!)" : "");
  }
  server.stop();
  std::filesystem::remove_all(dir);
  return 0;
}
