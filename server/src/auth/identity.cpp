#include "auth/identity.hpp"

#include "auth/jwt.hpp"

namespace mirelo::server::auth {
namespace {

mirelo::Result<Identity> fromClaims(nlohmann::json claims) {
  Identity id;
  const std::string role = claims.value("role", "");
  if (role == "anon") {
    id.role = Role::Anon;
  } else if (role == "authenticated") {
    if (!claims.contains("sub") || !claims["sub"].is_string() || claims["sub"].get<std::string>().empty())
      return mirelo::Error{"JWT has no subject", "PGRST301", {}, {}};
    id.role = Role::Authenticated;
    id.userId = claims["sub"].get<std::string>();
  } else if (role == "service_role") {
    id.role = Role::ServiceRole;
  } else {
    return mirelo::Error{"JWT role is not allowed", "PGRST301", {}, {}};
  }
  id.claims = std::move(claims);
  return id;
}

}  // namespace

mirelo::Result<Identity> authenticate(const http::Request& request, const std::string& secret) {
  const std::int64_t now = nowSeconds();
  std::string apikey = request.header("apikey");
  std::string bearer;
  const std::string authorization = request.header("authorization");
  if (authorization.size() > 7 && (authorization.rfind("Bearer ", 0) == 0 || authorization.rfind("bearer ", 0) == 0))
    bearer = authorization.substr(7);
  else if (!authorization.empty())
    return mirelo::Error{"the Authorization header is not a Bearer token", "PGRST301", {}, {}};
  if (apikey.empty() && bearer.empty())
    return mirelo::Error{"No API key found in request", "PGRST301", {}, "Send the anonymous key in the apikey header."};
  if (!apikey.empty()) {
    auto key = verifyJwt(apikey, secret, now);
    if (!key.ok()) return mirelo::Error{"Invalid API key", "PGRST301", key.error().message, {}};
  }
  MIRELO_TRY(nlohmann::json claims, verifyJwt(bearer.empty() ? apikey : bearer, secret, now));
  return fromClaims(std::move(claims));
}

std::string makeAccessToken(const std::string& userId, const std::string& secret, std::int64_t lifetimeSeconds,
                            const nlohmann::json& extraClaims) {
  const std::int64_t now = nowSeconds();
  nlohmann::json claims = extraClaims.is_object() ? extraClaims : nlohmann::json::object();
  claims["sub"] = userId;
  claims["role"] = "authenticated";
  claims["aud"] = "authenticated";
  claims["iat"] = now;
  claims["exp"] = now + lifetimeSeconds;
  return signJwt(claims, secret);
}

}  // namespace mirelo::server::auth
