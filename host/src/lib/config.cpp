#include "config.hpp"

#include <glib.h>

#include <array>
#include <fstream>
#include <sstream>

#include "common/version.hpp"

#ifndef MIRELO_UPDATER_ENDPOINT
#define MIRELO_UPDATER_ENDPOINT ""
#endif
#ifndef MIRELO_UPDATER_PUBKEY
#define MIRELO_UPDATER_PUBKEY ""
#endif

namespace mirelo::host {
namespace {

struct ServiceCommands {
  std::string_view service;
  std::vector<std::string_view> commands;
};

const std::vector<ServiceCommands>& grantedCommands() {
  static const std::vector<ServiceCommands> kCommands{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "framework_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"available_monitors",
        "current_monitor",
        "cursor_position",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "theme",
        "title",
        "center",
        "maximize",
        "set_fullscreen",
        "set_size",
        "unmaximize"}},
      {"dialog", {"ask", "confirm", "message", "open", "save"}},
      // The two scope names come from the service's published default set; no commands of
      // those names exist, so they grant nothing.
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "write", "write_file", "scope-app-index", "scope-app-recursive"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"process", {"exit", "restart"}},
      {"shell", {"open"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  };
  return kCommands;
}

}  // namespace

Grant mainWindowGrant() {
  Grant grant;
  const CommandGrant local{true, "main", ""};
  for (const auto& [service, commands] : grantedCommands())
    for (auto command : commands)
      grant.commands["plugin:" + std::string(service) + "|" + std::string(command)].push_back(local);
  // Two permissions of the dialog service both name "save".
  grant.commands["plugin:dialog|save"].push_back(local);

  for (auto path : {"$HOME/**", "$DOCUMENT/**", "$DOWNLOAD/**", "$DESKTOP/**"})
    grant.allowScopes["fs"].push_back({{"path", path}});
  for (auto url : {"mailto:*", "tel:*", "http://*", "https://*"}) grant.allowScopes["opener"].push_back({{"url", url}});
  return grant;
}

bool grantAllows(const Grant& grant, std::string_view key, const Sender& sender) {
  const auto it = grant.commands.find(key);
  if (it == grant.commands.end()) return false;
  for (const auto& g : it->second) {
    if (g.localOnly && !sender.localOrigin) continue;
    if (!g_pattern_match_simple(g.windowPattern.c_str(), sender.windowLabel.c_str())) continue;
    return true;
  }
  return false;
}

UpdaterConfig defaultUpdaterConfig() {
  UpdaterConfig s;
  if (std::string_view(MIRELO_UPDATER_ENDPOINT).size()) s.endpoints.emplace_back(MIRELO_UPDATER_ENDPOINT);
  s.pubkey = MIRELO_UPDATER_PUBKEY;
  return s;
}

std::string settingsFilePath() {
  gchar* p = g_build_filename(g_get_user_config_dir(), "mirelo", "settings.json", nullptr);
  std::string out(p);
  g_free(p);
  return out;
}

Result<UpdaterConfig> applySettingsFile(UpdaterConfig s, std::string_view text) {
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Error{"the settings file is not a JSON object"};
  if (!doc.contains("updater")) return s;
  const auto& u = doc["updater"];
  if (!u.is_object()) return Error{"settings: \"updater\" must be an object"};
  if (u.contains("endpoints")) {
    const auto& e = u["endpoints"];
    if (!e.is_array() || e.empty())
      return Error{"settings: \"updater.endpoints\" must be a non-empty list of addresses"};
    s.endpoints.clear();
    for (const auto& v : e) {
      if (!v.is_string() || !v.get<std::string>().starts_with("https://"))
        return Error{"settings: every updater endpoint must be an https address"};
      s.endpoints.push_back(v.get<std::string>());
    }
  }
  if (u.contains("pubkey")) {
    // The value is a secret-adjacent setting: never echo it in an error.
    if (!u["pubkey"].is_string() || u["pubkey"].get<std::string>().empty())
      return Error{"settings: \"updater.pubkey\" must be a non-empty text"};
    s.pubkey = u["pubkey"].get<std::string>();
  }
  return s;
}

AppContext buildAppContextFrom(const UpdaterConfig& updater, const AssetTable& assets) {
  AppContext ctx;
  auto& c = ctx.config;
  c.package = {"Mirelo Studio", MIRELO_VERSION, "mirelo", {"you"}, "A desktop writing studio", "mirelo-studio"};

  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Mirelo Studio";
  main.width = 800;
  main.height = 600;
  c.windows.push_back(main);

  c.build.frontendDist = "../dist";
  c.build.devUrl = "http://localhost:1420";
  c.build.bundleIcons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};

  c.plugins = nlohmann::json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", {"mirelo"}}}}};
  c.plugins["updater"] = {{"endpoints", updater.endpoints}, {"pubkey", updater.pubkey}};

  ctx.grant = mainWindowGrant();
  ctx.assets = &assets;
  return ctx;
}

Result<AppContext> buildAppContext() {
  UpdaterConfig updater = defaultUpdaterConfig();
  std::optional<SharedBackend> shared;
  unsigned short localPort = kDefaultLocalServerPort;
  const std::string path = settingsFilePath();
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::stringstream text;
    text << in.rdbuf();
    auto applied = applySettingsFile(std::move(updater), text.str());
    if (!applied) return Error{path + ": " + applied.error().message};
    updater = std::move(applied.value());
    auto backend = sharedBackendFromSettings(text.str());
    if (!backend) return Error{path + ": " + backend.error().message};
    shared = std::move(backend.value());
    auto port = localServerPortFromSettings(text.str());
    if (!port) return Error{path + ": " + port.error().message};
    localPort = port.value();
  }
  AppContext ctx = buildAppContextFrom(updater, embeddedAssets());
  ctx.sharedBackend = std::move(shared);
  ctx.localServerPort = localPort;
  return ctx;
}

}  // namespace mirelo::host
