// The rich-text editor's test screen in WebKitGTK (the desktop host's engine) under Xvfb,
// typed into with real keys through xdotool, as the host's window test sends them. Each step
// must give the same HTML as in Chromium (e2e/richtext.test.mjs); composition comes from GTK's
// simple input method (a dead key, a character by its code).
//   richtext_webkit_probe <url of the fixture's "?richtext" page>
// Prints the input kinds the editor saw; exits 0 when every step matched.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

WebKitWebView* g_view = nullptr;

void pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// One evaluation's answer. Heap-held: when the wait gives up, a late answer still lands in a
// live object (the callback frees it then) instead of a stack frame that has gone.
struct Eval {
  bool done = false;
  bool abandoned = false;
  std::string value;
};

void evaluated(GObject* source, GAsyncResult* res, gpointer data) {
  auto* e = static_cast<Eval*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &err);
  if (v) {
    char* s = jsc_value_to_string(v);
    e->value = s ? s : "";
    g_free(s);
    g_object_unref(v);
  } else {
    e->value = std::string("error: ") + (err ? err->message : "?");
    if (err) g_error_free(err);
  }
  e->done = true;
  if (e->abandoned) delete e;
}

// A safety net for a hung web process; a loaded machine answers within it.
constexpr auto kEvalBound = std::chrono::seconds(60);

std::string js(const std::string& script) {
  auto* e = new Eval;
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, evaluated, e);
  auto end = std::chrono::steady_clock::now() + kEvalBound;
  while (!e->done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  if (!e->done) {
    e->abandoned = true;
    return "error: no answer";
  }
  std::string value = std::move(e->value);
  delete e;
  return value;
}

std::string html() { return js("window.rtRead(); window.rtState.html"); }

void keys(const std::string& args) {
  std::string cmd = "xdotool " + args;
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  pump(150);
}

int g_failures = 0;

// Waits for the editor's HTML to become `want` (a safety bound for a hang, not a time limit).
void expect(const std::string& what, const std::string& want) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    got = html();
    if (got == want || std::chrono::steady_clock::now() >= end) break;
    pump(50);
  }
  std::printf("%s %s\n", got == want ? "ok  " : "FAIL", what.c_str());
  if (got != want) {
    std::printf("     want %s\n     got  %s\n", want.c_str(), got.c_str());
    ++g_failures;
  }
}

// Waits until GTK's keymap has (or has not) a dead acute key, after a layout switch.
bool keymapSettles(bool deadAcute) {
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    GdkKeymapKey* found = nullptr;
    gint n = 0;
    const bool has = gdk_keymap_get_entries_for_keyval(keymap, GDK_KEY_dead_acute, &found, &n) && n > 0;
    g_free(found);
    if (has == deadAcute) return true;
    if (std::chrono::steady_clock::now() >= end) {
      std::printf("FAIL the keyboard layout did not switch (dead acute %s)\n", deadAcute ? "missing" : "still there");
      return false;
    }
    pump(50);
  }
}

// The editor's clock, in the test's hands: changes join one undo step only while it reads less
// than 500 ms apart, whatever the machine's pace.
double g_clock = 1e6;
void advanceClock(double ms) {
  g_clock += ms;
  js("window.rtClock(" + std::to_string(g_clock) + ")");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <url>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "richtext-webkit-probe");
  gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
  g_view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(g_view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(g_view, argv[1]);
  // A safety bound for a page that never starts; a loaded machine starts it within it.
  const auto startBound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (js("window.mireloReady === true") != "true" && std::chrono::steady_clock::now() < startBound) pump(50);
  if (js("window.mireloReady === true") != "true") {
    std::fprintf(stderr, "the page did not start\n");
    return 1;
  }
  std::system("xdotool search --name richtext-webkit-probe windowactivate --sync windowfocus --sync >/dev/null 2>&1");
  pump(200);
  js("document.querySelector('#rt').focus()");
  advanceClock(0);
  pump(100);

  keys("type --delay 40 'Hello world'");
  expect("typing", "<p>Hello world</p>");
  keys("key Return");
  keys("type --delay 40 second");
  expect("Enter splits", "<p>Hello world</p><p>second</p>");
  keys("key Home BackSpace");
  expect("Backspace at a block start joins", "<p>Hello worldsecond</p>");
  keys("key End Return");
  keys("type --delay 40 '## '");
  expect("\"## \" makes a heading", "<p>Hello worldsecond</p><h2></h2><p></p>");
  keys("type --delay 40 Title");
  keys("key ctrl+shift+r");
  expect("Ctrl+Shift+R aligns right", "<p>Hello worldsecond</p><h2 style=\"text-align: right\">Title</h2><p></p>");
  advanceClock(1000);  // a step of its own: changes less than 500 ms apart join one undo step
  keys("key shift+Home ctrl+b");
  expect("Ctrl+B", "<p>Hello worldsecond</p><h2 style=\"text-align: right\"><strong>Title</strong></h2><p></p>");
  advanceClock(1000);
  keys("key ctrl+z");
  expect("Ctrl+Z", "<p>Hello worldsecond</p><h2 style=\"text-align: right\">Title</h2><p></p>");

  // Composition through GTK's own input method (run.sh picks the simple one): a dead key, then
  // a character typed by its code (Ctrl+Shift+U, hex digits, space). The order of events is
  // kept for the notes.
  js("window.rtSetContent('<p>ab</p>');"
     "window.__trace = [];"
     "for (const t of ['compositionstart', 'compositionupdate', 'compositionend', 'beforeinput', 'input'])"
     "  document.querySelector('#rt').addEventListener(t, (e) => window.__trace.push(e.type +"
     "    (e.inputType ? ':' + e.inputType : '') + (e.data ? '(' + e.data + ')' : '')), true);");
  pump(100);
  keys("key Home Right");
  advanceClock(1000);
  // A layout with dead keys, so the dead key is a key of the keyboard's own map. GTK reads a
  // key by the map it knows when the key arrives: each switch is awaited, and the map goes back
  // only once the composed character is in.
  std::system("setxkbmap -layout us -variant intl");
  if (!keymapSettles(true)) ++g_failures;
  keys("key dead_acute e");
  expect("a dead key composes one character",
         "<p>a\xC3\xA9"
         "b</p>");
  std::system("setxkbmap -layout us");
  if (!keymapSettles(false)) ++g_failures;
  std::printf("dead key events: %s\n", js("window.__trace.join(', ')").c_str());
  js("window.__trace = []");
  advanceClock(1000);
  keys("key ctrl+shift+u");
  keys("type --delay 40 e8");
  keys("key space");
  expect("Ctrl+Shift+U composes a character by its code",
         "<p>a\xC3\xA9\xC3\xA8"
         "b</p>");
  std::printf("code entry events: %s\n", js("window.__trace.join(', ')").c_str());
  keys("type --delay 40 c");
  expect("typing after the composition",
         "<p>a\xC3\xA9\xC3\xA8"
         "cb</p>");

  std::printf("input seen: %s\n", js("window.rtRead(); window.rtState.log.join(', ')").c_str());
  return g_failures ? 1 : 0;
}
