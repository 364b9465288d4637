#pragma once
// Opening the links a writer clicks in the editor (the view opens them; tests watch them).
#include <functional>
#include <string>

namespace mirelo::richtext {

// Opens a link the writer clicked. Inside the desktop host its own link script opens the
// "_blank" links of the page, so nothing is done here; elsewhere a new window without an opener.
void openLink(const std::string& href);
// Tests see the links that would open (nullptr restores the default).
void setLinkOpener(std::function<void(const std::string&)> opener);

}  // namespace mirelo::richtext
