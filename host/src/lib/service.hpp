#pragma once
// What a native service sees of the host: one command at a time, with a reply that may come
// later from any thread. The bridge has already checked the grant before handle() runs.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelo::host {

struct CommandRequest {
  std::string key;                    // full key, "plugin:dialog|save"
  std::string command;                // the part after "|", "save"
  nlohmann::json args;                // the JSON argument record (object), or null for a raw body
  std::vector<std::uint8_t> rawBody;  // set when the page sent raw bytes
  std::map<std::string, std::string> headers;
  std::string windowLabel;  // decided by the host, never by the page
};

// Exactly one of the two is sent; calling it from any thread is safe.
struct Reply {
  std::function<void(nlohmann::json)> ok;
  std::function<void(std::string)> error;
};

// Host facilities a service may use. Filled in by the host before the event loop starts.
struct HostAccess {
  // Runs fn on the GTK main thread (dialogs, window calls).
  std::function<void(std::function<void()>)> runOnMain;
  // Sends one message on a page channel named "__CHANNEL__:<id>"; messages arrive in order.
  std::function<void(std::uint32_t channelId, nlohmann::json message)> sendOnChannel;
  // The GtkWindow* of window "main", or null before it exists.
  std::function<void*()> mainWindow;
  // Ends a channel: the page drops its callback once every message before this has arrived.
  std::function<void(std::uint32_t channelId)> endChannel;
  // This service's entry of the configuration's "plugins" map (null when it has none).
  nlohmann::json settings;
  // Identity of the application.
  std::string productName;
  std::string version;
  std::string identifier;
};

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  // Page scripts this service injects before the interface's own script.
  virtual std::vector<std::string> initScripts() const { return {}; }
  virtual void setup(HostAccess) {}
  virtual void handle(const CommandRequest& request, Reply reply) = 0;
};

}  // namespace mirelo::host
