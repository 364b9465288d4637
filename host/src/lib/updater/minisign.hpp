#pragma once
// Minisign signatures of update packages, checked with libsodium. Both the public key setting
// and the manifest's signature are base64 texts of the minisign files.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "common/result.hpp"

namespace mirelo::host::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> keyId{};
  std::array<std::uint8_t, 32> key{};
};

// From the base64 text of the two-line public-key file.
Result<PublicKey> parsePublicKey(const std::string& base64Text);

// Checks the signature over `data` and the signature over its trusted comment. Errors:
// the base64 text that cannot be decoded, or "The signature verification failed".
Result<void> verifySignature(std::span<const std::uint8_t> data, const std::string& signatureBase64,
                             const PublicKey& key);

Result<std::string> decodeBase64(const std::string& text);

}  // namespace mirelo::host::updater
