#pragma once
// Password hashing (argon2id through libsodium) and the random one-time secrets of sessions
// and links. Only hashes of refresh tokens and link tokens are ever stored.
#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace mirelo::server::auth {

inline constexpr std::size_t kMinPasswordChars = 6;
// Hashing cost grows with length; nobody types more than this.
inline constexpr std::size_t kMaxPasswordBytes = 1024;

// Ok when the password may be set; the error message is the one the writer sees.
mirelo::Result<void> checkNewPassword(std::string_view password);

// Argon2id work factors; the stored hash records its own, so verifying needs none.
struct HashCost {
  unsigned long long ops;
  std::size_t memBytes;
  static HashCost interactive();
  static HashCost minimal();  // tests only: fast, and still a real argon2id hash
};

// An argon2id hash string (salt and cost inside).
mirelo::Result<std::string> hashPassword(std::string_view password, HashCost cost = HashCost::interactive());
bool verifyPassword(std::string_view password, const std::string& hash);
// Burns the time of one verification, so an unknown account answers as slowly as a known one.
void verifyAgainstDummy(std::string_view password);

// 32 random bytes, base64url without padding.
std::string randomToken();
// Hex SHA-256 of a token: what the tables keep instead of the token.
std::string tokenHash(std::string_view token);

}  // namespace mirelo::server::auth
