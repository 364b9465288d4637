// The close request of the real window against a page whose flush settles, is missing, never
// settles or fails: the window waits for the page, but never longer than the bound.
// Usage (on a display, scripts/with-xvfb.sh): mirelo_host_close_probe <flush|none|hang|reject>
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.hpp"
#include "log.hpp"
#include "webview_app.hpp"

namespace mirelo::host::test {
const AssetTable& closePageAssets();
}

namespace {

using Clock = std::chrono::steady_clock;

// Which way the close went is read from the host's log, not from the clock: a busy machine
// stretches every wait, and only the line tells a flush that finished from the bound firing.
constexpr const char* kBoundFired = "did not finish its pending writes in time";

struct Expectation {
  const char* logLine;  // a host log line that must appear
  bool boundFires;      // whether the close waited for the bound (else it must not have)
};

const std::map<std::string, Expectation> kCases = {
    {"flush", {"the page flushed its pending writes", false}},
    {"none", {"the page holds no pending writes", false}},
    {"hang", {kBoundFired, true}},
    {"reject", {"the page failed to flush its pending writes", false}},
};

std::mutex g_mutex;
std::vector<std::string> g_lines;
Clock::time_point g_closeAsked;

}  // namespace

int main(int argc, char** argv) {
  using namespace mirelo::host;
  if (argc != 2 || !kCases.count(argv[1])) {
    std::fprintf(stderr, "usage: %s <flush|none|hang|reject>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const Expectation& want = kCases.at(mode);

  // Fresh per-user folders: nothing of the user's is read or written.
  char pattern[] = "/tmp/mirelo-close-probe-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const std::string root = pattern;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"})
    g_setenv(var, (root + "/" + var).c_str(), TRUE);

  setLogSink([](std::string_view, std::string_view line) {
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(line);
  });

  AppContext context = buildAppContextFrom(defaultUpdaterConfig(), test::closePageAssets());
  // A shared server starts nothing; its address tells the page how to behave.
  context.sharedBackend = SharedBackend{"http://127.0.0.1:9/" + mode, "probe-key"};

  // Once the page is ready, the session ends the way a desktop session does.
  CommandHandler handler = [](const std::string& command, const nlohmann::json&, Reply& reply) {
    if (command != "ready") return false;
    reply.ok(nullptr);
    g_timeout_add(
        200,
        +[](gpointer) -> gboolean {
          g_closeAsked = Clock::now();
          std::raise(SIGTERM);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return true;
  };
  // The page never getting ready must not hang the test (a safety bound: a loaded machine
  // takes long to start a web engine).
  g_timeout_add_seconds(
      150,
      +[](gpointer) -> gboolean {
        std::fprintf(stderr, "FAIL: the page did not get ready\n");
        std::_Exit(1);
      },
      nullptr);

  auto ran = runWebViewApplication(std::move(context), ServiceList{}, handler);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - g_closeAsked).count();
  g_spawn_command_line_sync(("rm -rf " + root).c_str(), nullptr, nullptr, nullptr, nullptr);
  if (!ran) {
    std::fprintf(stderr, "FAIL: %s\n", ran.error().message.c_str());
    return 1;
  }
  bool seen = false, bound = false;
  for (const auto& line : g_lines) {
    std::fprintf(stderr, "log: %s\n", line.c_str());
    if (line.find(want.logLine) != std::string::npos) seen = true;
    if (line.find(kBoundFired) != std::string::npos) bound = true;
  }
  if (!seen) {
    std::fprintf(stderr, "FAIL: no log line \"%s\"\n", want.logLine);
    return 1;
  }
  if (bound != want.boundFires) {
    std::fprintf(stderr, "FAIL: the close %s for the bound\n", bound ? "waited" : "did not wait");
    return 1;
  }
  std::printf("ok: %s closed %lld ms after the request\n", mode.c_str(), static_cast<long long>(ms));
  return 0;
}
