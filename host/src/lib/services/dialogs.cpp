#include "dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>

#include "bridge_name.hpp"
#include "services.hpp"

namespace mirelo::host {
namespace {

std::string text(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return {};
  auto it = args.find(key);
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

MessageKind kindOf(const std::string& kind) {
  if (kind == "warning") return MessageKind::Warning;
  if (kind == "error") return MessageKind::Error;
  return MessageKind::Info;
}

class DialogService final : public Service {
 public:
  DialogService(std::shared_ptr<DialogLayer> layer, FsScope& scope) : m_layer(std::move(layer)), m_scope(scope) {}

  std::string_view name() const override { return "dialog"; }
  std::vector<std::string> initScripts() const override { return {dialogScript()}; }
  void setup(HostAccess host) override {
    if (!m_layer) m_layer = makeGtkDialogLayer(std::move(host));
  }

  void handle(const CommandRequest& request, Reply reply) override {
    if (!m_layer) {
      reply.error("dialogs are not available before the window exists");
      return;
    }
    const auto& command = request.command;
    if (command == "message" || command == "confirm" || command == "ask") {
      auto box = messageRequest(command, request.args);
      if (!box) {
        reply.error(box.error().message);
        return;
      }
      bool answers = command != "message";
      m_layer->showMessage(box.value(), [reply, answers](bool yes) {
        reply.ok(answers ? nlohmann::json(yes) : nlohmann::json(nullptr));
      });
      return;
    }
    if (command == "save") {
      auto save = saveRequest(request.args);
      if (!save) {
        reply.error(save.error().message);
        return;
      }
      FsScope* scope = &m_scope;
      m_layer->showSave(save.value(), [reply, scope](std::optional<std::string> path) {
        if (!path) {
          reply.ok(nullptr);
          return;
        }
        // The user chose this file, so writing it is allowed for the rest of the run.
        scope->allowPicked(*path);
        reply.ok(*path);
      });
      return;
    }
    reply.error("Command " + request.key + " not found");
  }

 private:
  std::shared_ptr<DialogLayer> m_layer;
  FsScope& m_scope;
};

class GtkDialogLayer final : public DialogLayer {
 public:
  explicit GtkDialogLayer(HostAccess host) : m_host(std::move(host)) {}

  void showMessage(const MessageRequest& request, std::function<void(bool)> answered) override {
    m_host.runOnMain([this, request, answered = std::move(answered)]() mutable {
      GtkMessageType type = request.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                            : request.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
      // No format string: the text is set as a plain property below.
      GtkWidget* dialog =
          gtk_message_dialog_new(parent(), GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_NONE, nullptr);
      g_object_set(dialog, "text", request.message.c_str(), "use-markup", FALSE, nullptr);
      // Without a title of its own the box carries the window's.
      const char* title =
          request.title.empty() && parent() != nullptr ? gtk_window_get_title(parent()) : request.title.c_str();
      if (title != nullptr) gtk_window_set_title(GTK_WINDOW(dialog), title);
      auto label = [](const std::string& given, const char* fallback) {
        return given.empty() ? std::string(fallback) : given;
      };
      switch (request.buttons) {
        case MessageButtons::Ok:
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.okLabel, "_OK").c_str(), GTK_RESPONSE_ACCEPT);
          break;
        case MessageButtons::OkCancel:
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancelLabel, "_Cancel").c_str(), GTK_RESPONSE_REJECT);
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.okLabel, "_OK").c_str(), GTK_RESPONSE_ACCEPT);
          break;
        case MessageButtons::YesNo:
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.cancelLabel, "_No").c_str(), GTK_RESPONSE_REJECT);
          gtk_dialog_add_button(GTK_DIALOG(dialog), label(request.okLabel, "_Yes").c_str(), GTK_RESPONSE_ACCEPT);
          break;
      }
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
      auto* done = new std::function<void(bool)>(std::move(answered));
      g_signal_connect_data(
          dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
            auto* cb = static_cast<std::function<void(bool)>*>(data);
            (*cb)(response == GTK_RESPONSE_ACCEPT);
            gtk_widget_destroy(GTK_WIDGET(d));
          }),
          done, +[](gpointer data, GClosure*) { delete static_cast<std::function<void(bool)>*>(data); },
          G_CONNECT_DEFAULT);
      // Shown without running a nested loop: the page goes on while the box is open.
      gtk_widget_show_all(dialog);
    });
  }

  void showSave(const SaveRequest& request, std::function<void(std::optional<std::string>)> chosen) override {
    m_host.runOnMain([this, request, chosen = std::move(chosen)]() mutable {
      const char* windowTitle = parent() != nullptr ? gtk_window_get_title(parent()) : nullptr;
      const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      const SavePlan plan = savePlan(request, windowTitle != nullptr ? windowTitle : "",
                                     documents != nullptr ? documents : "", g_get_home_dir());
      GtkFileChooserNative* native = gtk_file_chooser_native_new(
          plan.title.empty() ? nullptr : plan.title.c_str(), parent(), GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!plan.folder.empty()) gtk_file_chooser_set_current_folder(chooser, plan.folder.c_str());
      if (!plan.name.empty()) gtk_file_chooser_set_current_name(chooser, plan.name.c_str());
      for (const auto& f : request.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& ext : f.extensions) {
          gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
      }
      using Chosen = std::function<void(std::optional<std::string>)>;
      auto* done = new Chosen(std::move(chosen));
      g_signal_connect_data(
          native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* cb = static_cast<Chosen*>(data);
            std::optional<std::string> path;
            if (response == GTK_RESPONSE_ACCEPT) {
              if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                path = file;
                g_free(file);
              }
            }
            (*cb)(path);
            g_object_unref(d);
          }),
          done, +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); }, G_CONNECT_DEFAULT);
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    });
  }

 private:
  GtkWindow* parent() const {
    void* w = m_host.mainWindow ? m_host.mainWindow() : nullptr;
    return w != nullptr ? GTK_WINDOW(w) : nullptr;
  }

  HostAccess m_host;
};

}  // namespace

SavePlan savePlan(const SaveRequest& request, const std::string& windowTitle, const std::string& documentsDir,
                  const std::string& homeDir) {
  SavePlan plan;
  plan.title = request.title.empty() ? windowTitle : request.title;
  plan.name = request.defaultPath;
  auto slash = plan.name.rfind('/');
  if (!plan.name.empty() && plan.name[0] == '/' && slash != std::string::npos) {
    plan.folder = slash == 0 ? "/" : plan.name.substr(0, slash);
    plan.name = plan.name.substr(slash + 1);
    return plan;
  }
  // Never the process's working folder: a writer looks for documents in their documents folder.
  std::error_code ec;
  if (!documentsDir.empty() && std::filesystem::is_directory(documentsDir, ec)) {
    plan.folder = documentsDir;
  } else {
    plan.folder = homeDir;
  }
  return plan;
}

Result<MessageRequest> messageRequest(const std::string& command, const nlohmann::json& args) {
  if (!args.is_object()) return Error{"invalid args for command " + command + ": expected a record"};
  auto it = args.find("message");
  if (it == args.end() || !it->is_string()) {
    return Error{"invalid args `message` for command `" + command + "`: expected a string"};
  }
  MessageRequest r;
  r.message = it->get<std::string>();
  r.title = text(args, "title");
  r.kind = kindOf(text(args, "kind"));
  if (command == "ask") {
    r.buttons = MessageButtons::YesNo;
    r.okLabel = text(args, "yesButtonLabel");
    r.cancelLabel = text(args, "noButtonLabel");
  } else if (command == "confirm") {
    r.buttons = MessageButtons::OkCancel;
    r.okLabel = text(args, "okButtonLabel");
    r.cancelLabel = text(args, "cancelButtonLabel");
  } else {
    r.okLabel = text(args, "okButtonLabel");
  }
  return r;
}

Result<SaveRequest> saveRequest(const nlohmann::json& args) {
  SaveRequest r;
  if (!args.is_object()) return r;
  auto options = args.find("options");
  if (options == args.end() || options->is_null()) return r;
  if (!options->is_object()) return Error{"invalid args `options` for command `save`"};
  r.title = text(*options, "title");
  r.defaultPath = text(*options, "defaultPath");
  auto filters = options->find("filters");
  if (filters != options->end() && filters->is_array()) {
    for (const auto& f : *filters) {
      if (!f.is_object()) return Error{"invalid args `options` for command `save`: bad filter"};
      FileFilter filter;
      filter.name = text(f, "name");
      auto exts = f.find("extensions");
      if (exts != f.end() && exts->is_array()) {
        for (const auto& e : *exts) {
          // An extension is a bare suffix; a pattern character would widen the filter.
          if (!e.is_string()) continue;
          auto ext = e.get<std::string>();
          if (ext.empty() || ext.find_first_of("/*?[]") != std::string::npos) continue;
          filter.extensions.push_back(ext);
        }
      }
      r.filters.push_back(std::move(filter));
    }
  }
  return r;
}

std::shared_ptr<DialogLayer> makeGtkDialogLayer(HostAccess host) {
  return std::make_shared<GtkDialogLayer>(std::move(host));
}

std::unique_ptr<Service> makeDialogService(std::shared_ptr<DialogLayer> layer, FsScope& scope) {
  return std::make_unique<DialogService>(std::move(layer), scope);
}

std::unique_ptr<Service> makeDialogService() { return makeDialogService(nullptr, sharedFsScope()); }

std::string dialogScript() {
  return R"JS((() => {
  const invoke = (cmd, args) => window.)JS" +
         std::string(kPageBridge) + R"JS(.invoke(cmd, args);
  // The page goes on at once; the box stays open on its own.
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: message === undefined ? "" : String(message) })
      .catch(() => {});
  };
  window.confirm = (message) =>
    invoke("plugin:dialog|confirm", { message: message === undefined ? "" : String(message) });
})();
)JS";
}

}  // namespace mirelo::host
