// Load benchmark of the realtime service (not a test): starts mirelo-server, connects N
// websocket clients to "social_presence" (each joins and tracks, in waves, each client sending
// the heartbeat every 25 s as the interface does), then measures how long it takes until
// every one of them has seen the presence join of one more client, how much the server's
// resident memory grew per connection, and how a one-row REST read fares meanwhile.
//
//   mirelo_realtime_bench [--server PATH] [--clients N] [--rounds R] [--wave W] [--no-track]
#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "db/database.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

// The child server gets this value through its environment and the bench signs its own keys and
// tokens with it, so the clients need no sign-in step. Both sides must use the same value.
const std::string kSecret = "bench-secret-0123456789-0123456789-0123456789";

// User ids are UUIDs, as the server's tables expect.
std::string numbered_id(const char* prefix, int n) {
  // %012d zero-pads the number to the twelve digits of a UUID's last group, so 7 becomes
  // 000000000007. Writers and newcomers differ in the fourth group and so cannot share an id,
  // whatever their numbers.
  char id[64];
  std::snprintf(id, sizeof id, "%s-%012d", prefix, n);
  return id;
}
std::string writer_id(int n) { return numbered_id("00000000-0000-4000-8000", n); }
std::string newcomer_id(int n) { return numbered_id("00000000-0000-4000-9000", n); }

// Returns the number after the field name in /proc/PID/status, or -1 if the process or the field
// is absent. The field must start the line and include its colon; stol then skips the padding and
// stops before the unit.
long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}
long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// Takes the samples by value, so sorting leaves the caller's order alone. The index is size * p
// rounded down and clamped to the last element: 200 samples at 0.99 read index 198, and 1.0 would
// give 200 but reads 199, the maximum. No samples give 0.
double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(static_cast<double>(v.size()) * p))];
}

// One simulated websocket user. Its stream runs on its own strand, so the read, write and posted
// handlers of one client never overlap although several threads run the io_context. Instances must
// be owned by a shared_ptr, because each pending operation keeps its client alive through
// shared_from_this.
struct Client : std::enable_shared_from_this<Client> {
  websocket::stream<beast::tcp_stream> ws;
  beast::flat_buffer buffer;
  std::string user;
  std::string token;
  std::string watch_key;  // the key whose join we time
  // The default time point means that the join has not been seen; it is reset at the start of each
  // round.
  Clock::time_point seen{};
  bool tracked = false;
  bool closed = false;
  std::deque<std::string> outbox;
  std::function<void(Client&)> on_tracked;
  std::function<void(Client&)> on_seen;

  Client(net::io_context& io, std::string u, std::string t)
      : ws(net::make_strand(io)), user(std::move(u)), token(std::move(t)) {}

  void send(std::string text) {
    // Posting makes this callable from any thread: the outbox is touched only on the strand. A
    // size of 1 after the push means no write is in flight, so one is started here; otherwise the
    // completion handler picks the message up. The stream allows just one outstanding async_write.
    net::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->outbox.push_back(std::move(text));
      if (self->outbox.size() == 1) self->write();
    });
  }
  void write() {
    // The buffer only points at the front string, so that string stays queued until the write
    // completes. Later push_back calls do not move the elements of a deque.
    ws.async_write(net::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->outbox.pop_front();
      if (!ec && !self->outbox.empty()) self->write();
    });
  }
  void read() {
    ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      // An error ends the loop: no new read is started, and the reference held by this handler is
      // released.
      if (ec) {
        self->closed = true;
        return;
      }
      std::string_view text(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
      // Frames are matched as raw text rather than parsed, so this relies on compact JSON without
      // spaces after colons. It looks only at the ref that join() put on its track message, not at
      // the status in the reply.
      if (!self->tracked && text.find("\"ref\":\"track\"") != std::string_view::npos) {
        self->tracked = true;
        if (self->on_tracked) self->on_tracked(*self);
      }
      // Only the first matching frame of a round is timed. The key has to be the first entry of
      // the joins object for the text to match.
      if (!self->watch_key.empty() && self->seen == Clock::time_point{} &&
          text.find("presence_diff") != std::string_view::npos &&
          text.find("\"joins\":{\"" + self->watch_key + "\"") != std::string_view::npos) {
        self->seen = Clock::now();
        if (self->on_seen) self->on_seen(*self);
      }
      // async_read appends to the buffer, so without this the next frame would be searched
      // together with the previous ones.
      self->buffer.consume(self->buffer.size());
      self->read();
    });
  }
  void heartbeat() {
    send(Json{{"topic", "phoenix"}, {"event", "heartbeat"}, {"payload", Json::object()}, {"ref", "hb"}}.dump());
  }
  // Both messages pass through the outbox, so the join always goes out before the track. The
  // presence key is the user id, which is why other clients can watch for a newcomer by its id.
  void join(bool track) {
    Json config = {{"broadcast", {{"ack", false}, {"self", false}}}, {"presence", {{"key", user}}}};
    send(Json{{"topic", "realtime:social_presence"},
              {"event", "phx_join"},
              {"payload", {{"config", config}, {"access_token", token}}},
              {"ref", "join"},
              {"join_ref", "join"}}
             .dump());
    if (track)
      send(Json{{"topic", "realtime:social_presence"},
                {"event", "presence"},
                {"payload", {{"type", "presence"}, {"event", "track"}, {"payload", {{"userId", user}}}}},
                {"ref", "track"}}
               .dump());
  }
};

// One-row REST reads in a closed loop (a short pause between them) until stopped.
struct RestProbe {
  // The samples and the error count are plain members written by the probe thread; read them only
  // after finish() has joined it.
  std::vector<double> ms;
  std::size_t errors = 0;
  std::atomic<bool> stop{false};
  std::thread thread;
  void start(const std::string& port, const std::string& anon, const std::string& token, const std::string& user) {
    thread = std::thread([this, port, anon, token, user] {
      net::io_context io;
      beast::tcp_stream stream(io);
      beast::error_code ec;
      stream.socket().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))}, ec);
      // A failed connection leaves one error and no samples, so the percentiles in the report come
      // out as 0.
      if (ec) {
        errors++;
        return;
      }
      // Stops small requests from being held back to be merged, which would add delay to the
      // measured times.
      stream.socket().set_option(net::ip::tcp::no_delay(true));
      namespace http = beast::http;
      http::request<http::string_body> req(http::verb::get, "/rest/v1/profiles?select=id,username&id=eq." + user, 11);
      req.set(http::field::host, "127.0.0.1");
      req.set("apikey", anon);
      req.set(http::field::authorization, "Bearer " + token);
      // The loop reuses one connection, so the samples contain no connection set-up.
      req.keep_alive(true);
      beast::flat_buffer buffer;
      while (!stop) {
        auto t0 = Clock::now();
        http::write(stream, req, ec);
        http::response<http::string_body> res;
        if (!ec) http::read(stream, buffer, res, ec);
        if (ec) {
          errors++;
          return;
        }
        // The sample is taken before the pause, so the 5 ms are not part of it. An answer with the
        // wrong status or without the user's id still counts as a sample, and as an error too.
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (res.result_int() != 200 || res.body().find(user) == std::string::npos) errors++;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  // Waits for the request in progress to end. It does nothing harmful if the probe was never
  // started.
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string server_path = MIRELO_SERVER_BINARY;
  int clients = 1000;
  int rounds = 5;
  int wave = 500;
  bool track_all = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--server" && i + 1 < argc) server_path = argv[++i];
    else if (a == "--clients" && i + 1 < argc) clients = std::stoi(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
    else if (a == "--wave" && i + 1 < argc) wave = std::max(1, std::stoi(argv[++i]));
    else if (a == "--no-track") track_all = false;
    else {
      std::cerr << "usage: mirelo_realtime_bench [--server PATH] [--clients N] [--rounds R] [--wave W] "
                   "[--no-track]\n";
      return 2;
    }
  }
  // Raises the soft file limit to the hard one before the fork, so the server inherits it as well.
  // Each client takes one descriptor on each side; 1000 clients need a limit of at least 1064 here
  // to avoid the warning.
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < static_cast<rlim_t>(clients) + 64)
    std::fprintf(stderr, "warning: this process may open %llu files, fewer than the clients need\n",
                 static_cast<unsigned long long>(lim.rlim_cur));

  // The process id in the name keeps simultaneous runs from sharing a database.
  auto dir = std::filesystem::temp_directory_path() / ("mirelo-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string db_url = "sqlite:" + (dir / "bench.db").string();
  int err[2];
  if (pipe(err) != 0) return 1;
  pid_t pid = fork();
  if (pid == 0) {
    // The server's stderr goes into the pipe, because the parent learns the port from it: port 0
    // in the listen address lets the system choose a free one.
    dup2(err[1], STDERR_FILENO);
    close(err[0]);
    close(err[1]);
    setenv("MIRELO_JWT_SECRET", kSecret.c_str(), 1);
    execl(server_path.c_str(), "mirelo-server", "--listen", "127.0.0.1:0", "--database", db_url.c_str(), "--storage",
          (dir / "storage").c_str(), "--quiet", static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  // While the parent held the write end, a server that died early would never produce end of file,
  // and the loop below would wait forever.
  close(err[1]);
  std::string out;
  std::smatch m;
  std::regex listening("listening on [0-9.]+:([0-9]+)");
  char buf[256];
  // Output is accumulated because the line may arrive spread over several reads.
  while (!std::regex_search(out, m, listening)) {
    ssize_t n = read(err[0], buf, sizeof buf);
    if (n <= 0) {
      std::cerr << "server did not start: " << out << "\n";
      return 1;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  const std::string port = m[1];
  // Keeps emptying the pipe for the rest of the run; once full, it would block the server on its
  // next write to stderr. The thread ends when the server's end closes.
  std::thread([fd = err[0]] {
    char b[512];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0) fwrite(b, 1, static_cast<std::size_t>(n), stderr);
  }).detach();

  // Every client has a profile, as every signed-in writer does: presence names come from it.
  {
    auto db = mirelo::server::db::openDatabase(db_url);
    if (!db.ok()) {
      std::cerr << "cannot open the bench store: " << db.error().message << "\n";
      return 1;
    }
    auto done = db.value()->transaction([&](mirelo::server::db::Connection& conn) -> mirelo::Result<void> {
      // With 1000 clients and 5 rounds, i from 0 to 999 gives the writers and 1000 to 1005 gives
      // newcomers 0 to 5, one more than the rounds use. A single transaction avoids a commit per
      // row.
      for (int i = 0; i < clients + rounds + 1; ++i) {
        const std::string user = i < clients ? writer_id(i) : newcomer_id(i - clients);
        if (auto r = conn.query("INSERT INTO profiles (id, username) VALUES ($1, $2)", {user, "w" + user}); !r.ok())
          return r.error();
      }
      return {};
    });
    if (!done.ok()) {
      std::cerr << "cannot add profiles: " << done.error().message << "\n";
      return 1;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The baseline is read before any client connects, so the later difference is due to the
  // connections and their presence state.
  const long rss_before = rss_kib(pid);
  const std::string anon = mirelo::server::auth::makeAnonKey(kSecret);

  net::io_context io;
  // Keeps io.run() from returning while no operation is pending, as before the first client starts
  // reading.
  auto work = net::make_work_guard(io);
  net::ip::tcp::resolver resolver(io);
  auto endpoints = resolver.resolve("127.0.0.1", port);
  // Connects and shakes hands synchronously on the calling thread, so call read() only on the
  // returned client. A failure throws. The token outlasts the run, so expiry does not disturb the
  // measurement.
  auto connect = [&](const std::string& user) {
    auto c = std::make_shared<Client>(io, user, mirelo::server::auth::makeAccessToken(user, kSecret, 24 * 3600));
    beast::get_lowest_layer(c->ws).connect(endpoints);
    c->ws.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + anon + "&vsn=1.0.0");
    return c;
  };

  std::vector<std::shared_ptr<Client>> all;
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) threads.emplace_back([&] { io.run(); });
  // The interface's heartbeat: without it the server closes a socket silent for 60 s.
  std::atomic<bool> beating{true};
  // Guards the list of clients between the heartbeat thread, which walks it, and the main thread,
  // which extends it wave by wave.
  std::mutex all_mutex;
  std::thread heart([&] {
    while (beating) {
      // The 25 s are slept in steps of 100 ms, so the join at shutdown does not wait for a whole
      // interval.
      for (int i = 0; i < 250 && beating; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::lock_guard lock(all_mutex);
      for (auto& c : all) c->heartbeat();
    }
  });
  auto t_setup = Clock::now();
  for (int start = 0; start < clients; start += wave) {
    const int end = std::min(clients, start + wave);
    std::vector<std::shared_ptr<Client>> batch;
    for (int i = start; i < end; ++i) {
      auto c = connect(writer_id(i));
      // Set before read(), since from then on the handlers run on the other threads.
      c->on_tracked = [&](Client&) { ++ready; };
      c->read();
      batch.push_back(c);
    }
    // The whole wave is connected first and then joins at once, so the server gets the joins as a
    // burst.
    for (auto& c : batch) c->join(track_all);
    {
      std::lock_guard lock(all_mutex);
      all.insert(all.end(), batch.begin(), batch.end());
    }
    const auto wave_start = Clock::now();
    // The ready count runs across waves and is compared with the end index, not the wave size:
    // 1200 clients in waves of 500 wait for 500, 1000 and 1200. After 120 s the set-up goes on
    // regardless. Without tracking there is no reply to count.
    if (track_all)
      while (ready.load() < end && Clock::now() - wave_start < std::chrono::seconds(120))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!track_all) std::this_thread::sleep_for(std::chrono::seconds(2));
  auto setup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_setup).count();
  // Let the fan-out of the set-up drain, and the server hand back what it freed (it does so
  // every ten seconds).
  std::this_thread::sleep_for(std::chrono::milliseconds(12000));
  const long rss_after = rss_kib(pid);
  const long hwm = status_kib(pid, "VmHWM:");

  RestProbe probe;
  probe.start(port, anon, mirelo::server::auth::makeAccessToken(writer_id(0), kSecret, 3600), writer_id(0));
  std::vector<double> results;
  std::vector<double> per_client;
  int total_missing = 0;
  for (int r = 0; r < rounds; ++r) {
    std::string key = newcomer_id(r);
    // A fresh counter per round, shared with the callbacks, so a late callback from an earlier
    // round cannot raise this one's count.
    auto seen = std::make_shared<std::atomic<int>>(0);
    for (auto& c : all) {
      // The reset runs on each client's strand, so it cannot collide with that client's read
      // handler. The pause after the loop gives these resets time to run before the newcomer
      // joins.
      net::post(c->ws.get_executor(), [c, key, seen] {
        c->seen = {};
        c->watch_key = key;
        c->on_seen = [seen](Client&) { ++*seen; };
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto newcomer = connect(key);
    newcomer->read();
    // The clock starts after the connection and handshake, so the result covers the newcomer's
    // join and track and the delivery to the others.
    auto t0 = Clock::now();
    newcomer->join(true);
    // A closed or silent client never raises the count, so one of them is enough to make the round
    // last the full 10 s.
    while (seen->load() < clients && Clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Clock::time_point last{};
    int missing = 0, closed = 0;
    for (auto& c : all) {
      if (c->closed) ++closed;
      if (c->seen == Clock::time_point{}) {
        ++missing;
        continue;
      }
      last = std::max(last, c->seen);
      per_client.push_back(std::chrono::duration<double, std::milli>(c->seen - t0).count());
    }
    total_missing += missing;
    if (missing == clients) {
      std::printf("round %d: no client saw the join within 10 s (%d sockets closed by the server)\n", r + 1, closed);
    } else {
      double ms = std::chrono::duration<double, std::milli>(last - t0).count();
      // Only rounds in which somebody saw the join enter the median and worst values; the missing
      // clients of the other rounds still count in the total.
      results.push_back(ms);
      std::printf("round %d: %d of %d clients saw the join, the last after %.1f ms (%d missing, %d closed)\n", r + 1,
                  clients - missing, clients, ms, missing, closed);
    }
    // Closes the socket on its own strand, without a websocket close handshake. The pending read
    // then fails, which ends the newcomer's read loop.
    net::post(newcomer->ws.get_executor(), [newcomer] {
      beast::error_code ec;
      beast::get_lowest_layer(newcomer->ws).socket().close(ec);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  // Must come before the report, which reads the probe's samples.
  probe.finish();
  std::printf("clients: %d (each joined%s, waves of %d), setup %.0f ms\n", clients, track_all ? " and tracked" : "",
              wave, setup_ms);
  if (!results.empty())
    std::printf(
        "time until every client saw a new join: median %.1f ms, worst %.1f ms; per client p50 %.1f ms, "
        "p99 %.1f ms (target p99 <= 100 ms); missing %d\n",
        percentile(results, 0.5), percentile(results, 1.0), percentile(per_client, 0.5), percentile(per_client, 0.99),
        total_missing);
  std::printf("server memory: %ld KiB before, %ld KiB with the clients: %.1f KiB per connection (peak %ld KiB)\n",
              rss_before, rss_after, static_cast<double>(rss_after - rss_before) / clients, hwm);
  std::printf("one-row REST reads meanwhile: %zu, p50 %.2f ms, p99 %.2f ms, max %.2f ms, errors %zu\n", probe.ms.size(),
              percentile(probe.ms, 0.5), percentile(probe.ms, 0.99), percentile(probe.ms, 1.0), probe.errors);

  // The heartbeat thread is stopped first, so it queues no more messages while the sockets and the
  // io_context are being shut down.
  beating = false;
  heart.join();
  kill(pid, SIGTERM);
  for (auto& c : all)
    net::post(c->ws.get_executor(), [c] {
      beast::error_code ec;
      beast::get_lowest_layer(c->ws).socket().close(ec);
    });
  work.reset();
  // Makes run() return in both threads without waiting for the remaining handlers, so the joins
  // below cannot hang on open reads.
  io.stop();
  for (auto& t : threads) t.join();
  // Reaps the server and makes sure it has exited before its database directory is deleted.
  waitpid(pid, nullptr, 0);
  std::filesystem::remove_all(dir);
  return 0;
}
