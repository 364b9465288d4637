#pragma once
// A ZIP container of stored (uncompressed) entries, as office documents use it: local headers,
// central directory and end record, UTF-8 names, entries in the order given.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::docx {

std::uint32_t crc32(std::string_view bytes, std::uint32_t previous = 0);

struct ZipEntry {
  std::string name;  // UTF-8, "/" separated
  std::string data;
};

// The archive's bytes. Entries keep their order; their time stamps are fixed (1980-01-01) so
// the same entries always give the same bytes.
std::string writeZip(const std::vector<ZipEntry>& entries);

}  // namespace mirelo::docx
