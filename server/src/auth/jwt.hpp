#pragma once
// HS256 tokens. Claims used: sub (user id), role ("anon" | "authenticated"), exp, iat.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace mirelo::server::auth {

std::string signJwt(const nlohmann::json& claims, std::string_view secret);
// Checks the signature, the "HS256" algorithm and exp (when present) against `now`
// (seconds since the epoch). Answers the claims or a 401-style error (code "PGRST301").
mirelo::Result<nlohmann::json> verifyJwt(std::string_view token, std::string_view secret, std::int64_t now);
std::int64_t nowSeconds();

// The public anonymous key: role "anon", long-lived.
std::string makeAnonKey(std::string_view secret);

// The signing secret: MIRELO_JWT_SECRET when set, otherwise the file at `secretFile`,
// created with a random value and mode 0600 when absent. Never logged.
mirelo::Result<std::string> loadJwtSecret(const std::filesystem::path& secretFile);
// $XDG_CONFIG_HOME/mirelo-server/jwt-secret (or ~/.config/...).
std::filesystem::path defaultSecretFile();

std::string base64UrlEncode(std::string_view bytes);
mirelo::Result<std::string> base64UrlDecode(std::string_view text);

}  // namespace mirelo::server::auth
