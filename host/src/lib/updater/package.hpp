#pragma once
// Update packages, told apart by their first bytes. A ZIP archive is searched for the one
// installer it carries; its entries are read into memory, never extracted by their names.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "manifest.hpp"

namespace mirelo::host::updater {

enum class PackageKind { Unknown, Zip, Executable, InstallerPackage, DebianPackage };

PackageKind recognisePackage(std::span<const std::uint8_t> bytes);

struct Installer {
  PackageKind kind = PackageKind::Unknown;  // Executable, InstallerPackage or DebianPackage
  std::vector<std::uint8_t> bytes;
};

// The installer this machine can run: the package itself, or the first one inside a ZIP
// archive. Windows takes executable installers and Windows Installer packages; a target whose
// installer kind is "deb" takes Debian packages built for its processor (or for any). `maxBytes`
// caps what one archive entry may inflate to.
Result<Installer> findInstaller(std::span<const std::uint8_t> bytes, const Target& target,
                                std::uint64_t maxBytes = 512ull << 20);

// Debian's name for a processor ("x86_64" -> "amd64"); the name itself when Debian has no other.
std::string debianArchitecture(const std::string& arch);

// The "Architecture" field of a Debian package's control file, or why it cannot be read.
Result<std::string> debianPackageArchitecture(std::span<const std::uint8_t> bytes);

}  // namespace mirelo::host::updater
