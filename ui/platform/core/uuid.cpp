#include "platform/core/uuid.hpp"

#include <array>
#include <cstdint>

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>
#else
#include <random>
#endif

namespace mirelo {

namespace {
std::array<std::uint8_t, 16> randomBytes() {
  std::array<std::uint8_t, 16> bytes{};
#ifdef __EMSCRIPTEN__
  using emscripten::val;
  val array = val::global("Uint8Array").new_(16);
  val::global("crypto").call<void>("getRandomValues", array);
  for (int i = 0; i < 16; ++i) bytes[i] = array[i].as<std::uint8_t>();
#else
  std::random_device device;  // the system's entropy source, never a seeded generator
  for (int i = 0; i < 16; i += 4) {
    std::uint32_t v = device();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
  }
#endif
  return bytes;
}
}  // namespace

std::string randomUuidV4() {
  auto b = randomBytes();
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace mirelo
