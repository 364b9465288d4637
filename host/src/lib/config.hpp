#pragma once
// The compiled-in configuration of the application and the grant of window "main".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "asset_table.hpp"
#include "backend_settings.hpp"
#include "common/result.hpp"

namespace mirelo::host {

struct PackageInfo {
  std::string productName;
  std::string version;
  std::string identifier;
  std::vector<std::string> authors;
  std::string description;
  std::string packageName;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // page in the asset table
  std::string title;
  int width = 0;
  int height = 0;
  bool center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool fullscreen = false, maximized = false;
  bool visible = true, focus = true, focusable = true;
  bool decorations = true, shadow = true;
  bool transparent = false, alwaysOnTop = false, alwaysOnBottom = false, visibleOnAllWorkspaces = false;
  bool contentProtected = false, skipTaskbar = false;
  bool dragDropEnabled = true;
  bool zoomHotkeysEnabled = false;
  bool browserExtensionsEnabled = false;
  bool useHttpsScheme = false;
  bool incognito = false;
  bool javascriptEnabled = true;
  bool linkPreview = true;
};

struct SecurityConfig {
  bool contentSecurityPolicy = false;  // none, for the built program and for development
  bool freezePrototype = false;
  bool assetProtocol = false;
  bool globalScriptApi = false;  // only the injected bridge object reaches the host
};

struct BuildConfig {
  std::string frontendDist;
  std::string devUrl;
  std::vector<std::string> bundleIcons;
};

// One granted use of a command: which pages of which windows may send it.
struct CommandGrant {
  bool localOnly = true;       // pages served by the host itself
  std::string windowPattern;   // "main"
  std::string webviewPattern;  // none
};

struct Grant {
  // Command key ("plugin:dialog|save") -> its grants.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> commands;
  // Global scopes per service: "fs" -> [{"path": ...}], "opener" -> [{"url": ...}].
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> allowScopes;
  std::map<std::string, std::vector<nlohmann::json>, std::less<>> denyScopes;
};

// Who sent a command, decided by the host from the web view, never by the page.
struct Sender {
  std::string windowLabel;
  bool localOrigin = false;
};

// True when a command with this key from this sender may run.
bool grantAllows(const Grant& grant, std::string_view key, const Sender& sender);

struct AppConfig {
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  nlohmann::json plugins;  // service name -> its settings
};

struct AppContext {
  AppConfig config;
  Grant grant;
  const AssetTable* assets = nullptr;
  // The group's server from the settings file; none: the host runs its own.
  std::optional<SharedBackend> sharedBackend;
  // Where the host's own server listens when there is no shared one.
  unsigned short localServerPort = kDefaultLocalServerPort;
};

// Settings that are compiled in with build-time defaults and may be overridden by the user's
// settings file (<config dir>/mirelo/settings.json).
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // never logged
};
UpdaterConfig defaultUpdaterConfig();
// Applies a settings file's text to the defaults; a malformed file is an error, not ignored.
Result<UpdaterConfig> applySettingsFile(UpdaterConfig defaults, std::string_view text);
std::string settingsFilePath();

// The grant of window "main".
Grant mainWindowGrant();

// Builds the whole context; reads only the settings file.
Result<AppContext> buildAppContext();
// Same, from given settings and asset table (tests).
AppContext buildAppContextFrom(const UpdaterConfig& updater, const AssetTable& assets);

}  // namespace mirelo::host
