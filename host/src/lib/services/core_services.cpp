// The framework-level services the page calls besides the native ones: window, app, process
// and resources.
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "resources.hpp"
#include "services.hpp"
#include "updater/installer.hpp"
#include "window_service.hpp"

namespace mirelo::host {
namespace {

constexpr const char* kProductName = "Mirelo Studio";
constexpr const char* kVersion = MIRELO_VERSION;
constexpr const char* kIdentifier = "mirelo";
constexpr const char* kFrameworkVersion = "1.0.0";

// GTK applies a resize asynchronously: until the window reports the size set_size asked for,
// gtk_window_get_size still answers the old one, and centring on it would place the window
// for its former size. The asked size is kept until a configure event shows it.
struct AskedSize {
  int width = 0;
  int height = 0;
  bool pending = false;
};
constexpr const char* kAskedSizeKey = "mirelo-asked-size";

AskedSize* askedSize(GtkWindow* win) {
  return static_cast<AskedSize*>(g_object_get_data(G_OBJECT(win), kAskedSizeKey));
}

gboolean settleAskedSize(GtkWidget* widget, GdkEvent*, gpointer) {
  if (AskedSize* asked = askedSize(GTK_WINDOW(widget)); asked != nullptr && asked->pending) {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &w, &h);
    if (w == asked->width && h == asked->height) asked->pending = false;
  }
  return FALSE;
}

void rememberAskedSize(GtkWindow* win, int width, int height) {
  AskedSize* asked = askedSize(win);
  if (asked == nullptr) {
    asked = new AskedSize;
    g_object_set_data_full(G_OBJECT(win), kAskedSizeKey, asked, [](gpointer p) { delete static_cast<AskedSize*>(p); });
    g_signal_connect_after(win, "configure-event", G_CALLBACK(settleAskedSize), nullptr);
  }
  *asked = AskedSize{width, height, true};
}

void forgetAskedSize(GtkWindow* win) {
  if (AskedSize* asked = askedSize(win)) asked->pending = false;
}

// Leaving a state (unmaximize, or leaving fullscreen) is held back for a moment: the preset
// sequence the interface sends leaves the state and enters it again at once (when it applies
// the preset the window already shows at start-up), which would otherwise make the window jump
// to its plain size and back. Entering the state again cancels the held change; anything else
// carries it out first. The sequence always ends in such a command, so the bound only matters
// for a sequence cut short; it is long because each step is a round trip through the page,
// which a loaded machine stretches past a few hundred milliseconds.
struct HeldLeave {
  bool unmaximize = false;
  bool unfullscreen = false;
  guint timer = 0;
};
constexpr const char* kHeldLeaveKey = "mirelo-held-leave";
constexpr guint kHoldMs = 1500;

HeldLeave& heldLeave(GtkWindow* win) {
  auto* held = static_cast<HeldLeave*>(g_object_get_data(G_OBJECT(win), kHeldLeaveKey));
  if (held == nullptr) {
    held = new HeldLeave;
    g_object_set_data_full(G_OBJECT(win), kHeldLeaveKey, held, [](gpointer p) {
      auto* h = static_cast<HeldLeave*>(p);
      if (h->timer) g_source_remove(h->timer);
      delete h;
    });
  }
  return *held;
}

void carryOutHeld(GtkWindow* win) {
  HeldLeave& held = heldLeave(win);
  if (held.timer) g_source_remove(held.timer);
  held.timer = 0;
  if (held.unfullscreen) gtk_window_unfullscreen(win);
  if (held.unmaximize) gtk_window_unmaximize(win);
  held.unfullscreen = held.unmaximize = false;
}

void hold(GtkWindow* win, bool HeldLeave::*which) {
  HeldLeave& held = heldLeave(win);
  held.*which = true;
  if (held.timer) g_source_remove(held.timer);
  held.timer = g_timeout_add(
      kHoldMs,
      +[](gpointer w) -> gboolean {
        heldLeave(GTK_WINDOW(w)).timer = 0;
        carryOutHeld(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      },
      win);
}

bool isFullscreen(GtkWindow* win) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

class WindowService final : public Service {
 public:
  std::string_view name() const override { return "window"; }
  void setup(HostAccess host) override { m_host = std::move(host); }

  void handle(const CommandRequest& request, Reply reply) override {
    const auto& args = request.args;
    std::string label = request.windowLabel;
    if (args.is_object() && args.contains("label")) {
      if (!args["label"].is_string()) {
        reply.error("invalid args `label` for command `" + request.command + "`");
        return;
      }
      label = args["label"].get<std::string>();
    }
    if (label != "main") {
      reply.error("window not found");
      return;
    }
    const std::string& c = request.command;
    std::optional<WindowSize> size;
    bool fullscreen = false;
    if (c == "set_size") {
      auto parsed = parseWindowSize(args.is_object() && args.contains("value") ? args["value"] : nlohmann::json());
      if (!parsed) {
        reply.error(parsed.error().message);
        return;
      }
      size = parsed.value();
    } else if (c == "set_fullscreen") {
      if (!args.is_object() || !args.contains("value") || !args["value"].is_boolean()) {
        reply.error("invalid args `value` for command `set_fullscreen`: expected a boolean");
        return;
      }
      fullscreen = args["value"].get<bool>();
    } else if (c != "maximize" && c != "unmaximize" && c != "center" && c != "is_maximized" && c != "is_fullscreen") {
      reply.error("Command " + request.key + " not found");
      return;
    }
    if (!m_host.runOnMain || !m_host.mainWindow) {
      reply.error("window not found");
      return;
    }
    m_host.runOnMain([host = m_host, c, size, fullscreen, reply]() {
      void* handle = host.mainWindow();
      if (handle == nullptr) {
        reply.error("window not found");
        return;
      }
      GtkWindow* win = GTK_WINDOW(handle);
      HeldLeave& held = heldLeave(win);
      if (c == "is_maximized") {
        reply.ok(static_cast<bool>(gtk_window_is_maximized(win)) && !held.unmaximize);
        return;
      }
      if (c == "is_fullscreen") {
        reply.ok(isFullscreen(win) && !held.unfullscreen);
        return;
      }
      if (c == "maximize") {
        forgetAskedSize(win);
        held.unmaximize = false;
        carryOutHeld(win);
        gtk_window_maximize(win);
      } else if (c == "unmaximize") {
        if (gtk_window_is_maximized(win)) {
          hold(win, &HeldLeave::unmaximize);
        } else {
          gtk_window_unmaximize(win);  // a request still on its way to the window manager
        }
      } else if (c == "set_fullscreen") {
        if (fullscreen) {
          forgetAskedSize(win);
          held.unfullscreen = false;
          carryOutHeld(win);
          gtk_window_fullscreen(win);
        } else if (isFullscreen(win)) {
          hold(win, &HeldLeave::unfullscreen);
        } else {
          gtk_window_unfullscreen(win);  // a request still on its way to the window manager
        }
      } else if (c == "set_size") {
        carryOutHeld(win);
        double scale = size->logical ? 1.0 : gtk_widget_get_scale_factor(GTK_WIDGET(win));
        const int width = std::max(1, static_cast<int>(std::lround(size->width / scale)));
        const int height = std::max(1, static_cast<int>(std::lround(size->height / scale)));
        rememberAskedSize(win, width, height);
        gtk_window_resize(win, width, height);
      } else if (c == "center") {
        carryOutHeld(win);
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
        GdkMonitor* monitor =
            gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
        if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
        if (monitor != nullptr) {
          GdkRectangle area;
          gdk_monitor_get_workarea(monitor, &area);
          int w = 0, h = 0;
          gtk_window_get_size(win, &w, &h);
          if (const AskedSize* asked = askedSize(win); asked != nullptr && asked->pending) {
            w = asked->width;
            h = asked->height;
          }
          gtk_window_move(win, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
        }
      }
      reply.ok(nullptr);
    });
  }

 private:
  HostAccess m_host;
};

class AppService final : public Service {
 public:
  std::string_view name() const override { return "app"; }
  void setup(HostAccess host) override {
    if (!host.productName.empty()) m_name = host.productName;
    if (!host.version.empty()) m_version = host.version;
    if (!host.identifier.empty()) m_identifier = host.identifier;
  }
  void handle(const CommandRequest& request, Reply reply) override {
    const auto& c = request.command;
    if (c == "name") return reply.ok(m_name);
    if (c == "version") return reply.ok(m_version);
    if (c == "identifier") return reply.ok(m_identifier);
    if (c == "framework_version") return reply.ok(kFrameworkVersion);
    if (c == "bundle_type") return reply.ok(nullptr);
    reply.error("Command " + request.key + " not found");
  }

 private:
  std::string m_name = kProductName;
  std::string m_version = kVersion;
  std::string m_identifier = kIdentifier;
};

class ProcessService final : public Service {
 public:
  std::string_view name() const override { return "process"; }
  void setup(HostAccess host) override { m_host = std::move(host); }
  void handle(const CommandRequest& request, Reply reply) override {
    if (request.command == "exit") {
      int code = 0;
      if (request.args.is_object() && request.args.contains("code")) {
        if (!request.args["code"].is_number_integer()) {
          reply.error("invalid args `code` for command `exit`: expected an integer");
          return;
        }
        code = request.args["code"].get<int>();
      }
      runOnMain([code] { std::exit(code); });
      return;
    }
    if (request.command == "restart") {
      runOnMain([reply] {
        // The same executable (the updated one after an install) with the same arguments;
        // file descriptors opened by the libraries are close-on-exec or harmless to inherit.
        auto args = updater::processArguments();
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string program = updater::restartExecutable();
        ::execv(program.c_str(), argv.data());
        reply.error(std::string("cannot restart: ") + std::strerror(errno));
      });
      return;
    }
    reply.error("Command " + request.key + " not found");
  }

 private:
  void runOnMain(std::function<void()> fn) {
    if (m_host.runOnMain) {
      m_host.runOnMain(std::move(fn));
    } else {
      fn();
    }
  }
  HostAccess m_host;
};

class ResourcesService final : public Service {
 public:
  explicit ResourcesService(ResourceTable& table) : m_table(table) {}
  std::string_view name() const override { return "resources"; }
  void handle(const CommandRequest& request, Reply reply) override {
    if (request.command != "close") {
      reply.error("Command " + request.key + " not found");
      return;
    }
    const auto& args = request.args;
    if (!args.is_object() || !args.contains("rid") || !args["rid"].is_number_unsigned() ||
        args["rid"].get<std::uint64_t>() > 0xFFFFFFFFull) {
      reply.error("invalid args `rid` for command `close`: expected a resource id");
      return;
    }
    auto rid = static_cast<std::uint32_t>(args["rid"].get<std::uint64_t>());
    if (!m_table.close(rid)) {
      reply.error("resource id " + std::to_string(rid) + " not found");
      return;
    }
    reply.ok(nullptr);
  }

 private:
  ResourceTable& m_table;
};

}  // namespace

Result<WindowSize> parseWindowSize(const nlohmann::json& value) {
  Error bad{"invalid args `value` for command `set_size`: expected a Logical or Physical size"};
  if (!value.is_object() || value.size() != 1) return bad;
  WindowSize size;
  const nlohmann::json* inner = nullptr;
  if (value.contains("Logical")) {
    inner = &value["Logical"];
  } else if (value.contains("Physical")) {
    inner = &value["Physical"];
    size.logical = false;
  }
  if (inner == nullptr || !inner->is_object()) return bad;
  auto w = inner->find("width");
  auto h = inner->find("height");
  if (w == inner->end() || h == inner->end() || !w->is_number() || !h->is_number()) return bad;
  size.width = w->get<double>();
  size.height = h->get<double>();
  if (!std::isfinite(size.width) || !std::isfinite(size.height) || size.width < 1 || size.height < 1 ||
      size.width > 100000 || size.height > 100000) {
    return bad;
  }
  return size;
}

ResourceTable& sharedResources() {
  static ResourceTable table;
  return table;
}

std::unique_ptr<Service> makeWindowService() { return std::make_unique<WindowService>(); }
std::unique_ptr<Service> makeAppService() { return std::make_unique<AppService>(); }
std::unique_ptr<Service> makeProcessService() { return std::make_unique<ProcessService>(); }
std::unique_ptr<Service> makeResourcesService() { return std::make_unique<ResourcesService>(sharedResources()); }

}  // namespace mirelo::host
