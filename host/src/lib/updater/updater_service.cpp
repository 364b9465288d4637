#include "updater_service.hpp"

#include <glib.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../services/channel.hpp"
#include "minisign.hpp"
#include "package.hpp"

namespace mirelo::host::updater {
namespace {

constexpr const char* kNoValidRelease = "Could not fetch a valid release JSON from the remote";

void logEndpoint(const std::string& why) { g_log("mirelo", G_LOG_LEVEL_DEBUG, "updater: %s", why.c_str()); }

std::optional<std::uint32_t> ridArg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
  auto v = it->get<std::uint64_t>();
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(std::shared_ptr<UpdaterCore> core) : m_core(std::move(core)) {}
  std::string_view name() const override { return "updater"; }
  void setup(HostAccess host) override { m_host = std::move(host); }

  void handle(const CommandRequest& request, Reply reply) override {
    static const char* kKnown[] = {"check", "download", "install", "download_and_install"};
    bool known = false;
    for (const char* k : kKnown) known = known || request.command == k;
    if (!known) {
      reply.error("Command " + request.key + " not found");
      return;
    }
    // Network and disk work never runs on the thread that delivers commands.
    std::thread([core = m_core, host = m_host, command = request.command, args = request.args,
                 reply = std::move(reply)]() {
      // A peer that closes the connection mid-write must not end the program.
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      std::optional<std::uint32_t> channel;
      if (args.is_object() && args.contains("onEvent")) channel = channelId(args["onEvent"]);
      EventSink events = [host, channel](nlohmann::json message) {
        if (channel && host.sendOnChannel) host.sendOnChannel(*channel, std::move(message));
      };
      auto result = core->command(command, args, events);
      // The page drops its channel callback once the end has arrived after every message.
      if (channel && host.endChannel) host.endChannel(*channel);
      if (result) {
        reply.ok(std::move(result.value()));
      } else {
        reply.error(result.error().message);
      }
    }).detach();
  }

 private:
  std::shared_ptr<UpdaterCore> m_core;
  HostAccess m_host;
};

}  // namespace

UpdaterDeps UpdaterDeps::platform() {
  UpdaterDeps deps;
  deps.get = httpGet;
  deps.launcher = makePlatformLauncher();
  deps.exitProcess = [](int code) { std::exit(code); };
  deps.tempRoot = g_get_tmp_dir();
  const char* root = g_getenv("SystemRoot");
  deps.systemRoot = root != nullptr ? root : "C:\\Windows";
  return deps;
}

UpdaterCore::UpdaterCore(UpdaterSettings settings, ResourceTable& resources, UpdaterDeps deps)
    : m_settings(std::move(settings)), m_resources(resources), m_deps(std::move(deps)) {}

Result<nlohmann::json> UpdaterCore::check() {
  // A build without an update channel has nothing to ask and nothing to report.
  if (m_settings.endpoints.empty() || m_settings.pubkey.empty()) return nlohmann::json(nullptr);
  for (const auto& endpoint : m_settings.endpoints) {
    HttpOptions options;
    options.accept = "application/json";
    options.caFile = m_settings.caFile;
    options.userAgent = "mirelo-studio/" + m_settings.currentVersion;
    auto response = m_deps.get(fillEndpoint(endpoint, m_settings.currentVersion, m_deps.target), options, {});
    // A failing endpoint is logged and the next one tried.
    if (!response) {
      logEndpoint(response.error().message);
      continue;
    }
    if (response.value().status == 204) return nlohmann::json(nullptr);
    if (response.value().status < 200 || response.value().status >= 300) {
      logEndpoint("update endpoint did not respond with a successful status code");
      continue;
    }
    const auto& body = response.value().body;
    auto manifest = readManifest(std::string(body.begin(), body.end()));
    if (!manifest) {
      logEndpoint(manifest.error().message);
      continue;
    }
    auto release = chooseRelease(std::move(manifest.value()), m_deps.target);
    if (!release) return release.error();
    if (!isNewer(release.value().version, m_settings.currentVersion)) return nlohmann::json(nullptr);
    auto found = std::make_shared<FoundUpdate>();
    found->release = release.value();
    const Release& r = found->release;
    nlohmann::json record = {
        {"currentVersion", m_settings.currentVersion},
        {"version", r.version},
        {"date", r.pubDate ? nlohmann::json(*r.pubDate) : nlohmann::json(nullptr)},
        {"body", r.notes ? nlohmann::json(*r.notes) : nlohmann::json(nullptr)},
        {"rawJson", r.raw},
    };
    record["rid"] = m_resources.add(std::move(found));
    return record;
  }
  return Error{kNoValidRelease};
}

Result<std::vector<std::uint8_t>> UpdaterCore::download(const Release& release, const EventSink& events) {
  HttpOptions options;
  options.accept = "application/octet-stream";
  options.caFile = m_settings.caFile;
  options.userAgent = "mirelo-studio/" + m_settings.currentVersion;
  options.maxBytes = m_deps.maxPackageBytes;
  HttpProgress progress;
  progress.started = [&](std::optional<std::uint64_t> length) {
    events({{"event", "Started"},
            {"data", {{"contentLength", length ? nlohmann::json(*length) : nlohmann::json(nullptr)}}}});
  };
  progress.chunk = [&](std::size_t n) { events({{"event", "Progress"}, {"data", {{"chunkLength", n}}}}); };
  auto response = m_deps.get(release.url, options, progress);
  if (!response) return response.error();
  long status = response.value().status;
  if (status < 200 || status >= 300) {
    return Error{"Download request failed with status: " + std::to_string(status)};
  }
  events({{"event", "Finished"}});
  return std::move(response.value().body);
}

Result<void> UpdaterCore::install(const Release& release, const std::vector<std::uint8_t>& bytes) {
  // Nothing is written or started before the package is proven to come from our key.
  auto key = parsePublicKey(m_settings.pubkey);
  if (!key) return key.error();
  auto verified = verifySignature(bytes, release.signature, key.value());
  if (!verified) return verified.error();

  auto installer = findInstaller(bytes, m_deps.target, m_deps.maxPackageBytes);
  if (!installer) return installer.error();
  auto path = writeInstaller(installer.value(), m_deps.tempRoot);
  if (!path) return path.error();
  auto command = installerCommand(installer.value().kind, path.value(), ownArguments(), m_deps.systemRoot,
                                  m_deps.privilegeProgram);
  auto launched = m_deps.launcher->launch(command);
  auto removeDownload = [&] {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(path.value()).parent_path(), ec);
  };
  if (!launched) {
    removeDownload();
    return launched.error();
  }
  // The package manager has installed it and returned; the page asks for the restart.
  if (installer.value().kind == PackageKind::DebianPackage) {
    removeDownload();
    return {};
  }
  // The installer replaces and restarts the program.
  m_deps.exitProcess(0);
  return {};
}

Result<nlohmann::json> UpdaterCore::command(const std::string& name, const nlohmann::json& args,
                                            const EventSink& events) {
  if (name == "check") return check();

  if (name == "install") {
    auto updateRid = ridArg(args, "updateRid");
    auto bytesRid = ridArg(args, "bytesRid");
    auto update = updateRid ? m_resources.get<FoundUpdate>(*updateRid) : nullptr;
    auto bytes = bytesRid ? m_resources.get<DownloadedBytes>(*bytesRid) : nullptr;
    if (!update || !bytes) return Error{"resource not found"};
    auto installed = install(update->release, bytes->bytes);
    if (!installed) return installed.error();
    return nlohmann::json(nullptr);
  }

  auto rid = ridArg(args, "rid");
  auto update = rid ? m_resources.get<FoundUpdate>(*rid) : nullptr;
  if (!update) return Error{"resource not found"};
  auto bytes = download(update->release, events);
  if (!bytes) return bytes.error();
  if (name == "download") {
    auto held = std::make_shared<DownloadedBytes>();
    held->bytes = std::move(bytes.value());
    return nlohmann::json(m_resources.add(std::move(held)));
  }
  auto installed = install(update->release, bytes.value());
  if (!installed) return installed.error();
  return nlohmann::json(nullptr);
}

std::unique_ptr<Service> makeUpdaterService(UpdaterSettings settings, ResourceTable& resources, UpdaterDeps deps) {
  return std::make_unique<UpdaterService>(
      std::make_shared<UpdaterCore>(std::move(settings), resources, std::move(deps)));
}

}  // namespace mirelo::host::updater

namespace mirelo::host {
std::unique_ptr<Service> makeUpdaterService(UpdaterSettings settings) {
  return updater::makeUpdaterService(std::move(settings), sharedResources(), updater::UpdaterDeps::platform());
}
}  // namespace mirelo::host
