#pragma once
// The update manifest: what the endpoint offers and which package fits this machine.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace mirelo::host::updater {

// Platform key parts: "windows" + "x86_64", optionally with an installer kind ("nsis", "msi");
// on Linux "linux" + the processor + "deb" ("linux-x86_64-deb").
struct Target {
  std::string os;
  std::string arch;
  std::string installerKind;
  std::string key() const { return os + "-" + arch; }
  static Target current();
};

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pubDate;
  std::string url;
  std::string signature;
  nlohmann::json raw;
};

// The manifest as JSON: an object with a semantic `version`. Failing this, the endpoint did
// not answer with a valid manifest and the next one may.
Result<nlohmann::json> readManifest(const std::string& body);
// The release this machine would install; a missing platform, `url` or `signature` gives the
// texts the page shows, and ends the check.
Result<Release> chooseRelease(nlohmann::json manifest, const Target& target);
// Both steps at once.
Result<Release> parseManifest(const std::string& body, const Target& target);

// The endpoint with "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}"
// filled in, also where they are written percent-encoded.
std::string fillEndpoint(std::string url, const std::string& currentVersion, const Target& target);

// True when `offered` is a higher semantic version than `current`.
bool isNewer(const std::string& offered, const std::string& current);

}  // namespace mirelo::host::updater
