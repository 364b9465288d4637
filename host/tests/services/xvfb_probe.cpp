// The real host (window, web view, bridge, grant) with the services of this folder, their
// desktop layers replaced by recorders. The page (page/) drives them and reports back; this
// program checks what the recorders saw and exits 0 when everything matched.
#include <glib.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>

#include "config.hpp"
#include "https_server.hpp"
#include "common/version.hpp"
#include "services/dialogs.hpp"
#include "services/fs_service.hpp"
#include "services/links.hpp"
#include "services/resources.hpp"
#include "services/services.hpp"
#include "signing.hpp"
#include "test_support.hpp"
#include "updater/updater_service.hpp"
#include "webview_app.hpp"

namespace mirelo::host::test {
// Control loops between main and the page. main starts a local HTTPS server, builds the services
// around recording layers and hands the command handler to the window; the page then calls the
// services and sends "report" and "finish" commands. Recorders append to g_log and failed checks
// to g_failures, both shared under g_mutex. The finish command compares the page's JSON with that
// log, sets the exit code and ends the main loop.
const AssetTable& servicesPage();
}

namespace mirelo::host {
namespace {

// Also guards the open boxes in Dialogs. It is not recursive, so code that calls note, expect or
// opened must not hold it.
std::mutex g_mutex;
std::vector<std::string> g_failures;
std::vector<std::string> g_log;  // what happened, in order

void note(const std::string& line) {
  std::lock_guard lock(g_mutex);
  g_log.push_back(line);
}
// A failed check is stored and the run goes on, so one run can report several mismatches.
void expect(bool ok, const std::string& what) {
  if (ok) return;
  std::lock_guard lock(g_mutex);
  g_failures.push_back(what);
}

// Opens nothing: it logs "who uri" and reports success. The first word lets opened() tell the two
// services that share this class apart.
class Launches : public UriLauncher {
 public:
  explicit Launches(std::string who) : m_who(std::move(who)) {}
  Result<void> open(const std::string& uri) override {
    note(m_who + " " + uri);
    return {};
  }

 private:
  std::string m_who;
};

class Dialogs : public DialogLayer {
 public:
  void showMessage(const MessageRequest& r, std::function<void(bool)> answered) override {
    // Keeping the callback unanswered is the point: the page can only go on if its alert does not
    // wait for the box.
    if (r.buttons == MessageButtons::Ok) {
      // The box stays open until the end of the run.
      note("box shown: " + r.message);
      // Taken after note has returned, because note locks the same mutex.
      std::lock_guard lock(g_mutex);
      m_open.push_back(std::move(answered));
      return;
    }
    note("question: " + r.message);
    // Answered within the call itself; finish expects the page's "confirm" to be true.
    answered(true);
  }
  void showSave(const SaveRequest&, std::function<void(std::optional<std::string>)> chosen) override {
    // Answers depend on the call count: the first save is cancelled, later ones get pick. The page
    // has to ask in that order.
    ++m_saves;
    if (m_saves == 1) {
      note("save cancelled");
      chosen(std::nullopt);
    } else {
      note("save picked");
      chosen(pick);
    }
  }
  std::size_t openBoxes() {
    std::lock_guard lock(g_mutex);
    return m_open.size();
  }
  std::string pick;

 private:
  int m_saves = 0;
  std::vector<std::function<void(bool)>> m_open;
};

std::vector<std::string> opened(const std::string& who) {
  std::lock_guard lock(g_mutex);
  std::vector<std::string> out;
  for (const auto& l : g_log) {
    if (l.rfind(who + " ", 0) == 0) out.push_back(l.substr(who.size() + 1));
  }
  return out;
}

// seen is the argument object of the page's "finish" command. It is const, so a key read with []
// must be present, while value() falls back to a default.
int finish(const nlohmann::json& seen, const Dialogs& dialogs, const std::string& picked) {
  if (seen.contains("error")) expect(false, "page failed: " + seen["error"].dump());
  // Links: exactly once, by the right service, and nothing for the others.
  expect(opened("shell") == std::vector<std::string>{"https://example.com/blank"},
         "shell opened " + nlohmann::json(opened("shell")).dump());
  // Each click's open runs on its own; their order is not promised.
  std::vector<std::string> byOpener = opened("opener");
  std::sort(byOpener.begin(), byOpener.end());
  expect(byOpener == std::vector<std::string>{"https://example.com/ctrl", "https://example.com/shift"},
         "opener opened " + nlohmann::json(opened("opener")).dump());
  // The defaults work against the check: a missing key counts as false here and as true in the
  // next loop, so a click the page did not report fails either way.
  for (const char* name : {"blank_https", "ctrl_https", "shift_https"}) {
    expect(seen.value(name, false) == true, std::string(name) + " was not taken by a link script");
  }
  for (const char* name : {"plain_https", "alt_ctrl_https", "blank_ftp", "middle_ctrl"}) {
    expect(seen.value(name, true) == false, std::string(name) + " was taken by a link script");
  }
  expect(seen.value("confirm", false) == true, "confirm did not resolve to the answer");
  expect(seen["save_cancelled"].is_null(), "cancelled save answered " + seen["save_cancelled"].dump());
  expect(seen.value("picked", "") == picked, "picked path " + seen["picked"].dump());
  expect(seen.value("write_picked", "") == "ok", "write to the picked file: " + seen["write_picked"].dump());
  expect(testing::readFile(picked) == "docx bytes", "picked file holds " + testing::readFile(picked));
  // The pick opens up that one path only; a sibling that merely starts with the same text stays
  // forbidden.
  expect(seen.value("write_other", "") == "forbidden path: " + picked + ".other",
         "write next to the picked file: " + seen["write_other"].dump());
  expect(seen.value("remove", "") == "Command plugin:fs|remove not allowed by ACL", "remove: " + seen["remove"].dump());
  expect(seen.value("update_version", "") == "0.2.2", "update: " + seen["update_version"].dump());
  // The served package begins with kExe, so installing has to end in this refusal.
  expect(seen.value("install", "") == "the update package is a Windows installer, which this system cannot install",
         "install: " + seen["install"].dump());
  expect(seen.value("close_again", "") != "ok", "a closed resource closed again");

  expect(seen["inner"] == nlohmann::json::array({1000, 700}), "window size after set_size: " + seen["inner"].dump());
  expect(seen["is_maximized"] == true, "opened maximized without a stored preset: " + seen["is_maximized"].dump());
  expect(seen.value("set_position", "") == "Command plugin:window|set_position not allowed by ACL",
         "set_position: " + seen["set_position"].dump());
  expect(seen["app"] == nlohmann::json::array({"Mirelo Studio", MIRELO_VERSION}), "app getters: " + seen["app"].dump());

  const auto& events = seen["events"];
  // Four is the least possible: Started, one Progress, Finished and the page's own end mark.
  bool ordered = events.is_array() && events.size() >= 4 && events[0].value("event", "") == "Started";
  std::size_t total = 0;
  // Covers what lies between Started and the last two entries; with five events that is indexes 1
  // and 2. Writing i + 2 on the left avoids subtracting from an unsigned size.
  for (std::size_t i = 1; ordered && i + 2 < events.size(); ++i) {
    ordered = events[i].value("event", "") == "Progress";
    if (ordered) total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  // Testing ordered first keeps size() - 2 from wrapping on a list that is too short.
  ordered = ordered && events[events.size() - 2].value("event", "") == "Finished" && events.back().value("end", false);
  expect(ordered, "download events out of order: " + events.dump().substr(0, 400));
  // The chunk lengths must add up to the length announced by Started.
  expect(total == events[0]["data"].value("contentLength", 0u), "progress does not add up");

  // Locked only now, because expect and opened above take the same mutex.
  std::lock_guard lock(g_mutex);
  for (const auto& f : g_failures) std::printf("FAIL: %s\n", f.c_str());
  if (!g_failures.empty()) {
    for (const auto& l : g_log) std::printf("  log: %s\n", l.c_str());
  }
  std::printf("%s\n", g_failures.empty() ? "ok" : "failed");
  // main leaves through _Exit, which does not flush stdio buffers.
  std::fflush(stdout);
  (void)dialogs;
  return g_failures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace mirelo::host

int main() {
  using namespace mirelo::host;
  testing::ScratchDir dir;
  // Fresh per-user folders: the web view keeps its data there.
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    std::string path = dir / var;
    std::filesystem::create_directories(path);
    // Done before the server and the web view start: changing the environment is not thread-safe,
    // and GLib remembers the user folders after first asking for them.
    g_setenv(var, path.c_str(), TRUE);
  }
  // Lies outside HOME, the only folder given to the scope, so a write here can succeed only
  // through the dialog's pick.
  std::filesystem::create_directories(dir.path() / "elsewhere");

  testing::HttpsServer server(dir.path().string());
  testing::TestSigner signer;
  // The same string is signed and served; any change to it has to come before the signature is
  // made.
  std::string package = testing::kExe + std::string(300000, 'p');
  server.route("/pkg", testing::Route{200, package, "", 32768});
  // The platform key has to fit the target set below: linux, x86_64 and deb give
  // "linux-x86_64-deb".
  nlohmann::json manifest = {
      {"version", "0.2.2"},
      {"platforms", {{"linux-x86_64-deb", {{"url", server.url("/pkg")}, {"signature", signer.signature(package)}}}}}};
  server.route("/updater.json", testing::Route{200, manifest.dump()});

  // One scope is handed to both the dialog and the file service, which is how a picked path
  // becomes writable.
  auto scope = std::make_unique<FsScope>(ScopeFolders{{dir / "HOME"}});
  auto dialogs = std::make_shared<Dialogs>();
  const std::string picked = dir / "elsewhere/Mi libro.docx";
  dialogs->pick = picked;

  UpdaterSettings settings;
  settings.endpoints = {server.url("/updater.json")};
  settings.pubkey = signer.publicKeySetting();
  settings.caFile = server.caFile();
  auto deps = updater::UpdaterDeps::platform();
  // Fixed here so that the result does not depend on the machine the probe runs on.
  deps.target = updater::Target{"linux", "x86_64", "deb"};
  deps.tempRoot = dir.path().string();

  ServiceList services;
  services.add(updater::makeUpdaterService(settings, sharedResources(), deps));
  services.add(makeProcessService());
  services.add(makeShellService(std::make_shared<Launches>("shell")));
  services.add(makeOpenerService(std::make_shared<Launches>("opener")));
  services.add(makeDialogService(dialogs, *scope));
  services.add(makeFsService(*scope));

  // Stays 2 when the window closes before the page sends "finish".
  int code = 2;
  // Returns true for the two commands it answers and false for others. It refers to main's locals,
  // which stay alive because main blocks while the window runs.
  CommandHandler handler = [&](const std::string& command, const nlohmann::json& args, Reply& reply) {
    if (command == "report") {
      std::string step = args.value("step", "");
      if (step == "alert_returned") {
        // The page went on while its box is still open.
        expect(dialogs->openBoxes() == 1, "alert waited for its box or showed none");
        note("page: alert returned");
      } else if (step == "save_cancelled") {
        // Nothing was written for the cancelled dialog.
        expect(std::filesystem::is_empty(dir.path() / "elsewhere"), "a cancelled save left a file");
        note("page: save cancelled");
      } else {
        note("page: " + step + " " + args["data"].dump());
      }
      reply.ok(nullptr);
      return true;
    }
    if (command == "finish") {
      reply.ok(nullptr);
      code = finish(args, *dialogs, picked);
      // Quitting from an idle callback lets this handler return before the main loop stops.
      g_idle_add(
          +[](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_REMOVE;
          },
          nullptr);
      return true;
    }
    return false;
  };
  // Bounds a page that hangs. Status 3 sets this apart from failed checks (1) and a window that
  // did not run or finish (2).
  g_timeout_add_seconds(
      90,
      +[](gpointer) -> gboolean {
        std::printf("FAIL: the page did not finish in time\n");
        std::fflush(stdout);
        std::_Exit(3);
      },
      nullptr);

  // This endpoint is not the one under test: the updater service above was built from its own
  // settings, which point at the local server.
  auto context = buildAppContextFrom({{"https://unused.example/u.json"}, "K"}, test::servicesPage());
  auto ran = runWebViewApplication(std::move(context), std::move(services), handler);
  if (!ran) {
    std::printf("FAIL: %s\n", ran.error().message.c_str());
    return 2;
  }
  // Dialog boxes and detached workers may still hold references; leave without unwinding them.
  std::fflush(stdout);
  std::_Exit(code);
}
