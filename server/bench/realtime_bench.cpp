// Load benchmark of the realtime service (not a test): starts mirelo-server, connects N
// websocket clients to "social_presence" (each joins and tracks), then measures how long it
// takes until every one of them has seen the presence join of one more client, and how much
// the server's resident memory grew per connection.
//
//   mirelo_realtime_bench [--server PATH] [--clients N] [--rounds R] [--no-track]
#include "auth/identity.hpp"
#include "auth/jwt.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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

const std::string kSecret = "bench-secret-0123456789-0123456789-0123456789";

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

struct Client : std::enable_shared_from_this<Client> {
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::string user;
    std::string token;
    std::string watch_key;  // the key whose join we time
    Clock::time_point seen{};
    bool tracked = false;
    std::deque<std::string> outbox;
    std::function<void(Client&)> on_tracked;
    std::function<void(Client&)> on_seen;

    Client(net::io_context& io, std::string u, std::string t) : ws(net::make_strand(io)), user(std::move(u)), token(std::move(t)) {}

    void send(std::string text) {
        net::post(ws.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
            self->outbox.push_back(std::move(text));
            if (self->outbox.size() == 1) self->write();
        });
    }
    void write() {
        ws.async_write(net::buffer(outbox.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
            self->outbox.pop_front();
            if (!ec && !self->outbox.empty()) self->write();
        });
    }
    void read() {
        ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            std::string_view text(static_cast<const char*>(self->buffer.data().data()), self->buffer.size());
            if (!self->tracked && text.find("\"ref\":\"track\"") != std::string_view::npos) {
                self->tracked = true;
                if (self->on_tracked) self->on_tracked(*self);
            }
            if (!self->watch_key.empty() && self->seen == Clock::time_point{} &&
                text.find("presence_diff") != std::string_view::npos &&
                text.find("\"joins\":{\"" + self->watch_key + "\"") != std::string_view::npos) {
                self->seen = Clock::now();
                if (self->on_seen) self->on_seen(*self);
            }
            self->buffer.consume(self->buffer.size());
            self->read();
        });
    }
    void join(bool track) {
        Json config = {{"broadcast", {{"ack", false}, {"self", false}}}, {"presence", {{"key", user}}}};
        send(Json{{"topic", "realtime:social_presence"}, {"event", "phx_join"},
                  {"payload", {{"config", config}, {"access_token", token}}}, {"ref", "join"}, {"join_ref", "join"}}
                 .dump());
        if (track)
            send(Json{{"topic", "realtime:social_presence"}, {"event", "presence"},
                      {"payload", {{"type", "presence"}, {"event", "track"}, {"payload", {{"userId", user}}}}},
                      {"ref", "track"}}
                     .dump());
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string server_path = MIRELO_SERVER_BINARY;
    int clients = 1000;
    int rounds = 5;
    bool track_all = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--server" && i + 1 < argc) server_path = argv[++i];
        else if (a == "--clients" && i + 1 < argc) clients = std::stoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
        else if (a == "--no-track") track_all = false;
        else {
            std::cerr << "usage: mirelo_realtime_bench [--server PATH] [--clients N] [--rounds R] [--no-track]\n";
            return 2;
        }
    }
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);

    auto dir = std::filesystem::temp_directory_path() / ("mirelo-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int err[2];
    if (pipe(err) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], STDERR_FILENO);
        close(err[0]);
        close(err[1]);
        setenv("MIRELO_JWT_SECRET", kSecret.c_str(), 1);
        std::string db = "sqlite:" + (dir / "bench.db").string();
        execl(server_path.c_str(), "mirelo-server", "--listen", "127.0.0.1:0", "--database", db.c_str(), "--storage",
              (dir / "storage").c_str(), "--quiet", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(err[1]);
    std::string out;
    std::smatch m;
    std::regex listening("listening on [0-9.]+:([0-9]+)");
    char buf[256];
    while (!std::regex_search(out, m, listening)) {
        ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) {
            std::cerr << "server did not start: " << out << "\n";
            return 1;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    const std::string port = m[1];
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long rss_before = rss_kib(pid);
    const std::string anon = mirelo::server::auth::makeAnonKey(kSecret);

    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    auto endpoints = resolver.resolve("127.0.0.1", port);
    auto connect = [&](const std::string& user) {
        auto c = std::make_shared<Client>(io, user, mirelo::server::auth::makeAccessToken(user, kSecret));
        beast::get_lowest_layer(c->ws).connect(endpoints);
        c->ws.handshake("127.0.0.1", "/realtime/v1/websocket?apikey=" + anon + "&vsn=1.0.0");
        return c;
    };

    std::vector<std::shared_ptr<Client>> all;
    std::atomic<int> ready{0};
    auto t_setup = Clock::now();
    for (int i = 0; i < clients; ++i) {
        auto c = connect("bench-user-" + std::to_string(i));
        c->on_tracked = [&](Client&) { ++ready; };
        c->read();
        all.push_back(c);
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) threads.emplace_back([&] { io.run(); });
    for (auto& c : all) c->join(track_all);
    if (track_all)
        while (ready.load() < clients) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    else
        std::this_thread::sleep_for(std::chrono::seconds(2));
    auto setup_ms = std::chrono::duration<double, std::milli>(Clock::now() - t_setup).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the fan-out of setup drain
    const long rss_after = rss_kib(pid);

    std::vector<double> results;
    for (int r = 0; r < rounds; ++r) {
        std::string key = "bench-newcomer-" + std::to_string(r);
        std::atomic<int> seen{0};
        for (auto& c : all) {
            net::post(c->ws.get_executor(), [c, key, &seen] {
                c->seen = {};
                c->watch_key = key;
                c->on_seen = [&seen](Client&) { ++seen; };
            });
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto newcomer = connect(key);
        newcomer->read();
        auto t0 = Clock::now();
        newcomer->join(true);
        while (seen.load() < clients && Clock::now() - t0 < std::chrono::seconds(10))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Clock::time_point last{};
        int missing = 0;
        for (auto& c : all) {
            if (c->seen == Clock::time_point{}) ++missing;
            else last = std::max(last, c->seen);
        }
        double ms = std::chrono::duration<double, std::milli>(last - t0).count();
        results.push_back(ms);
        std::printf("round %d: all %d clients saw the join after %.1f ms (%d missing)\n", r + 1, clients, ms, missing);
        net::post(newcomer->ws.get_executor(), [newcomer] {
            beast::error_code ec;
            beast::get_lowest_layer(newcomer->ws).socket().close(ec);
        });
    }
    std::sort(results.begin(), results.end());
    std::printf("clients: %d (each joined%s), setup %.0f ms\n", clients, track_all ? " and tracked" : "", setup_ms);
    std::printf("time until every client saw a new join: median %.1f ms, worst %.1f ms (target <= 100 ms)\n",
                results[results.size() / 2], results.back());
    std::printf("server memory: %ld KiB before, %ld KiB with the clients: %.1f KiB per connection\n", rss_before,
                rss_after, static_cast<double>(rss_after - rss_before) / clients);

    kill(pid, SIGTERM);
    for (auto& c : all)
        net::post(c->ws.get_executor(), [c] {
            beast::error_code ec;
            beast::get_lowest_layer(c->ws).socket().close(ec);
        });
    io.stop();
    for (auto& t : threads) t.join();
    waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    return 0;
}
