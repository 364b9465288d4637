#pragma once
// The one hash of the asset table. The packing tool and the host share it, so the displacements
// the tool chooses are the ones the host applies: one hash and one key comparison per look-up.
#include <cstdint>
#include <string_view>

namespace mirelo::host::assethash {

// Fixed key of the table; the tool changes it only when no displacement set fits.
inline constexpr std::uint64_t kDefaultKey = 0x6d6972656c6f3031ULL;

struct Hashes {
  std::uint32_t bucket;
  std::uint32_t f1;
  std::uint32_t f2;
};

inline constexpr std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

inline constexpr Hashes hash(std::string_view text, std::uint64_t key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ key;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix(h);
  const std::uint64_t b = mix(a ^ key);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
}

// Slot of a key given the displacement pair of its bucket.
inline constexpr std::uint32_t slot(const Hashes& h, std::uint32_t d1, std::uint32_t d2, std::uint32_t slots) {
  const std::uint64_t v = static_cast<std::uint64_t>(d1) * h.f1 + h.f2 + d2;
  return static_cast<std::uint32_t>(v % slots);
}

}  // namespace mirelo::host::assethash
