#pragma once
// Update packages, told apart by their first bytes. A ZIP archive is searched for the one
// installer it carries; its entries are read into memory, never extracted by their names.
#include <cstdint>
#include <span>
#include <vector>

#include "../result.hpp"

namespace mirelo::host::updater {

enum class PackageKind { Unknown, Zip, Executable, InstallerPackage };

PackageKind recognisePackage(std::span<const std::uint8_t> bytes);

struct Installer {
  PackageKind kind = PackageKind::Unknown;  // Executable or InstallerPackage
  std::vector<std::uint8_t> bytes;
};

// The installer itself, or the first installer inside a ZIP archive. `maxBytes` caps what one
// entry may inflate to.
Result<Installer> findInstaller(std::span<const std::uint8_t> bytes,
                                std::uint64_t maxBytes = 512ull << 20);

}  // namespace mirelo::host::updater
