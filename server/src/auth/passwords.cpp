#include "auth/passwords.hpp"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

#include "auth/jwt.hpp"
#include "common/utf8.hpp"

namespace mirelo::server::auth {
namespace {

void initSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no safe randomness: nothing here may go on
  });
}

}  // namespace

mirelo::Result<void> checkNewPassword(std::string_view password) {
  if (utf8::characterCount(password) < kMinPasswordChars)
    return mirelo::Error{"Password should be at least 6 characters.", "weak_password", {}, {}};
  if (password.size() > kMaxPasswordBytes) return mirelo::Error{"Password is too long.", "weak_password", {}, {}};
  return {};
}

HashCost HashCost::interactive() { return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE}; }
HashCost HashCost::minimal() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

mirelo::Result<std::string> hashPassword(std::string_view password, HashCost cost) {
  initSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(), cost.ops, cost.memBytes,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return mirelo::Error{"could not hash the password (out of memory)", "unexpected_failure", {}, {}};
  return std::string(out);
}

bool verifyPassword(std::string_view password, const std::string& hash) {
  initSodium();
  if (password.size() > kMaxPasswordBytes) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void verifyAgainstDummy(std::string_view password) {
  static const std::string dummy = [] {
    auto h = hashPassword(randomToken());
    return h.ok() ? h.value() : std::string();
  }();
  if (!dummy.empty()) (void)verifyPassword(password, dummy);
}

std::string randomToken() {
  initSodium();
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return base64UrlEncode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string tokenHash(std::string_view token) {
  initSodium();
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.data()), token.size());
  char hex[crypto_hash_sha256_BYTES * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

}  // namespace mirelo::server::auth
