#pragma once
// The updater's HTTPS requests: https only (redirects too), connect and low-speed time-outs
// and a cap on what a body may hold.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace mirelo::host::updater {

struct HttpOptions {
  std::string accept;
  std::string userAgent = "mirelo-studio-updater";
  std::string caFile;  // extra trust anchors; empty = the system's
  long connectTimeoutSeconds = 30;
  long lowSpeedSeconds = 60;  // abort below 1 byte/s for this long
  std::uint64_t maxBytes = 1 << 20;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

struct HttpProgress {
  // Called once before the first chunk of a successful answer (length or nullopt).
  std::function<void(std::optional<std::uint64_t>)> started;
  std::function<void(std::size_t)> chunk;
};

Result<HttpResponse> httpGet(const std::string& url, const HttpOptions& options, const HttpProgress& progress = {});

}  // namespace mirelo::host::updater
