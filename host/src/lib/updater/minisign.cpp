/*
 * Decodes minisign public keys and signatures and checks a package against them with libsodium.
 * parsePublicKey yields the key that verifySignature needs; both first undo an outer base64 layer,
 * split the file into lines and then decode single lines. A signature passes only if the key id
 * matches, the package's signature holds and the second signature over the trusted comment holds
 * too.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace mirelo::host::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Accepts both line-end styles. Text ending in a newline yields one more, empty line, so callers
// test for a minimum count or skip empty lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

bool initSodium() {
  // sodium_init returns 1 when the library was already set up, so only a negative result is a
  // failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Result<std::string> rawBase64(const std::string& text) {
  // Decoded data is shorter than its base64 text, so this size is enough; the real length is set
  // after decoding.
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  const char* end = nullptr;
  // Line breaks inside the text are skipped. Because an end pointer is passed, the decoder may
  // stop early without an error, so the pointer must also have reached the end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return Error{"invalid base64"};
  }
  out.resize(len);
  return out;
}

}  // namespace

Result<std::string> decodeBase64(const std::string& text) {
  initSodium();
  return rawBase64(text);
}

Result<PublicKey> parsePublicKey(const std::string& base64Text) {
  initSodium();
  auto file = rawBase64(base64Text);
  if (!file) {
    return Error{"The public key " + base64Text +
                 " could not be decoded, please check if it is a valid base64 string."};
  }
  for (const auto& line : lines(file.value())) {
    if (line.empty() || line.rfind(kUntrusted, 0) == 0) continue;
    auto raw = rawBase64(line);
    // 42 bytes are 2 of algorithm mark, 8 of key id and 32 of key. The first line that is neither
    // empty nor a comment decides; later ones are not tried.
    if (!raw || raw.value().size() != 42 || raw.value().compare(0, 2, "Ed") != 0) break;
    PublicKey key;
    std::memcpy(key.keyId.data(), raw.value().data() + 2, 8);
    std::memcpy(key.key.data(), raw.value().data() + 10, 32);
    return key;
  }
  return Error{"The public key is not a minisign public key"};
}

Result<void> verifySignature(std::span<const std::uint8_t> data, const std::string& signatureBase64,
                             const PublicKey& key) {
  initSodium();
  auto file = rawBase64(signatureBase64);
  if (!file) {
    return Error{"The signature " + signatureBase64 +
                 " could not be decoded, please check if it is a valid base64 string. The "
                 "base64 error: " +
                 file.error().message};
  }
  Error failed{"The signature verification failed"};
  auto text = lines(file.value());
  // untrusted comment, signature line, trusted comment, global signature
  if (text.size() < 4 || text[0].rfind(kUntrusted, 0) != 0 || text[2].rfind(kTrusted, 0) != 0) {
    return failed;
  }
  auto sig = rawBase64(text[1]);
  auto global = rawBase64(text[3]);
  // 74 bytes are 2 of algorithm mark, 8 of key id and 64 of signature; the global signature is the
  // bare 64.
  if (!sig || !global || sig.value().size() != 74 || global.value().size() != 64) return failed;
  const std::string& s = sig.value();
  // The mark's letter case carries meaning: "ED" signs a hash of the data, "Ed" the data itself.
  bool prehashed = s.compare(0, 2, "ED") == 0;
  if (!prehashed && s.compare(0, 2, "Ed") != 0) return failed;
  // A signature made with another key is refused before any hashing.
  if (std::memcmp(s.data() + 2, key.keyId.data(), 8) != 0) return failed;
  const auto* signature = reinterpret_cast<const unsigned char*>(s.data() + 10);

  int verified;
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    // Prehashed minisign signatures cover the 64-byte BLAKE2b digest, so the digest length must
    // stay at the maximum; a shorter digest would be a different hash.
    crypto_generichash(digest, sizeof digest, data.data(), data.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(signature, digest, sizeof digest, key.key.data());
  } else {
    verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return failed;

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::string comment = text[2].substr(kTrusted.size());
  // The second signature covers the 64 signature bytes followed by the comment without its
  // "trusted comment: " prefix, in exactly this order. The mark and key id are left out.
  std::vector<unsigned char> signedComment(signature, signature + 64);
  signedComment.insert(signedComment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global.value().data()), signedComment.data(),
                                  signedComment.size(), key.key.data()) != 0) {
    return failed;
  }
  return {};
}

}  // namespace mirelo::host::updater
