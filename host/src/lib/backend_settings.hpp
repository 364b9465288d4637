#pragma once
// Which backend the interface talks to: a shared server named in the writer's settings file,
// or the server this process runs for itself on loopback. No server code here, so the choice
// is tested without starting one.
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mirelo::host {

// A group's server, from "backendUrl" and "backendAnonKey" of settings.json.
struct SharedBackend {
  std::string url;      // http(s)://host[:port][/path], no trailing slash
  std::string anonKey;  // the server's public key; never logged
};

// Reads the two keys from the settings file's text. Neither key: no shared server (the
// in-process one runs). One without the other, a wrong type or an address that is not
// http(s) is an error, so a writer's typo is not silently replaced by a private database.
Result<std::optional<SharedBackend>> sharedBackendFromSettings(std::string_view settingsText);

// The port the in-process server listens on, so the links it mails (a password reset) still
// lead to it on the next run. In the dynamic range, where no registered service lives.
inline constexpr unsigned short kDefaultLocalServerPort = 51763;

// "localServerPort" of the settings file: absent -> the default; an integer 1-65535 -> that
// port; anything else is an error, like every other bad setting.
Result<unsigned short> localServerPortFromSettings(std::string_view settingsText);

// What the page is handed.
struct BackendHandover {
  std::string url;
  std::string anonKey;
};

// The user script that sets window.__MIRELO_BACKEND__ = {url, anonKey} before the
// interface's own script.
std::string backendHandoverScript(const BackendHandover& handover);

// index.html with the handover as an inline script at the top of its head, ahead of the
// interface's own scripts, for the page the in-process server serves to a browser: the same
// page mirelo-server --interface serves (window.__MIRELO_SERVED_BACKEND__).
std::string withBackendHandover(std::string_view html, const BackendHandover& handover);

// Where the in-process server keeps its files, all under the host's data folder
// ($XDG_DATA_HOME/mirelo, beside the web view's data).
struct LocalServerFiles {
  std::string database;  // <data>/mirelo.db (SQLite)
  std::string storage;   // <data>/storage (uploaded files, the mail outbox)
  std::string secret;    // <data>/server-secret (token signing secret, mode 0600)
};
LocalServerFiles localServerFiles(std::string_view dataDir);

// The origin the interface's requests carry; the in-process server admits only it.
inline constexpr std::string_view kInterfaceOrigin = "mirelo-app://app";

}  // namespace mirelo::host
