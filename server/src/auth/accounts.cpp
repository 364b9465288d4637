#include "auth/accounts.hpp"

#include "auth/passwords.hpp"
#include "http/json.hpp"
#include "schema/schema.hpp"

namespace mirelo::server::auth {
namespace {

using db::Connection;
using db::Error;
using db::Result;

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS auth_users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  user_metadata TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  last_sign_in_at TEXT
);
CREATE TABLE IF NOT EXISTS auth_sessions (
  id TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_sessions_user_idx ON auth_sessions (user_id);
CREATE TABLE IF NOT EXISTS auth_refresh_tokens (
  token_hash TEXT PRIMARY KEY,
  session_id TEXT NOT NULL,
  user_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  used_at TEXT
);
CREATE INDEX IF NOT EXISTS auth_refresh_tokens_session_idx ON auth_refresh_tokens (session_id);
CREATE TABLE IF NOT EXISTS auth_links (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  expires_at BIGINT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS auth_links_user_idx ON auth_links (user_id);
)sql";

// Both stores answer text for text columns; PostgreSQL answers text for numbers too.
std::string text(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::int64_t integer(const Json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return 0;
  if (it->is_number()) return it->get<std::int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
      return 0;
    }
  }
  return 0;
}

Account toAccount(const Json& row) {
  Account a;
  a.id = text(row, "id");
  a.email = text(row, "email");
  a.passwordHash = text(row, "password_hash");
  a.metadata = json::read(text(row, "user_metadata"), json::kDepthCeiling).value;
  if (!a.metadata.is_object()) a.metadata = Json::object();
  a.createdAt = text(row, "created_at");
  a.updatedAt = text(row, "updated_at");
  a.lastSignInAt = text(row, "last_sign_in_at");
  return a;
}

constexpr const char* kAccountColumns =
    "id, email, password_hash, user_metadata, created_at, updated_at, last_sign_in_at";

Result<std::optional<Account>> oneAccount(Result<db::Rows> rows) {
  MIRELO_TRY(db::Rows found, std::move(rows));
  if (found.empty()) return std::optional<Account>();
  return std::optional<Account>(toAccount(found[0]));
}

Result<IssuedSession> addRefreshToken(Connection& conn, const std::string& sessionId, const std::string& userId) {
  IssuedSession issued{sessionId, userId, randomToken()};
  MIRELO_TRY_OK(conn.query(
      "INSERT INTO auth_refresh_tokens (token_hash, session_id, user_id, created_at) VALUES ($1, $2, $3, $4)",
      {tokenHash(issued.refreshToken), sessionId, userId, schema::nowTimestamp()}));
  return issued;
}

}  // namespace

Result<void> AccountStore::ensureSchema() {
  return m_db.transaction([](Connection& conn) { return conn.exec(kSchema); });
}

Result<Account> AccountStore::create(const std::string& email, const std::string& passwordHash,
                                     const std::string& username, Json metadata) {
  Account account;
  account.id = schema::newUuid();
  account.email = email;
  account.passwordHash = passwordHash;
  metadata["username"] = username;
  account.metadata = std::move(metadata);
  account.createdAt = account.updatedAt = account.lastSignInAt = schema::nowTimestamp();
  auto done = m_db.transaction([&](Connection& conn) -> Result<void> {
    MIRELO_TRY(db::Rows emailTaken, conn.query("SELECT 1 AS x FROM auth_users WHERE email = $1", {email}));
    if (!emailTaken.empty())
      return Error{"A user with this email address has already been registered", errors::kEmailExists, {}, {}};
    MIRELO_TRY(db::Rows nameTaken, conn.query("SELECT 1 AS x FROM profiles WHERE username = $1", {username}));
    if (!nameTaken.empty()) return Error{"This user name is already taken", errors::kUsernameTaken, {}, {}};
    MIRELO_TRY_OK(conn.query(
        "INSERT INTO auth_users (id, email, password_hash, user_metadata, created_at, updated_at, last_sign_in_at) "
        "VALUES ($1, $2, $3, $4, $5, $5, $5)",
        {account.id, email, passwordHash, account.metadata.dump(), account.createdAt}));
    auto profile = conn.query("INSERT INTO profiles (id, username) VALUES ($1, $2)", {account.id, username});
    if (!profile.ok()) {
      // Two sign-ups racing for one name: the unique index decides.
      if (profile.error().code == db::codes::kUniqueViolation)
        return Error{"This user name is already taken", errors::kUsernameTaken, {}, {}};
      return profile.error();
    }
    return {};
  });
  if (!done.ok()) {
    if (done.error().code == db::codes::kUniqueViolation)
      return Error{"A user with this email address has already been registered", errors::kEmailExists, {}, {}};
    return done.error();
  }
  return account;
}

Result<std::optional<Account>> AccountStore::byEmail(const std::string& email) {
  return oneAccount(
      m_db.select(std::string("SELECT ") + kAccountColumns + " FROM auth_users WHERE email = $1", {email}));
}

Result<std::optional<Account>> AccountStore::byId(const std::string& id) {
  return oneAccount(m_db.select(std::string("SELECT ") + kAccountColumns + " FROM auth_users WHERE id = $1", {id}));
}

Result<std::optional<std::string>> AccountStore::userIdByUsername(const std::string& username) {
  MIRELO_TRY(db::Rows rows, m_db.select("SELECT id FROM profiles WHERE username = $1", {username}));
  if (rows.empty()) return std::optional<std::string>();
  return std::optional<std::string>(text(rows[0], "id"));
}

Result<IssuedSession> AccountStore::startSession(const std::string& userId, const std::string& kind) {
  std::optional<IssuedSession> issued;
  auto done = m_db.transaction([&](Connection& conn) -> Result<void> {
    const std::string sessionId = schema::newUuid();
    MIRELO_TRY_OK(conn.query("INSERT INTO auth_sessions (id, user_id, kind, created_at) VALUES ($1, $2, $3, $4)",
                             {sessionId, userId, kind, schema::nowTimestamp()}));
    MIRELO_TRY(issued, addRefreshToken(conn, sessionId, userId));
    return {};
  });
  MIRELO_TRY_OK(done);
  return *issued;
}

Result<IssuedSession> AccountStore::rotate(const std::string& refreshToken) {
  std::optional<IssuedSession> issued;
  const std::string hash = tokenHash(refreshToken);
  auto done = m_db.transaction([&](Connection& conn) -> Result<void> {
    // Claiming and checking in one statement: of two racing renewals only one wins.
    MIRELO_TRY(db::Rows claimed,
               conn.query("UPDATE auth_refresh_tokens SET used_at = $2 WHERE token_hash = $1 AND used_at IS NULL "
                          "AND session_id IN (SELECT id FROM auth_sessions) RETURNING session_id, user_id",
                          {hash, schema::nowTimestamp()}));
    if (claimed.empty()) {
      MIRELO_TRY(db::Rows known,
                 conn.query("SELECT t.used_at FROM auth_refresh_tokens t JOIN auth_sessions s ON s.id = t.session_id "
                            "WHERE t.token_hash = $1",
                            {hash}));
      if (!known.empty()) return Error{"Invalid Refresh Token: Already Used", errors::kRefreshUsed, {}, {}};
      return Error{"Invalid Refresh Token: Refresh Token Not Found", errors::kRefreshNotFound, {}, {}};
    }
    const auto& row = claimed[0];
    MIRELO_TRY(issued, addRefreshToken(conn, text(row, "session_id"), text(row, "user_id")));
    return {};
  });
  MIRELO_TRY_OK(done);
  return *issued;
}

Result<bool> AccountStore::sessionAlive(const std::string& sessionId) {
  MIRELO_TRY(db::Rows rows, m_db.select("SELECT 1 AS x FROM auth_sessions WHERE id = $1", {sessionId}));
  return !rows.empty();
}

Result<void> AccountStore::endSessions(const std::string& userId, LogoutScope scope, const std::string& sessionId) {
  return m_db.transaction([&](Connection& conn) -> Result<void> {
    std::string where = "user_id = $1";
    db::Params params{userId};
    if (scope == LogoutScope::Local) {
      where += " AND id = $2";
      params.push_back(sessionId);
    } else if (scope == LogoutScope::Others) {
      where += " AND id <> $2";
      params.push_back(sessionId);
    }
    MIRELO_TRY(db::Rows ended, conn.query("DELETE FROM auth_sessions WHERE " + where + " RETURNING id", params));
    for (const auto& row : ended)
      MIRELO_TRY_OK(conn.query("DELETE FROM auth_refresh_tokens WHERE session_id = $1", {text(row, "id")}));
    return {};
  });
}

Result<std::string> AccountStore::issueLink(const std::string& userId, const std::string& kind,
                                            std::int64_t expiresAt) {
  const std::string token = randomToken();
  auto done = m_db.transaction([&](Connection& conn) -> Result<void> {
    MIRELO_TRY_OK(conn.query("DELETE FROM auth_links WHERE user_id = $1 AND kind = $2", {userId, kind}));
    MIRELO_TRY_OK(conn.query(
        "INSERT INTO auth_links (token_hash, user_id, kind, expires_at, created_at) VALUES ($1, $2, $3, $4, $5)",
        {tokenHash(token), userId, kind, expiresAt, schema::nowTimestamp()}));
    return {};
  });
  MIRELO_TRY_OK(done);
  return token;
}

Result<std::string> AccountStore::spendLink(const std::string& token, const std::string& kind, std::int64_t now) {
  std::string userId;
  auto done = m_db.transaction([&](Connection& conn) -> Result<void> {
    MIRELO_TRY(db::Rows rows,
               conn.query("DELETE FROM auth_links WHERE token_hash = $1 RETURNING user_id, kind, expires_at",
                          {tokenHash(token)}));
    if (rows.empty() || text(rows[0], "kind") != kind || integer(rows[0], "expires_at") <= now)
      return Error{"Email link is invalid or has expired", errors::kLinkInvalid, {}, {}};
    userId = text(rows[0], "user_id");
    return {};
  });
  // A spent or expired link is gone either way; the deletion must stick even when refused.
  if (!done.ok() && done.error().code == errors::kLinkInvalid)
    (void)m_db.query("DELETE FROM auth_links WHERE token_hash = $1", {tokenHash(token)});
  MIRELO_TRY_OK(done);
  return userId;
}

Result<void> AccountStore::setPassword(const std::string& userId, const std::string& passwordHash) {
  MIRELO_TRY_OK(m_db.query("UPDATE auth_users SET password_hash = $2, updated_at = $3 WHERE id = $1",
                           {userId, passwordHash, schema::nowTimestamp()}));
  return {};
}

Result<void> AccountStore::setMetadata(const std::string& userId, const Json& metadata) {
  MIRELO_TRY_OK(m_db.query("UPDATE auth_users SET user_metadata = $2, updated_at = $3 WHERE id = $1",
                           {userId, metadata.dump(), schema::nowTimestamp()}));
  return {};
}

Result<void> AccountStore::touchSignIn(const std::string& userId) {
  MIRELO_TRY_OK(
      m_db.query("UPDATE auth_users SET last_sign_in_at = $2 WHERE id = $1", {userId, schema::nowTimestamp()}));
  return {};
}

}  // namespace mirelo::server::auth
