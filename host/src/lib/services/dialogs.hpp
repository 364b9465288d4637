#pragma once
// Native dialogs shown over window "main". The service turns command arguments into plain
// requests for a dialog layer; the GTK layer shows them, tests put a recorder in its place.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"
#include "../service.hpp"
#include "fs_scope.hpp"

namespace mirelo::host {

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageRequest {
  std::string title;
  std::string message;  // shown as plain text, never as markup or a format
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
  std::string okLabel;  // empty: the toolkit's own label
  std::string cancelLabel;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct SaveRequest {
  std::string title;
  std::string defaultPath;  // a file name, or a path whose folder opens first
  std::vector<FileFilter> filters;
};

class DialogLayer {
 public:
  virtual ~DialogLayer() = default;
  // Neither call blocks; the answer comes once the user closes the dialog.
  virtual void showMessage(const MessageRequest& request, std::function<void(bool)> answered) = 0;
  virtual void showSave(const SaveRequest& request, std::function<void(std::optional<std::string>)> chosen) = 0;
};

// What the save dialog shows: the request's title, else the window's; the suggested name in the
// folder a path names, else in the writer's documents folder (else the home folder).
struct SavePlan {
  std::string title;
  std::string folder;
  std::string name;
};
SavePlan savePlan(const SaveRequest& request, const std::string& windowTitle, const std::string& documentsDir,
                  const std::string& homeDir);

// The requests the dialog commands make; errors name the field that is wrong.
Result<MessageRequest> messageRequest(const std::string& command, const nlohmann::json& args);
Result<SaveRequest> saveRequest(const nlohmann::json& args);

// GTK dialogs, shown on the main thread over the host's main window.
std::shared_ptr<DialogLayer> makeGtkDialogLayer(HostAccess host);

// `layer` null means the GTK layer once the host is set up.
std::unique_ptr<Service> makeDialogService(std::shared_ptr<DialogLayer> layer, FsScope& scope);

// The page script that makes `alert` a native box that does not wait and `confirm` async.
std::string dialogScript();

}  // namespace mirelo::host
