#pragma once
// "plugin:fs|write_file": the page sends the bytes as the body, the percent-encoded path and
// the JSON options as headers. The pieces are plain functions so they test without a host.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "../service.hpp"
#include "fs_scope.hpp"

namespace mirelo::host {

struct WriteOptions {
  bool append = false;
  bool create = true;
  bool createNew = false;
};

// Raw bytes, or a JSON array of integers 0..255; anything else is "unexpected invoke body".
Result<std::vector<std::uint8_t>> writeBody(const CommandRequest& request);
// The decoded "path" header: "missing file path" or "path is not a valid UTF-8" on failure.
Result<std::string> writePath(const std::map<std::string, std::string>& headers);
// The "options" header; defaults when absent or unreadable.
WriteOptions writeOptions(const std::map<std::string, std::string>& headers);
// The whole file write: body, path, scope, then the bytes.
Result<void> writeFileCommand(const CommandRequest& request, const FsScope& scope);

std::string percentDecode(const std::string& text);

std::unique_ptr<Service> makeFsService(FsScope& scope);

}  // namespace mirelo::host
