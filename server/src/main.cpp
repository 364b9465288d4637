// mirelo-server: the backend as a standalone program.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "auth/auth_service.hpp"
#include "auth/jwt.hpp"
#include "auth/passwords.hpp"
#include "http/handover.hpp"
#include "http/server.hpp"

namespace {

void usage() {
  std::cerr << "usage: mirelo-server [--listen HOST:PORT] [--database sqlite:PATH|postgresql://...]\n"
               "                     [--storage DIR] [--public-url URL] [--interface DIR]\n"
               "                     [--secret-file PATH] [--cors-origin ORIGIN]... [--quiet]\n"
               "                     [--test-only-weak-password-hashes]\n"
               "       mirelo-server anon-key [--secret-file PATH]\n"
               "--test-only-weak-password-hashes: new passwords hashed at argon2id's least cost, for\n"
               "  test suites that sign up many accounts; never for a server that holds real accounts.\n";
}

// Each realtime writer holds a socket: the usual soft limit of 1,024 open files would refuse
// writers long before memory runs short. Raised to the hard limit the system grants.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur < limit.rlim_max) {
    // The old value is restored if setrlimit fails, so the warning below reports the limit really
    // in force.
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  if (limit.rlim_cur < 4096)
    std::cerr << "mirelo-server: at most " << limit.rlim_cur
              << " open files: fewer realtime writers than that can connect (raise the hard limit)\n";
}

}  // namespace

int main(int argc, char** argv) {
  mirelo::server::Options options;
  // These defaults hold unless an option below overwrites them.
  options.listenPort = 54321;
  options.databaseUrl = "sqlite:mirelo.db";
  // Both flags are only recorded while parsing and acted on later, so "anon-key --secret-file
  // PATH" works in either order.
  bool anonKey = false;
  bool weakPasswordHashes = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Captures i by reference and advances it, so the loop does not read the value again as an
    // option. A missing value ends the program with status 2, the code used for command-line
    // mistakes.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "mirelo-server: " << arg << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "anon-key") anonKey = true;
    else if (arg == "--listen") {
      const std::string value = next();
      // Splitting at the last colon keeps IPv6 hosts whole: "[::1]:8080" gives host "[::1]" and
      // port 8080, and the brackets are stripped further down to leave "::1".
      const auto colon = value.rfind(':');
      if (colon == std::string::npos) {
        std::cerr << "mirelo-server: --listen expects HOST:PORT\n";
        return 2;
      }
      options.listenHost = value.substr(0, colon);
      try {
        // std::stoi throws on text without a number and on overflow; the range check throws too,
        // so one handler covers all three.
        const int port = std::stoi(value.substr(colon + 1));
        if (port < 0 || port > 65535) throw std::out_of_range("port");
        options.listenPort = static_cast<unsigned short>(port);
      } catch (const std::exception&) {
        std::cerr << "mirelo-server: invalid port in --listen\n";
        return 2;
      }
      if (options.listenHost.size() > 2 && options.listenHost.front() == '[')
        options.listenHost = options.listenHost.substr(1, options.listenHost.size() - 2);
    } else if (arg == "--database") options.databaseUrl = next();
    else if (arg == "--storage") options.storageDir = next();
    else if (arg == "--public-url") options.publicUrl = next();
    else if (arg == "--interface") options.interfaceDir = next();
    else if (arg == "--secret-file") options.secretFile = next();
    else if (arg == "--cors-origin") options.corsOrigins.push_back(next());
    else if (arg == "--quiet") options.quiet = true;
    else if (arg == "--test-only-weak-password-hashes") weakPasswordHashes = true;
    else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "mirelo-server: unknown option " << arg << "\n";
      usage();
      return 2;
    }
  }

  // Prints the key and exits without starting a server. The key goes to stdout and errors go to
  // stderr, so the output can be captured by a script.
  if (anonKey) {
    auto secret = mirelo::server::auth::loadJwtSecret(
        options.secretFile.empty() ? mirelo::server::auth::defaultSecretFile() : options.secretFile);
    if (!secret.ok()) {
      std::cerr << "mirelo-server: " << secret.error().message << "\n";
      return 1;
    }
    std::cout << mirelo::server::auth::makeAnonKey(secret.value()) << "\n";
    return 0;
  }

  // A wrong folder would answer every page with 404; say so before starting.
  if (!options.interfaceDir.empty()) {
    // With an error_code, a missing or unreadable folder yields false here instead of an
    // exception.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(options.interfaceDir / "index.html", ec)) {
      std::cerr << "mirelo-server: --interface " << options.interfaceDir.string()
                << ": no index.html there (give the built interface, e.g. build/ui-dist)\n";
      return 2;
    }
  }

  // Block the stop signals in every thread; the main thread waits for them.
  sigset_t stopSignals;
  // Threads inherit the signal mask of the thread that creates them, so this must come before
  // server.start(). A thread left with these signals unblocked could receive one and end the
  // process before sigwait() below sees it.
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a socket whose peer has gone would otherwise kill the process with SIGPIPE;
  // ignored, the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);

  // Both calls act on the whole process, so they come before the server accepts its first
  // connection.
  mirelo::server::tuneAllocatorForServer();
  raiseOpenFileLimit();
  mirelo::server::Server server;
  auto port = server.start(options);
  if (!port.ok()) {
    std::cerr << "mirelo-server: " << port.error().message << "\n";
    return 1;
  }
  // Set before the "listening" line, which is what a test suite waits for before its first request.
  if (weakPasswordHashes) {
    // context() is valid only once start() has succeeded, so the cost cannot be set any earlier.
    if (auto auth = mirelo::server::auth::authServiceFor(server.context()))
      auth->setHashCost(mirelo::server::auth::HashCost::minimal());
    std::cerr << "mirelo-server: test mode: new passwords get weak hashes; not for real accounts\n";
  }
  // Shows the port that start() answered, not the one asked for.
  std::cerr << "mirelo-server: listening on " << options.listenHost << ":" << port.value() << "\n";
  if (!options.interfaceDir.empty())
    std::cerr << "mirelo-server: open "
              << mirelo::server::http::browserAddress(options.publicUrl, options.listenHost, port.value())
              << " in a browser\n";
  int received = 0;
  // The main thread sleeps here until SIGINT or SIGTERM arrives. As the signal is taken
  // synchronously, stop() runs in ordinary thread context, where it may join threads, which a
  // signal handler could not do.
  sigwait(&stopSignals, &received);
  std::cerr << "mirelo-server: stopping\n";
  server.stop();
  return 0;
}
