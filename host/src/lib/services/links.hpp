#pragma once
// Opening addresses with the desktop's default handler: the shell's open (its address rule)
// and the opener's open_url (the grant's address scope), and their link-click page scripts.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "../service.hpp"

namespace mirelo::host {

// Hands an address to the desktop; tests record instead.
class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  virtual Result<void> open(const std::string& uri) = 0;
};

// GIO's default handler for the address's scheme; runs on the main thread. No shell involved.
std::shared_ptr<UriLauncher> makeGioLauncher(HostAccess host);

// The shell's rule: "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+".
bool shellAddressAllowed(const std::string& address);
// The opener's scope: "mailto:*", "tel:*", "http://*", "https://*".
bool openerAddressAllowed(const std::string& url);
// A pattern where "*" stands for any run of characters.
bool globMatch(std::string_view pattern, std::string_view text);

std::string shellLinkScript();
std::string openerLinkScript();

// `launcher` null means GIO once the host is set up.
std::unique_ptr<Service> makeShellService(std::shared_ptr<UriLauncher> launcher);
std::unique_ptr<Service> makeOpenerService(std::shared_ptr<UriLauncher> launcher);

}  // namespace mirelo::host
