#include "webview_app.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sodium.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <string>

#include "assets.hpp"
#include "backend_settings.hpp"
#include "bridge.hpp"
#include "bridge_script.hpp"
#include "local_backend.hpp"
#include "log.hpp"
#include "native_services.hpp"
#include "page_storage.hpp"
#include "start_window.hpp"

namespace mirelo::host {
namespace {

void runOnMain(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string randomToken() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

std::string userDir(const char* base) {
  gchar* p = g_build_filename(base, "mirelo", nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

struct Host {
  AppContext context;
  ServiceList services;
  std::unique_ptr<Bridge> bridge;
  std::string token;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::uint32_t, std::uint32_t> channelIndex;  // main thread only
  // Answers are made in a context of our own: the one of an incoming message lives only as
  // long as that message.
  JSCContext* js = nullptr;
  LocalBackend backend;
  // Closing waits for the page to flush its pending writes, at most kFlushBound.
  bool mayClose = false;
  bool flushing = false;
  guint flushTimer = 0;
  GCancellable* flushCancel = nullptr;
};

constexpr guint kFlushBoundMs = 2000;
// The page registers window.__MIRELO_FLUSH__ (answering a promise) to write what it still
// holds; a page without one closes at once.
constexpr const char* kFlushCall =
    "const flush = window.__MIRELO_FLUSH__;\n"
    "if (typeof flush !== 'function') return false;\n"
    "await flush();\n"
    "return true;";

// Lets the window go: the second close request passes the delete-event handler.
void closeNow(Host* host) {
  if (host->mayClose) return;
  host->mayClose = true;
  if (host->flushTimer) {
    g_source_remove(host->flushTimer);
    host->flushTimer = 0;
  }
  if (host->window) gtk_window_close(GTK_WINDOW(host->window));
}

void onFlushed(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) {
    logDebug(jsc_value_to_boolean(value) ? "the page flushed its pending writes" : "the page holds no pending writes");
    g_object_unref(value);
  }
  if (error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!cancelled) logWarning(std::string("the page failed to flush its pending writes: ") + error->message);
    g_error_free(error);
    if (cancelled) return;  // the window is already going
  }
  closeNow(static_cast<Host*>(data));
}

gboolean onDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (host->mayClose) return FALSE;
  if (host->flushing) return TRUE;  // already waiting for the page
  const char* uri = host->view ? webkit_web_view_get_uri(host->view) : nullptr;
  if (!uri || !isHostOrigin(uri)) {
    host->mayClose = true;
    return FALSE;
  }
  host->flushing = true;
  host->flushCancel = g_cancellable_new();
  webkit_web_view_call_async_javascript_function(host->view, kFlushCall, -1, nullptr, nullptr, nullptr,
                                                 host->flushCancel, onFlushed, host);
  host->flushTimer = g_timeout_add(
      kFlushBoundMs,
      +[](gpointer p) -> gboolean {
        auto* h = static_cast<Host*>(p);
        h->flushTimer = 0;
        logWarning("the page did not finish its pending writes in time; closing the window");
        closeNow(h);
        return G_SOURCE_REMOVE;
      },
      host);
  logDebug("close requested: asked the page to flush its pending writes");
  return TRUE;
}

// One page call waiting for its answer. The answer goes back on the main thread, once; a
// service that drops its reply unanswered still settles the page's promise.
class PendingCall {
 public:
  PendingCall(WebKitScriptMessageReply* reply, JSCContext* js)
      : m_reply(webkit_script_message_reply_ref(reply)), m_js(JSC_CONTEXT(g_object_ref(js))) {}
  ~PendingCall() {
    // After answer() the references are already given back by send().
    if (!m_done.exchange(true)) send(m_reply, m_js, nlohmann::json{{"error", "the command ended without an answer"}});
  }
  void answer(nlohmann::json result) {
    if (!m_done.exchange(true)) send(m_reply, m_js, std::move(result));
  }

 private:
  static void send(WebKitScriptMessageReply* reply, JSCContext* js, nlohmann::json result) {
    runOnMain([reply, js, text = result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)] {
      JSCValue* v = jsc_value_new_string(js, text.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  WebKitScriptMessageReply* m_reply;
  JSCContext* m_js;
  std::atomic<bool> m_done{false};
};

Sender senderOf(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return Sender{"main", uri && isHostOrigin(uri)};
}

gboolean onInvoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (!host->js) host->js = jsc_context_new();
  auto call = std::make_shared<PendingCall>(reply, host->js);
  if (!jsc_value_is_string(value)) {
    call->answer({{"error", "malformed bridge message"}});
    return TRUE;
  }
  gchar* text = jsc_value_to_string(value);
  auto inv = parseInvocation(text, host->token);
  g_free(text);
  if (!inv) {
    logWarning("bridge: dropped a message: " + inv.error().message);
    call->answer({{"error", inv.error().message}});
    return TRUE;
  }
  Reply r{[call](nlohmann::json v) {
            call->answer({{"ok", std::move(v)}});
          },
          [call](std::string e) {
            call->answer({{"error", std::move(e)}});
          }};
  host->bridge->invoke(inv.value(), senderOf(host->view), std::move(r));
  return TRUE;
}

void onSchemeRequest(WebKitURISchemeRequest* request, gpointer data) {
  auto* host = static_cast<Host*>(data);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto fail = [&](const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!isHostOrigin(uri)) {
    fail("asset not found: " + uri);
    return;
  }
  auto asset = serveAsset(*host->context.assets, requestPath(uri));
  if (!asset) {
    logDebug(asset.error().message);
    fail(asset.error().message);
    return;
  }
  auto* owned = new std::vector<std::uint8_t>(std::move(asset.value().bytes));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset.value().mediaType.c_str());
  // The header too: streaming wasm compilation checks it, not the response's content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset.value().mediaType.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  logDebug("served " + asset.value().path + " (" + asset.value().mediaType + ")");
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void addUserScript(WebKitUserContentManager* ucm, const std::string& source) {
  const std::string pattern = std::string(kAssetOrigin) + "/*";
  const gchar* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void deliverToPage(Host* host, std::uint32_t id, const nlohmann::json& payload) {
  if (!host->view) return;
  // Host messages are for the host's own page only; a page of another origin in the window
  // could define the receiving function itself.
  const char* uri = webkit_web_view_get_uri(host->view);
  if (!uri || !isHostOrigin(uri)) {
    logDebug("bridge: dropped a channel message: the window shows another origin");
    return;
  }
  const std::string script = "window." + std::string(kBridgeGlobal) + "_DELIVER?.(" + std::to_string(id) + ", " +
                             payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
  webkit_web_view_evaluate_javascript(host->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

HostAccess hostAccessFor(Host* host, std::string_view serviceName) {
  HostAccess access;
  access.runOnMain = runOnMain;
  access.sendOnChannel = [host](std::uint32_t id, nlohmann::json message) {
    runOnMain([host, id, message = std::move(message)] {
      const auto index = host->channelIndex[id]++;
      deliverToPage(host, id, {{"index", index}, {"message", message}});
    });
  };
  access.endChannel = [host](std::uint32_t id) {
    runOnMain([host, id] {
      const auto index = host->channelIndex[id];
      host->channelIndex.erase(id);
      deliverToPage(host, id, {{"index", index}, {"end", true}});
    });
  };
  access.mainWindow = [host]() -> void* { return host->window; };
  const auto& plugins = host->context.config.plugins;
  if (auto it = plugins.find(std::string(serviceName)); it != plugins.end()) access.settings = *it;
  const auto& pkg = host->context.config.package;
  access.productName = pkg.productName;
  access.version = pkg.version;
  access.identifier = pkg.identifier;
  return access;
}

// With native drop handling on, a file dropped on the window does not replace the interface
// with that file.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  const auto* wc = static_cast<const WindowConfig*>(data);
  if (!wc->dragDropEnabled || type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && g_str_has_prefix(uri, "file:")) {
    logDebug("ignored a navigation of the window to a dropped file");
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Notifications: the interface's own pages may show them (the end of a pomodoro interval);
// a page of any other origin in the window may not. WebKit's default display hands them to the
// desktop's notification service. Other requests keep WebKit's default answer.
gboolean onPermissionRequest(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && isHostOrigin(uri)) {
    webkit_permission_request_allow(request);
  } else {
    logDebug(std::string("denied notifications to a page of another origin: ") + (uri ? uri : "(none)"));
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

GtkWidget* createWindow(const WindowConfig& w, const StartWindow& start) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* win = GTK_WINDOW(window);
  gtk_window_set_title(win, w.title.c_str());
  gtk_window_set_icon_name(win, "mirelo-studio");
  // The first size and state are the ones the interface's stored preset will ask for, so the
  // window opens once and does not jump when the interface applies the preset.
  const bool sized = start.mode == StartWindow::Mode::Sized;
  gtk_window_set_default_size(win, sized ? start.width : w.width, sized ? start.height : w.height);
  gtk_window_set_position(win, w.center || sized ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  gtk_window_set_resizable(win, w.resizable);
  gtk_window_set_deletable(win, w.closable);
  gtk_window_set_decorated(win, w.decorations);
  gtk_window_set_accept_focus(win, w.focusable);
  gtk_window_set_focus_on_map(win, w.focus);
  gtk_window_set_keep_above(win, w.alwaysOnTop);
  gtk_window_set_keep_below(win, w.alwaysOnBottom);
  gtk_window_set_skip_taskbar_hint(win, w.skipTaskbar);
  gtk_window_set_skip_pager_hint(win, w.skipTaskbar);
  gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_NORMAL);
  if (w.visibleOnAllWorkspaces) gtk_window_stick(win);
  if (w.maximized || start.mode == StartWindow::Mode::Maximized) gtk_window_maximize(win);
  if (w.fullscreen || start.mode == StartWindow::Mode::Fullscreen) gtk_window_fullscreen(win);
  if (w.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* v = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, v);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  return window;
}

}  // namespace

Result<void> runWebViewApplication(AppContext context, ServiceList services, CommandHandler handler) {
  if (!gtk_init_check(nullptr, nullptr)) return Error{"cannot open the display"};
  if (sodium_init() < 0) return Error{"libsodium failed to start"};
  if (context.config.windows.empty() || !context.assets) return Error{"no window configured"};

  auto host = std::make_unique<Host>();
  host->context = std::move(context);
  const WindowConfig& wc = host->context.config.windows.front();
  host->services = std::move(services);
  host->bridge = std::make_unique<Bridge>(host->context.grant, host->services, std::move(handler));
  for (auto& core : native::coreServices()) host->bridge->addCoreService(std::move(core));
  host->token = randomToken();

  // The backend first, so its address is known before the page loads.
  const bool debugLog = !g_log_writer_default_would_drop(G_LOG_LEVEL_DEBUG, "mirelo");
  const gint64 backendStart = g_get_monotonic_time();
  auto backend = host->backend.startForHost(host->context, debugLog);
  if (!backend) return backend.error();
  logDebug(host->backend.running() ? "in-process server listening on " + backend.value().url + " (started in " +
                                         std::to_string((g_get_monotonic_time() - backendStart) / 1000) + " ms)"
                                   : "using the shared server " + backend.value().url);

  // Storage lives under the identifier's per-user folders, the same on every run.
  const std::string dataDir = hostDataDir();
  // Read before the web engine opens its files, to open the window as the interface wants it.
  const StartWindow startWindow =
      startWindowFor(readPageStorage(dataDir, kWindowPreferencesKey), readPageStorage(dataDir, kThemeKey));
  const std::string cacheDir = userDir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dataDir.c_str(),
                                                                   "base-cache-directory", cacheDir.c_str(), nullptr);
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(web, scheme.c_str(), onSchemeRequest, host.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string handlerName(kInvokeHandler);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, handlerName.c_str(), nullptr);
  g_signal_connect(ucm, ("script-message-with-reply-received::" + handlerName).c_str(), G_CALLBACK(onInvoke),
                   host.get());
  addUserScript(ucm, earlyThemeScript());
  addUserScript(ucm, backendHandoverScript(backend.value()));
  addUserScript(ucm, bridgeScript(host->token, wc.label));
  for (const auto& service : host->services)
    for (const auto& script : service->initScripts()) addUserScript(ucm, script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, wc.javascriptEnabled);
  // With the host's debug log on, the page's console goes to standard output too.
  if (debugLog) g_object_set(settings, "enable-write-console-messages-to-stdout", TRUE, nullptr);

  host->window = createWindow(wc, startWindow);
  host->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web, "user-content-manager", ucm,
                                            "settings", settings, nullptr));
  g_object_unref(settings);
  // Until the page draws, the view shows the page's own background in the stored theme.
  GdkRGBA background;
  if (gdk_rgba_parse(&background, startWindow.background.c_str())) {
    webkit_web_view_set_background_color(host->view, &background);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + startWindow.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(host->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }
  g_object_unref(ucm);
  gtk_container_add(GTK_CONTAINER(host->window), GTK_WIDGET(host->view));
  g_signal_connect(host->view, "decide-policy", G_CALLBACK(onDecidePolicy), &host->context.config.windows.front());
  g_signal_connect(host->view, "permission-request", G_CALLBACK(onPermissionRequest), nullptr);

  for (const ServiceList* list :
       std::initializer_list<const ServiceList*>{&host->services, &host->bridge->coreServices()})
    for (const auto& service : *list) service->setup(hostAccessFor(host.get(), service->name()));

  g_signal_connect(host->window, "delete-event", G_CALLBACK(onDeleteEvent), host.get());
  g_signal_connect(host->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* h = static_cast<Host*>(p);
                     if (h->flushCancel) g_cancellable_cancel(h->flushCancel);
                     if (h->flushTimer) g_source_remove(h->flushTimer);
                     h->flushTimer = 0;
                     static_cast<Host*>(p)->window = nullptr;
                     static_cast<Host*>(p)->view = nullptr;
                     gtk_main_quit();
                   }),
                   host.get());
  // Ending the session closes the window the same way as its close button.
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(
        sig,
        +[](gpointer p) -> gboolean {
          auto* h = static_cast<Host*>(p);
          if (h->window) gtk_window_close(GTK_WINDOW(h->window));
          return G_SOURCE_CONTINUE;
        },
        host.get());

  const std::string start = std::string(kAssetOrigin) + "/";  // serves "index.html"
  webkit_web_view_load_uri(host->view, start.c_str());
  if (wc.visible) gtk_widget_show_all(host->window);
  gtk_main();

  if (host->flushCancel) g_object_unref(host->flushCancel);
  host->flushCancel = nullptr;
  host->backend.stop();
  g_object_unref(web);
  return {};
}

}  // namespace mirelo::host
