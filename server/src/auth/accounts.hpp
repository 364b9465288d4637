#pragma once
// Accounts, sessions, refresh tokens and one-time links in the store. The tables live beside
// the app tables; tokens are kept only as hashes.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.hpp"

namespace mirelo::server::auth {

using Json = nlohmann::json;

// Error codes of this layer (the hosted service's error_code values).
namespace errors {
inline constexpr const char* kEmailExists = "email_exists";
inline constexpr const char* kUsernameTaken = "username_taken";
inline constexpr const char* kRefreshNotFound = "refresh_token_not_found";
inline constexpr const char* kRefreshUsed = "refresh_token_already_used";
inline constexpr const char* kLinkInvalid = "otp_expired";
inline constexpr const char* kUserNotFound = "user_not_found";
}  // namespace errors

struct Account {
  std::string id;
  std::string email;
  std::string passwordHash;
  Json metadata = Json::object();
  std::string createdAt;
  std::string updatedAt;
  std::string lastSignInAt;  // empty: never
};

struct IssuedSession {
  std::string sessionId;
  std::string userId;
  std::string refreshToken;  // the only time it exists in the clear
};

enum class LogoutScope { Global, Local, Others };

class AccountStore {
 public:
  explicit AccountStore(db::Database& db) : m_db(db) {}

  db::Result<void> ensureSchema();

  // The account and its profiles row in one transaction.
  db::Result<Account> create(const std::string& email, const std::string& passwordHash, const std::string& username,
                             Json metadata);
  db::Result<std::optional<Account>> byEmail(const std::string& email);
  db::Result<std::optional<Account>> byId(const std::string& id);
  // Exact (case-sensitive) match on profiles.username.
  db::Result<std::optional<std::string>> userIdByUsername(const std::string& username);

  db::Result<IssuedSession> startSession(const std::string& userId, const std::string& kind);
  // Single use: the token is spent and a new one for the same session answered.
  db::Result<IssuedSession> rotate(const std::string& refreshToken);
  db::Result<bool> sessionAlive(const std::string& sessionId);
  db::Result<void> endSessions(const std::string& userId, LogoutScope scope, const std::string& sessionId);

  // A new link token; older unused links of the account stop working.
  db::Result<std::string> issueLink(const std::string& userId, const std::string& kind, std::int64_t expiresAt);
  // Spends the link; answers its account, or errors::kLinkInvalid when unknown, used, expired or of another kind.
  db::Result<std::string> spendLink(const std::string& token, const std::string& kind, std::int64_t now);

  db::Result<void> setPassword(const std::string& userId, const std::string& passwordHash);
  db::Result<void> setMetadata(const std::string& userId, const Json& metadata);
  db::Result<void> touchSignIn(const std::string& userId);

 private:
  db::Database& m_db;
};

}  // namespace mirelo::server::auth
