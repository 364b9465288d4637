/*
 * Recognises a downloaded package by its bytes, unpacks it from a zip archive if need be and
 * returns an installer that this system accepts. findInstaller leads: recognisePackage names the
 * kind, a zip is searched entry by entry, and checkedInstaller decides on the candidate. For a
 * Debian package the check goes through the ar archive, the compressed control archive and the tar
 * inside it to the control file's architecture. Spans refer to the caller's bytes throughout, so
 * those must outlive the call.
 */
#include "package.hpp"

#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

namespace mirelo::host::updater {
namespace {

constexpr std::uint8_t kCompoundDocument[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::uint32_t le16(const std::uint8_t* p) { return p[0] | (p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  // The top byte is widened first, because shifting a value of 0x80 or more into the sign bit of
  // an int would overflow. The bytes 50 4B 05 06 give 0x06054b50.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Result<std::vector<std::uint8_t>> inflateRaw(std::span<const std::uint8_t> in, std::uint64_t size,
                                             std::uint64_t maxBytes) {
  // The size comes from the archive, so it is held against the limit before memory is reserved for
  // it.
  if (size > maxBytes) return Error{"archive entry is too large"};
  std::vector<std::uint8_t> out(size);
  z_stream zs{};
  // Negative window bits select raw deflate data, since zip entries carry no zlib header.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error{"cannot inflate archive entry"};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // The output has exactly the declared size: longer data cannot finish within it, and shorter
  // data gives a smaller total. Both count as damage.
  bool complete = rc == Z_STREAM_END && zs.total_out == size;
  inflateEnd(&zs);
  if (!complete) return Error{"archive entry is damaged"};
  return out;
}

constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::size_t kArHeader = 60;
// A control archive is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxControlBytes = 4u << 20;

// The data is a view into the package, not a copy.
struct ArMember {
  std::string name;
  std::span<const std::uint8_t> data;
};

// Removes the padding of the 16-character name field and the slash that some ar tools put after a
// name: "control.tar.gz/ " gives "control.tar.gz".
std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '/')) s.remove_suffix(1);
  return std::string(s);
}

// The members of an ar archive in order; a member running past the end is damage.
Result<std::vector<ArMember>> arMembers(std::span<const std::uint8_t> b) {
  Error damaged{"the update package is damaged"};
  std::vector<ArMember> out;
  // The magic is stepped over here, not compared; recognisePackage does that.
  std::size_t pos = kArMagic.size();
  while (pos < b.size()) {
    if (b.size() - pos < kArHeader) return damaged;
    const char* h = reinterpret_cast<const char*>(&b[pos]);
    if (h[58] != '`' || h[59] != '\n') return damaged;
    std::uint64_t size = 0;
    // The size is decimal text of at most ten digits, padded with blanks, so it cannot overflow 64
    // bits.
    for (int i = 48; i < 58 && h[i] != ' '; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(h[i]))) return damaged;
      size = size * 10 + static_cast<std::uint64_t>(h[i] - '0');
    }
    pos += kArHeader;
    if (size > b.size() - pos) return damaged;
    out.push_back({trimmed(std::string_view(h, 16)), b.subspan(pos, size)});
    // Members start at even offsets: one of 5 bytes takes up 6. If the last padding byte is
    // absent, pos passes the end and the loop simply stops.
    pos += size + (size & 1);
  }
  return out;
}

Result<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> in) {
  Error damaged{"the update package's control data is damaged"};
  z_stream zs{};
  // Adding 16 makes zlib expect a gzip header and check the gzip trailer.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return damaged;
  std::vector<std::uint8_t> out;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  int rc = Z_OK;
  std::uint8_t buf[16384];
  // Output past the limit stops the loop while rc is still Z_OK, which is then reported as damage.
  // The buffer can thus exceed the limit by less than one 16 KiB block.
  while (rc == Z_OK && out.size() <= kMaxControlBytes) {
    zs.next_out = buf;
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) return damaged;
  return out;
}

Result<std::vector<std::uint8_t>> unxz(std::span<const std::uint8_t> in) {
  Error damaged{"the update package's control data is damaged"};
  lzma_stream ls = LZMA_STREAM_INIT;
  // The decoder may use at most 64 MiB of memory; a stream that needs more fails and is reported
  // as damaged.
  if (lzma_stream_decoder(&ls, 64u << 20, 0) != LZMA_OK) return damaged;
  std::vector<std::uint8_t> out;
  ls.next_in = in.data();
  ls.avail_in = in.size();
  lzma_ret rc = LZMA_OK;
  std::uint8_t buf[16384];
  while (rc == LZMA_OK && out.size() <= kMaxControlBytes) {
    ls.next_out = buf;
    ls.avail_out = sizeof buf;
    // All input is present from the start, hence LZMA_FINISH. A cut-off stream then ends in an
    // error instead of waiting for more.
    rc = lzma_code(&ls, LZMA_FINISH);
    out.insert(out.end(), buf, buf + (sizeof buf - ls.avail_out));
  }
  lzma_end(&ls);
  if (rc != LZMA_STREAM_END) return damaged;
  return out;
}

// The file "control" of a tar archive (named "./control" by dpkg and CPack alike).
Result<std::string> tarControlFile(std::span<const std::uint8_t> tar) {
  Error damaged{"the update package's control data is damaged"};
  std::size_t pos = 0;
  while (pos + 512 <= tar.size()) {
    const char* h = reinterpret_cast<const char*>(&tar[pos]);
    if (h[0] == '\0') break;  // the end blocks
    // A name that fills all 100 bytes has no closing zero, so the length is bounded.
    std::string name(h, strnlen(h, 100));
    std::uint64_t size = 0;
    // The size is octal text: "00000001274" is 700. Reading stops at the first character that is
    // not an octal digit.
    for (int i = 124; i < 136 && h[i] >= '0' && h[i] <= '7'; ++i) size = size * 8 + (h[i] - '0');
    pos += 512;
    if (size > tar.size() - pos) return damaged;
    const char type = h[156];
    // Type '0', or a zero byte in old archives, marks a regular file; a folder or link of that
    // name does not count.
    if ((type == '0' || type == '\0') && (name == "./control" || name == "control")) {
      return std::string(reinterpret_cast<const char*>(&tar[pos]), size);
    }
    // Content is padded to whole blocks of 512: 700 bytes take (700 + 511) / 512 = 2 blocks, or
    // 1024 bytes.
    pos += (size + 511) / 512 * 512;
  }
  return Error{"the update package has no control file"};
}

// A deb is an ar archive: "debian-binary" ("2.x"), then control.tar.*, then data.tar.*.
Result<std::string> debianControl(std::span<const std::uint8_t> bytes) {
  auto members = arMembers(bytes);
  if (!members) return members.error();
  const auto& m = members.value();
  // Order matters as well as names: the three members must come first, and further ones are
  // ignored. The compression is left open here and settled by the full name below.
  if (m.size() < 3 || m[0].name != "debian-binary" || m[0].data.size() < 4 || m[0].data[0] != '2' ||
      m[0].data[1] != '.' || !m[1].name.starts_with("control.tar") || !m[2].name.starts_with("data.tar")) {
    return Error{"the update package is damaged"};
  }
  // Only a starting value; each branch below replaces it or returns.
  Result<std::vector<std::uint8_t>> tar = Error{""};
  if (m[1].name == "control.tar.gz") {
    tar = gunzip(m[1].data);
  } else if (m[1].name == "control.tar.xz") {
    tar = unxz(m[1].data);
  } else if (m[1].name == "control.tar") {
    tar = std::vector<std::uint8_t>(m[1].data.begin(), m[1].data.end());
  } else {
    return Error{"the update package's control data is compressed as " + m[1].name +
                 ", which this program does not read"};
  }
  if (!tar) return tar.error();
  return tarControlFile(tar.value());
}

// A zip is accepted for no target, so an archive inside an archive is not opened. A target whose
// kind is not "deb" takes both Windows forms, whichever of them it names.
bool accepts(const Target& target, PackageKind kind) {
  if (target.installerKind == "deb") return kind == PackageKind::DebianPackage;
  return kind == PackageKind::Executable || kind == PackageKind::InstallerPackage;
}

const char* kindName(PackageKind kind) {
  switch (kind) {
    case PackageKind::Executable: return "a Windows installer";
    case PackageKind::InstallerPackage: return "a Windows Installer package";
    case PackageKind::DebianPackage: return "a Debian package";
    default: return "a package of an unknown kind";
  }
}

// The package as this machine installs it, or why it cannot.
Result<Installer> checkedInstaller(PackageKind kind, std::vector<std::uint8_t> bytes, const Target& target) {
  if (!accepts(target, kind)) {
    return Error{std::string("the update package is ") + kindName(kind) + ", which this system cannot install"};
  }
  if (kind == PackageKind::DebianPackage) {
    auto arch = debianPackageArchitecture(bytes);
    if (!arch) return arch.error();
    const std::string ours = debianArchitecture(target.arch);
    // "all" marks a package that runs on any processor.
    if (arch.value() != ours && arch.value() != "all") {
      return Error{"the update is built for another processor (" + arch.value() + "); this computer needs " + ours};
    }
  }
  return Installer{kind, std::move(bytes)};
}

}  // namespace

// Translates the manifest's processor names into Debian's; a name not listed here passes
// unchanged.
std::string debianArchitecture(const std::string& arch) {
  if (arch == "x86_64") return "amd64";
  if (arch == "aarch64") return "arm64";
  if (arch == "i686") return "i386";
  return arch;
}

// Returns the first architecture field with a value: "Architecture: amd64" gives "amd64". The name
// is compared without regard to case, and an empty value lets the search go on.
Result<std::string> debianPackageArchitecture(std::span<const std::uint8_t> bytes) {
  auto control = debianControl(bytes);
  if (!control) return control.error();
  std::string_view text = control.value();
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The rest is cut off before the line is examined, so each continue below still moves forward.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    constexpr std::string_view kField = "architecture:";
    // The comparison below reads as many characters as the field name has, so shorter lines must
    // be skipped first.
    if (line.size() < kField.size()) continue;
    bool match = std::equal(kField.begin(), kField.end(), line.begin(),
                            [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
    if (!match) continue;
    line.remove_prefix(kField.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (!line.empty()) return std::string(line);
  }
  return Error{"the update package does not name its processor"};
}

PackageKind recognisePackage(std::span<const std::uint8_t> b) {
  // A zip starts with a local header, a central directory record or a spanning mark. An empty zip
  // starts with its end record and is therefore of unknown kind.
  if (b.size() >= 4 && b[0] == 'P' && b[1] == 'K' &&
      ((b[2] == 3 && b[3] == 4) || (b[2] == 1 && b[3] == 2) || (b[2] == 7 && b[3] == 8))) {
    return PackageKind::Zip;
  }
  if (b.size() >= 8 && std::memcmp(b.data(), kCompoundDocument, 8) == 0) {
    return PackageKind::InstallerPackage;
  }
  if (b.size() >= 2 && b[0] == 'M' && b[1] == 'Z') return PackageKind::Executable;
  // An ar archive whose first member is "debian-binary".
  constexpr std::string_view kFirst = "debian-binary";
  // The size test covers the magic and one full member header, which also makes the read of the
  // following byte valid.
  if (b.size() >= kArMagic.size() + kArHeader && std::memcmp(b.data(), kArMagic.data(), kArMagic.size()) == 0 &&
      std::memcmp(b.data() + kArMagic.size(), kFirst.data(), kFirst.size()) == 0) {
    // The name has to end here, by padding or slash; "debian-binary2" would not do.
    const char next = static_cast<char>(b[kArMagic.size() + kFirst.size()]);
    if (next == ' ' || next == '/') return PackageKind::DebianPackage;
  }
  return PackageKind::Unknown;
}

// Searches a zip in the order of its central directory and takes the first entry whose content the
// target accepts. That entry is final: if its processor is wrong, the error is returned and no
// later entry is tried.
Result<Installer> findInstaller(std::span<const std::uint8_t> bytes, const Target& target, std::uint64_t maxBytes) {
  PackageKind kind = recognisePackage(bytes);
  if (kind == PackageKind::Unknown) return Error{"the update package is of an unknown kind"};
  if (kind != PackageKind::Zip) {
    return checkedInstaller(kind, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), target);
  }
  Error damaged{"the update archive is damaged"};
  // End of central directory: the last "PK\5\6" within the final 64 KiB + 22 bytes.
  if (bytes.size() < 22) return damaged;
  std::size_t eocd = std::string::npos;
  // The end record has 22 fixed bytes and a comment of up to 65535, so it cannot start earlier
  // than this.
  std::size_t lowest = bytes.size() > 22 + 0xFFFF ? bytes.size() - 22 - 0xFFFF : 0;
  // The step down happens inside the test, so the first offset tried is size - 22 and the last is
  // lowest itself. For 100 bytes that is 78 down to 0.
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
  // The central directory has to end before the end record. Both numbers are 32-bit values held in
  // 64 bits, so the sum cannot wrap.
  if (cdOffset + cdSize > eocd) return damaged;

  std::uint64_t pos = cdOffset;
  for (std::uint32_t n = 0; n < entries; ++n) {
    if (pos + 46 > eocd || le32(&bytes[pos]) != 0x02014b50) return damaged;
    const std::uint8_t* cd = &bytes[pos];
    std::uint32_t flags = le16(cd + 8);
    std::uint32_t method = le16(cd + 10);
    // Checksum and sizes are taken from the central directory, because a local header may hold
    // zeros when the archive was written as a stream.
    std::uint32_t crc = le32(cd + 16);
    std::uint64_t packed = le32(cd + 20);
    std::uint64_t size = le32(cd + 24);
    std::uint64_t nameLen = le16(cd + 28), extraLen = le16(cd + 30), commentLen = le16(cd + 32);
    std::uint64_t local = le32(cd + 42);
    pos += 46 + nameLen + extraLen + commentLen;
    bool directory = nameLen > 0 && bytes[pos - commentLen - extraLen - 1] == '/';
    // Folders, encrypted entries (flag bit 0) and methods other than stored (0) and deflate (8)
    // are passed over, not treated as damage.
    if (directory || (flags & 1) != 0 || (method != 0 && method != 8)) continue;
    if (local + 30 > cdOffset || le32(&bytes[local]) != 0x04034b50) return damaged;
    // The local header has its own name and extra lengths, which may differ from the central ones,
    // so the data start is worked out from these.
    std::uint64_t dataStart = local + 30 + le16(&bytes[local + 26]) + le16(&bytes[local + 28]);
    if (dataStart + packed > cdOffset) return damaged;
    std::span<const std::uint8_t> data = bytes.subspan(dataStart, packed);

    std::vector<std::uint8_t> content;
    if (method == 0) {
      // A stored entry is not compressed, so its two sizes must agree.
      if (packed != size || size > maxBytes) return damaged;
      content.assign(data.begin(), data.end());
    } else {
      auto inflated = inflateRaw(data, size, maxBytes);
      if (!inflated) return inflated.error();
      content = std::move(inflated.value());
    }
    // The checksum covers the unpacked content. A mismatch ends the whole search, even if a later
    // entry would fit.
    if (crc32(0L, content.data(), static_cast<uInt>(content.size())) != crc) return damaged;
    // The content decides, not the entry's name, so a text file beside the installer is unpacked,
    // found to be of unknown kind and dropped.
    PackageKind inner = recognisePackage(content);
    if (accepts(target, inner)) return checkedInstaller(inner, std::move(content), target);
  }
  return Error{"binary for the current target not found in the archive"};
}

}  // namespace mirelo::host::updater
