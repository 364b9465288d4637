#include "auth/jwt.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "http/json.hpp"

namespace mirelo::server::auth {
namespace {

mirelo::Error invalid(std::string message) { return {std::move(message), "PGRST301", {}, {}}; }

std::string hmac(std::string_view data, std::string_view secret) {
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_final(&state, mac);
  return std::string(reinterpret_cast<const char*>(mac), sizeof mac);
}

struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) std::abort();
  }
};

void ensureSodium() { static SodiumInit init; }

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  ensureSodium();
  const std::size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(len - 1);
  return out;
}

mirelo::Result<std::string> base64UrlDecode(std::string_view text) {
  ensureSodium();
  std::string out(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_URLSAFE_NO_PADDING) != 0)
    return invalid("invalid base64");
  out.resize(len);
  return out;
}

std::string signJwt(const nlohmann::json& claims, std::string_view secret) {
  const std::string head = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  const std::string body = base64UrlEncode(claims.dump());
  const std::string input = head + "." + body;
  return input + "." + base64UrlEncode(hmac(input, secret));
}

mirelo::Result<nlohmann::json> verifyJwt(std::string_view token, std::string_view secret, std::int64_t now) {
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos)
    return invalid("JWT is malformed");
  auto header = base64UrlDecode(token.substr(0, first));
  auto payload = base64UrlDecode(token.substr(first + 1, second - first - 1));
  auto signature = base64UrlDecode(token.substr(second + 1));
  if (!header.ok() || !payload.ok() || !signature.ok()) return invalid("JWT is malformed");
  const std::string expected = hmac(token.substr(0, second), secret);
  if (signature.value().size() != expected.size() ||
      sodium_memcmp(signature.value().data(), expected.data(), expected.size()) != 0)
    return invalid("JWT signature is invalid");
  const auto headerJson = json::read(header.value()).value;
  if (!headerJson.is_object() || headerJson.value("alg", "") != "HS256") return invalid("JWT algorithm is not HS256");
  auto claims = json::read(payload.value()).value;
  if (!claims.is_object()) return invalid("JWT is malformed");
  if (claims.contains("exp")) {
    if (!claims["exp"].is_number()) return invalid("JWT is malformed");
    if (claims["exp"].get<double>() <= static_cast<double>(now)) return invalid("JWT expired");
  }
  return claims;
}

std::int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string makeAnonKey(std::string_view secret) {
  const std::int64_t now = nowSeconds();
  return signJwt({{"iss", "mirelo"}, {"role", "anon"}, {"iat", now}, {"exp", now + 10LL * 365 * 24 * 3600}}, secret);
}

std::filesystem::path defaultSecretFile() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".config";
  else base = std::filesystem::temp_directory_path();
  return base / "mirelo-server" / "jwt-secret";
}

mirelo::Result<std::string> loadJwtSecret(const std::filesystem::path& secretFile) {
  if (const char* env = std::getenv("MIRELO_JWT_SECRET"); env && *env) return std::string(env);
  std::error_code ec;
  if (std::filesystem::exists(secretFile, ec)) {
    std::ifstream in(secretFile, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string secret = ss.str();
    while (!secret.empty() && (secret.back() == '\n' || secret.back() == '\r' || secret.back() == ' '))
      secret.pop_back();
    if (secret.size() < 32) return mirelo::Error{"the token secret file holds fewer than 32 characters", "", {}, {}};
    return secret;
  }
  ensureSodium();
  unsigned char raw[48];
  randombytes_buf(raw, sizeof raw);
  const std::string secret = base64UrlEncode(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw));
  std::filesystem::create_directories(secretFile.parent_path(), ec);
  const std::string tmp = secretFile.string() + ".tmp";
  const mode_t old = ::umask(077);
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << secret << '\n';
    if (!out) {
      ::umask(old);
      return mirelo::Error{"cannot write the token secret file", "", {}, {}};
    }
  }
  ::umask(old);
  ::chmod(tmp.c_str(), 0600);
  std::filesystem::rename(tmp, secretFile, ec);
  if (ec) return mirelo::Error{"cannot write the token secret file", "", {}, {}};
  return secret;
}

}  // namespace mirelo::server::auth
