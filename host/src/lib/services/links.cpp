#include "links.hpp"

#include <gio/gio.h>

#include <future>
#include <thread>

#include "bridge_name.hpp"
#include "services.hpp"

namespace mirelo::host {
namespace {

const char* const kOpenerScope[] = {"mailto:*", "tel:*", "http://*", "https://*"};

class GioLauncher final : public UriLauncher {
 public:
  explicit GioLauncher(HostAccess host) : m_host(std::move(host)) {}
  Result<void> open(const std::string& uri) override {
    auto done = std::make_shared<std::promise<std::string>>();
    auto answer = done->get_future();
    m_host.runOnMain([uri, done] {
      GError* error = nullptr;
      if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        done->set_value({});
      } else {
        done->set_value(error != nullptr ? error->message : "cannot open the address");
        g_clear_error(&error);
      }
    });
    std::string why = answer.get();
    if (!why.empty()) return Error{why};
    return {};
  }

 private:
  HostAccess m_host;
};

std::string text(const nlohmann::json& args, const char* key, bool& present) {
  present = false;
  if (!args.is_object()) return {};
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return {};
  present = true;
  return it->get<std::string>();
}

// Both services open off the thread that delivers commands, since launching may wait on the
// main loop.
class LinkService final : public Service {
 public:
  enum class Kind { Shell, Opener };
  LinkService(Kind kind, std::shared_ptr<UriLauncher> launcher) : m_kind(kind), m_launcher(std::move(launcher)) {}

  std::string_view name() const override { return m_kind == Kind::Shell ? "shell" : "opener"; }
  std::vector<std::string> initScripts() const override {
    return {m_kind == Kind::Shell ? shellLinkScript() : openerLinkScript()};
  }
  void setup(HostAccess host) override {
    if (!m_launcher) m_launcher = makeGioLauncher(std::move(host));
  }

  void handle(const CommandRequest& request, Reply reply) override {
    std::string address;
    bool present = false;
    if (m_kind == Kind::Shell && request.command == "open") {
      address = text(request.args, "path", present);
      if (!present) {
        reply.error("invalid args `path` for command `open`: expected a string");
        return;
      }
      // A named program would run something other than the default handler.
      if (request.args.contains("with") && !request.args["with"].is_null()) {
        reply.error("opening with a named program is not allowed");
        return;
      }
      if (!shellAddressAllowed(address)) {
        reply.error("the address " + address + " does not match the allowed address pattern");
        return;
      }
    } else if (m_kind == Kind::Opener && request.command == "open_url") {
      address = text(request.args, "url", present);
      if (!present) {
        reply.error("invalid args `url` for command `open_url`: expected a string");
        return;
      }
      if (request.args.contains("with") && !request.args["with"].is_null()) {
        reply.error("opening with a named program is not allowed");
        return;
      }
      if (!openerAddressAllowed(address)) {
        reply.error("Not allowed to open url " + address);
        return;
      }
    } else {
      reply.error("Command " + request.key + " not found");
      return;
    }
    if (!m_launcher) {
      reply.error("opening addresses is not available");
      return;
    }
    std::thread([launcher = m_launcher, address, reply = std::move(reply)] {
      auto opened = launcher->open(address);
      if (opened) {
        reply.ok(nullptr);
      } else {
        reply.error(opened.error().message);
      }
    }).detach();
  }

 private:
  Kind m_kind;
  std::shared_ptr<UriLauncher> m_launcher;
};

std::string withBridge(std::string script) {
  const std::string marker = "@BRIDGE@";
  for (auto pos = script.find(marker); pos != std::string::npos; pos = script.find(marker, pos)) {
    script.replace(pos, marker.size(), kPageBridge);
  }
  return script;
}

}  // namespace

bool globMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool shellAddressAllowed(const std::string& address) {
  // The rule "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" written out by hand: a regex engine
  // that backtracks recursively could run out of stack on a very long address.
  auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::string_view prefix : {"mailto:", "tel:", "http://", "https://"}) {
    if (address.compare(0, prefix.size(), prefix) != 0) continue;
    std::size_t i = prefix.size();
    if (i >= address.size() || !word(address[i])) continue;
    // \w+ then .+ : after the first word character, at least one more character that is not
    // a line break (a further word character counts too).
    char next = i + 1 < address.size() ? address[i + 1] : '\n';
    if (next != '\n' && next != '\r') return true;
  }
  return false;
}

bool openerAddressAllowed(const std::string& url) {
  for (const char* pattern : kOpenerScope) {
    if (globMatch(pattern, url)) return true;
  }
  return false;
}

std::shared_ptr<UriLauncher> makeGioLauncher(HostAccess host) { return std::make_shared<GioLauncher>(std::move(host)); }

std::string shellLinkScript() {
  return withBridge(R"JS((() => {
  const start = () => {
    document.body.addEventListener("click", (event) => {
      let el = event.target;
      while (el && !(el.matches && el.matches("a"))) el = el.parentElement;
      if (!el) return;
      const href = el.href;
      if (href !== "" && /^(https?:\/\/|mailto:|tel:)/.test(href) && el.target === "_blank") {
        window.@BRIDGE@.invoke("plugin:shell|open", { path: href }).catch(() => {});
        event.preventDefault();
      }
    });
  };
  if (document.readyState === "interactive" || document.readyState === "complete") start();
  else window.addEventListener("DOMContentLoaded", start);
})();
)JS");
}

std::string openerLinkScript() {
  return withBridge(R"JS((() => {
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const a = event.composedPath().find((el) => el instanceof Element && el.tagName === "A");
    if (!a || !a.href) return;
    if (!(a.target === "_blank" || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (["http:", "https:", "mailto:", "tel:"].includes(url.protocol)) {
      event.preventDefault();
      window.@BRIDGE@.invoke("plugin:opener|open_url", { url: url.toString() }).catch(() => {});
    }
  });
})();
)JS");
}

std::unique_ptr<Service> makeShellService(std::shared_ptr<UriLauncher> launcher) {
  return std::make_unique<LinkService>(LinkService::Kind::Shell, std::move(launcher));
}
std::unique_ptr<Service> makeOpenerService(std::shared_ptr<UriLauncher> launcher) {
  return std::make_unique<LinkService>(LinkService::Kind::Opener, std::move(launcher));
}
std::unique_ptr<Service> makeShellService() { return makeShellService(nullptr); }
std::unique_ptr<Service> makeOpenerService() { return makeOpenerService(nullptr); }

}  // namespace mirelo::host
