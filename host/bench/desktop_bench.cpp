// Benchmark (not a test): the real desktop program under Xvfb against a bare GTK 3 + WebKitGTK
// window (the floor of this architecture) in the same run, and the program with a novel open.
//   scripts/with-xvfb.sh -s "-screen 0 1440x900x24" build/host/bench/mirelo_desktop_bench \
//       --manuscript <chapters.json> [--runs 5] [--words 10000,100000]
//   ... mirelo_desktop_bench --pomodoro 20   (only the pomodoro's processor time, see below)
// chapters.json is the standard manuscript ([{title, order_index, content}], 40 chapters,
// 150,000 words) as the repository's generator writes it. Reports:
// - start: ms from launch until the window shows at least 30 colours (the bare page at once; the
//   program's sign-in book), bare and program launched in turns, medians of --runs each;
// - memory at sign-in: PSS of the process and its children 6 s after the first paint, bare and
//   program;
// - with the manuscript's project open (signed in, first chapter typable): open-to-typable from
//   the navigation to the painted editor with every chapter row and the totals, and PSS per
//   process (host, web, network);
// - per chapter length (--words, each made of the manuscript's chapters joined and repeated):
//   25 characters typed with real keys at 10 a second; the page's handling of each keystroke
//   (beforeinput, window capture to bubble), the next painted frame, the script stalls over 50 ms
//   while typing, and how far the page was behind the last key.
// --pomodoro SECONDS: a chapter editor left alone, first with the pomodoro stopped, then running
// (its countdown pulsing in the top bar): the processor time of the web process and the host
// over SECONDS each, in % of one core.
// Every program run uses the same fresh per-user folders (warmed by one start), on a free port.
// One file, longer than most: the runs share the program's launch, the X input and the page probes.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return "";
  std::string s = out ? out : "";
  g_free(out);
  return s;
}

// ------------------------------------------------------------------------------ the bare window

constexpr const char* kBarePage =
    "<!doctype html><html><head><title>Bare</title><style>body{margin:0;height:100vh;font:20px serif;"
    "background:linear-gradient(90deg,#123,#fa0,#0af,#f0a)}</style></head>"
    "<body><h1>A bare window showing one page with enough glyphs to colour its anti-aliasing</h1></body></html>";

int bareWindow(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_title(GTK_WINDOW(window), "Bare Host");
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kBarePage, "bare://localhost/");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// ------------------------------------------------------------------- measuring from outside

// The first window of that exact title, or 0.
Window findWindow(const std::string& title) {
  const std::string out = run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
  return out.empty() ? 0 : static_cast<Window>(std::strtoul(out.c_str(), nullptr, 10));
}

// Distinct colours of the window's pixels (stops counting at `enough`).
std::size_t colours(Display* display, Window window, std::size_t enough) {
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(display, window, &attrs) || attrs.width <= 0 || attrs.height <= 0) return 0;
  XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attrs.width),
                            static_cast<unsigned>(attrs.height), AllPlanes, ZPixmap);
  if (!image) return 0;
  std::unordered_set<unsigned long> seen;
  for (int y = 0; y < attrs.height && seen.size() < enough; y += 2)
    for (int x = 0; x < attrs.width && seen.size() < enough; x += 2) seen.insert(XGetPixel(image, x, y));
  XDestroyImage(image);
  return seen.size();
}

int silentErrors(Display*, XErrorEvent*) { return 0; }

pid_t spawn(const std::vector<std::string>& argv, const fs::path& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::setpgid(0, 0);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  std::_Exit(127);
}

void stop(pid_t pid) {
  ::kill(-pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(-pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// ms from launch until the window shows `enough` colours; -1 when it never did.
long long paintTime(Display* display, const std::vector<std::string>& argv, const std::string& title,
                    const fs::path& log) {
  const auto started = Clock::now();
  const pid_t pid = spawn(argv, log);
  long long ms = -1;
  while (msSince(started) < 30000) {
    if (Window w = findWindow(title); w && colours(display, w, 30) >= 30) {
      ms = msSince(started);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop(pid);
  return ms;
}

// PSS in KiB of a process and every process below it.
std::map<pid_t, std::pair<std::string, long>> processTree(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  std::map<pid_t, std::pair<std::string, long>> tree;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    long pss = 0;
    std::ifstream rollup("/proc/" + std::to_string(p) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);)
      if (line.rfind("Pss:", 0) == 0) pss = std::strtol(line.c_str() + 4, nullptr, 10);
    std::string comm = readFile("/proc/" + std::to_string(p) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    tree[p] = {comm, pss};
    for (const auto& [child, pp] : parent)
      if (pp == p) todo.push_back(child);
  }
  return tree;
}

long totalKiB(const std::map<pid_t, std::pair<std::string, long>>& tree) {
  long sum = 0;
  for (const auto& [p, v] : tree) sum += v.second;
  return sum;
}

// PSS 6 s after the window first showed its page (a loaded machine starts slower).
long pssAfterPaint(Display* display, const std::vector<std::string>& argv, const std::string& title,
                   const fs::path& log) {
  const auto started = Clock::now();
  const pid_t pid = spawn(argv, log);
  while (msSince(started) < 60000) {
    if (Window w = findWindow(title); w && colours(display, w, 30) >= 30) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::seconds(6));
  const long kib = totalKiB(processTree(pid));
  stop(pid);
  return kib;
}

double median(std::vector<long long> v) {
  v.erase(std::remove(v.begin(), v.end(), -1), v.end());
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[v.size() / 2]);
}

int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// ------------------------------------------------------------ the program with a novel open

// Helpers every expression can use.
constexpr const char* kPrelude = R"JS(
const q = (s) => document.querySelector(s);
const typable = (rows) => {
  const editor = q('.editor-page .editor-richtext'), total = q('.editor-chapters-total');
  return !!editor && editor.getAttribute('contenteditable') === 'true' && editor.textContent.length > 0 &&
    document.querySelectorAll('.editor-chapter-row').length === rows && !!total && !/: 0$/.test(total.textContent);
};
)JS";

struct Step {
  std::string what;
  std::string js;                         // answers a JSON value; null or false: not yet
  std::function<bool(const Json&)> then;  // true: the step is done
  int timeoutMs = 60000;
};

struct BookRun {
  std::vector<Step> steps;
  std::size_t current = 0;
  Clock::time_point stepStarted = Clock::now();
  bool evaluating = false;
  bool typing = false;      // real keys are being sent
  Clock::time_point typed;  // when the last key was sent
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  Json figures = Json::object();
  fs::path out;
  std::string failure;
};

BookRun* g_book = nullptr;

[[noreturn]] void finish(BookRun& r) {
  if (!r.failure.empty()) r.figures["failure"] = r.failure;
  std::ofstream(r.out) << r.figures.dump();
  std::_Exit(r.failure.empty() ? 0 : 1);
}

void onEvaluated(GObject* view, GAsyncResult* result, gpointer p) {
  auto& r = *static_cast<BookRun*>(p);
  r.evaluating = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  Json seen;
  if (value) {
    gchar* text = jsc_value_to_string(value);
    seen = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(value);
  }
  g_clear_error(&error);
  const Step& step = r.steps[r.current];
  if (!seen.is_null() && !(seen.is_boolean() && !seen.get<bool>()) && (!step.then || step.then(seen))) {
    std::fprintf(stderr, "desktop bench: %s (%lld ms)\n", step.what.c_str(), msSince(r.stepStarted));
    r.stepStarted = Clock::now();
    if (++r.current == r.steps.size()) finish(r);
    return;
  }
  if (msSince(r.stepStarted) > step.timeoutMs) {
    r.failure = "step \"" + step.what + "\" did not pass; last seen " + seen.dump().substr(0, 300);
    finish(r);
  }
}

gboolean bookTick(gpointer p) {
  auto& r = *static_cast<BookRun*>(p);
  if (!r.view) {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
      if (g_strcmp0(gtk_window_get_title(w), "Mirelo Studio") == 0 && child && WEBKIT_IS_WEB_VIEW(child)) {
        r.window = w;
        r.view = WEBKIT_WEB_VIEW(child);
      }
    }
    g_list_free(all);
    return G_SOURCE_CONTINUE;
  }
  if (r.evaluating) return G_SOURCE_CONTINUE;
  if (r.steps[r.current].js.empty()) {
    // Decided here without asking the page, so a measurement adds no work to the web process.
    const Step& step = r.steps[r.current];
    if (step.then(nullptr)) {
      std::fprintf(stderr, "desktop bench: %s (%lld ms)\n", step.what.c_str(), msSince(r.stepStarted));
      r.stepStarted = Clock::now();
      if (++r.current == r.steps.size()) finish(r);
    } else if (msSince(r.stepStarted) > step.timeoutMs) {
      r.failure = "step \"" + step.what + "\" did not pass";
      finish(r);
    }
    return G_SOURCE_CONTINUE;
  }
  r.evaluating = true;
  const std::string script = "(() => {" + std::string(kPrelude) + "try { return JSON.stringify((" +
                             r.steps[r.current].js +
                             ") ?? null); } catch (e) { return JSON.stringify({thrown: String(e)}); } })()";
  webkit_web_view_evaluate_javascript(r.view, script.c_str(), -1, nullptr, nullptr, nullptr, onEvaluated, &r);
  return G_SOURCE_CONTINUE;
}

std::string jsText(const std::string& s) { return Json(s).dump(); }

// Sends real keys to the program's window (X input, as a writer's keyboard gives it), without
// holding the window's main loop while they go.
void sendKeys(BookRun& r, const std::vector<std::string>& args) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(r.window));
  run({"xdotool", "windowfocus", "--sync", std::to_string(GDK_WINDOW_XID(gw))});
  std::vector<std::string> argv = {"xdotool"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  GPid pid = 0;
  r.typing = true;
  if (!g_spawn_async(
          nullptr, cargs.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL),
          nullptr, nullptr, &pid, nullptr)) {
    r.typing = false;
    return;
  }
  g_child_watch_add(
      pid,
      +[](GPid child, gint, gpointer p) {
        static_cast<BookRun*>(p)->typing = false;
        g_spawn_close_pid(child);
      },
      &r);
}

std::size_t roughWords(const std::string& html) {
  std::size_t n = 0;
  bool in = false, tag = false;
  for (char c : html) {
    if (c == '<') tag = true;
    if (tag) {
      if (c == '>') tag = false, in = false;
      continue;
    }
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (!space && !in) ++n;
    in = !space;
  }
  return n;
}

// Opens a project by its address as the dashboard does and times it to the painted, typable
// editor with `rows` chapter rows and its totals.
std::string openProject(const std::string& idExpression, int rows, const std::string& key,
                        const std::string& wordsExpression = "0") {
  return "window.__open && window.__open.key === " + jsText(key) +
         " ? (window.__open.ready ? window.__open : null) : (() => {"
         " const o = window.__open = {key: " +
         jsText(key) +
         ", ready: 0};"
         " const t0 = performance.now();"
         " history.pushState({}, '', '/project/' + (" +
         idExpression +
         ")); dispatchEvent(new PopStateEvent('popstate'));"
         " const words = String(" +
         wordsExpression +
         ");"
         " const check = () => { if (typable(" +
         std::to_string(rows) +
         ") && (words === '0' ||"
         "   q('.editor-chapters-total').textContent.replace(/\\D/g, '') === words)) requestAnimationFrame(() => "
         "setTimeout(() => {"
         "   o.ready = performance.now() - t0; }, 0)); else setTimeout(check, 5); };"
         " check(); return null; })()";
}

constexpr const char* kTyped = " the quick brown fox jumps";  // 25 characters after the space

std::vector<Step> bookSteps(BookRun& r, const Json& chapters, const std::vector<int>& lengths) {
  Json longs = Json::array();
  for (int length : lengths) {
    std::string html;
    std::size_t count = 0;
    for (std::size_t i = 0; count < static_cast<std::size_t>(length); i = (i + 1) % chapters.size()) {
      html += chapters[i]["content"].get<std::string>();
      count += roughWords(chapters[i]["content"].get<std::string>());
    }
    longs.push_back({{"words", count}, {"content", html}});
  }
  const Json setup = {{"chapters", chapters}, {"longs", longs}};
  const std::string makeBook =
      "window.__setup !== undefined ? window.__setup : (window.__setup = null, (async () => {"
      " const data = " +
      setup.dump() +
      ";"
      " const b = window.__MIRELO_BACKEND__, h = {apikey: b.anonKey, 'Content-Type': 'application/json'};"
      " const s = await (await fetch(b.url + '/auth/v1/signup', {method: 'POST', headers: h, body: JSON.stringify("
      "   {email: 'bench@example.org', password: 'correct horse 1', data: {username: 'bench'}})})).json();"
      " const auth = Object.assign({Authorization: 'Bearer ' + s.access_token, Prefer: 'return=representation'}, h);"
      " const post = async (table, body) => (await fetch(b.url + '/rest/v1/' + table, {method: 'POST', headers: auth,"
      "   body: JSON.stringify(body)})).json();"
      " const [book] = await post('projects', {title: 'Standard manuscript', user_id: s.user.id});"
      " await post('chapters', data.chapters.map((c) => ({project_id: book.id, user_id: s.user.id, title: c.title,"
      "   order_index: c.order_index, content: c.content})));"
      " const longs = [];"
      " for (const l of data.longs) {"
      "   const [p] = await post('projects', {title: 'Long ' + l.words, user_id: s.user.id});"
      "   await post('chapters', {project_id: p.id, user_id: s.user.id, title: 'Long', order_index: 0, content: "
      "l.content});"
      "   longs.push({id: String(p.id), words: l.words});"
      " }"
      " localStorage.setItem('mirelo-auth-token', JSON.stringify(s));"
      " localStorage.setItem('hideWelcomeModal', 'true');"
      " window.__setup = {book: String(book.id), longs};"
      "})().catch((e) => { window.__setup = {error: String(e)}; }), null)";
  const int rows = static_cast<int>(chapters.size());

  std::vector<Step> steps;
  steps.push_back({"the sign-in book shows", "!!q('.auth-book-root') && !!window.__MIRELO_BACKEND__", {}});
  steps.push_back({"a writer, the manuscript and the long chapters on the in-process server", makeBook,
                   [&r](const Json& seen) {
                     if (seen.contains("error")) {
                       r.failure = seen.dump();
                       finish(r);
                     }
                     return true;
                   },
                   300000});
  steps.push_back(
      {"signed in after a reload", "(sessionStorage.setItem('bench-reloaded', '1'), location.reload(), true)", {}});
  steps.push_back({"the signed-in shell shows",
                   "sessionStorage.getItem('bench-reloaded') === '1' && !window.__setup && "
                   "!!q('.app-authenticated-shell')",
                   {}});
  steps.push_back(
      {"the settings are read back", "JSON.parse(localStorage.getItem('mirelo-bench-setup') ?? 'null')", {}});
  // The setup's answer survives the reload in local storage.
  steps[1].js = "(" + makeBook +
                ") && (localStorage.setItem('mirelo-bench-setup', JSON.stringify(window.__setup)), window.__setup)";
  steps.push_back({"the manuscript's project is open and typable",
                   openProject("JSON.parse(localStorage.getItem('mirelo-bench-setup')).book", rows, "book"),
                   [&r](const Json& seen) {
                     r.figures["openToTypableMs"] = seen["ready"];
                     return true;
                   }});
  steps.push_back({"memory with the manuscript open (6 s later)",
                   "(window.__waited ??= performance.now(), performance.now() - window.__waited > 6000)",
                   [&r](const Json&) {
                     Json procs = Json::array();
                     long total = 0;
                     for (const auto& [pid, v] : processTree(::getpid())) {
                       procs.push_back({{"process", v.first}, {"pssMiB", v.second / 1024}});
                       total += v.second;
                     }
                     r.figures["bookOpen"] = {{"processes", procs}, {"pssMiB", total / 1024}};
                     return true;
                   }});
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    const std::string key = "long" + std::to_string(i);
    const std::string id = "JSON.parse(localStorage.getItem('mirelo-bench-setup')).longs[" + std::to_string(i) + "]";
    steps.push_back({"a " + std::to_string(lengths[i]) + "-word chapter is open and typable",
                     openProject(id + ".id", 1, key, id + ".words"), [&r, i](const Json& seen) {
                       r.figures["keystrokes"][i]["openToTypableMs"] = seen["ready"];
                       return true;
                     }});
    steps.push_back(
        {"the caret at the chapter's end", "(q('.editor-page .editor-richtext').focus(), true)", [&r](const Json&) {
           sendKeys(r, {"key", "ctrl+End"});
           return true;
         }});
    steps.push_back(
        {"the keys are timed",
         "!window.__keysSeen && (() => { window.__keysSeen = true;"
         " const k = window.__keys = {handle: [], frame: [], stalls: [], last: 0};"
         " let t0 = 0, tick = performance.now();"
         " addEventListener('beforeinput', () => { t0 = performance.now(); }, true);"
         " addEventListener('beforeinput', () => { const t1 = performance.now(); k.handle.push(t1 - t0); k.last = t1;"
         "   requestAnimationFrame(() => setTimeout(() => k.frame.push(performance.now() - t0), 0)); }, false);"
         " k.timer = setInterval(() => { const now = performance.now(); if (now - tick > 60) k.stalls.push(now - tick "
         "- 10);"
         "   tick = now; }, 10);"
         " return true; })() || (window.__keys = Object.assign(window.__keys, {handle: [], frame: [], stalls: []}), "
         "true)",
         [&r](const Json&) {
           if (r.typing) return false;  // Ctrl+End is still on its way
           sendKeys(r, {"type", "--delay", "100", kTyped});
           return true;
         }});
    steps.push_back({"25 characters typed at 10 a second", "true", [&r](const Json&) {
                       if (r.typing) return false;
                       r.typed = Clock::now();
                       return true;
                     }});
    steps.push_back({"every key shown (or 15 s passed)",
                     "({landed: q('.editor-page .editor-richtext').textContent.endsWith(" + jsText(kTyped) + ")})",
                     [&r, i](const Json& seen) {
                       const bool landed = seen.value("landed", false);
                       r.figures["keystrokes"][i]["lastKeyShownAfterMs"] = landed ? msSince(r.typed) : -1;
                       return landed || msSince(r.typed) > 15000;
                     },
                     30000});
    steps.push_back({"the figures, 1.5 s after the last key",
                     "(window.__after ??= performance.now(), performance.now() - window.__after > 1500) && (() => {"
                     " delete window.__after; const k = window.__keys;"
                     " const text = q('.editor-page .editor-richtext').textContent;"
                     " return {handle: k.handle, frame: k.frame, stalls: k.stalls.filter((s) => s > 50),"
                     "   landed: text.endsWith(" +
                         jsText(kTyped) + "), words: q('.editor-chapters-words').textContent}; })()",
                     [&r, i, lengths](const Json& seen) {
                       auto stats = [](std::vector<double> v) {
                         std::sort(v.begin(), v.end());
                         if (v.empty()) return Json{{"n", 0}};
                         return Json{{"n", v.size()},
                                     {"median", v[v.size() / 2]},
                                     {"p95", v[std::min(v.size() - 1, v.size() * 95 / 100)]},
                                     {"max", v.back()}};
                       };
                       Json& k = r.figures["keystrokes"][i];
                       k["words"] = lengths[i];
                       k["handlingMs"] = stats(seen["handle"].get<std::vector<double>>());
                       k["frameMs"] = stats(seen["frame"].get<std::vector<double>>());
                       k["stallsOver50Ms"] = seen["stalls"];
                       k["allKeysLanded"] = seen["landed"];
                       k["shown"] = seen["words"];
                       return true;
                     }});
  }
  return steps;
}

// Processor ticks (user + system) of the host process (this one: the window, the in-process
// server) and of its web-engine children. The kernel keeps 15 characters of a process's name, so
// the web process is "WebKitWebProces".
struct Ticks {
  long long host = 0, web = 0;
};

long long ticksOf(const std::string& stat) {
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 2));
  std::vector<std::string> f;
  for (std::string field; rest >> field;) f.push_back(field);
  // After the name: state(0) ppid(1) ... utime(11) stime(12).
  return f.size() > 12 ? std::stoll(f[11]) + std::stoll(f[12]) : 0;
}

Ticks ticksNow() {
  Ticks t;
  t.host = ticksOf(readFile("/proc/self/stat"));
  for (const auto& [pid, v] : processTree(::getpid()))
    if (pid != ::getpid() && v.first.rfind("WebKitWebProces", 0) == 0)
      t.web += ticksOf(readFile("/proc/" + std::to_string(pid) + "/stat"));
  return t;
}

// A step that samples the processor time over `seconds` without touching the page.
Step cpuOver(BookRun& r, std::string what, const std::string& key, int seconds) {
  struct Sample {
    bool started = false;
    Clock::time_point at;
    Ticks ticks;
  };
  auto sample = std::make_shared<Sample>();
  return {std::move(what), "",
          [&r, sample, key, seconds](const Json&) {
            if (!sample->started) {
              *sample = {true, Clock::now(), ticksNow()};
              return false;
            }
            const long long ms = msSince(sample->at);
            if (ms < seconds * 1000) return false;
            const Ticks now = ticksNow();
            const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK)), s = ms / 1000.0;
            r.figures[key] = {{"seconds", s},
                              {"webPercent", 100.0 * (now.web - sample->ticks.web) / hz / s},
                              {"hostPercent", 100.0 * (now.host - sample->ticks.host) / hz / s}};
            return true;
          },
          (seconds + 20) * 1000};
}

// A writer signed in with one project whose first chapter holds a few thousand words, the chapter
// editor open on it, then the pomodoro started and the editor shown again: the processor time of
// the web process and the host, the timer stopped and then running (its countdown pulsing in the
// top bar).
std::vector<Step> pomodoroSteps(BookRun& r, int seconds) {
  std::string chapter;
  for (int i = 0; i < 60; ++i)
    chapter += "<p>Paragraph " + std::to_string(i + 1) +
               " of a chapter the writer has open while the timer runs, long enough to wrap over a few lines of the "
               "editor and to give the page something to lay out if anything asked it to.</p>";
  const Json setup = {{"chapter", chapter}};
  std::vector<Step> steps;
  steps.push_back({"the sign-in book shows", "!!q('.auth-book-root') && !!window.__MIRELO_BACKEND__", {}});
  steps.push_back(
      {"a writer and a project with one chapter on the in-process server",
       "window.__setup !== undefined ? (window.__setup && (localStorage.setItem('mirelo-bench-setup',"
       " JSON.stringify(window.__setup)), window.__setup)) : (window.__setup = null, (async () => {"
       " const data = " +
           setup.dump() +
           ";"
           " const b = window.__MIRELO_BACKEND__, h = {apikey: b.anonKey, 'Content-Type': 'application/json'};"
           " const s = await (await fetch(b.url + '/auth/v1/signup', {method: 'POST', headers: h, body: JSON.stringify("
           "   {email: 'timer@example.org', password: 'correct horse 1', data: {username: 'timer'}})})).json();"
           " const auth = Object.assign({Authorization: 'Bearer ' + s.access_token, Prefer: 'return=representation'}, "
           "h);"
           " const post = async (table, body) => (await fetch(b.url + '/rest/v1/' + table, {method: 'POST', headers: "
           "auth,"
           "   body: JSON.stringify(body)})).json();"
           " const [p] = await post('projects', {title: 'Timed', user_id: s.user.id});"
           " await post('chapters', {project_id: p.id, user_id: s.user.id, title: 'Chapter 1', order_index: 0,"
           "   content: data.chapter});"
           " localStorage.setItem('mirelo-auth-token', JSON.stringify(s));"
           " localStorage.setItem('hideWelcomeModal', 'true');"
           " window.__setup = {book: String(p.id)};"
           "})().catch((e) => { window.__setup = {error: String(e)}; }), null)",
       [&r](const Json& seen) {
         if (seen.contains("error")) {
           r.failure = seen.dump();
           finish(r);
         }
         return true;
       }});
  steps.push_back(
      {"signed in after a reload", "(sessionStorage.setItem('bench-reloaded', '1'), location.reload(), true)", {}});
  steps.push_back({"the signed-in shell shows",
                   "sessionStorage.getItem('bench-reloaded') === '1' && !window.__setup && "
                   "!!q('.app-authenticated-shell')",
                   {}});
  steps.push_back({"the project's chapter editor is open and typable",
                   openProject("JSON.parse(localStorage.getItem('mirelo-bench-setup')).book", 1, "timed"),
                   {}});
  steps.push_back(cpuOver(r, "the editor left alone, the timer stopped", "stopped", seconds));
  const std::string tab = "[...document.querySelectorAll('.nav-item-group .nav-item')]";
  steps.push_back({"the pomodoro tab opens",
                   "(" + tab +
                       ".find((b) => b.getAttribute('aria-label') === 'Pomodoro timer')"
                       "?.click(), !!q('.pomodoro-play-btn'))",
                   {}});
  steps.push_back({"a click on play starts the timer",
                   "(() => { const b = q('.pomodoro-play-btn'); window.__playLabel ??= b.getAttribute('aria-label');"
                   " if (b.getAttribute('aria-label') !== window.__playLabel) return true;"
                   // A click while the modes still load does nothing; one a second, so a start is not undone.
                   " const now = performance.now(); if (!(window.__played > now - 1000)) {"
                   " window.__played = now; b.click(); } return false; })()",
                   {}});
  steps.push_back({"back on the chapter editor, the countdown pulsing in the top bar",
                   "(" + tab +
                       "[0].click(), typable(1) && !!q('.pomodoro-topbar-countdown--running') &&"
                       " getComputedStyle(q('.pomodoro-topbar-countdown--running')).animationName)",
                   [&r](const Json& seen) {
                     r.figures["pulse"] = seen;
                     return true;
                   }});
  steps.push_back({"a second for the view to settle",
                   "(window.__settle ??= performance.now(), performance.now() - window.__settle > 1000)",
                   {}});
  steps.push_back(cpuOver(r, "the editor left alone, the timer running", "running", seconds));
  steps.push_back({"the timer still runs", "!!q('.pomodoro-topbar-countdown--running')", {}});
  // MIRELO_BENCH_CSS: a rule laid over the stylesheet for a third measurement (trying a change
  // without a rebuild).
  if (const char* css = std::getenv("MIRELO_BENCH_CSS")) {
    steps.push_back({"the trial rule is added",
                     "(document.head.append(Object.assign(document.createElement('style'), "
                     "{textContent: " +
                         jsText(css) + "})), true)",
                     {}});
    steps.push_back(cpuOver(r, "the editor left alone, the timer running, with the trial rule", "trial", seconds));
  }
  return steps;
}

int pomodoroRun(const fs::path& out, int seconds) {
  static BookRun r;
  r.out = out;
  r.steps = pomodoroSteps(r, seconds);
  g_book = &r;
  g_timeout_add(50, bookTick, &r);
  g_timeout_add_seconds(
      300 + 2 * seconds,
      +[](gpointer) -> gboolean {
        g_book->failure = "the run did not end in time";
        finish(*g_book);
      },
      nullptr);
  mirelo::host::run();
  finish(r);
}

int bookRun(const fs::path& manuscript, const fs::path& out, const std::vector<int>& lengths) {
  static BookRun r;
  r.out = out;
  const Json chapters = Json::parse(readFile(manuscript), nullptr, false);
  if (!chapters.is_array() || chapters.empty()) {
    r.failure = "cannot read the manuscript " + manuscript.string();
    finish(r);
  }
  r.figures["keystrokes"] = Json::array();
  for (std::size_t i = 0; i < lengths.size(); ++i) r.figures["keystrokes"].push_back(Json::object());
  r.steps = bookSteps(r, chapters, lengths);
  g_book = &r;
  g_timeout_add(50, bookTick, &r);
  g_timeout_add_seconds(
      900,
      +[](gpointer) -> gboolean {
        g_book->failure = "the run did not end in time";
        finish(*g_book);
      },
      nullptr);
  mirelo::host::run();
  finish(r);
}

// ------------------------------------------------------------------------------ the driver

std::vector<int> parseLengths(const std::string& list) {
  std::vector<int> out;
  std::stringstream s(list);
  for (std::string part; std::getline(s, part, ',');)
    if (int n = std::atoi(part.c_str()); n > 0) out.push_back(n);
  return out;
}

int pomodoroFigures(const std::string& self, const fs::path& root, int seconds) {
  const fs::path figures = root / "pomodoro.json";
  const pid_t pid = spawn({self, "--pomodoro-run", figures.string(), std::to_string(seconds)}, root / "pomodoro.log");
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Json f = Json::parse(readFile(figures), nullptr, false);
  if (!f.is_object() || f.contains("failure")) {
    std::fprintf(stderr, "the run with the pomodoro failed: %s\n%s", f.dump().c_str(),
                 readFile(root / "pomodoro.log").c_str());
    return 1;
  }
  for (const auto& [key, what] : std::vector<std::pair<std::string, std::string>>{
           {"stopped", "stopped"}, {"running", "running"}, {"trial", "running, with MIRELO_BENCH_CSS"}})
    if (f.contains(key))
      std::printf("chapter editor open, the pomodoro %s, %.0f s: web process %.1f %% of one core, host %.1f %%\n",
                  what.c_str(), f[key]["seconds"].get<double>(), f[key]["webPercent"].get<double>(),
                  f[key]["hostPercent"].get<double>());
  std::printf("the countdown's animation while running: %s\n", f["pulse"].dump().c_str());
  return 0;
}

int drive(const std::string& self, const fs::path& manuscript, int runs, const std::string& lengths,
          int pomodoroSeconds) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no display: run it through scripts/with-xvfb.sh\n");
    return 2;
  }
  char pattern[] = "/tmp/mirelo-desktop-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 2;
  const fs::path root = pattern;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
    fs::create_directories(root / var);
    ::setenv(var, (root / var).c_str(), 1);
  }
  fs::permissions(root / "XDG_RUNTIME_DIR", fs::perms::owner_all);
  fs::create_directories(root / "XDG_CONFIG_HOME/mirelo");
  std::ofstream(root / "XDG_CONFIG_HOME/mirelo/settings.json") << Json{
      {"updater", {{"endpoints", {"https://127.0.0.1:9/updater.json"}}}},
      {"localServerPort", freePort()}}.dump();
  ::unsetenv("G_MESSAGES_DEBUG");
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 2;
  XSetErrorHandler(silentErrors);
  const fs::path log = root / "programs.log";
  if (pomodoroSeconds > 0) {
    const int rc = pomodoroFigures(self, root, pomodoroSeconds);
    if (rc == 0) {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    }
    return rc;
  }
  const std::vector<std::string> bare = {self, "--bare"};
  const std::vector<std::string> program = {MIRELO_STUDIO_BINARY};

  // A returning writer's start: the data folder exists.
  paintTime(display, program, "Mirelo Studio", log);
  std::vector<long long> bareMs, programMs;
  for (int i = 0; i < runs; ++i) {
    bareMs.push_back(paintTime(display, bare, "Bare Host", log));
    programMs.push_back(paintTime(display, program, "Mirelo Studio", log));
  }
  const double b = median(bareMs), p = median(programMs);
  std::printf("start to the painted window (median of %d): bare %.0f ms, program %.0f ms, ratio %.2f\n", runs, b, p,
              p / b);
  std::vector<long long> bareKiB, programKiB;
  for (int i = 0; i < std::max(1, runs / 2); ++i) {
    bareKiB.push_back(pssAfterPaint(display, bare, "Bare Host", log));
    programKiB.push_back(pssAfterPaint(display, program, "Mirelo Studio", log));
  }
  const double bk = median(bareKiB), pk = median(programKiB);
  std::printf(
      "memory at sign-in (PSS, all processes, 6 s after the first paint): bare %.0f MiB, program %.0f MiB, ratio "
      "%.2f\n",
      bk / 1024, pk / 1024, pk / bk);
  if (manuscript.empty()) return 0;

  const fs::path figures = root / "book.json";
  const pid_t pid = spawn({self, "--book", manuscript.string(), figures.string(), lengths}, root / "book.log");
  int status = 0;
  ::waitpid(pid, &status, 0);
  const Json f = Json::parse(readFile(figures), nullptr, false);
  if (!f.is_object() || f.contains("failure")) {
    std::fprintf(stderr, "the run with the manuscript failed: %s\n%s", f.dump().c_str(),
                 readFile(root / "book.log").c_str());
    return 1;
  }
  std::printf("open to a typable first chapter, standard manuscript: %.0f ms\n", f["openToTypableMs"].get<double>());
  std::string procs;
  for (const auto& proc : f["bookOpen"]["processes"])
    if (proc["pssMiB"].get<long>() > 0)
      procs += (procs.empty() ? "" : ", ") + proc["process"].get<std::string>() + " " +
               std::to_string(proc["pssMiB"].get<long>());
  std::printf(
      "memory with the manuscript open (PSS): %ld MiB = %.2fx bare (%s; the benchmark's driver is in the host)\n",
      f["bookOpen"]["pssMiB"].get<long>(), f["bookOpen"]["pssMiB"].get<double>() * 1024 / bk, procs.c_str());
  for (const auto& k : f["keystrokes"]) {
    std::string stalls;
    for (const auto& s : k["stallsOver50Ms"]) stalls += (stalls.empty() ? "" : " ") + std::to_string(s.get<int>());
    std::printf(
        "%d-word chapter (%s; open %.0f ms): 25 keys at 10/s, handling median %.1f p95 %.1f max %.1f ms; next frame "
        "median %.1f p95 %.1f max %.1f ms; stalls over 50 ms: %zu [%s]; every key landed: %s, the last one shown %lld "
        "ms "
        "after it was sent\n",
        k["words"].get<int>(), k["shown"].get<std::string>().c_str(), k["openToTypableMs"].get<double>(),
        k["handlingMs"].value("median", -1.0), k["handlingMs"].value("p95", -1.0), k["handlingMs"].value("max", -1.0),
        k["frameMs"].value("median", -1.0), k["frameMs"].value("p95", -1.0), k["frameMs"].value("max", -1.0),
        k["stallsOver50Ms"].size(), stalls.c_str(), k["allKeysLanded"].get<bool>() ? "yes" : "no",
        k.value("lastKeyShownAfterMs", -1LL));
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--bare") return bareWindow(argc, argv);
  if (argc == 5 && std::string(argv[1]) == "--book") return bookRun(argv[2], argv[3], parseLengths(argv[4]));
  if (argc == 4 && std::string(argv[1]) == "--pomodoro-run")
    return pomodoroRun(argv[2], std::max(1, std::atoi(argv[3])));
  fs::path manuscript;
  int runs = 5, pomodoro = 0;
  std::string lengths = "10000,100000";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--manuscript") manuscript = fs::absolute(argv[i + 1]);
    else if (arg == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    else if (arg == "--words") lengths = argv[i + 1];
    else if (arg == "--pomodoro") pomodoro = std::max(1, std::atoi(argv[i + 1]));
  }
  return drive(fs::canonical("/proc/self/exe").string(), manuscript, runs, lengths, pomodoro);
}
