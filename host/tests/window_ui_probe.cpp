// The real desktop program (start-up, window, embedded interface, in-process server) under
// Xvfb, driven the way a writer uses it: real pointer moves and clicks through xdotool, field
// values and checks through the page's own script. Scenarios:
//   preset, preset_wm  a window preset stored in run 1 sizes the window in run 2 while the
//                      sign-in book shows (without and with a window manager); in every
//                      preset scenario the window is mapped once at its final size and its
//                      first frame shows the stored theme's page colour;
//   fullscreen_wm      an older stored record is migrated, written back and the window goes
//                      fullscreen;
//   maximized_wm       with nothing stored the window starts maximized;
//   signup             the book opens under the pointer, a sign-up through its form reaches the
//                      signed-in shell, and the account signs in over HTTP on the in-process
//                      server; the next start restores the session, and a sign-out there
//                      holds for the start after.
// Every run of a scenario is a child process on the same fresh per-user folders, so what one
// run stores in the web view's local storage is what the next one reads.
//   chapter_editor     a writer signs in, opens a project's chapter editor and types into it with
//                      real keys (text, Enter, Backspace at a block's start, "## ", Ctrl+B,
//                      Ctrl+Shift+R, Ctrl+Z); the chapter the server stores holds the same HTML
//                      as in Chromium.
// signup also greets through the bridge; every run checks that closing the window flushed the
// page's pending writes.
// Usage (on a display of its own with a 1920x1080 screen, scripts/with-xvfb.sh):
//   mirelo_window_ui_probe <scenario>
// Exits 0 when everything matched, 77 when a window-manager scenario has no window manager
// (1 under CI=true).
// One file, longer than most: the scenarios share the program's launch, the X input and the page probes.
#include <curl/curl.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app.hpp"
#include "local_backend.hpp"
#include "log.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kWindowTitle = "Mirelo Studio";
constexpr const char* kPresetKey = "mirelo-window-preferences";
constexpr const char* kSignUpOk = "Sign up successful. Check your email if account confirmation is required.";
constexpr int kSkipped = 77;

struct Account {
  const char* username;
  const char* email;
  const char* password;
};
constexpr Account kAccount{"ada_window", "ada.window@example.org", "correct horse 1"};

// Where a run reports: its standard error as it was handed over. The page's console and the
// server's log, which the run's processes write to standard output and error, may go to a file
// of their own (see keepConsoleIn).
std::FILE* g_report = stderr;
std::FILE* report() { return g_report; }

bool keepConsoleIn(const char* file) {
  const int reportFd = ::dup(2);
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (reportFd < 0 || fd < 0) return false;
  ::fcntl(reportFd, F_SETFD, FD_CLOEXEC);
  g_report = ::fdopen(reportFd, "w");
  if (!g_report) return false;
  std::setvbuf(g_report, nullptr, _IONBF, 0);
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
  return true;
}

long long msSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// ---------------------------------------------------------------------------------------------
// Small helpers shared by the driver and the runs.

struct Spawned {
  int status = -1;
  std::string out;
};

Spawned spawnSync(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  gint status = -1;
  GError* error = nullptr;
  Spawned r;
  if (g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                   nullptr, &status, &error)) {
    r.status = g_spawn_check_wait_status(status, nullptr) ? 0 : 1;
    r.out = out ? out : "";
  } else {
    r.out = error ? error->message : "spawn failed";
    g_clear_error(&error);
  }
  g_free(out);
  return r;
}

bool onPath(const char* program) {
  gchar* p = g_find_program_in_path(program);
  const bool found = p != nullptr;
  g_free(p);
  return found;
}

std::string tail(const fs::path& file, std::size_t lines) {
  std::ifstream in(file);
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  std::string out;
  for (std::size_t i = all.size() > lines ? all.size() - lines : 0; i < all.size(); ++i) out += all[i] + "\n";
  return out;
}

// A loopback port nothing listens on now.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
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

struct HttpAnswer {
  long status = 0;
  std::string body;
  std::string error;
};

std::size_t collect(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

HttpAnswer http(const std::string& url, const std::vector<std::string>& headers,
                const std::optional<std::string>& postBody) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  if (!curl) return {0, "", "curl_easy_init failed"};
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (postBody) curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, postBody->c_str());
  if (CURLcode rc = curl_easy_perform(curl); rc != CURLE_OK) answer.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

// ---------------------------------------------------------------------------------------------
// One run: the real program's start-up, with a driver on its main loop that finds the window,
// then works through the run's steps. A step evaluates an expression in the page; its value
// (as JSON) goes to the step's check, or must be true when the step has none. A step is retried
// every 100 ms until it passes or its time is up.

struct Run;
using Check = std::function<bool(Run&, const Json& seen, std::string& why)>;

struct Step {
  Step(std::string what, std::string js, Check check = {})
      : what(std::move(what)), js(std::move(js)), check(std::move(check)) {}
  std::string what;
  std::string js;  // empty: the check alone decides
  Check check;
  // A step waits for the state it reads; this bound only keeps a page that never gets there
  // from hanging the test. A loaded machine stretches WebKit's frames to seconds apart (a
  // render waits for the next animation frame), so it is far above any step's usual time.
  int timeoutMs = 120000;
};

// Helpers every expression can use.
constexpr const char* kPrelude = R"JS(
const q = (s) => document.querySelector(s);
const shown = (s) => { const el = q(s); return !!el && el.getClientRects().length > 0; };
// The centre of an element in the view's pixels, once a pointer there would reach it (nothing
// covers it).
const target = (s) => {
  const el = q(s);
  if (!el) return null;
  el.scrollIntoView({block: 'center', inline: 'center'});
  const r = el.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) return null;
  const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
  const hit = document.elementFromPoint(x, y);
  return hit && (hit === el || el.contains(hit)) ? {x, y} : null;
};
// Types a value the way an input event reports it.
const fill = (s, i, v) => {
  const el = document.querySelectorAll(s)[i];
  if (!el || el.disabled) return false;
  el.focus();
  el.value = v;
  el.dispatchEvent(new Event('input', {bubbles: true}));
  return el.value === v;
};
)JS";

struct Run {
  std::string name;
  std::vector<Step> steps;
  std::size_t current = 0;
  Clock::time_point started = Clock::now();
  Clock::time_point stepStarted = Clock::now();
  bool evaluating = false;
  bool done = false;
  std::string failure;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::mutex logMutex;
  std::vector<std::string> hostLog;
  Json backend;  // what the host handed the page
  Json account;  // the chapter editor's writer: {token, project, url, anonKey}

  std::vector<std::string> hostLogCopy() {
    std::lock_guard lock(logMutex);
    return hostLog;
  }
};

Run* g_run = nullptr;

// The window's client area in root coordinates, and the web view's offset in it.
bool viewOrigin(Run& run, int& x, int& y) {
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(run.window));
  if (!gw) return false;
  int ox = 0, oy = 0, vx = 0, vy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  if (!gtk_widget_translate_coordinates(GTK_WIDGET(run.view), GTK_WIDGET(run.window), 0, 0, &vx, &vy)) return false;
  x = ox + vx;
  y = oy + vy;
  return true;
}

// Moves the real pointer to a point of the page (and clicks there): X input, as a writer's.
Check pointerAt(bool click) {
  return [click](Run& run, const Json& seen, std::string& why) {
    if (!seen.is_object()) {
      why = "the element is not reachable yet";
      return false;
    }
    int x = 0, y = 0;
    if (!viewOrigin(run, x, y)) {
      why = "the window has no position yet";
      return false;
    }
    std::vector<std::string> argv = {"xdotool", "mousemove", std::to_string(x + seen["x"].get<int>()),
                                     std::to_string(y + seen["y"].get<int>())};
    if (click) argv.insert(argv.end(), {"click", "1"});
    const auto r = spawnSync(argv);
    if (r.status != 0) why = "xdotool failed: " + r.out;
    return r.status == 0;
  };
}

std::vector<std::string> messageBoxTexts() {
  std::vector<std::string> texts;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    if (!GTK_IS_MESSAGE_DIALOG(l->data) || !gtk_widget_get_visible(GTK_WIDGET(l->data))) continue;
    gchar* text = nullptr;
    g_object_get(l->data, "text", &text, nullptr);
    texts.emplace_back(text ? text : "");
    g_free(text);
  }
  g_list_free(all);
  return texts;
}

struct Frame {
  int x = 0, y = 0, width = 0, height = 0;  // the window with its decorations
  int clientWidth = 0, clientHeight = 0;
  GdkRectangle workArea{};
  GdkRectangle monitor{};
};

Frame frameOf(Run& run) {
  Frame f;
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(run.window));
  if (!gw) return f;
  GdkRectangle r{};
  gdk_window_get_frame_extents(gw, &r);
  f.x = r.x;
  f.y = r.y;
  f.width = r.width;
  f.height = r.height;
  f.clientWidth = gdk_window_get_width(gw);
  f.clientHeight = gdk_window_get_height(gw);
  GdkDisplay* display = gdk_window_get_display(gw);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gw);
  gdk_monitor_get_workarea(monitor, &f.workArea);
  gdk_monitor_get_geometry(monitor, &f.monitor);
  return f;
}

std::string describe(const Frame& f) {
  std::ostringstream s;
  s << "frame " << f.width << "x" << f.height << " at " << f.x << "," << f.y << ", client " << f.clientWidth << "x"
    << f.clientHeight << ", work area " << f.workArea.width << "x" << f.workArea.height << " at " << f.workArea.x << ","
    << f.workArea.y;
  return s.str();
}

// --- the steps of each run

Step bookShown() {
  return {"the sign-in book is shown", "shown('.auth-book-root .book-wrapper') && !q('.app-authenticated-shell')",
          [](Run& run, const Json& seen, std::string&) {
            if (seen != true) return false;
            std::fprintf(report(), "%s: sign-in book painted %lld ms after start\n", run.name.c_str(),
                         static_cast<long long>(msSince(run.started)));
            return true;
          }};
}

// --- the window-preset scenarios: what run 1 stores (as the settings dialog would), the state
// the window takes in run 2 and what the stored value holds then.

enum class Window { Sized1280x720, Maximized, Fullscreen };

struct PresetCase {
  const char* name;
  bool windowManager;
  const char* stored;  // null: run 1 is left out, nothing is stored
  Window window;
  const char* storedAfter;  // null: the key stays absent
  const char* theme;        // stored beside the preset; null: none (the light theme)
};

constexpr const char* k1280 = R"({"state":{"windowPreset":"1280x720"},"version":2})";

const PresetCase kPresetCases[] = {
    {"preset", false, k1280, Window::Sized1280x720, k1280, "navy"},
    {"preset_wm", true, k1280, Window::Sized1280x720, k1280, "navy"},
    // An older record is migrated, written back and applied.
    {"fullscreen_wm", true, R"({"state":{"windowPreset":"1920x1080"},"version":1})", Window::Fullscreen,
     R"({"state":{"windowPreset":"fullscreen"},"version":2})", "dark"},
    // Nothing stored: the default preset maximizes the window and stores nothing.
    {"maximized_wm", true, nullptr, Window::Maximized, nullptr, nullptr},
};

std::string jsText(const std::string& text) { return Json(text).dump(); }

std::vector<Step> storePresetSteps(const PresetCase& c) {
  const std::string key = jsText(kPresetKey), value = jsText(c.stored);
  std::vector<Step> steps = {
      bookShown(),
      {"the preset is stored as the settings dialog stores it",
       "(localStorage.setItem(" + key + ", " + value + "), localStorage.getItem(" + key + ") === " + value + ")"},
  };
  if (c.theme)
    steps.push_back({"the theme " + std::string(c.theme) + " is stored as the settings dialog stores it",
                     "(localStorage.setItem('mirelo_theme', " + jsText(c.theme) + "), true)"});
  return steps;
}

// The resize to the preset is asynchronous: centring on the size GTK still reports put the
// window where an 800x600 one belongs. Set to false to only note the position while looking
// into a window manager that places windows its own way.
constexpr bool kRequireCentring = true;

std::vector<Step> windowIs(Window want) {
  switch (want) {
    case Window::Sized1280x720:
      return {{"the window takes the preset's size, the page laid out in it", "[innerWidth, innerHeight]",
               [](Run& run, const Json& seen, std::string& why) {
                 int w = 0, h = 0;
                 gtk_window_get_size(run.window, &w, &h);
                 const Frame f = frameOf(run);
                 why = "window " + std::to_string(w) + "x" + std::to_string(h) + ", page " + seen.dump() + ", " +
                       describe(f);
                 return w == 1280 && h == 720 && f.clientWidth == 1280 && f.clientHeight == 720 &&
                        seen == Json::array({1280, 720});
               }},
              {kRequireCentring ? "the window is centred in the work area"
                                : "the window's position is noted (centred in the work area is wanted)",
               "", [](Run& run, const Json&, std::string& why) {
                 const Frame f = frameOf(run);
                 // A window manager's frame adds a border around the centred client area.
                 const int wantX = f.workArea.x + (f.workArea.width - f.width) / 2;
                 const int wantY = f.workArea.y + (f.workArea.height - f.height) / 2;
                 const bool centred = std::abs(f.x - wantX) <= 40 && std::abs(f.y - wantY) <= 40;
                 why = describe(f) + "; centred would be " + std::to_string(wantX) + "," + std::to_string(wantY);
                 if (!centred && !kRequireCentring)
                   std::fprintf(report(), "%s: NOTE: the window is not centred: %s\n", run.name.c_str(), why.c_str());
                 return centred || !kRequireCentring;
               }}};
    case Window::Maximized:
      return {{"the window is maximized over the work area", "[innerWidth, innerHeight]",
               [](Run& run, const Json& seen, std::string& why) {
                 const Frame f = frameOf(run);
                 const bool maximized = gtk_window_is_maximized(run.window);
                 why = std::string(maximized ? "maximized" : "not maximized") + ", page " + seen.dump() + ", " +
                       describe(f);
                 return maximized && f.x == f.workArea.x && f.y == f.workArea.y && f.width == f.workArea.width &&
                        f.height == f.workArea.height && seen == Json::array({f.clientWidth, f.clientHeight});
               }}};
    case Window::Fullscreen: break;
  }
  return {{"the window fills the whole screen", "[innerWidth, innerHeight]",
           [](Run& run, const Json& seen, std::string& why) {
             GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(run.window));
             const bool fullscreen = gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_FULLSCREEN);
             const Frame f = frameOf(run);
             why = std::string(fullscreen ? "fullscreen" : "not fullscreen") + ", page " + seen.dump() + ", " +
                   describe(f);
             return fullscreen && f.x == f.monitor.x && f.y == f.monitor.y && f.width == f.monitor.width &&
                    f.height == f.monitor.height && seen == Json::array({f.monitor.width, f.monitor.height});
           }}};
}

// What the window showed from the moment it was mapped: each client size it had (at the map
// and at every configure event after it) and the colour of the middle of its first drawn frame.
// Installed before the program creates its window, so nothing shown escapes it.
struct Shown {
  std::vector<std::pair<int, int>> sizes;
  std::optional<std::array<int, 3>> firstColour;
};
Shown g_shown;

bool isProgramWindow(GtkWidget* widget) {
  return GTK_IS_WINDOW(widget) && g_strcmp0(gtk_window_get_title(GTK_WINDOW(widget)), kWindowTitle) == 0;
}

// Once the window and its view drew their first frame: the pixel in the middle of what the
// screen shows (read back from the display at the next idle moment, before the page can draw).
gboolean recordFirstDraw(GtkWidget* widget, cairo_t*, gpointer) {
  if (g_object_get_data(G_OBJECT(widget), "probe-drawn")) return FALSE;
  g_object_set_data(G_OBJECT(widget), "probe-drawn", widget);
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      +[](gpointer p) -> gboolean {
        auto* w = GTK_WIDGET(p);
        GdkWindow* gw = gtk_widget_get_window(w);
        if (!gw) return G_SOURCE_REMOVE;
        GdkPixbuf* pixel =
            gdk_pixbuf_get_from_window(gw, gdk_window_get_width(gw) / 2, gdk_window_get_height(gw) / 2, 1, 1);
        if (pixel) {
          const guchar* rgb = gdk_pixbuf_read_pixels(pixel);
          g_shown.firstColour = std::array<int, 3>{rgb[0], rgb[1], rgb[2]};
          g_object_unref(pixel);
        }
        return G_SOURCE_REMOVE;
      },
      widget, nullptr);
  return FALSE;
}

gboolean recordConfigured(GtkWidget*, GdkEventConfigure* e, gpointer) {
  const std::pair size{e->width, e->height};
  if (g_shown.sizes.empty() || g_shown.sizes.back() != size) g_shown.sizes.push_back(size);
  return FALSE;
}

gboolean recordMapped(GSignalInvocationHint*, guint n, const GValue* values, gpointer) {
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  if (n < 1 || !isProgramWindow(widget)) return TRUE;
  if (!g_object_get_data(G_OBJECT(widget), "probe-recorded")) {
    g_object_set_data(G_OBJECT(widget), "probe-recorded", widget);
    g_signal_connect_after(widget, "draw", G_CALLBACK(recordFirstDraw), nullptr);
    // Before the window's own handler, which ends the emission.
    g_signal_connect(widget, "configure-event", G_CALLBACK(recordConfigured), nullptr);
  }
  // The size it was mapped at.
  if (GdkWindow* gw = gtk_widget_get_window(widget); gw && g_shown.sizes.empty())
    g_shown.sizes.emplace_back(gdk_window_get_width(gw), gdk_window_get_height(gw));
  return TRUE;
}

void recordWhatIsShown() {
  g_type_class_ref(GTK_TYPE_WINDOW);
  g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, recordMapped, nullptr, nullptr);
}

std::vector<Step> shownOnceSteps(const PresetCase& c) {
  const std::string want = c.theme == nullptr ? "#f8fafc" : std::string_view(c.theme) == "navy" ? "#020617" : "#09090b";
  return {
      {"its first drawn frame showed the theme's page colour " + want, "",
       [want](Run&, const Json&, std::string& why) {
         char hex[8] = "none";
         if (const auto& c = g_shown.firstColour)
           std::snprintf(hex, sizeof hex, "#%02x%02x%02x", (*c)[0], (*c)[1], (*c)[2]);
         why = std::string("first colour ") + hex;
         return hex == want;
       }},
      {"the window was mapped at its final size and took no other since", "",
       [](Run& run, const Json&, std::string& why) {
         const Frame f = frameOf(run);
         why = "sizes since it was mapped:";
         for (const auto& [w, h] : g_shown.sizes) why += " " + std::to_string(w) + "x" + std::to_string(h);
         return !g_shown.sizes.empty() &&
                std::all_of(g_shown.sizes.begin(), g_shown.sizes.end(), [&](const std::pair<int, int>& s) {
                  return s.first == f.clientWidth && s.second == f.clientHeight;
                });
       }},
  };
}

std::vector<Step> checkPresetSteps(const PresetCase& c) {
  const std::string key = jsText(kPresetKey);
  Json after = c.storedAfter ? Json::parse(c.storedAfter) : Json();
  std::vector<Step> steps = {bookShown()};
  for (Step& step : windowIs(c.window)) steps.push_back(std::move(step));
  for (Step& step : shownOnceSteps(c)) steps.push_back(std::move(step));
  for (Step& step : std::vector<Step>{
           {c.storedAfter ? "the stored preset reads " + std::string(c.storedAfter)
                          : "nothing is stored for the preset",
            "JSON.parse(localStorage.getItem(" + key + "))",
            [after](Run&, const Json&seen, std::string&why) {
              why = "stored " + seen.dump();
              return seen == after;
            }},
           {"the sign-in book is still the screen", "shown('.auth-book-root .book-wrapper')"},
       })
    steps.push_back(std::move(step));
  return steps;
}

std::string signUpFill() {
  std::ostringstream s;
  s << "fill('.auth-form input[placeholder=\"username\"]', 0, '" << kAccount.username << "')"
    << " && fill('.auth-form input[type=email]', 0, '" << kAccount.email << "')"
    << " && fill('.auth-form input[type=password]', 0, '" << kAccount.password << "')"
    << " && fill('.auth-form input[type=password]', 1, '" << kAccount.password << "')";
  return s.str();
}

std::vector<Step> signUpSteps() {
  return {
      bookShown(),
      // The host's own command, through the bridge the window's page is given.
      {"the host answers greet through the bridge",
       "window.__greeting !== undefined ? window.__greeting : (window.__greeting = null, "
       "window.__MIRELO_BRIDGE__.invoke('greet', {name: 'Mirelo'}).then((t) => { window.__greeting = t; }, "
       "(e) => { window.__greeting = 'refused: ' + e; }), null)",
       [](Run&, const Json& seen, std::string& why) {
         why = "answered " + seen.dump();
         return seen == "Hello, Mirelo! This greeting comes from the desktop host, written in C++.";
       }},
      {"the pointer moves onto the book", "target('.book-wrapper')", pointerAt(false)},
      // Clicks wait for the cover to finish turning: until then it still covers the page.
      {"the book opens under the pointer and its cover has turned",
       "shown('.book-cover--open') && new DOMMatrix(getComputedStyle(q('.book-cover')).transform).m11 < -0.999"},
      {"a click on the toggle link", "target('.auth-toggle-link')", pointerAt(true)},
      {"the sign-up view shows", "q('.right-page-heading')?.textContent === 'Create account'"},
      {"user name, e-mail, password and confirmation are typed", signUpFill()},
      {"a click on the terms box", "target('.auth-legal-check')", pointerAt(true)},
      {"the terms are ticked and the button enabled", "q('.auth-legal-check').checked && !q('.auth-btn').disabled"},
      {"a click on the sign-up button", "target('.auth-btn')", pointerAt(true)},
      {"the signed-in shell shows with its top bar",
       "shown('.app-authenticated-shell .app-topbar') && shown('.app-topbar .nav-signout-root') && "
       "q('.app-topbar-brand-text')?.textContent === 'Mirelo Studio' && !q('.auth-book-root')"},
      {"the native box tells that the sign-up succeeded", "",
       [](Run&, const Json&, std::string& why) {
         const auto texts = messageBoxTexts();
         why = "message boxes " + Json(texts).dump();
         return std::find(texts.begin(), texts.end(), kSignUpOk) != texts.end();
       }},
      {"the page was handed the in-process server", "window.__MIRELO_BACKEND__",
       [](Run& run, const Json& seen, std::string& why) {
         std::string logged;
         const std::string mark = "in-process server listening on ";
         for (const auto& line : run.hostLogCopy()) {
           if (auto at = line.find(mark); at != std::string::npos) {
             logged = line.substr(at + mark.size());
             logged = logged.substr(0, logged.find(' '));
           }
         }
         why = "handed " + seen.dump() + ", logged \"" + logged + "\"";
         if (!seen.is_object() || logged.empty() || seen.value("url", "") != logged ||
             seen.value("anonKey", "").empty())
           return false;
         run.backend = seen;
         return true;
       }},
      {"the account signs in on that server and its profile holds the user name", "",
       [](Run& run, const Json&, std::string& why) {
         const std::string url = run.backend["url"];
         const std::string key = "apikey: " + run.backend["anonKey"].get<std::string>();
         const auto token = http(url + "/auth/v1/token?grant_type=password", {key, "Content-Type: application/json"},
                                 Json{{"email", kAccount.email}, {"password", kAccount.password}}.dump());
         const Json session = Json::parse(token.body, nullptr, false);
         if (token.status != 200 || !session.is_object() || !session.contains("access_token")) {
           why = "sign-in answered " + std::to_string(token.status) + " " + token.body + token.error;
           return false;
         }
         const std::string id = session["user"].value("id", "");
         const auto profile =
             http(url + "/rest/v1/profiles?select=username&id=eq." + id,
                  {key, "Authorization: Bearer " + session["access_token"].get<std::string>()}, std::nullopt);
         why = "profile answered " + std::to_string(profile.status) + " " + profile.body + profile.error;
         return profile.status == 200 &&
                Json::parse(profile.body, nullptr, false) == Json::array({{{"username", kAccount.username}}});
       }},
  };
}

// The next start: the session kept in local storage opens the shell; signing out there is
// kept too, so the start after that shows the book again.
std::vector<Step> restoredSessionSteps() {
  return {
      {"the stored session opens the signed-in shell at start",
       "shown('.app-authenticated-shell .app-topbar') && !q('.auth-book-root')",
       [](Run& run, const Json& seen, std::string&) {
         if (seen != true) return false;
         std::fprintf(report(), "%s: signed-in shell painted %lld ms after start\n", run.name.c_str(),
                      static_cast<long long>(msSince(run.started)));
         return true;
       }},
      {"a click on sign out", "target('.nav-signout-root')", pointerAt(true)},
      {"the sign-in book replaces the shell",
       "shown('.auth-book-root .book-wrapper') && !q('.app-authenticated-shell')"},
  };
}

std::vector<Step> signedOutSteps() {
  return {
      bookShown(),
      {"no session is stored", "localStorage.getItem('mirelo-auth-token') === null"},
  };
}

// The interface asks for notification permission (as the pomodoro's Play does) and the host
// answers for its own origin at once, without asking the writer.
std::vector<Step> notificationSteps() {
  return {
      bookShown(),
      {"the page may ask for notifications", "typeof Notification === 'function'"},
      {"the permission request is answered",
       "(window.__notificationAnswer = window.__notificationAnswer || "
       "Notification.requestPermission().then((p) => (window.__notificationSeen = p))), "
       "window.__notificationSeen || null",
       [](Run&, const Json& seen, std::string& why) {
         if (seen.is_null()) return false;
         why = "the request was answered " + seen.dump();
         return seen == "granted";
       }},
      {"the permission stays granted", "Notification.permission === 'granted'"},
  };
}

// --- the chapter editor with real keys: sign-in, the project's editor, typing through X.

constexpr Account kWriter{"ada_editor", "ada.editor@example.org", "correct horse 2"};

// Real keys through xdotool (X input, as a writer's keyboard gives it).
Step keys(std::string what, std::vector<std::string> args) {
  return {std::move(what), "", [args](Run&, const Json&, std::string& why) {
            std::vector<std::string> argv = {"xdotool"};
            argv.insert(argv.end(), args.begin(), args.end());
            const auto r = spawnSync(argv);
            if (r.status != 0) why = "xdotool failed: " + r.out;
            return r.status == 0;
          }};
}

// What the editor shows (its own elements: an empty block holds a filler <br>; a style taken
// off leaves an empty attribute).
Step editorShows(std::string what, std::string html) {
  return {std::move(what), "q('.editor-page .editor-richtext')?.innerHTML.replaceAll(' style=\"\"', '')",
          [html](Run&, const Json& seen, std::string& why) {
            why = "shows " + seen.dump();
            return seen == html;
          }};
}

std::vector<Step> chapterEditorSteps() {
  const Json signUp = {
      {"email", kWriter.email}, {"password", kWriter.password}, {"data", {{"username", kWriter.username}}}};
  const std::string makeAccount =
      "window.__acct !== undefined ? window.__acct : (window.__acct = null, (async () => {"
      " const b = window.__MIRELO_BACKEND__, h = {apikey: b.anonKey, 'Content-Type': 'application/json'};"
      " const s = await (await fetch(b.url + '/auth/v1/signup', {method: 'POST', headers: h, body: " +
      jsText(signUp.dump()) +
      "})).json();"
      " const p = await (await fetch(b.url + '/rest/v1/projects', {method: 'POST', headers: Object.assign({"
      " Authorization: 'Bearer ' + s.access_token, Prefer: 'return=representation'}, h),"
      " body: JSON.stringify({title: 'Novel', user_id: s.user.id})})).json();"
      " window.__acct = {token: s.access_token, project: String(p[0].id), url: b.url, anonKey: b.anonKey};"
      "})().catch((e) => { window.__acct = {error: String(e)}; }), null)";
  const std::string stored = "<p>Hello worldsecond</p><h2><strong>Title</strong></h2><p></p>";
  return {
      bookShown(),
      {"a writer and a project on the in-process server", makeAccount,
       [](Run& run, const Json& seen, std::string& why) {
         why = "made " + seen.dump();
         if (!seen.is_object() || !seen.contains("project")) return false;
         run.account = seen;
         return true;
       }},
      {"the welcome is not shown again", "(localStorage.setItem('hideWelcomeModal', 'true'), true)"},
      {"the pointer moves onto the book", "target('.book-wrapper')", pointerAt(false)},
      {"the book opens under the pointer and its cover has turned",
       "shown('.book-cover--open') && new DOMMatrix(getComputedStyle(q('.book-cover')).transform).m11 < -0.999"},
      {"user name and password are typed", "fill('.auth-form input[type=text]', 0, '" + std::string(kWriter.username) +
                                               "') && fill('.auth-form input[type=password]', 0, '" + kWriter.password +
                                               "')"},
      {"a click on the sign-in button", "target('.auth-btn')", pointerAt(true)},
      {"the signed-in shell shows", "shown('.app-authenticated-shell .app-topbar') && !q('.auth-book-root')"},
      {"the project's page is opened",
       "(history.pushState({}, '', '/project/' + window.__acct.project), dispatchEvent(new PopStateEvent('popstate')), "
       "true)"},
      {"the chapter editor shows the project's first chapter",
       "q('.editor-chapter-row--active .editor-chapter-title')?.textContent === 'Chapter 1' && "
       "shown('.editor-page .editor-richtext')"},
      {"a click into the editor", "target('.editor-page .editor-richtext')", pointerAt(true)},
      {"the editor has the focus", "document.activeElement === q('.editor-page .editor-richtext')"},
      keys("text is typed", {"type", "--delay", "40", "Hello world"}),
      editorShows("the typed text shows", "<p>Hello world</p>"),
      keys("Enter, then more text", {"key", "Return"}),
      keys("more text", {"type", "--delay", "40", "second"}),
      editorShows("Enter split the block", "<p>Hello world</p><p>second</p>"),
      keys("Home, then Backspace at the block's start", {"key", "--delay", "40", "Home", "BackSpace"}),
      editorShows("Backspace joined the blocks", "<p>Hello worldsecond</p>"),
      keys("End, Enter", {"key", "--delay", "40", "End", "Return"}),
      keys("\"## Title\" is typed", {"type", "--delay", "40", "## Title"}),
      editorShows("\"## \" made a heading", "<p>Hello worldsecond</p><h2>Title</h2><p><br data-filler=\"\"></p>"),
      // The heading's text is selected through the page: WebKitGTK picks Shift+Home's editing
      // command by the keyboard's state when the window handles the key, so on a busy machine a
      // held Shift can still be missed and the caret moves instead. Ctrl+B is a real key.
      {"the heading's text is selected",
       "(() => { const s = getSelection(); if (s.toString() !== 'Title') {"
       " const r = document.createRange(); r.selectNodeContents(q('.editor-page .editor-richtext h2'));"
       " s.removeAllRanges(); s.addRange(r); } return s.toString(); })()",
       [](Run&, const Json& seen, std::string& why) {
         why = "selected " + seen.dump();
         return seen == "Title";
       }},
      keys("Ctrl+B", {"key", "ctrl+b"}),
      editorShows("Ctrl+B made the heading's text bold",
                  "<p>Hello worldsecond</p><h2><strong>Title</strong></h2><p><br data-filler=\"\"></p>"),
      // Pauses longer than the 500 ms that join changes into one undo step.
      keys("a pause, then Ctrl+Shift+R", {"sleep", "0.6", "key", "ctrl+shift+r"}),
      editorShows("Ctrl+Shift+R aligned the heading right",
                  "<p>Hello worldsecond</p><h2 style=\"text-align: right;\"><strong>Title</strong></h2>"
                  "<p><br data-filler=\"\"></p>"),
      keys("a pause, then Ctrl+Z", {"sleep", "0.6", "key", "ctrl+z"}),
      editorShows("Ctrl+Z took the alignment back",
                  "<p>Hello worldsecond</p><h2><strong>Title</strong></h2><p><br data-filler=\"\"></p>"),
      {"the server stores the chapter's HTML", "",
       [stored](Run& run, const Json&, std::string& why) {
         const Json& a = run.account;
         const auto answer =
             http(a.value("url", "") + "/rest/v1/chapters?select=content&project_id=eq." + a.value("project", ""),
                  {"apikey: " + a.value("anonKey", ""), "Authorization: Bearer " + a.value("token", "")}, std::nullopt);
         why = "answered " + std::to_string(answer.status) + " " + answer.body + answer.error;
         return answer.status == 200 &&
                Json::parse(answer.body, nullptr, false) == Json::array({{{"content", stored}}});
       }},
  };
}

// The runs of a scenario, in order.
struct Scenario {
  std::string name;
  bool windowManager = false;
  std::vector<std::function<std::vector<Step>()>> runs;
};

std::vector<Scenario> scenarios() {
  std::vector<Scenario> all;
  for (const PresetCase& c : kPresetCases) {
    Scenario s{c.name, c.windowManager, {}};
    if (c.stored) s.runs.push_back([&c] { return storePresetSteps(c); });
    s.runs.push_back([&c] { return checkPresetSteps(c); });
    all.push_back(std::move(s));
  }
  all.push_back({"signup", false, {signUpSteps, restoredSessionSteps, signedOutSteps}});
  all.push_back({"notifications", false, {notificationSteps}});
  all.push_back({"chapter_editor", false, {chapterEditorSteps}});
  return all;
}

// --- the driver on the main loop

void closeWindow(Run& run) {
  run.done = true;
  if (run.window) gtk_window_close(run.window);
}

void printHostLog(Run& run) {
  for (const auto& text : messageBoxTexts()) std::fprintf(report(), "  message box: %s\n", text.c_str());
  for (const auto& line : run.hostLogCopy()) std::fprintf(report(), "  host: %s\n", line.c_str());
}

void fail(Run& run, const std::string& why) {
  run.failure = why;
  std::fprintf(report(), "FAIL: %s: %s\n", run.name.c_str(), why.c_str());
  // What the page shows, for the report; the window closes either way.
  if (!run.view) return closeWindow(run);
  const std::string dump = std::string("JSON.stringify({address: location.href, size: [innerWidth, innerHeight], ") +
                           "text: document.body ? document.body.innerText.slice(0, 600) : null})";
  webkit_web_view_evaluate_javascript(
      run.view, dump.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer p) {
        auto& run = *static_cast<Run*>(p);
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (value) {
          gchar* text = jsc_value_to_string(value);
          std::fprintf(report(), "  the page showed: %s\n", text ? text : "");
          g_free(text);
          g_object_unref(value);
        }
        closeWindow(run);
      },
      &run);
}

void advance(Run& run, bool passed, const std::string& seen) {
  run.evaluating = false;
  if (run.done) return;
  const Step& step = run.steps[run.current];
  if (passed) {
    std::fprintf(report(), "%s: ok: %s (%lld ms)\n", run.name.c_str(), step.what.c_str(),
                 static_cast<long long>(msSince(run.stepStarted)));
    if (++run.current == run.steps.size()) return closeWindow(run);
    run.stepStarted = Clock::now();
    return;
  }
  if (msSince(run.stepStarted) > step.timeoutMs)
    fail(run, "step \"" + step.what + "\" did not pass within " + std::to_string(step.timeoutMs) +
                  " ms; last seen: " + seen);
}

void decide(Run& run, const Json& seen) {
  const Step& step = run.steps[run.current];
  std::string why = seen.dump();
  const bool passed = step.check ? step.check(run, seen, why) : seen == true;
  advance(run, passed, why);
}

void onEvaluated(GObject* view, GAsyncResult* result, gpointer p) {
  auto& run = *static_cast<Run*>(p);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  Json seen;
  if (value) {
    gchar* text = jsc_value_to_string(value);
    seen = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    g_object_unref(value);
  } else {
    // A page still loading has no document to ask yet.
    seen = Json{{"evaluation failed", error ? error->message : "?"}};
  }
  g_clear_error(&error);
  if (run.done) return;
  decide(run, seen);
}

gboolean tick(gpointer p) {
  auto& run = *static_cast<Run*>(p);
  if (run.done) return G_SOURCE_REMOVE;
  if (!run.view) {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
      auto* w = GTK_WINDOW(l->data);
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
      if (g_strcmp0(gtk_window_get_title(w), kWindowTitle) == 0 && child && WEBKIT_IS_WEB_VIEW(child)) {
        run.window = w;
        run.view = WEBKIT_WEB_VIEW(child);
      }
    }
    g_list_free(all);
    if (!run.view) {
      if (msSince(run.stepStarted) > 120000) fail(run, "no window \"" + std::string(kWindowTitle) + "\" appeared");
      return G_SOURCE_CONTINUE;
    }
  }
  if (run.evaluating) return G_SOURCE_CONTINUE;
  const Step& step = run.steps[run.current];
  if (step.js.empty()) {
    decide(run, nullptr);
    return G_SOURCE_CONTINUE;
  }
  run.evaluating = true;
  const std::string script = "(() => {" + std::string(kPrelude) + "try { return JSON.stringify((" + step.js +
                             ") ?? null); } catch (e) { return JSON.stringify({thrown: String(e)}); } })()";
  webkit_web_view_evaluate_javascript(run.view, script.c_str(), -1, nullptr, nullptr, nullptr, onEvaluated, &run);
  return G_SOURCE_CONTINUE;
}

// The page's own flush of what it still holds, before the window is closed: the close then
// waits only for a flush with nothing left to write, which the host's bound (2 s) leaves
// time for however slowly a loaded machine runs the page.
Step pendingWritesSettled() {
  return {
      "the page's pending writes are written",
      "typeof window.__MIRELO_FLUSH__ !== 'function' ? true : window.__settled !== undefined ? window.__settled : "
      "(window.__settled = null, Promise.resolve(window.__MIRELO_FLUSH__()).then(() => { window.__settled = true; }, "
      "(e) => { window.__settled = 'failed: ' + e; }), null)",
      [](Run&, const Json& seen, std::string& why) {
        why = "flush answered " + seen.dump();
        return seen == true;
      }};
}

int runWindow(const std::string& name, std::vector<Step> steps) {
  static Run run;
  run.name = name;
  steps.push_back(pendingWritesSettled());
  run.steps = std::move(steps);
  g_run = &run;
  mirelo::host::setLogSink([](std::string_view level, std::string_view line) {
    std::lock_guard lock(g_run->logMutex);
    g_run->hostLog.emplace_back(std::string(level) + ": " + std::string(line));
  });
  g_timeout_add(100, tick, &run);
  // A window that never closes must not hang the test (a safety bound, as the steps' are).
  g_timeout_add_seconds(
      400,
      +[](gpointer) -> gboolean {
        std::fprintf(report(), "FAIL: %s: the run did not end in time\n", g_run->name.c_str());
        printHostLog(*g_run);
        std::_Exit(1);
      },
      nullptr);

  recordWhatIsShown();
  // The program's own start-up: settings file, services, the host's handler, the window.
  mirelo::host::run();

  if (run.failure.empty() && run.current < run.steps.size()) {
    run.failure = "the window closed before step \"" + run.steps[run.current].what + "\"";
    std::fprintf(report(), "FAIL: %s: %s\n", run.name.c_str(), run.failure.c_str());
  }
  // Closing asked the interface to flush its pending writes, and its flush answered.
  if (run.failure.empty()) {
    const auto log = run.hostLogCopy();
    if (std::none_of(log.begin(), log.end(), [](const std::string& line) {
          return line.find("the page flushed its pending writes") != std::string::npos;
        })) {
      run.failure = "closing the window did not flush the page's pending writes";
      std::fprintf(report(), "FAIL: %s: %s\n", run.name.c_str(), run.failure.c_str());
    } else {
      std::fprintf(report(), "%s: ok: closing the window flushed the page's pending writes\n", run.name.c_str());
    }
  }
  if (!run.failure.empty()) printHostLog(run);
  // Dialog boxes and the server's threads may still hold references; leave without unwinding.
  std::_Exit(run.failure.empty() ? 0 : 1);
}

// ---------------------------------------------------------------------------------------------
// The driver: fresh per-user folders, an optional window manager, then each run in turn.

class Driver {
 public:
  explicit Driver(const Scenario& scenario) : m_scenario(scenario) {}
  ~Driver() {
    if (m_wm > 0) {
      ::kill(m_wm, SIGTERM);
      ::waitpid(m_wm, nullptr, 0);
    }
    if (!m_root.empty()) {
      std::error_code ignored;
      fs::remove_all(m_root, ignored);
    }
  }

  int drive(const char* self) {
    if (m_scenario.windowManager && !onPath("openbox")) {
      // A CI machine without it misses an install step: that must not pass as green.
      if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")
        return failed("the window manager openbox is not installed (CI=true)");
      std::fprintf(stderr, "skipped: %s needs the window manager openbox\n", m_scenario.name.c_str());
      return kSkipped;
    }
    if (!onPath("xdotool")) return failed("xdotool is not installed");
    char pattern[] = "/tmp/mirelo-window-ui-XXXXXX";
    if (!::mkdtemp(pattern)) return failed("no temporary folder");
    m_root = pattern;
    for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      fs::create_directories(m_root / var);
      ::setenv(var, (m_root / var).c_str(), 1);
    }
    fs::permissions(m_root / "XDG_RUNTIME_DIR", fs::perms::owner_all);
    // The update check at start-up stays on loopback, where nothing answers. The in-process
    // server keeps one port across the runs, a free one, not the port a writer's copy uses.
    const int port = freePort();
    if (port <= 0) return failed("no free port");
    fs::create_directories(m_root / "XDG_CONFIG_HOME/mirelo");
    std::ofstream(m_root / "XDG_CONFIG_HOME/mirelo/settings.json")
        << Json{{"updater", {{"endpoints", {"https://127.0.0.1:9/updater.json"}}}}, {"localServerPort", port}}.dump();
    // The host's debug log also writes the page's console to standard output.
    ::setenv("G_MESSAGES_DEBUG", "mirelo", 1);

    if (m_scenario.windowManager) {
      if (int rc = startWindowManager()) return rc;
    }
    for (std::size_t n = 1; n <= m_scenario.runs.size(); ++n) {
      if (int rc = runChild(self, n)) return rc;
    }
    std::fprintf(stderr, "ok: %s\n", m_scenario.name.c_str());
    return 0;
  }

 private:
  int failed(const std::string& why) {
    std::fprintf(stderr, "FAIL: %s: %s\n", m_scenario.name.c_str(), why.c_str());
    return 1;
  }

  // Forks; standard output and error go to the file when one is named.
  pid_t spawnTo(const std::vector<std::string>& argv, const fs::path& output) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (!output.empty()) {
      const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
      }
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    std::_Exit(127);
  }

  int startWindowManager() {
    m_wm = spawnTo({"openbox", "--sm-disable"}, m_root / "openbox.log");
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < deadline) {
      if (spawnSync({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).out.find("window id") != std::string::npos)
        return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "%s", tail(m_root / "openbox.log", 20).c_str());
    return failed("the window manager did not start");
  }

  int runChild(const char* self, std::size_t n) {
    const fs::path console = m_root / ("console-" + std::to_string(n) + ".log");
    const pid_t pid = spawnTo({self, "--run", m_scenario.name, std::to_string(n), console.string()}, {});
    int status = 0;
    ::waitpid(pid, &status, 0);  // the run ends itself at its own time bound
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return 0;
    std::fprintf(stderr, "--- the page's console and the server's log of run %zu, last lines:\n%s", n,
                 tail(console, 80).c_str());
    return failed("run " + std::to_string(n) + " failed");
  }

  const Scenario& m_scenario;
  fs::path m_root;
  pid_t m_wm = -1;
};

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const auto all = scenarios();
  // One run: --run <scenario> <1-based run> [file for the page's console and the server's log]
  if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--run") {
    if (argc == 5 && !keepConsoleIn(argv[4])) return 2;
    // The accounts live for one scenario; the server's own tests hold the real cost.
    mirelo::host::useWeakPasswordHashesForTests();
    const std::size_t n = std::strtoul(argv[3], nullptr, 10);
    for (const auto& scenario : all)
      if (scenario.name == argv[2] && n >= 1 && n <= scenario.runs.size())
        return runWindow(scenario.name + " run " + argv[3], scenario.runs[n - 1]());
  }
  if (argc == 2) {
    for (const auto& scenario : all)
      if (scenario.name == argv[1]) return Driver(scenario).drive("/proc/self/exe");
  }
  std::string names;
  for (const auto& scenario : all) names += (names.empty() ? "" : "|") + scenario.name;
  std::fprintf(stderr, "usage: %s <%s>\n", argv[0], names.c_str());
  return 2;
}
