#include "package.hpp"

#include <zlib.h>

#include <cstring>

namespace mirelo::host::updater {
namespace {

constexpr std::uint8_t kCompoundDocument[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Result<std::vector<std::uint8_t>> inflateRaw(std::span<const std::uint8_t> in, std::uint64_t size,
                                             std::uint64_t maxBytes) {
  if (size > maxBytes) return Failure{"archive entry is too large"};
  std::vector<std::uint8_t> out(size);
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Failure{"cannot inflate archive entry"};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  bool complete = rc == Z_STREAM_END && zs.total_out == size;
  inflateEnd(&zs);
  if (!complete) return Failure{"archive entry is damaged"};
  return out;
}

}  // namespace

PackageKind recognisePackage(std::span<const std::uint8_t> b) {
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 1 && b[3] == 2) || (b[2] == 7 && b[3] == 8))) {
    return PackageKind::Zip;
  }
  if (b.size() >= 8 && std::memcmp(b.data(), kCompoundDocument, 8) == 0) {
    return PackageKind::InstallerPackage;
  }
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return PackageKind::Executable;
  return PackageKind::Unknown;
}

Result<Installer> findInstaller(std::span<const std::uint8_t> bytes, std::uint64_t maxBytes) {
  PackageKind kind = recognisePackage(bytes);
  if (kind == PackageKind::Executable || kind == PackageKind::InstallerPackage) {
    return Installer{kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
  }
  if (kind != PackageKind::Zip) return Failure{"the update package is of an unknown kind"};

  Failure damaged{"the update archive is damaged"};
  // End of central directory: the last "PK\5\6" within the final 64 KiB + 22 bytes.
  if (bytes.size() < 22) return damaged;
  std::size_t eocd = std::string::npos;
  std::size_t lowest = bytes.size() > 22 + 0xFFFF ? bytes.size() - 22 - 0xFFFF : 0;
  for (std::size_t i = bytes.size() - 22 + 1; i-- > lowest;) {
    if (le32(&bytes[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd == std::string::npos) return damaged;
  std::uint32_t entries = le16(&bytes[eocd + 10]);
  std::uint64_t cdSize = le32(&bytes[eocd + 12]);
  std::uint64_t cdOffset = le32(&bytes[eocd + 16]);
  if (cdOffset + cdSize > eocd) return damaged;

  std::uint64_t pos = cdOffset;
  for (std::uint32_t n = 0; n < entries; ++n) {
    if (pos + 46 > eocd || le32(&bytes[pos]) != 0x02014b50) return damaged;
    const std::uint8_t* cd = &bytes[pos];
    std::uint32_t flags = le16(cd + 8);
    std::uint32_t method = le16(cd + 10);
    std::uint32_t crc = le32(cd + 16);
    std::uint64_t packed = le32(cd + 20);
    std::uint64_t size = le32(cd + 24);
    std::uint64_t nameLen = le16(cd + 28), extraLen = le16(cd + 30), commentLen = le16(cd + 32);
    std::uint64_t local = le32(cd + 42);
    pos += 46 + nameLen + extraLen + commentLen;
    bool directory = nameLen > 0 && bytes[pos - commentLen - extraLen - 1] == '/';
    if (directory || (flags & 1) != 0 || (method != 0 && method != 8)) continue;
    if (local + 30 > cdOffset || le32(&bytes[local]) != 0x04034b50) return damaged;
    std::uint64_t dataStart = local + 30 + le16(&bytes[local + 26]) + le16(&bytes[local + 28]);
    if (dataStart + packed > cdOffset) return damaged;
    std::span<const std::uint8_t> data = bytes.subspan(dataStart, packed);

    std::vector<std::uint8_t> content;
    if (method == 0) {
      if (packed != size || size > maxBytes) return damaged;
      content.assign(data.begin(), data.end());
    } else {
      auto inflated = inflateRaw(data, size, maxBytes);
      if (!inflated) return Failure{inflated.error()};
      content = std::move(inflated.value());
    }
    if (crc32(0L, content.data(), static_cast<uInt>(content.size())) != crc) return damaged;
    PackageKind inner = recognisePackage(content);
    if (inner == PackageKind::Executable || inner == PackageKind::InstallerPackage) {
      return Installer{inner, std::move(content)};
    }
  }
  return Failure{"binary for the current target not found in the archive"};
}

}  // namespace mirelo::host::updater
