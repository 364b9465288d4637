/*
 * Builds a ZIP archive in memory in one pass over the entries. Each entry's local header and data
 * go straight to the output, while its central directory record, with the same CRC and sizes plus
 * the header's offset, gathers in a second string that is appended at the end, before the end
 * record. Numbers go through put16 and put32, low byte first whatever the host's byte order. There
 * are no ZIP64 records, so sizes and offsets must fit 32 bits, and name lengths and the entry
 * count 16.
 */
#include "platform/docx/zip.hpp"

#include <array>

namespace mirelo::docx {
namespace {

constexpr std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    // The polynomial is in its reflected form, which is why bits leave at the low end here and
    // crc32 shifts right too.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
constexpr auto kCrcTable = makeCrcTable();

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

constexpr std::uint32_t kDosTime = 0;                        // 00:00:00
constexpr std::uint32_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint32_t kUtf8Names = 1u << 11;

}  // namespace

std::uint32_t crc32(std::string_view bytes, std::uint32_t previous) {
  // Undoes the final inversion of an earlier result, so a checksum can go on: crc32(b, crc32(a))
  // equals the CRC of a followed by b.
  std::uint32_t c = previous ^ 0xFFFFFFFFu;
  for (unsigned char b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string writeZip(const std::vector<ZipEntry>& entries) {
  // 22 bytes of end record, then 30 and 46 of headers per entry, the name counted twice. A 5-byte
  // name with 10 bytes of data gives 22 + 76 + 10 + 10 = 118.
  std::size_t total = 22;
  for (const auto& e : entries) total += 30 + 46 + 2 * e.name.size() + e.data.size();
  std::string out;
  out.reserve(total);
  std::string central;
  for (const auto& e : entries) {
    // Taken before the header is written: the directory must point at the header's first byte.
    const std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(e.data);
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const auto nameLength = static_cast<std::uint32_t>(e.name.size());
    put32(out, 0x04034B50);
    put16(out, 20);  // version needed: 2.0
    put16(out, kUtf8Names);
    put16(out, 0);  // stored
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, nameLength);
    put16(out, 0);
    out += e.name;
    out += e.data;

    put32(central, 0x02014B50);
    put16(central, 20);  // made by: 2.0
    put16(central, 20);
    put16(central, kUtf8Names);
    put16(central, 0);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, nameLength);
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += e.name;
  }
  // Must be read before `central` is appended, while the size is still where the directory starts.
  const auto centralOffset = static_cast<std::uint32_t>(out.size());
  out += central;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  put32(out, centralOffset);
  put16(out, 0);
  return out;
}

}  // namespace mirelo::docx
