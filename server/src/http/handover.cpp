#include "http/handover.hpp"

#include <cctype>

#include <nlohmann/json.hpp>

namespace mirelo::server::http {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool isWildcard(std::string_view host) { return host.empty() || host == "0.0.0.0" || host == "::"; }

std::string hostPort(std::string_view host, unsigned short port) {
  // An IPv6 literal needs brackets in an address.
  const bool v6 = host.find(':') != std::string_view::npos;
  return "http://" + std::string(v6 ? "[" : "") + std::string(host) + (v6 ? "]" : "") + ":" + std::to_string(port);
}

std::string withoutTrailingSlash(std::string_view url) {
  while (url.size() > 1 && url.back() == '/') url.remove_suffix(1);
  return std::string(url);
}

}  // namespace

std::string handoverScript(std::string_view global, const Handover& handover) {
  // JSON text is a valid script literal; ASCII-only output keeps U+2028/U+2029 escaped too.
  const nlohmann::json value = {{"url", handover.url}, {"anonKey", handover.anonKey}};
  return "window." + std::string(global) + " = Object.freeze(" +
         value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) + ");";
}

std::string servedHandoverScript(const Handover& handover) { return handoverScript(kServedHandoverGlobal, handover); }

std::string withServedHandover(std::string_view html, const Handover& handover) {
  // Inside a script element "</script" (or "<!--") would change how it ends; "<" only occurs in
  // the JSON's strings, where \u003c means the same.
  std::string script;
  for (char c : servedHandoverScript(handover)) {
    if (c == '<') script += "\\u003c";
    else script += c;
  }
  const std::string tag = "<script>" + script + "</script>";
  std::string out(html);
  // Right after the first "<head" tag, whatever its case and attributes; without one, after a
  // leading doctype (before it the page would fall back to quirks mode) or at the very start.
  std::size_t at = 0;
  if (lower(out.substr(0, 9)) == "<!doctype") {
    const auto close = out.find('>');
    if (close != std::string::npos) at = close + 1;
  }
  for (std::size_t i = 0; i + 5 <= out.size(); ++i) {
    if (out[i] != '<') continue;
    const std::string name = lower(out.substr(i + 1, 4));
    const char after = i + 5 < out.size() ? out[i + 5] : '\0';
    if (name == "head" && (after == '>' || after == ' ' || after == '\t' || after == '\n' || after == '\r')) {
      const auto close = out.find('>', i);
      if (close != std::string::npos) at = close + 1;
      break;
    }
  }
  out.insert(at, tag);
  return out;
}

std::string servedBackendUrl(std::string_view publicUrl, std::string_view listenHost, unsigned short port) {
  if (!publicUrl.empty()) return withoutTrailingSlash(publicUrl);
  if (isWildcard(listenHost)) return "";
  return hostPort(listenHost, port);
}

std::string browserAddress(std::string_view publicUrl, std::string_view listenHost, unsigned short port) {
  if (!publicUrl.empty()) return withoutTrailingSlash(publicUrl) + "/";
  if (listenHost == "::") return hostPort("::1", port) + "/";
  if (isWildcard(listenHost)) return hostPort("127.0.0.1", port) + "/";
  return hostPort(listenHost, port) + "/";
}

}  // namespace mirelo::server::http
