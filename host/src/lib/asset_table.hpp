#pragma once
// A constant path -> compressed bytes table, generated at build time by host/tools/pack_assets.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "asset_hash.hpp"

namespace mirelo::host {

struct AssetEntry {
  std::string_view path;     // begins with "/"
  const std::uint8_t* data;  // brotli-compressed
  std::size_t storedSize;
  std::size_t size;  // when decompressed
};

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct AssetTable {
  std::uint64_t key;
  std::span<const Displacement> displacements;  // one per bucket
  std::span<const AssetEntry> slots;            // entries placed by their hash
  // "'sha256-" + base64(SHA-256 of the decompressed file) + "'", per script, in path order.
  std::span<const std::string_view> scriptHashes;

  const AssetEntry* find(std::string_view path) const {
    if (slots.empty()) return nullptr;
    const auto h = assethash::hash(path, key);
    const Displacement& d = displacements[h.bucket % displacements.size()];
    const AssetEntry& e = slots[assethash::slot(h, d.d1, d.d2, static_cast<std::uint32_t>(slots.size()))];
    return e.path == path ? &e : nullptr;
  }
};

// The interface compiled into the host.
const AssetTable& embeddedAssets();

}  // namespace mirelo::host
