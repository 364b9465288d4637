#pragma once
// The backend handover of a served page: an inline script, first in its head, that names the
// server the interface talks to and that server's public key. Also used by the desktop host's
// in-process server, so both serve the same pages.
#include <string>
#include <string_view>

namespace mirelo::server::http {

struct Handover {
  std::string url;  // empty: the page's own origin
  std::string anonKey;
};

// The global a served page sets. The desktop window's own handover (window.__MIRELO_BACKEND__)
// and a key built into the interface come before it.
inline constexpr std::string_view kServedHandoverGlobal = "__MIRELO_SERVED_BACKEND__";

// "window.<global> = Object.freeze({...});" with the values as an ASCII-only JSON literal.
std::string handoverScript(std::string_view global, const Handover& handover);
std::string servedHandoverScript(const Handover& handover);

// The page with the served handover as its first script: right after the first <head> tag,
// else after a leading doctype, else at the very start. No value can end the script early.
std::string withServedHandover(std::string_view html, const Handover& handover);

// The address a served page is handed: --public-url when given, else the listening address;
// empty for a wildcard address (0.0.0.0, ::), which no browser can reach, so that the page
// uses its own origin.
std::string servedBackendUrl(std::string_view publicUrl, std::string_view listenHost, unsigned short port);

// The address to open in a browser on this machine.
std::string browserAddress(std::string_view publicUrl, std::string_view listenHost, unsigned short port);

}  // namespace mirelo::server::http
