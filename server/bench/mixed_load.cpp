// A group's load on one server: many writers, each with its own account and project, in a
// closed loop for a while (default 200 clients, 30 s):
//   50 % the chapter list of its project (GET, five columns, ordered),
//   30 % a save of one of its three chapters (PATCH, 60 KB of content),
//   20 % a new wiki character (POST),
// keep-alive connections, `Prefer: return=minimal`. LoadFigures per kind (requests/s, p50, p99),
// the throughput, every error, and afterwards a check that every acknowledged write is in the
// store (each chapter holds its last acknowledged text, each project its acknowledged
// characters).
//
// On SQLite the server runs in this process and the same run then times raw SQLite doing the
// same work (one connection per client, SQLite's own busy timeout and checkpoints); the write-
// ahead log's size is sampled every 5 ms (largest size reported) and, once the load ends, its
// size until it is truncated.
//
// On PostgreSQL (--postgres URL) two mirelo-server processes share the database and the
// clients are split between them.
//
//   mirelo-server-bench mixed [--seconds 30] [--clients 200] [--no-raw] [--postgres URL]
//                             [--server PATH] [seconds [clients]]
#include <sqlite3.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "db/database.hpp"
#include "http/server.hpp"
#include "schema/schema.hpp"

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

// Seeds one Book per client, drives the server with asynchronous clients that pick reads, saves
// and inserts at random, and prints latencies per kind. While the load runs, each client notes in
// its Book what the server acknowledged; once all clients are done, the Books are compared with
// the store. The raw run changes the same chapters, so it has to come after that comparison. It
// also waits until the server is gone, and uses the same seeds and mix, so both sides do like
// work.
constexpr int kReadPercent = 50;
constexpr int kSavePercent = 30;  // then inserts
// Book::lastVersion spells out one -1 per chapter. If this number grows, the initialiser must grow
// with it, because left-out elements become 0, which reads as "version 0 was acknowledged".
constexpr int kChaptersPerBook = 3;
// Also the stride of Client::m_saves, which holds one request per chapter and version.
constexpr int kLoadVersions = 4;
// The raw SELECT in runRaw names the same five columns by hand, so a change here needs the same
// change there.
const char* kListColumns = "id,title,order_index,status,updated_at";

// The version number appears in each paragraph, so texts of different versions always differ;
// lostWrites depends on that to tell which save a chapter holds.
std::string chapterText(int version) {
  std::string html;
  int i = 0;
  while (html.size() < 60 * 1024)
    html += "<p>Paragraph " + std::to_string(version) + "." + std::to_string(i++) +
            " of the chapter, with enough words to look like prose.</p>";
  return html;
}

// Entry v holds chapterText(v + 1). Text 0 is used for seeding alone, so a chapter still holding
// its first text can't pass for a saved one.
const std::vector<std::string>& versions() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> v;
    for (int r = 0; r < kLoadVersions; ++r) v.push_back(chapterText(r + 1));
    return v;
  }();
  return all;
}

// kKinds is not a kind but their number, and it sizes the arrays. The order must match kKindNames,
// and the values index Samples::ms.
enum Kind { kRead, kSave, kInsert, kKinds };
const char* kKindNames[kKinds] = {"read", "save", "insert"};

// One client's account, with the record of what the server acknowledged to it. During the load a
// single Client writes to it; lostWrites reads it after the run has ended.
struct Book {
  std::string user;
  std::string token;
  std::string project;
  std::string chapters[kChaptersPerBook];
  // What was acknowledged: the last version of each chapter, the characters inserted.
  int lastVersion[kChaptersPerBook] = {-1, -1, -1};
  // Rises on a 201 answer and also numbers the next character's name, so a refused insert's number
  // is used again.
  int inserted = 0;
  // A save sent but never answered (a broken connection) may have landed or not.
  int pendingChapter = -1;
  // Has a meaning only while pendingChapter names a chapter; an acknowledged save resets
  // pendingChapter and leaves this as it was.
  int pendingVersion = -1;
};

// One client's latencies, a list per Kind. Each client has its own, so recording needs no lock,
// and report merges them afterwards.
struct Samples {
  std::vector<double> ms[kKinds];
  // Counts broken connections, unexpected statuses and chapter lists of the wrong length; in the
  // raw run, statements that did not end in SQLITE_DONE.
  std::size_t errors = 0;
};

struct LoadFigures {
  double perSecond = 0, p50 = 0, p99 = 0, max = 0;
  std::size_t count = 0;
};

// Takes the vector by value because it sorts it; report moves its merged list in, so nothing is
// copied. No samples give all zeros.
LoadFigures figures(std::vector<double> v, double seconds) {
  LoadFigures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  f.count = v.size();
  f.perSecond = static_cast<double>(v.size()) / seconds;
  f.p50 = v[v.size() / 2];
  // With 1000 samples this is index 990, which leaves nine slower ones above it.
  f.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  f.max = v.back();
  return f;
}

// Percentiles of single clients can't be combined, so the samples of all clients are pooled per
// kind before they are ranked.
void report(const char* side, std::vector<Samples>& perClient, double seconds) {
  std::size_t errors = 0;
  double total = 0;
  for (int k = 0; k < kKinds; ++k) {
    std::vector<double> all;
    for (auto& s : perClient) all.insert(all.end(), s.ms[k].begin(), s.ms[k].end());
    const LoadFigures f = figures(std::move(all), seconds);
    // The kinds share the same run time, so their rates add up to the overall throughput.
    total += f.perSecond;
    std::printf("%6s %7s | %9.0f %9.2f %9.2f %9.2f\n", side, kKindNames[k], f.perSecond, f.p50, f.p99, f.max);
  }
  for (auto& s : perClient) errors += s.errors;
  std::printf("%6s %7s | %9.0f   errors: %zu\n", side, "all", total, errors);
}

// ---- HTTP clients -------------------------------------------------------------------------

// The clients share two threads (asynchronous sockets), as many separate machines would
// share none of the server's processors.
class Client : public std::enable_shared_from_this<Client> {
 public:
  // Builds the list request and all saves ahead of time, so JSON work for 60 KB bodies stays out
  // of the load. That is twelve saves per client, at least 147 MB of bodies for 200 clients. The
  // Client keeps references to its Book and Samples, which must outlive it.
  Client(asio::io_context& io, Book& book, const std::string& apikey, Samples& samples, Clock::time_point end,
         unsigned seed, int index)
      : m_stream(io), m_book(book), m_samples(samples), m_end(end), m_random(seed), m_index(index) {
    auto base = [&](bhttp::verb verb, const std::string& target) {
      bhttp::request<bhttp::string_body> req(verb, target, 11);
      req.set(bhttp::field::host, "127.0.0.1");
      req.set("apikey", apikey);
      req.set(bhttp::field::authorization, "Bearer " + book.token);
      req.set("Prefer", "return=minimal");
      req.keep_alive(true);
      return req;
    };
    m_list = base(bhttp::verb::get, std::string("/rest/v1/chapters?select=") + kListColumns + "&project_id=eq." +
                                        book.project + "&order=order_index.asc");
    m_list.prepare_payload();
    for (int c = 0; c < kChaptersPerBook; ++c)
      for (int v = 0; v < kLoadVersions; ++v) {
        // Chapters form the outer loop and versions the inner one; next() relies on this order to
        // find a request by its index.
        auto req = base(bhttp::verb::patch, "/rest/v1/chapters?id=eq." + book.chapters[c]);
        req.set(bhttp::field::content_type, "application/json");
        req.body() = json{{"content", versions()[v]}}.dump();
        req.prepare_payload();
        m_saves.push_back(std::move(req));
      }
    // The body is left open here, because each insert carries a new name that next() fills in.
    m_insert = base(bhttp::verb::post, "/rest/v1/wiki_characters");
    m_insert.set(bhttp::field::content_type, "application/json");
  }

  // Connects while blocking, before the io_context runs. An error from setting no_delay does not
  // count as a failed connection.
  bool connect(const asio::ip::tcp::endpoint& to) {
    beast::error_code ec;
    m_stream.socket().connect(to, ec);
    if (ec) return false;
    m_stream.socket().set_option(asio::ip::tcp::no_delay(true), ec);
    return true;
  }

  // Sends one request and returns; answered() calls it again, which closes the loop. The deadline
  // is checked before sending only, so a request under way at the end is still awaited and
  // counted. Returning here leaves the client without a pending operation, and once that holds for
  // all of them, io.run() ends.
  void next() {
    if (Clock::now() >= m_end) return;
    // A roll of 0 to 49 reads, 50 to 79 saves and 80 to 99 inserts.
    const int roll = static_cast<int>(m_random() % 100);
    m_kind = roll < kReadPercent ? kRead : roll < kReadPercent + kSavePercent ? kSave : kInsert;
    bhttp::request<bhttp::string_body>* req = &m_list;
    if (m_kind == kSave) {
      m_chapter = static_cast<int>(m_random() % kChaptersPerBook);
      // Advances on saves alone, so a client's saves run through versions 0, 1, 2, 3 and then 0
      // again, whichever chapter is drawn.
      m_version = m_round++ % kLoadVersions;
      // Noted before the write starts: if the connection breaks at any later point, lostWrites
      // knows that this text may be in the store.
      m_book.pendingChapter = m_chapter;
      m_book.pendingVersion = m_version;
      // Chapter 2 in version 1 is request 2 * 4 + 1 = 9.
      req = &m_saves[m_chapter * kLoadVersions + m_version];
    } else if (m_kind == kInsert) {
      // lostWrites counts names that start with "Character ", so this prefix and its pattern must
      // stay the same.
      m_insert.body() = json{{"project_id", m_book.project},
                             {"name", "Character " + std::to_string(m_index) + "." + std::to_string(m_book.inserted)},
                             {"role", "secondary"},
                             {"personality", "Quiet, watchful, keeps a ledger of favours."}}
                            .dump();
      // Names differ in length, so Content-Length has to be set anew for each insert.
      m_insert.prepare_payload();
      req = &m_insert;
    }
    // Taken after the request is ready, so building an insert's body is not part of its latency.
    m_started = Clock::now();
    // The handlers hold a shared pointer, which keeps the client and its request alive until they
    // have run. Each step starts the next one, so a client never has two handlers running at once
    // and needs no lock, though two threads run the io_context.
    bhttp::async_write(m_stream, *req, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->fail();
      // Clears the last answer, so its headers and body don't run into the new one.
      self->m_response = {};
      bhttp::async_read(self->m_stream, self->m_buffer, self->m_response,
                        [self](beast::error_code ec, std::size_t) { self->answered(ec); });
    });
  }

 private:
  // Records the time first, then checks the answer, notes an acknowledged write in the Book and
  // starts the next request. An unexpected status is timed as well and does not stop the client; a
  // broken connection does.
  void answered(beast::error_code ec) {
    if (ec) return fail();
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - m_started).count();
    m_samples.ms[m_kind].push_back(ms);
    const int expected = m_kind == kRead ? 200 : m_kind == kSave ? 204 : 201;
    if (m_response.result_int() != expected) {
      // Prints a client's refused request only while its error count is below three, so a failing
      // server doesn't flood the terminal.
      if (m_samples.errors++ < 3)
        std::fprintf(stderr, "%s answered %d: %s\n", kKindNames[m_kind], m_response.result_int(),
                     m_response.body().substr(0, 200).c_str());
    } else if (m_kind == kSave) {
      // Moves on a 204 alone, so it always names a text the server has confirmed.
      m_book.lastVersion[m_chapter] = m_version;
      m_book.pendingChapter = -1;
    } else if (m_kind == kInsert) {
      m_book.inserted++;
    } else if (m_kind == kRead) {
      // A torn or missing row would show here.
      auto rows = json::parse(m_response.body(), nullptr, false);
      // The parse above is told not to throw; a broken body gives a discarded value, which is no
      // array and so counts as an error here.
      if (!rows.is_array() || rows.size() != kChaptersPerBook) m_samples.errors++;
    }
    next();
  }

  // Does not call next(), so the client is finished for this run. A pending save stays noted in
  // the Book for lostWrites.
  void fail() {
    m_samples.errors++;
    std::fprintf(stderr, "client %d: connection failed\n", m_index);
  }

  beast::tcp_stream m_stream;
  // Kept between answers, because a read may take in bytes beyond the current message.
  beast::flat_buffer m_buffer;
  Book& m_book;
  bhttp::request<bhttp::string_body> m_list;
  std::vector<bhttp::request<bhttp::string_body>> m_saves;
  bhttp::request<bhttp::string_body> m_insert;
  bhttp::response<bhttp::string_body> m_response;
  Samples& m_samples;
  Clock::time_point m_end;
  // Seeded from the client's index, so a client draws the same sequence of kinds and chapters in
  // each run.
  std::mt19937 m_random;
  int m_index;
  Clock::time_point m_started;
  Kind m_kind = kRead;
  int m_chapter = 0;
  int m_version = 0;
  int m_round = 0;
};

std::vector<Samples> runHttp(const std::vector<unsigned short>& ports, std::vector<Book>& books,
                             const std::string& apikey, double seconds) {
  // Sized once and never resized, because each Client holds a reference to its element.
  std::vector<Samples> samples(books.size());
  asio::io_context io;
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::shared_ptr<Client>> all;
  for (std::size_t c = 0; c < books.size(); ++c) {
    // Client 2 gets seed 15839, for example. runRaw uses the same formula and draws in the same
    // order, so client c goes through the same kinds and chapters on both sides.
    all.push_back(std::make_shared<Client>(io, books[c], apikey, samples[c], end, static_cast<unsigned>(c) * 7919u + 1u,
                                           static_cast<int>(c)));
    // Deals the clients out in turn: with two ports, even indexes go to the first server and odd
    // ones to the second.
    const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), ports[c % ports.size()]);
    if (!all.back()->connect(to)) samples[c].errors++;
  }
  // Gives the io_context work before it runs; run() returns at once when there is nothing to do.
  for (auto& c : all) asio::post(io, [c] { c->next(); });
  std::thread second([&] { io.run(); });
  io.run();
  // Both threads must be done before the clients, the samples and the io_context go out of scope.
  second.join();
  return samples;
}

// ---- Raw SQLite ---------------------------------------------------------------------------

std::vector<Samples> runRaw(const std::string& path, const std::vector<Book>& books, double seconds) {
  // Thread c writes to samples[c] alone, so the samples need no lock.
  std::vector<Samples> samples(books.size());
  // A starting gate: each thread opens its connection, prepares its statements and reports ready,
  // then waits for go. The set-up thus stays out of the measured time.
  std::atomic<std::size_t> ready{0};
  std::atomic<bool> go{false};
  Clock::time_point end;
  std::vector<std::thread> threads;
  for (std::size_t c = 0; c < books.size(); ++c)
    threads.emplace_back([&, c] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      // Lets a writer wait up to ten seconds for its turn; without it a busy store would answer
      // SQLITE_BUSY at once.
      sqlite3_busy_timeout(db, 10000);
      // By default SQLite checks foreign keys only on connections that ask for it, and this
      // setting, like synchronous, has to be made on each one.
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;", nullptr, nullptr,
                   nullptr);
      auto prepare = [&](const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        return stmt;
      };
      sqlite3_stmt* list = prepare(
          "SELECT id, title, order_index, status, updated_at FROM chapters WHERE project_id = ?1 "
          "ORDER BY order_index ASC");
      sqlite3_stmt* save = prepare("UPDATE chapters SET content = ?1, updated_at = ?2 WHERE id = ?3");
      sqlite3_stmt* insert = prepare(
          "INSERT INTO wiki_characters (id, project_id, user_id, name, role, personality, created_at) "
          "VALUES (?1, ?2, ?3, ?4, 'secondary', 'Quiet, watchful, keeps a ledger of favours.', ?5)");
      const Book& book = books[c];
      std::mt19937 random(static_cast<unsigned>(c) * 7919u + 1u);
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because several callers pass
      // a temporary that is gone before the step.
      auto bind = [](sqlite3_stmt* s, int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
      };
      ready++;
      while (!go) std::this_thread::yield();
      for (int round = 0, n = 0; Clock::now() < end;) {
        const int roll = static_cast<int>(random() % 100);
        const Kind kind = roll < kReadPercent ? kRead : roll < kReadPercent + kSavePercent ? kSave : kInsert;
        const auto start = Clock::now();
        int rc = SQLITE_DONE;
        if (kind == kRead) {
          bind(list, 1, book.project);
          // Steps through the whole result so that the rows are really produced. The loop leaves
          // SQLITE_DONE or an error in rc, which is checked below.
          while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
          }
          sqlite3_reset(list);
        } else if (kind == kSave) {
          const std::string& html = versions()[round++ % kLoadVersions];
          // Bound without a copy, since the shared texts live until the program ends; copying 60
          // KB would add to the measured time.
          sqlite3_bind_text(save, 1, html.data(), static_cast<int>(html.size()), SQLITE_STATIC);
          bind(save, 2, mirelo::server::schema::nowTimestamp());
          bind(save, 3, book.chapters[random() % kChaptersPerBook]);
          rc = sqlite3_step(save);
          sqlite3_reset(save);
        } else {
          bind(insert, 1, mirelo::server::schema::newUuid());
          bind(insert, 2, book.project);
          bind(insert, 3, book.user);
          // Starts differently from the names sent over HTTP, so these rows don't match the
          // pattern in lostWrites.
          bind(insert, 4, "Raw character " + std::to_string(c) + "." + std::to_string(n++));
          bind(insert, 5, mirelo::server::schema::nowTimestamp());
          rc = sqlite3_step(insert);
          sqlite3_reset(insert);
        }
        samples[c].ms[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (rc != SQLITE_DONE) samples[c].errors++;
      }
      for (auto* s : {list, save, insert}) sqlite3_finalize(s);
      sqlite3_close(db);
    });
  while (ready < books.size()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set before go. The threads read end after they have seen go, and that order makes the plain
  // variable visible to them without a data race.
  end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  go = true;
  for (auto& t : threads) t.join();
  return samples;
}

// ---- The write-ahead log's size -----------------------------------------------------------

class WalWatch {
 public:
  explicit WalWatch(std::string path) : m_path(std::move(path)), m_thread([this] { loop(); }) {}
  // The loop looks at the flag between its sleeps, so the join takes about 5 ms at most.
  ~WalWatch() {
    m_stop = true;
    m_thread.join();
  }
  long long largest() const { return m_largest; }
  long long now() const { return size(); }

 private:
  // A file that can't be found counts as size 0, so a log that was removed looks the same as one
  // that was truncated.
  long long size() const {
    struct stat st {};
    return ::stat(m_path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  }
  void loop() {
    while (!m_stop) {
      // Reading and storing in two steps is enough, as this loop is the one writer of m_largest;
      // other threads just read it.
      m_largest = std::max<long long>(m_largest, size());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string m_path;
  std::atomic<bool> m_stop{false};
  std::atomic<long long> m_largest{0};
  // Must stay the last member: members are initialised in the order they are declared, and the
  // loop uses the path and both atomics as soon as the thread starts.
  std::thread m_thread;
};

// ---- Set-up and checks --------------------------------------------------------------------

std::vector<Book> makeBooks(mirelo::server::db::Database& db, int clients, const std::string& secret) {
  // Gives each client a profile, a project and three chapters with text 0. It all goes into one
  // transaction, so 200 clients cost 1000 inserts but a single commit. If an insert fails, the
  // program ends, since a load on half a set of books would mean nothing.
  std::vector<Book> books(clients);
  auto done = db.transaction([&](mirelo::server::db::Connection& conn) -> mirelo::Result<void> {
    for (int i = 0; i < clients; ++i) {
      Book& b = books[i];
      b.user = mirelo::server::schema::newUuid();
      // Signed with the secret the servers are given, so they accept the token as this user's.
      b.token = mirelo::server::auth::makeAccessToken(b.user, secret, 24 * 3600);
      b.project = mirelo::server::schema::newUuid();
      if (auto r =
              conn.query("INSERT INTO profiles (id, username) VALUES ($1, $2)", {b.user, "writer" + std::to_string(i)});
          !r.ok())
        return r.error();
      if (auto r =
              conn.query("INSERT INTO projects (id, user_id, title) VALUES ($1, $2, 'A novel')", {b.project, b.user});
          !r.ok())
        return r.error();
      for (int c = 0; c < kChaptersPerBook; ++c) {
        b.chapters[c] = mirelo::server::schema::newUuid();
        if (auto r =
                conn.query("INSERT INTO chapters (id, project_id, user_id, title, content, order_index, status) "
                           "VALUES ($1, $2, $3, $4, $5, $6, 'draft')",
                           {b.chapters[c], b.project, b.user, "Chapter " + std::to_string(c + 1), chapterText(0), c});
            !r.ok())
          return r.error();
      }
    }
    return {};
  });
  if (!done.ok()) {
    std::cerr << "set-up failed: " << done.error().message << "\n";
    std::exit(1);
  }
  return books;
}

// Every acknowledged write is in the store: the last acknowledged text of each chapter (or the
// one of a save whose answer never came), and at least the acknowledged number of characters.
std::size_t lostWrites(mirelo::server::db::Database& db, const std::vector<Book>& books) {
  // Adds up chapters with a wrong text and missing characters. It must run after the clients have
  // stopped and before runRaw, which overwrites the same chapters.
  std::size_t lost = 0;
  for (const auto& b : books) {
    for (int c = 0; c < kChaptersPerBook; ++c) {
      // No save of this chapter was acknowledged, so there is nothing to hold the store to.
      if (b.lastVersion[c] < 0) continue;
      auto rows = db.query("SELECT content FROM chapters WHERE id = $1", {b.chapters[c]});
      if (!rows.ok() || rows.value().empty()) {
        lost++;
        continue;
      }
      const std::string content = rows.value()[0]["content"].get<std::string>();
      const auto& v = versions();
      // With version 1 acknowledged and version 2 still pending, either text is right; any other
      // one means an acknowledged save is gone.
      const bool acknowledged =
          content == v[b.lastVersion[c]] || (b.pendingChapter == c && content == v[b.pendingVersion]);
      if (!acknowledged) lost++;
    }
    auto n = db.query("SELECT count(*) AS n FROM wiki_characters WHERE project_id = $1 AND name LIKE 'Character %'",
                      {b.project});
    if (n.ok() && !n.value().empty()) {
      const json& v = n.value()[0]["n"];
      // The count may arrive as a number or as text, so both forms are read.
      const long long have = v.is_number() ? v.get<long long>() : std::stoll(v.get<std::string>());
      // 9 acknowledged and 7 found adds 2. More rows than acknowledged is no error, because an
      // insert whose answer never came may still have landed.
      if (have < b.inserted) lost += static_cast<std::size_t>(b.inserted - have);
    }
  }
  return lost;
}

// A mirelo-server process; answers its port.
struct Process {
  pid_t pid = -1;
  unsigned short port = 0;
};

// Starts the server as a child process and waits until it prints its address on standard error.
// Port 0 lets the system choose a free port, so two servers can run side by side, and the chosen
// number is read back from that line.
Process spawnServer(const std::string& binary, const std::string& database, const std::filesystem::path& storage,
                    const std::string& secret) {
  int err[2];
  if (pipe(err) != 0) std::exit(1);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    // Must be the secret that makeBooks signs the tokens with, or the server would refuse the
    // clients.
    setenv("MIRELO_JWT_SECRET", secret.c_str(), 1);
    execl(binary.c_str(), "mirelo-server", "--listen", "127.0.0.1:0", "--database", database.c_str(), "--storage",
          storage.c_str(), "--quiet", static_cast<char*>(nullptr));
    // Reached only if execl failed. _exit leaves out the exit handlers and the flushing of output
    // buffers, both of which the child has copied from the parent.
    _exit(127);
  }
  // While the parent held this end open, read would never report the end of the stream, and a
  // server that died early would leave the loop below waiting.
  close(err[1]);
  std::string out;
  std::smatch m;
  const std::regex listening("listening on [0-9.]+:([0-9]+)");
  char buf[256];
  // The line may arrive in pieces, so the search runs over all text so far. The match points into
  // out, which must not change before the port is taken from it.
  while (!std::regex_search(out, m, listening)) {
    const ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) {
      std::cerr << "mirelo-server did not start: " << out << "\n";
      std::exit(1);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  // Keep reading its errors so a full pipe never stalls it.
  const int fd = err[0];
  // Detached, and ends by itself when the server exits and its end of the pipe closes.
  std::thread([fd] {
    char b[512];
    while (read(fd, b, sizeof b) > 0) {
    }
    close(fd);
  }).detach();
  return {pid, static_cast<unsigned short>(std::stoi(m[1]))};
}

}  // namespace

// argv[0] is the word "mixed", as main has moved the arguments along. Returns 2 for bad arguments
// and 1 if the store or server can't be opened; lost writes are printed but don't change the
// result.
int mixedLoadMain(int argc, char** argv) {
  double seconds = 30;
  int clients = 200;
  bool raw = true;
  std::string postgres;
  std::string binary =
#ifdef MIRELO_SERVER_BINARY
      MIRELO_SERVER_BINARY;
#else
      "mirelo-server";
#endif
  // Counts the bare arguments. The ++positional in the conditions below is always true and just
  // moves the count on: the first bare value is the seconds, the second the clients, and a third
  // ends in the usage text.
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
    else if (a == "--clients" && i + 1 < argc) clients = std::max(1, std::atoi(argv[++i]));
    else if (a == "--no-raw") raw = false;
    else if (a == "--postgres" && i + 1 < argc) postgres = argv[++i];
    else if (a == "--server" && i + 1 < argc) binary = argv[++i];
    else if (!a.empty() && a[0] != '-' && positional == 0 && ++positional) seconds = std::atof(a.c_str());
    else if (!a.empty() && a[0] != '-' && positional == 1 && ++positional) clients = std::max(1, std::atoi(a.c_str()));
    else {
      std::cerr << "usage: mirelo-server-bench mixed [--seconds 30] [--clients 200] [--no-raw] [--postgres URL] "
                   "[--server PATH]\n";
      return 2;
    }
  }
  // Builds the shared texts now, so that no client has to make them during the load.
  versions();
  const auto dir = std::filesystem::temp_directory_path() / ("mirelo-mixed-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string secret = "bench-secret-0123456789-0123456789-0123";
  const std::string apikey = mirelo::server::auth::makeAnonKey(secret);
  std::printf(
      "mixed load: %d clients (own account, project, %d chapters of 60 KB each), %.0f s, %d %% chapter "
      "lists, %d %% 60 KB saves, %d %% character inserts, %u processors\n",
      clients, kChaptersPerBook, seconds, kReadPercent, kSavePercent, 100 - kReadPercent - kSavePercent,
      std::thread::hardware_concurrency());
  std::printf("%6s %7s | %9s %9s %9s %9s\n", "side", "kind", "per s", "p50 ms", "p99 ms", "max ms");

  if (!postgres.empty()) {
    auto db = mirelo::server::db::openDatabase(postgres);
    if (!db.ok()) {
      std::cerr << "cannot open " << postgres << ": " << db.error().message << "\n";
      return 1;
    }
    // One at a time: the first creates the tables.
    const Process a = spawnServer(binary, postgres, dir / "storage-a", secret);
    const Process b = spawnServer(binary, postgres, dir / "storage-b", secret);
    // Comes after the servers have started, because the tables are theirs to create.
    std::vector<Book> books = makeBooks(*db.value(), clients, secret);
    auto samples = runHttp({a.port, b.port}, books, apikey, seconds);
    report("pg x2", samples, seconds);
    std::printf("lost writes: %zu\n", lostWrites(*db.value(), books));
    for (pid_t pid : {a.pid, b.pid}) {
      // Asks the server to stop and then waits for it, so it has exited before its storage
      // directory is removed.
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
    return 0;
  }

  const std::string dbPath = (dir / "bench.db").string();
  mirelo::server::Options options;
  options.databaseUrl = "sqlite:" + dbPath;
  options.storageDir = dir / "storage";
  options.jwtSecret = secret;
  options.quiet = true;
  mirelo::server::tuneAllocatorForServer();  // as the standalone program does
  // Held by pointer so that it can be destroyed before the raw run, which then has the database
  // file to itself.
  auto server = std::make_unique<mirelo::server::Server>();
  auto port = server->start(options);
  if (!port.ok()) {
    std::cerr << "cannot start: " << port.error().message << "\n";
    return 1;
  }
  auto& db = *server->context().db;
  std::vector<Book> books = makeBooks(db, clients, secret);
  {
    // Follows the file SQLite keeps beside the database under the suffix "-wal". The block ends
    // this watch before the server is stopped.
    WalWatch wal(dbPath + "-wal");
    auto samples = runHttp({port.value()}, books, apikey, seconds);
    // The time until the log is truncated counts from here, so the report and the check for lost
    // writes fall within it.
    const auto ended = Clock::now();
    report("http", samples, seconds);
    std::printf("lost writes: %zu\n", lostWrites(db, books));
    std::printf("write-ahead log: largest %.1f MB during the run", wal.largest() / 1048576.0);
    long long size = wal.now();
    // Gives up after five seconds, and the size that is left is printed instead.
    while (size > 0 && Clock::now() - ended < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      size = wal.now();
    }
    const double after = std::chrono::duration<double, std::milli>(Clock::now() - ended).count();
    if (size == 0) std::printf(", truncated %.0f ms after the load ended\n", after);
    else std::printf(", still %.1f MB %.0f ms after the load ended\n", size / 1048576.0, after);
    if (const auto upkeep = db.housekeeping(); !upkeep.is_null())
      std::printf("store upkeep: %s\n", upkeep.dump().c_str());
  }
  server->stop();
  server.reset();
  // Works on the same books and file as the HTTP run, so the raw side starts from a store that
  // already holds that run's rows.
  if (raw) {
    WalWatch wal(dbPath + "-wal");
    auto samples = runRaw(dbPath, books, seconds);
    report("raw", samples, seconds);
    std::printf("raw write-ahead log: largest %.1f MB\n", wal.largest() / 1048576.0);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
