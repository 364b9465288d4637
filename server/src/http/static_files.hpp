#pragma once
// Serves the built interface from a folder with the client-side-route fallbacks.
#include <filesystem>
#include <string>

#include "http/handover.hpp"
#include "http/message.hpp"

namespace mirelo::server::http {

std::string mediaTypeFor(const std::filesystem::path& file);
// Looks up path, path.html, path/index.html, then index.html under `root`; never leaves it.
Response serveInterface(const std::filesystem::path& root, const Request& request);
// The same, each page carrying the backend handover.
Response serveInterface(const std::filesystem::path& root, const Request& request, const Handover& handover);

}  // namespace mirelo::server::http
