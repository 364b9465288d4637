#pragma once
// The interface's side of the host's command bridge. Every call is guarded: outside the desktop
// host (an ordinary browser) it fails at once with a "no_host" error instead of throwing, so
// callers log it and fall back. Host errors come back as the error's message.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "common/result.hpp"

namespace mirelo::bridge {

using Json = nlohmann::json;
using Headers = std::map<std::string, std::string>;
using Answer = Result<Json>;

inline constexpr const char* kNoHostCode = "no_host";

// How calls reach the host: the page's bridge object, or a fake in tests.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool available() const = 0;
  // The window label the host gave this page ("main").
  virtual std::string windowLabel() const = 0;
  virtual void invoke(std::string_view command, const Json& args, const Headers& headers,
                      std::function<void(Answer)> done) = 0;
  virtual void invokeBytes(std::string_view command, std::span<const std::uint8_t> body, const Headers& headers,
                           std::function<void(Answer)> done) = 0;
  // Registers a callback for a channel; payloads arrive as the host sends them.
  virtual std::uint32_t registerChannel(std::function<void(const Json& payload)> onPayload) = 0;
  virtual void unregisterChannel(std::uint32_t id) = 0;
};

// The page's bridge object in the wasm build; natively a transport with no host.
Transport& transport();
// Tests install a fake (nullptr restores the default).
void setTransport(Transport* transport);

// True inside the desktop host.
bool isDesktopHost();

// A command call with a JSON argument record.
async::Future<Answer> invoke(std::string_view command, Json args = Json::object(), Headers headers = {});
// A command call whose body is raw bytes.
async::Future<Answer> invokeBytes(std::string_view command, std::vector<std::uint8_t> body, Headers headers = {});

// Puts a channel's messages back in index order: early ones are held until the gap fills; the
// end mark (carrying the index after the last message) finishes the channel once everything
// before it was delivered. Duplicates and messages past the end are dropped.
class ChannelOrder {
 public:
  // Returns the messages now deliverable, in order.
  std::vector<Json> receive(const Json& payload);
  bool finished() const { return m_finished; }

 private:
  std::uint64_t m_next = 0;
  std::optional<std::uint64_t> m_end;
  std::map<std::uint64_t, Json> m_early;
  bool m_finished = false;
};

// A host-to-page message stream, named in arguments by argument(). Unregisters itself when the
// host ends it or when destroyed.
class Channel {
 public:
  explicit Channel(std::function<void(const Json& message)> onMessage);
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // "__CHANNEL__:<id>"; empty outside the host.
  std::string argument() const;
  bool finished() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> m_shared;
};

// encodeURIComponent: everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) is percent-encoded as UTF-8.
std::string percentEncode(std::string_view text);

// Host failures are logged, never shown: console.error(prefix, message) in the page. Tests can
// catch the lines instead (nullptr restores the console).
void logError(std::string_view prefix, const Error& error);
void setLogSink(std::function<void(const std::string& line)> sink);

// --- the native operations the interface uses

// The native message box; nothing waits for it.
void message(std::string_view text);

struct AskOptions {
  std::string title;
  std::string kind = "info";
  std::string yesButtonLabel;
  std::string noButtonLabel;
};
// True when the user chose the yes button.
async::Future<Result<bool>> ask(std::string_view message, const AskOptions& options);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};
// The chosen path, or nothing when the user cancelled.
async::Future<Result<std::optional<std::string>>> saveDialog(std::string_view defaultPath,
                                                             const std::vector<FileFilter>& filters);
// Writes the bytes as the whole content of the file.
async::Future<Result<void>> writeFile(std::string_view path, std::vector<std::uint8_t> bytes);

// Window operations on this page's own window.
async::Future<Result<void>> setFullscreen(bool value);
async::Future<Result<bool>> isMaximized();
async::Future<Result<void>> maximize();
async::Future<Result<void>> unmaximize();
async::Future<Result<void>> center();
async::Future<Result<void>> setSize(double width, double height);  // logical pixels

struct UpdateInfo {
  std::uint32_t rid = 0;
  std::string currentVersion;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> body;
  Json rawJson;
};
// Nothing when no newer version is offered.
async::Future<Result<std::optional<UpdateInfo>>> checkUpdate();
// Download, verify and start the installer; `onEvent` (optional) gets the download events.
async::Future<Result<void>> downloadAndInstall(std::uint32_t rid, Channel* onEvent = nullptr);
async::Future<Result<void>> relaunch();
async::Future<Result<void>> closeResource(std::uint32_t rid);

async::Future<Result<void>> shellOpen(std::string_view path);
async::Future<Result<void>> openUrl(std::string_view url);

}  // namespace mirelo::bridge
