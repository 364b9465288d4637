/*
 * Runs the HTTP server: network threads accept connections and read requests, and separate thread
 * pools run the handlers. Each connection is a session that loops through header, body, handler
 * and answer until keep-alive ends, while an upgrade leaves that loop and takes the stream with
 * it. Starting builds the context, database, pools, listener and routes in that order and only
 * then lets threads in, because routes and context are read without locks afterwards. Stopping
 * reverses this: no new connections, a bounded wait for running requests, then the network
 * threads, then the pools.
 */
#include "http/server.hpp"

#include <malloc.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "auth/jwt.hpp"
#include "http/modules.hpp"
#include "http/static_files.hpp"
#include "rest/rest.hpp"
#include "schema/schema.hpp"

namespace mirelo::server {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Matches substrings so that parameters and compound types count: "application/json;
// charset=utf-8" and "image/svg+xml" pass, "image/png" does not. The comparison is case-sensitive.
bool compressible(const std::string& contentType) {
  return contentType.rfind("text/", 0) == 0 || contentType.find("json") != std::string::npos ||
         contentType.find("javascript") != std::string::npos || contentType.find("svg") != std::string::npos ||
         contentType.find("wasm") != std::string::npos;
}

std::optional<std::string> gzip(const std::string& input) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of the zlib
  // ones, which is what Content-Encoding: gzip promises.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // deflateBound gives the worst-case size, so one deflate call with Z_FINISH can complete without
  // a loop that grows the output. The string is cut to the real size afterwards.
  std::string out(deflateBound(&zs, input.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(zs.total_out);
  return out;
}

}  // namespace

// Sessions, mounted routes and the lane executor refer to this object by address, so it lives on
// the heap and must outlast the threads and pools that use it.
struct Server::Impl {
  ServerContext ctx;
  http::Router router;
  asio::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  // Handlers run here, never on the network threads above (see http::Lane).
  std::optional<asio::thread_pool> readLane;
  std::optional<asio::thread_pool> writeLane;
  std::optional<asio::thread_pool> passwordLane;
  // Requests posted to a lane whose handler has not returned yet; stop() waits on it. Preflights
  // and the sending of answers are not counted.
  std::atomic<int> active{0};
  std::atomic<bool> running{false};
  unsigned short port = 0;

  void accept();
  bool hostAllowed(std::string_view host) const;
  http::Response process(http::Request request) const;
  asio::thread_pool& lane(http::Lane lane);
  void finish(const http::Request& request, http::Response& response) const;
};

namespace {

// One connection. Every pending operation or lane task holds a shared pointer to the session, so
// it lives as long as work is outstanding and frees itself when a step returns without starting
// another. Steps follow one another, so the strand and a lane thread do not use the stream at the
// same time.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Server::Impl& server) : m_stream(std::move(socket)), m_server(server) {}

  // The socket was accepted onto its own strand, and dispatching there keeps the first read on it
  // like the later ones.
  void run() { asio::dispatch(m_stream.get_executor(), beast::bind_front_handler(&Session::read, shared_from_this())); }

 private:
  void read() {
    // A parser handles a single message, so each request gets a fresh one with its limits set
    // again.
    m_parser.emplace();
    m_parser->header_limit(static_cast<std::uint32_t>(m_server.ctx.options.maxHeaderBytes));
    m_parser->body_limit(m_server.ctx.options.maxBodyBytes);
    // Set once for both header and body: the two together must arrive within 120 seconds.
    m_stream.expires_after(std::chrono::seconds(120));
    bhttp::async_read_header(m_stream, m_buffer, *m_parser,
                             beast::bind_front_handler(&Session::onHeader, shared_from_this()));
  }

  // Room for the body before reading it: the buffer otherwise stays near 512 bytes, and each
  // piece of a 60 KB chapter is a separate pass through the loop, on another thread each time.
  void onHeader(beast::error_code ec, std::size_t bytes) {
    // Header errors go through the same mapping as body errors, so the status codes are decided in
    // one place.
    if (ec) return onRead(ec, bytes);
    // The reservation follows the declared length but stops at 1 MiB: a length of 60,000 reserves
    // that much extra, while a declared gigabyte still reserves only 1 MiB before its bytes
    // arrive.
    if (const auto length = m_parser->content_length(); length && !m_parser->is_done())
      m_buffer.reserve(m_buffer.size() + static_cast<std::size_t>(std::min<std::uint64_t>(*length, 1024 * 1024)));
    bhttp::async_read(m_stream, m_buffer, *m_parser, beast::bind_front_handler(&Session::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    // The client closed between two requests, the normal end of a kept-alive connection.
    if (ec == bhttp::error::end_of_stream) return close();
    if (ec == bhttp::error::body_limit) return fail(413, "the request body is too large", "PGRST413");
    if (ec == bhttp::error::header_limit) return fail(431, "the request headers are too large", "PGRST431");
    if (ec) {
      // Timeouts, resets and cancelled reads leave nobody to answer, so the session just ends. A
      // 400 goes out only when the parser had already taken in some of a message.
      if (ec != beast::error::timeout && ec != asio::error::operation_aborted && ec != asio::error::eof &&
          ec != asio::error::connection_reset && m_parser && m_parser->got_some())
        return fail(400, "malformed HTTP request", "PGRST400");
      return;
    }
    bhttp::request<bhttp::string_body> raw = m_parser->release();
    // Checked ahead of upgrades, preflights and routing, so none of them is reached under a
    // refused host.
    if (!m_server.hostAllowed(raw[bhttp::field::host]))
      return fail(421, "this server does not answer for that host", "PGRST421");
    if (beast::websocket::is_upgrade(raw)) {
      const std::string target(raw.target());
      // '+' stays literal in a path; only query strings use it for a space.
      const std::string path = http::percentDecode(target.substr(0, target.find('?')), false);
      // An upgrade request for a path without an upgrade route goes on as an ordinary request.
      if (const auto* upgrade = m_server.router.findUpgrade(path)) {
        // The read deadline would otherwise travel with the stream and cut off a long-lived
        // connection. After the move below the session must not touch its stream again.
        m_stream.expires_never();
        (*upgrade)(std::move(m_stream), std::move(raw));
        return;
      }
    }
    http::Request request;
    request.method = std::string(raw.method_string());
    request.target = std::string(raw.target());
    const std::size_t q = request.target.find('?');
    request.path = http::percentDecode(request.target.substr(0, q), false);
    if (q != std::string::npos) request.query = request.target.substr(q + 1);
    for (const auto& field : raw) {
      std::string name(field.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      request.headers.emplace_back(std::move(name), std::string(field.value()));
    }
    request.body = std::move(raw.body());
    beast::error_code endpointError;
    // Fails when the peer has already gone; the address then stays empty and the request still
    // runs.
    const auto remote = m_stream.socket().remote_endpoint(endpointError);
    if (!endpointError) request.remoteAddress = remote.address().to_string();

    // Noted here because process() turns HEAD into GET, and the writer must still know to leave
    // out the body.
    const bool head = request.method == "HEAD";
    const bool keepAlive = raw.keep_alive();
    const unsigned version = raw.version();
    if (request.method == "OPTIONS") {
      // A preflight touches nothing that blocks.
      return write(m_server.process(std::move(request)), keepAlive, version, head);
    }
    m_server.active++;
    // Chosen in its own statement because the next one moves the request into the task.
    asio::thread_pool& lane = m_server.lane(m_server.router.lane(request));
    asio::post(lane, [self = shared_from_this(), request = std::move(request), keepAlive, version, head]() mutable {
      http::Response response = self->m_server.process(std::move(request));
      self->m_server.active--;
      self->answerFromLane(std::move(response), keepAlive, version, head);
    });
  }

  // On the lane's thread, while the session waits with nothing pending on its socket: the
  // answer goes out from here when the socket takes it whole (a hand-over to the network
  // thread first would add a wake-up to every request); the rest, and the next read, go
  // back to the session's strand.
  void answerFromLane(http::Response response, bool keepAlive, unsigned version, bool head) {
    auto res = makeResponse(std::move(response), keepAlive, version, head);
    auto sr = std::make_shared<bhttp::serializer<false, bhttp::string_body>>(*res);
    beast::error_code ec;
    auto& socket = m_stream.socket();
    // A blocking write would tie up a lane thread for as long as a slow client takes to read.
    // Non-blocking, it stops with would_block once the socket's buffer is full.
    socket.non_blocking(true, ec);
    if (!ec) bhttp::write(socket, *sr, ec);
    beast::error_code ignored;
    socket.non_blocking(false, ignored);
    const bool sent = !ec && sr->is_done();
    // would_block and try_again only mean that part of the answer is left. The serializer
    // remembers how far it got, so the async write below continues from there and sends nothing
    // twice.
    const bool broken = ec && ec != asio::error::would_block && ec != asio::error::try_again;
    // The serializer refers to the message instead of owning it, so res is captured along with sr
    // and must live until the write completes.
    asio::post(m_stream.get_executor(), [self = shared_from_this(), res, sr, keepAlive, sent, broken] {
      if (broken) return self->close();
      if (sent) return keepAlive ? self->read() : self->close();
      self->m_stream.expires_after(std::chrono::seconds(120));
      bhttp::async_write(self->m_stream, *sr, [self, res, sr, keepAlive](beast::error_code ec, std::size_t) {
        if (ec) return;
        if (!keepAlive) return self->close();
        self->read();
      });
    });
  }

  static std::shared_ptr<bhttp::response<bhttp::string_body>> makeResponse(http::Response response, bool keepAlive,
                                                                           unsigned version, bool head) {
    auto res =
        std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(response.status), version);
    for (auto& [name, value] : response.headers) res->set(name, value);
    res->set(bhttp::field::server, "mirelo-server");
    res->keep_alive(keepAlive);
    // Taken before the body is moved away. A HEAD answer then states the length GET would have
    // sent, overriding what prepare_payload works out from the empty body.
    const std::size_t size = response.body.size();
    if (!head) res->body() = std::move(response.body);
    res->prepare_payload();
    if (head) res->content_length(size);
    return res;
  }

  // Closes after the answer: after a failed read, the start of the next request can no longer be
  // found in the stream. The 11 stands for HTTP/1.1, since there may be no parsed request to take
  // a version from.
  void fail(int status, const std::string& message, const std::string& code) {
    http::Response response = http::Response::error(status, message, code);
    write(std::move(response), false, 11, false);
  }

  void write(http::Response response, bool keepAlive, unsigned version, bool head) {
    auto res = makeResponse(std::move(response), keepAlive, version, head);
    m_stream.expires_after(std::chrono::seconds(120));
    bhttp::async_write(m_stream, *res, [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (!keepAlive) return self->close();
      self->read();
    });
  }

  void close() {
    // Only the sending side is shut down, so the client can still read what was written. The
    // socket itself closes when the last reference to the session goes.
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  }

  beast::tcp_stream m_stream;
  // Kept across requests, since a read may already have taken in the start of the next pipelined
  // one.
  beast::flat_buffer m_buffer;
  std::optional<bhttp::request_parser<bhttp::string_body>> m_parser;
  Server::Impl& m_server;
};

}  // namespace

void Server::Impl::accept() {
  // Each connection gets a strand of its own, so its callbacks do not overlap although several
  // threads run the same io_context.
  acceptor->async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    // Ends the loop on shutdown. A failed accept while running skips only that connection and
    // accepting goes on.
    if (!running) return;
    if (!ec) {
      // Answers are written in one go; waiting for more bytes (Nagle) only adds latency.
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), *this)->run();
    }
    accept();
  });
}

// The pools must exist before the first call, as start() ensures by creating them ahead of the
// listener.
asio::thread_pool& Server::Impl::lane(http::Lane lane) {
  switch (lane) {
    case http::Lane::Read: return *readLane;
    case http::Lane::Password: return *passwordLane;
    case http::Lane::Write: break;
  }
  return *writeLane;
}

// Compares the whole Host value including the bound port: on port 8080 "LOCALHOST:8080" passes,
// while "localhost" alone or another name with that port does not.
bool Server::Impl::hostAllowed(std::string_view host) const {
  if (!ctx.options.loopbackHostOnly) return true;
  std::string lower(host);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (lower == name + suffix) return true;
  }
  return false;
}

void Server::Impl::finish(const http::Request& request, http::Response& response) const {
  const std::string origin = request.header("origin");
  const auto& allowed = ctx.options.corsOrigins;
  if (allowed.empty()) {
    response.setHeader("Access-Control-Allow-Origin", "*");
  } else if (!origin.empty() && std::find(allowed.begin(), allowed.end(), origin) != allowed.end()) {
    response.setHeader("Access-Control-Allow-Origin", origin);
    // The answer depends on who asked, so a shared cache must not hand one origin's copy to
    // another.
    response.setHeader("Vary", "Origin");
  }
  response.setHeader("Access-Control-Expose-Headers", "Content-Range, Content-Location, Preference-Applied");
  // Bodies under 1024 bytes go out as they are, and a handler that already set Content-Encoding is
  // not packed a second time. If packing fails, the plain body stays.
  if (response.body.size() >= 1024 && http::acceptsEncoding(request.header("accept-encoding"), "gzip") &&
      compressible(response.header("content-type")) && response.header("content-encoding").empty()) {
    if (auto packed = gzip(response.body)) {
      response.body = std::move(*packed);
      response.setHeader("Content-Encoding", "gzip");
      // Extends the value rather than replacing it, so an earlier "Origin" becomes "Origin,
      // Accept-Encoding".
      const std::string vary = response.header("vary");
      response.setHeader("Vary", vary.empty() ? "Accept-Encoding" : vary + ", Accept-Encoding");
    }
  }
}

// Runs on a lane thread, or on the network thread for a preflight, which never reaches the router.
http::Response Server::Impl::process(http::Request request) const {
  const auto started = std::chrono::steady_clock::now();
  http::Response response;
  if (request.method == "OPTIONS") {
    response = http::Response::empty(204);
    response.setHeader("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD");
    const std::string asked = request.header("access-control-request-headers");
    // The requested header names are echoed back when the browser sends them; the fixed list is
    // only for a preflight without any.
    response.setHeader("Access-Control-Allow-Headers",
                       asked.empty() ? "authorization, x-client-info, apikey, content-type, prefer, accept, range, "
                                       "x-upsert, cache-control, accept-profile, content-profile"
                                     : asked);
    response.setHeader("Access-Control-Max-Age", "86400");
  } else {
    // Routes need only a GET handler. The full answer is built and perhaps compressed, so its
    // headers match those of GET; the log line shows GET too.
    if (request.method == "HEAD") request.method = "GET";
    try {
      response = router.dispatch(request);
    } catch (const std::exception& e) {
      // A handler fault must not take the server down; the client gets the error shape.
      std::cerr << "mirelo-server: handler error on " << request.path << ": " << e.what() << "\n";
      response = http::Response::error(500, "internal server error", "XX000");
    }
  }
  finish(request, response);
  if (!ctx.options.quiet) {
    const auto us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    // The path only: query strings and headers may carry user data or tokens.
    std::cerr << request.method << " " << request.path << " " << response.status << " " << us << "us\n";
  }
  return response;
}

// These glibc settings hold for the whole process: up to 256 MiB of free memory at the top of the
// heap is kept instead of returned, and blocks under 32 MiB come from the heap rather than from
// their own mappings. Repeated large bodies then cost fewer system calls and page faults, at the
// price of a larger resident size.
void tuneAllocatorForServer() {
  mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
}

Server::Server() = default;
Server::~Server() { stop(); }

// Everything is built in a local Impl that becomes m_impl only at the end, so the error returns
// leave the server unstarted and start() can be tried again.
mirelo::Result<unsigned short> Server::start(Options options) {
  if (m_impl) return mirelo::Error{"the server is already running", "", {}, {}};
  auto impl = std::make_unique<Impl>();
  ServerContext& ctx = impl->ctx;
  ctx.options = std::move(options);
  ctx.io = &impl->io;

  if (!ctx.options.jwtSecret.empty()) {
    ctx.jwtSecret = ctx.options.jwtSecret;
  } else {
    MIRELO_TRY(ctx.jwtSecret, auth::loadJwtSecret(ctx.options.secretFile.empty() ? auth::defaultSecretFile()
                                                                                 : ctx.options.secretFile));
  }
  // The process id keeps servers running side by side from sharing one temporary folder.
  if (ctx.options.storageDir.empty())
    ctx.options.storageDir = std::filesystem::temp_directory_path() / ("mirelo-storage-" + std::to_string(::getpid()));

  MIRELO_TRY(ctx.db, db::openDatabase(ctx.options.databaseUrl));

  // SQLite writes one at a time: a few threads keep its writer busy, and more would only take
  // processor time from reads while they wait. PostgreSQL writes side by side, one per
  // connection of its writers' pool.
  const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  const bool oneWriter = ctx.db->dialect() == db::Dialect::Sqlite;
  // A thread count of 0 means the default: reads get one thread per core but at least 4, so 2
  // cores give 4 and 12 cores give 12.
  impl->readLane.emplace(ctx.options.readThreads ? ctx.options.readThreads : std::max(4u, cores));
  impl->writeLane.emplace(ctx.options.writeThreads ? ctx.options.writeThreads : (oneWriter ? 16u : 8u));
  impl->passwordLane.emplace(ctx.options.passwordThreads ? ctx.options.passwordThreads : 2u);
  // Captures the raw pointer, which stays valid when the unique_ptr is moved into m_impl below.
  ctx.laneExecutor = [impl = impl.get()](http::Lane lane) -> asio::any_io_executor {
    return impl->lane(lane).get_executor();
  };
  MIRELO_TRY_OK(schema::apply(*ctx.db));

  // Bind first so the public URL can name the real port.
  beast::error_code ec;
  // Takes address literals only; a name such as "localhost" is not resolved and ends in the error
  // below.
  const auto address = asio::ip::make_address(ctx.options.listenHost, ec);
  if (ec) return mirelo::Error{"invalid listen address: " + ctx.options.listenHost, "", {}, {}};
  impl->acceptor.emplace(impl->io);
  const tcp::endpoint endpoint(address, ctx.options.listenPort);
  impl->acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the one before succeeded, so ec still holds the first failure when it
  // is reported. Reusing the address lets a restarted server bind while old connections linger in
  // TIME_WAIT.
  if (!ec) impl->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl->acceptor->bind(endpoint, ec);
  if (!ec) impl->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return mirelo::Error{"cannot listen on " + ctx.options.listenHost + ":" + std::to_string(ctx.options.listenPort) +
                             ": " + ec.message(),
                         "",
                         {},
                         {}};
  // With listenPort 0 the system picks a free port, and only the bound socket knows which.
  impl->port = impl->acceptor->local_endpoint().port();
  ctx.publicUrl = ctx.options.publicUrl.empty() ? "http://" + ctx.options.listenHost + ":" + std::to_string(impl->port)
                                                : ctx.options.publicUrl;
  while (!ctx.publicUrl.empty() && ctx.publicUrl.back() == '/') ctx.publicUrl.pop_back();

  rest::mountRest(ctx, impl->router);
  mountAuth(ctx, impl->router);
  mountStorage(ctx, impl->router);
  mountRealtime(ctx, impl->router);
  // A given fallback takes precedence over the interface folder. With neither, unmatched paths get
  // the router's 404.
  if (ctx.options.fallback) {
    impl->router.setFallback(ctx.options.fallback);
  } else if (!ctx.options.interfaceDir.empty()) {
    const auto dir = ctx.options.interfaceDir;
    // Every page names this server and its public key, so the interface needs no key built in.
    const http::Handover handover{http::servedBackendUrl(ctx.options.publicUrl, ctx.options.listenHost, impl->port),
                                  auth::makeAnonKey(ctx.jwtSecret)};
    // Both values are captured by copy, since the locals are gone by the time requests arrive.
    impl->router.setFallback(
        [dir, handover](const http::Request& r) { return http::serveInterface(dir, r, handover); });
  }

  // Set before the first accept, whose callback would otherwise see false and end the loop. That
  // pending accept also gives the io threads work; without any, run() would return at once.
  impl->running = true;
  impl->accept();
  unsigned threads = ctx.options.threads;
  // They only move bytes: handlers run on the lanes.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency() / 2);
  for (unsigned i = 0; i < threads; ++i) impl->threads.emplace_back([io = &impl->io] { io->run(); });
  m_impl = std::move(impl);
  return m_impl->port;
}

// Does nothing when not started, so the destructor may follow an explicit stop. It joins the
// server's threads, so it must not be called from one of them.
void Server::stop() {
  if (!m_impl) return;
  // Cleared before the acceptor closes: the cancelled accept then sees false and does not start
  // another.
  m_impl->running = false;
  // Closed from the io loop, as the acceptor is in use there.
  asio::post(m_impl->io, [impl = m_impl.get()] {
    beast::error_code ec;
    impl->acceptor->close(ec);
  });
  // Let requests in flight finish their store work before the loop stops.
  for (int i = 0; i < 200 && m_impl->active.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The wait above ends after 200 rounds of 10 ms, about 2 seconds, even if handlers are still
  // busy. The hooks run while the network threads are still alive.
  m_impl->ctx.hooks.runStop();
  m_impl->io.stop();
  for (auto& t : m_impl->threads) t.join();
  // Tasks still queued are dropped, and join waits for the ones already running. Those may still
  // post their answer to the stopped io_context, so the Impl is destroyed only after this loop.
  for (auto* lane : {&m_impl->readLane, &m_impl->writeLane, &m_impl->passwordLane}) {
    (*lane)->stop();
    (*lane)->join();
  }
  m_impl.reset();
}

// The port actually bound, or 0 when the server is not running.
unsigned short Server::port() const { return m_impl ? m_impl->port : 0; }

// Valid only between a successful start() and stop(); the reference dies with the Impl.
ServerContext& Server::context() { return m_impl->ctx; }

}  // namespace mirelo::server
