/*
 * Reads the update manifest, picks the entry for this machine and compares versions. parseManifest
 * chains the two steps: readManifest checks for an object with a semantic version, and
 * chooseRelease relies on that check while it looks for the download address and signature.
 * fillEndpoint prepares the address a manifest is requested from, and isNewer judges the version
 * it offers.
 */
#include "manifest.hpp"

#include "version.hpp"

namespace mirelo::host::updater {
namespace {

// A field of the wrong type counts as missing, so a numeric "notes" does not throw.
std::optional<std::string> optionalText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Goes on behind the inserted text, so a value that contains the searched text is not replaced
    // again without end. The searched text must not be empty.
    pos += to.size();
  }
}

}  // namespace

// Settled when the program is compiled, not when it runs: a 32-bit build on a 64-bit machine asks
// for "i686". On Apple systems the installer kind stays empty.
Target Target::current() {
  Target t;
#if defined(_WIN32)
  t.os = "windows";
  t.installerKind = "nsis";
#elif defined(__APPLE__)
  t.os = "darwin";
#else
  t.os = "linux";
  t.installerKind = "deb";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  t.arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  t.arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  t.arch = "i686";
#else
  t.arch = "unknown";
#endif
  return t;
}

Result<nlohmann::json> readManifest(const std::string& body) {
  auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    return Error{"the update manifest is not a JSON object"};
  }
  auto version = optionalText(json, "version");
  if (!version) return Error{"the `version` field was not set on the updater response"};
  if (!parseVersion(*version)) {
    return Error{"the `version` field is not a semantic version: " + *version};
  }
  return json;
}

Result<Release> chooseRelease(nlohmann::json json, const Target& target) {
  Release release;
  // Throws if the version is missing or not text, so the manifest must have passed readManifest
  // first.
  release.version = json["version"].get<std::string>();
  release.notes = optionalText(json, "notes");
  release.pubDate = optionalText(json, "pub_date");

  // Without a "platforms" object the address and signature are read from the top level of the
  // manifest.
  const nlohmann::json* source = &json;
  auto platforms = json.find("platforms");
  if (platforms != json.end() && platforms->is_object()) {
    const nlohmann::json* entry = nullptr;
    // The more exact key wins: "linux-x86_64-deb" is tried before "linux-x86_64". An entry that is
    // not an object is passed over like a missing one.
    if (!target.installerKind.empty()) {
      auto withKind = platforms->find(target.key() + "-" + target.installerKind);
      if (withKind != platforms->end() && withKind->is_object()) entry = &*withKind;
    }
    if (entry == nullptr) {
      auto plain = platforms->find(target.key());
      if (plain != platforms->end() && plain->is_object()) entry = &*plain;
    }
    if (entry == nullptr) {
      return Error{"the platform `" + target.key() + "` was not found in the response `platforms` object"};
    }
    source = entry;
  }
  auto url = optionalText(*source, "url");
  if (!url) return Error{"the `url` field was not set on the updater response"};
  auto signature = optionalText(*source, "signature");
  if (!signature) return Error{"the `signature` field was not set on the updater response"};
  release.url = *url;
  release.signature = *signature;
  // source points into json, so the move has to come after the last read through it.
  release.raw = std::move(json);
  return release;
}

Result<Release> parseManifest(const std::string& body, const Target& target) {
  auto json = readManifest(body);
  if (!json) return json.error();
  return chooseRelease(std::move(json.value()), target);
}

std::string fillEndpoint(std::string url, const std::string& currentVersion, const Target& target) {
  const std::pair<const char*, std::string> vars[] = {
      {"current_version", currentVersion},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", target.installerKind},
  };
  for (const auto& [name, value] : vars) {
    // Three spellings are replaced: plain braces and percent-encoded ones with upper-case or
    // lower-case hex digits. Unknown placeholders stay as they are.
    std::string n = name;
    replaceAll(url, "{{" + n + "}}", value);
    replaceAll(url, "%7B%7B" + n + "%7D%7D", value);
    replaceAll(url, "%7b%7b" + n + "%7d%7d", value);
  }
  return url;
}

bool isNewer(const std::string& offered, const std::string& current) {
  auto a = parseVersion(offered);
  auto b = parseVersion(current);
  // A version that cannot be parsed never counts as newer, so no update is offered on its account.
  if (!a || !b) return false;
  return compareVersions(*a, *b) > 0;
}

}  // namespace mirelo::host::updater
