#pragma once
// Reads values of the interface's local storage before the web view exists, from the file the
// web engine keeps it in, so the window can open as the interface will want it.
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::host {

// The stored text of `key` for the interface's origin, from the web view's data under
// `dataDir`; none when nothing is stored or the file cannot be read.
std::optional<std::string> readPageStorage(const std::string& dataDir, std::string_view key);

}  // namespace mirelo::host
