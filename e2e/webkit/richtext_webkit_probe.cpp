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

struct Eval {
  bool done = false;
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
}

std::string js(const std::string& script) {
  Eval e;
  webkit_web_view_evaluate_javascript(g_view, script.c_str(), -1, nullptr, nullptr, nullptr, evaluated, &e);
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!e.done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  return e.value;
}

std::string html() { return js("window.rtRead(); window.rtState.html"); }

void keys(const std::string& args) {
  std::string cmd = "xdotool " + args;
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
  pump(150);
}

int g_failures = 0;

void expect(const std::string& what, const std::string& want) {
  std::string got;
  for (int i = 0; i < 20; ++i) {
    got = html();
    if (got == want) break;
    pump(50);
  }
  std::printf("%s %s\n", got == want ? "ok  " : "FAIL", what.c_str());
  if (got != want) {
    std::printf("     want %s\n     got  %s\n", want.c_str(), got.c_str());
    ++g_failures;
  }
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
  for (int i = 0; i < 200 && js("window.mireloReady === true") != "true"; ++i) pump(50);
  if (js("window.mireloReady === true") != "true") {
    std::fprintf(stderr, "the page did not start\n");
    return 1;
  }
  std::system("xdotool search --name richtext-webkit-probe windowactivate --sync windowfocus --sync >/dev/null 2>&1");
  pump(200);
  js("document.querySelector('#rt').focus()");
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
  pump(600);  // a step of its own: changes less than 500 ms apart join one undo step
  keys("key shift+Home ctrl+b");
  expect("Ctrl+B", "<p>Hello worldsecond</p><h2 style=\"text-align: right\"><strong>Title</strong></h2><p></p>");
  pump(600);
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
  pump(600);
  // A layout with dead keys, so the dead key is a key of the keyboard's own map.
  std::system("setxkbmap -layout us -variant intl");
  pump(300);
  keys("key dead_acute e");
  std::system("setxkbmap -layout us");
  expect("a dead key composes one character", "<p>a\xC3\xA9" "b</p>");
  std::printf("dead key events: %s\n", js("window.__trace.join(', ')").c_str());
  js("window.__trace = []");
  pump(600);
  keys("key ctrl+shift+u");
  keys("type --delay 40 e8");
  keys("key space");
  expect("Ctrl+Shift+U composes a character by its code", "<p>a\xC3\xA9\xC3\xA8" "b</p>");
  std::printf("code entry events: %s\n", js("window.__trace.join(', ')").c_str());
  keys("type --delay 40 c");
  expect("typing after the composition", "<p>a\xC3\xA9\xC3\xA8" "cb</p>");

  std::printf("input seen: %s\n", js("window.rtRead(); window.rtState.log.join(', ')").c_str());
  return g_failures ? 1 : 0;
}
