#pragma once
// The /auth/v1 endpoints: sign-up, sign-in (e-mail, user name), renewal, recovery links,
// the current user and sign-out. Answers use the hosted service's shapes: a session is
// {access_token, token_type, expires_in, expires_at, refresh_token, user}; an error is
// {code, error_code, msg}.
#include <cstdint>
#include <memory>
#include <string>

#include "auth/accounts.hpp"
#include "auth/mailer.hpp"
#include "auth/passwords.hpp"
#include "auth/rate_limiter.hpp"
#include "http/context.hpp"
#include "http/router.hpp"

namespace mirelo::server::auth {

struct AuthSettings {
  std::int64_t accessTokenSeconds = 3600;
  std::int64_t linkSeconds = 3600;  // how long a password-reset link works
  // Where a reset link finally sends the browser: MIRELO_SITE_URL, else the server's own "/".
  std::string siteUrl;
  std::size_t accountFailures = 10;  // failed sign-ins per account per window
  std::size_t addressFailures = 50;  // failed sign-ins per client address per window
  std::chrono::seconds failureWindow{15 * 60};
  // Sign-ups per client address per window (429 past it): each costs a password hash.
  std::size_t signupsPerAddress = 20;
  std::chrono::seconds signupWindow{60 * 60};
  // Reset mails per e-mail address per window; past it a request is answered as usual and
  // sends nothing, so nobody can flood an inbox or learn whether the address has an account.
  std::size_t recoveryMailsPerEmail = 3;
  // Recovery requests per client address per window (429 past it, like failed sign-ins).
  std::size_t recoveryRequestsPerAddress = 20;
  std::chrono::seconds recoveryWindow{60 * 60};
  HashCost hashCost = HashCost::interactive();
};

class AuthService {
 public:
  AuthService(ServerContext& ctx, AuthSettings settings, std::unique_ptr<Mailer> mailer);

  void mount(http::Router& router, const std::shared_ptr<AuthService>& self);
  void stop();

  AccountStore& accounts() { return m_accounts; }
  RateLimiter& accountLimiter() { return m_accountLimiter; }
  RateLimiter& addressLimiter() { return m_addressLimiter; }
  RateLimiter& signupLimiter() { return m_signupLimiter; }
  RateLimiter& recoveryMailLimiter() { return m_recoveryMailLimiter; }
  RateLimiter& recoveryAddressLimiter() { return m_recoveryAddressLimiter; }
  const AuthSettings& settings() const { return m_settings; }
  // Tests make hashing cheap; set before any request.
  void setHashCost(HashCost cost) { m_settings.hashCost = cost; }

  http::Response signup(const http::Request& request);
  http::Response token(const http::Request& request);
  http::Response recover(const http::Request& request);
  http::Response verify(const http::Request& request);
  http::Response getUser(const http::Request& request);
  http::Response putUser(const http::Request& request);
  http::Response logout(const http::Request& request);

  // The user object of answers; without the e-mail address when `withEmail` is false.
  static Json userJson(const Account& account, bool withEmail = true);

 private:
  http::Response passwordGrant(const http::Request& request, const Json& body);
  http::Response usernameGrant(const http::Request& request, const Json& body);
  http::Response refreshGrant(const Json& body);
  // Sign-in shared by both grants: limits, password check, a new session.
  http::Response signIn(const http::Request& request, const std::optional<Account>& account,
                        const std::string& accountKey, const std::string& password, bool withEmail);
  Json sessionJson(const IssuedSession& issued, const Account& account, bool withEmail) const;
  std::string accessToken(const IssuedSession& issued) const;
  std::string redirectTarget(const std::string& asked) const;

  ServerContext& m_ctx;
  AuthSettings m_settings;
  std::unique_ptr<Mailer> m_mailer;
  AccountStore m_accounts;
  RateLimiter m_accountLimiter;
  RateLimiter m_addressLimiter;
  RateLimiter m_signupLimiter;
  RateLimiter m_recoveryMailLimiter;
  RateLimiter m_recoveryAddressLimiter;
};

// The service mounted on a running server, or null (tests tune its limits through it).
std::shared_ptr<AuthService> authServiceFor(const ServerContext& ctx);

// Lower-cased and trimmed; empty when it is not an address.
std::string normalizeEmail(std::string_view email);
// The part of an address that decides where a browser goes: "scheme://host[:port]", lower-cased.
std::string originOf(std::string_view url);

}  // namespace mirelo::server::auth
