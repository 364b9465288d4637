#pragma once
// Semantic versions (MAJOR.MINOR.PATCH, optional -pre.release and +build) in their standard order.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirelo::host::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // empty for a release
};

std::optional<Version> parseVersion(const std::string& text);
// Build metadata does not take part; a pre-release sorts before its release.
std::strong_ordering compareVersions(const Version& a, const Version& b);

}  // namespace mirelo::host::updater
