#pragma once
// Who is calling: from the `apikey` header and, once signed in, `Authorization: Bearer`.
#include <string>

#include <nlohmann/json.hpp>

#include "http/message.hpp"
#include "common/result.hpp"

namespace mirelo::server::auth {

enum class Role { Anon, Authenticated, ServiceRole };

struct Identity {
  Role role = Role::Anon;
  std::string userId;     // empty for anon
  nlohmann::json claims;  // the verified claims of the token in force
  bool signedIn() const { return role != Role::Anon && !userId.empty(); }
};

// A request needs a valid `apikey` (any token signed with the secret). When a Bearer token
// is present it must verify too and decides the identity; otherwise the apikey does.
// Errors are 401 material: missing, forged or expired tokens.
mirelo::Result<Identity> authenticate(const http::Request& request, const std::string& secret);

// An access token for a user (used by sign-in and by tests).
std::string makeAccessToken(const std::string& userId, const std::string& secret, std::int64_t lifetimeSeconds = 3600,
                            const nlohmann::json& extraClaims = nlohmann::json::object());

}  // namespace mirelo::server::auth
