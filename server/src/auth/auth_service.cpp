/*
 * Answers the /auth/v1 requests and wires them into the server. mountAuth reads settings from the
 * environment, builds an AuthService for a ServerContext, creates the tables, adds the routes and
 * records the service in a registry behind a mutex; a stop hook takes it out again. Apart from the
 * mailed link, handlers check the key or the signed-in caller first, then check the input, call
 * AccountStore and turn its errors into JSON answers. Each way of signing in ends in startSession
 * or rotate, whose IssuedSession becomes an access token and a refresh token. The limiters are
 * shared by all requests, so the place where a handler asks or charges one decides what an attempt
 * costs.
 */
#include "auth/auth_service.hpp"

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "auth/identity.hpp"
#include "auth/jwt.hpp"
#include "auth/passwords.hpp"
#include "http/json.hpp"
#include "http/modules.hpp"
#include "common/utf8.hpp"

namespace mirelo::server::auth {
namespace {

// Measured on the serialized JSON: at sign-up on the metadata sent, in putUser on the merged
// result.
constexpr std::size_t kMaxMetadataBytes = 16 * 1024;
constexpr std::size_t kMaxUsernameChars = 64;
// Passed to issueLink and spendLink, compared with the `type` query value in verify and given to
// startSession. recover also spells the word out in the link's URL, so the two must change
// together.
constexpr const char* kRecoveryKind = "recovery";

http::Response authError(int status, const std::string& errorCode, const std::string& message) {
  return http::Response::json(status, Json{{"code", status}, {"error_code", errorCode}, {"msg", message}});
}

// The detail goes to stderr only; the client gets a fixed text. Failures of hashPassword are
// answered through here too.
http::Response storeFailure(const mirelo::Error& error) {
  std::cerr << "mirelo-server: auth store error: " << error.message << "\n";
  return authError(500, "unexpected_failure", "The account store failed; try again.");
}

http::Response tooMany(long long retryAfter, const char* what = "sign-in attempts") {
  auto r = authError(429, "over_request_rate_limit", std::string("Too many ") + what + ". Try again later.");
  r.setHeader("Retry-After", std::to_string(retryAfter));
  return r;
}

// The body as an object, or the answer that refuses it.
std::optional<Json> parseBody(const http::Request& request, std::size_t maxDepth, http::Response& refusal) {
  // An empty body counts as {}, so the caller's own field checks answer it: a sign-up without a
  // body is told about the e-mail address, not about bad JSON.
  if (request.body.empty()) return Json::object();
  auto read = json::read(request.body, maxDepth);
  // Tested before the general failure below, which would otherwise swallow this case and hide the
  // depth limit from the client.
  if (read.fault == json::Fault::TooDeep) {
    refusal = authError(400, "bad_json", "Could not parse request body as JSON: " + json::tooDeepMessage(maxDepth));
    return std::nullopt;
  }
  // Valid JSON that is an array, a string or a number is refused as well, because the handlers
  // look up fields by key.
  if (!read.ok() || !read.value.is_object()) {
    refusal = authError(400, "bad_json", "Could not parse request body as JSON");
    return std::nullopt;
  }
  return std::move(read.value);
}

// A missing field and one of the wrong type both come back empty, so callers need one test:
// {"email": 5} is refused just like {}.
std::string stringField(const Json& body, const char* key) {
  auto it = body.find(key);
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool hasControl(std::string_view text) {
  // The bytes are read as unsigned: where char is signed, the bytes of a non-ASCII UTF-8 letter
  // would be negative and count as below 0x20.
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

std::string trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Text made only of blanks ends here, so the search for `last` is sure to find something. For "
  // a b " first is 2 and last is 4, which keeps 3 characters: "a b".
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

// A request to these endpoints carries the public key (or a user's token); the reset link
// opened from a mail is the one exception.
std::optional<http::Response> requireApiKey(const http::Request& request, const std::string& secret) {
  // Only the validity of the credential matters here, so the public key is enough. Endpoints that
  // need a user go through signedInCaller instead.
  auto identity = authenticate(request, secret);
  if (!identity.ok()) return authError(401, "no_authorization", identity.error().message);
  return std::nullopt;
}

// What signedInCaller returns on success; a non-empty sessionId has already been found alive in
// the store.
struct Caller {
  Identity identity;
  std::string sessionId;  // empty when the token names none
};

std::string encodeParam(const std::string& value) { return http::percentEncode(value); }

// Held around every use of registry(). The map is keyed by the context's address, so an entry has
// to go before its context does, or a later context at the same address would find the old
// service.
std::mutex g_registryMutex;
std::map<const ServerContext*, std::shared_ptr<AuthService>>& registry() {
  static std::map<const ServerContext*, std::shared_ptr<AuthService>> services;
  return services;
}

}  // namespace

// The result is the key for account lookups and limiter counts, so sign-up, sign-in and recovery
// must all pass addresses through here: " Ann@Host " and "ann@host" have to meet as one.
std::string normalizeEmail(std::string_view email) {
  std::string out = trim(email);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = out.rfind('@');
  // The last '@' needs at least one character on each side: "a@b" passes (at is 1, size 3), while
  // "a@" fails because at + 1 equals the size. No dot is demanded in the domain, and the 254
  // counts bytes after trimming.
  if (out.size() > 254 || at == std::string::npos || at == 0 || at + 1 >= out.size()) return {};
  // The address later becomes the recipient of a mail, so characters that could make it read as
  // several recipients or as another header line are refused.
  if (hasControl(out) || out.find_first_of(" \t<>,;\"\\") != std::string::npos) return {};
  return out;
}

std::string originOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return {};
  const auto end = url.find_first_of("/?#", scheme + 3);
  std::string origin(url.substr(0, end == std::string_view::npos ? url.size() : end));
  for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (origin.find('@') != std::string::npos) return {};  // user-info would hide the real host
  return origin;
}

// The limiters read m_settings while they are built, so it must stay declared before them in the
// class: members are initialised in declaration order, whatever this list says. The context is
// kept by reference and has to outlive the service, and its db must be set already.
AuthService::AuthService(ServerContext& ctx, AuthSettings settings, std::unique_ptr<Mailer> mailer)
    : m_ctx(ctx),
      m_settings(std::move(settings)),
      m_mailer(std::move(mailer)),
      m_accounts(*ctx.db),
      m_accountLimiter(m_settings.accountFailures, m_settings.failureWindow),
      m_addressLimiter(m_settings.addressFailures, m_settings.failureWindow),
      m_signupLimiter(m_settings.signupsPerAddress, m_settings.signupWindow),
      m_recoveryMailLimiter(m_settings.recoveryMailsPerEmail, m_settings.recoveryWindow),
      m_recoveryAddressLimiter(m_settings.recoveryRequestsPerAddress, m_settings.recoveryWindow) {}

void AuthService::mount(http::Router& router, const std::shared_ptr<AuthService>& self) {
  // Each handler holds a copy of `self`, so the service lives as long as the router keeps its
  // routes, even after the registry has let go of it. `self` must therefore own this very object.
  auto bind = [self](http::Response (AuthService::*fn)(const http::Request&)) {
    return [self, fn](const http::Request& r) { return ((*self).*fn)(r); };
  };
  // Requests that hash or verify a password run on the password lane: a small pool, so a
  // flood of them waits its turn there and holds no thread anyone else needs.
  const http::LanePicker hashing = [](const http::Request&) { return http::Lane::Password; };
  // Renewal checks no password and goes to the write lane. A missing or unknown grant type takes
  // the password lane, although token() then refuses it without hashing.
  const http::LanePicker tokenLane = [](const http::Request& r) {
    return r.queryParam("grant_type").value_or("") == "refresh_token" ? http::Lane::Write : http::Lane::Password;
  };
  // Looks at the raw body, since nothing is parsed yet. A body that has "password" merely as a
  // value also matches; that changes where the request waits, not what putUser does with it.
  const http::LanePicker userLane = [](const http::Request& r) {
    return r.body.find("\"password\"") != std::string::npos ? http::Lane::Password : http::Lane::Write;
  };
  router.add("POST", "/auth/v1/signup", bind(&AuthService::signup), hashing);
  router.add("POST", "/auth/v1/token", bind(&AuthService::token), tokenLane);
  router.add("POST", "/auth/v1/recover", bind(&AuthService::recover));
  router.add("GET", "/auth/v1/verify", bind(&AuthService::verify));
  router.add("GET", "/auth/v1/user", bind(&AuthService::getUser));
  router.add("PUT", "/auth/v1/user", bind(&AuthService::putUser), userLane);
  router.add("POST", "/auth/v1/logout", bind(&AuthService::logout));
}

void AuthService::stop() {
  if (m_mailer) m_mailer->stop();
}

// Accounts are usable from the moment they are created, so both confirmation times are simply
// createdAt. A last sign-in that is not recorded becomes null rather than an empty string, and
// withEmail = false leaves the key out altogether.
Json AuthService::userJson(const Account& account, bool withEmail) {
  Json user{{"id", account.id},
            {"aud", "authenticated"},
            {"role", "authenticated"},
            {"phone", ""},
            {"email_confirmed_at", account.createdAt},
            {"confirmed_at", account.createdAt},
            {"last_sign_in_at", account.lastSignInAt.empty() ? Json() : Json(account.lastSignInAt)},
            {"app_metadata", {{"provider", "email"}, {"providers", Json::array({"email"})}}},
            {"user_metadata", account.metadata},
            {"identities", Json::array()},
            {"created_at", account.createdAt},
            {"updated_at", account.updatedAt},
            {"is_anonymous", false}};
  if (withEmail) user["email"] = account.email;
  return user;
}

// The session_id claim ties the token to a stored session: signedInCaller uses it to refuse ended
// sessions, and logout to know which session is the caller's own.
std::string AuthService::accessToken(const IssuedSession& issued) const {
  return makeAccessToken(issued.userId, m_ctx.jwtSecret, m_settings.accessTokenSeconds,
                         Json{{"session_id", issued.sessionId}, {"is_anonymous", false}});
}

// Both forms of the lifetime are sent: with 3600 seconds, an answer made at time 1000 says
// expires_in 3600 and expires_at 4600.
Json AuthService::sessionJson(const IssuedSession& issued, const Account& account, bool withEmail) const {
  return Json{
      {"access_token", accessToken(issued)},         {"token_type", "bearer"},
      {"expires_in", m_settings.accessTokenSeconds}, {"expires_at", nowSeconds() + m_settings.accessTokenSeconds},
      {"refresh_token", issued.refreshToken},        {"user", userJson(account, withEmail)}};
}

http::Response AuthService::signup(const http::Request& request) {
  if (auto denied = requireApiKey(request, m_ctx.jwtSecret)) return *denied;
  http::Response refusal;
  auto body = parseBody(request, json::effectiveDepth(m_ctx.options.maxJsonDepth), refusal);
  if (!body) return refusal;
  const std::string email = normalizeEmail(stringField(*body, "email"));
  if (email.empty()) return authError(400, "validation_failed", "Unable to validate email address: invalid format");
  const std::string password = stringField(*body, "password");
  if (auto ok = checkNewPassword(password); !ok.ok()) return authError(422, ok.error().code, ok.error().message);

  // A missing `data` becomes {}, passes the type and size checks and is then refused for its
  // missing user name, so data.username is in effect required.
  Json metadata = body->contains("data") ? (*body)["data"] : Json::object();
  if (!metadata.is_object()) return authError(422, "validation_failed", "data must be an object");
  if (metadata.dump().size() > kMaxMetadataBytes) return authError(422, "validation_failed", "data is too large");
  // The trimmed form is what create receives: " Bo " signs up as "Bo". usernameGrant does not
  // trim, so a sign-in has to send the name without the blanks.
  const std::string username = trim(stringField(metadata, "username"));
  if (username.empty()) return authError(422, "validation_failed", "A user name is required.");
  // The limit counts characters, not bytes: 64 two-byte letters take 128 bytes and still pass.
  if (utf8::characterCount(username) > kMaxUsernameChars || hasControl(username))
    return authError(422, "validation_failed", "This user name is not allowed.");
  // Counted before the hash: each attempt costs one, whatever becomes of it.
  const std::string addressKey = "address:" + request.remoteAddress;
  // Requests refused by the field checks above cost nothing; from here on an attempt counts even
  // if it succeeds, because recordFailure serves as a plain counter.
  if (auto wait = m_signupLimiter.retryAfter(addressKey)) return tooMany(wait, "sign-ups from this address");
  m_signupLimiter.recordFailure(addressKey);

  auto hash = hashPassword(password, m_settings.hashCost);
  if (!hash.ok()) return storeFailure(hash.error());
  auto account = m_accounts.create(email, hash.value(), username, metadata);
  // Whether the address or the name is taken is learnt from create's error codes, not from a
  // lookup beforehand, so a duplicate has already cost a hash by now.
  if (!account.ok()) {
    if (account.error().code == errors::kEmailExists)
      return authError(422, "user_already_exists", "User already registered");
    if (account.error().code == errors::kUsernameTaken)
      return authError(422, errors::kUsernameTaken, "This user name is already taken.");
    return storeFailure(account.error());
  }
  // No confirmation step: the new account is signed in at once.
  auto issued = m_accounts.startSession(account.value().id, "password");
  // The account exists at this point. A client that gets this 500 can use the ordinary sign-in;
  // repeating the sign-up would be answered with user_already_exists.
  if (!issued.ok()) return storeFailure(issued.error());
  return http::Response::json(200, sessionJson(issued.value(), account.value(), true));
}

http::Response AuthService::token(const http::Request& request) {
  if (auto denied = requireApiKey(request, m_ctx.jwtSecret)) return *denied;
  http::Response refusal;
  auto body = parseBody(request, json::effectiveDepth(m_ctx.options.maxJsonDepth), refusal);
  if (!body) return refusal;
  // The grant type is read from the query string only; one in the body is ignored. The body was
  // parsed first, so broken JSON is reported before an unsupported grant.
  const std::string grant = request.queryParam("grant_type").value_or("");
  if (grant == "password") return passwordGrant(request, *body);
  if (grant == "username") return usernameGrant(request, *body);
  if (grant == "refresh_token") return refreshGrant(*body);
  return authError(400, "validation_failed", "Unsupported grant type");
}

// Both callers have already asked the address limiter before their lookups; here it is only
// charged. An empty `account` means nobody was found and always ends as invalid credentials.
http::Response AuthService::signIn(const http::Request& request, const std::optional<Account>& account,
                                   const std::string& accountKey, const std::string& password, bool withEmail) {
  const std::string addressKey = "address:" + request.remoteAddress;
  // Asked before the password is verified, so an account past its limit costs no hash and even the
  // right password has to wait.
  if (auto wait = m_accountLimiter.retryAfter(accountKey)) return tooMany(wait);
  bool good = false;
  // An unknown account still goes through a password check, so neither the text of the answer nor
  // its timing should tell it from a wrong password. `good` stays false on that branch, which is
  // why account-> may be used further down.
  if (account) good = verifyPassword(password, account->passwordHash);
  else verifyAgainstDummy(password);
  if (!good) {
    // A failure counts twice, against the account and against the address. With the default limits
    // of 10 and 50, ten wrong passwords on each of five accounts use up the address.
    m_accountLimiter.recordFailure(accountKey);
    m_addressLimiter.recordFailure(addressKey);
    return authError(400, "invalid_credentials", "Invalid login credentials");
  }
  // Only the account's count is cleared. If the address count were cleared too, signing in to
  // one's own account would wipe out the guesses made at others.
  m_accountLimiter.reset(accountKey);
  (void)m_accounts.touchSignIn(account->id);
  // Read again after touchSignIn so that the answer shows the new sign-in time; a failed touch is
  // ignored. An account deleted in the meantime is caught here, before a session is started for
  // it.
  auto fresh = m_accounts.byId(account->id);
  if (!fresh.ok() || !fresh.value())
    return storeFailure(fresh.ok() ? mirelo::Error{"account vanished"} : fresh.error());
  auto issued = m_accounts.startSession(account->id, "password");
  if (!issued.ok()) return storeFailure(issued.error());
  return http::Response::json(200, sessionJson(issued.value(), *fresh.value(), withEmail));
}

http::Response AuthService::passwordGrant(const http::Request& request, const Json& body) {
  if (auto wait = m_addressLimiter.retryAfter("address:" + request.remoteAddress)) return tooMany(wait);
  const std::string email = normalizeEmail(stringField(body, "email"));
  const std::string password = stringField(body, "password");
  if (email.empty() || password.empty())
    return authError(400, "validation_failed", "An email address and a password are required");
  auto account = m_accounts.byEmail(email);
  if (!account.ok()) return storeFailure(account.error());
  // Keyed by user id so that both grants share one count: six failures by e-mail and four by user
  // name make ten. An unknown address gets a key of its own and is limited after the same number,
  // so a 429 does not show that an account exists.
  const std::string key = account.value() ? "user:" + account.value()->id : "email:" + email;
  return signIn(request, account.value(), key, password, true);
}

http::Response AuthService::usernameGrant(const http::Request& request, const Json& body) {
  const std::string addressKey = "address:" + request.remoteAddress;
  if (auto wait = m_addressLimiter.retryAfter(addressKey)) return tooMany(wait);
  // Exact text, case included: the name is the key, not a search.
  const std::string username = stringField(body, "username");
  const std::string password = stringField(body, "password");
  if (username.empty() || password.empty())
    return authError(400, "validation_failed", "A user name and a password are required");
  auto userId = m_accounts.userIdByUsername(username);
  if (!userId.ok()) return storeFailure(userId.error());
  // This path returns without reaching signIn, which would otherwise charge the address. No
  // account count exists to charge, as there is no user id.
  if (!userId.value()) {
    // Guessing names counts against the address like guessing passwords.
    m_addressLimiter.recordFailure(addressKey);
    return authError(400, errors::kUserNotFound, "User not found");
  }
  // An account deleted between the two lookups comes back empty; signIn then answers with invalid
  // credentials.
  auto account = m_accounts.byId(*userId.value());
  if (!account.ok()) return storeFailure(account.error());
  // Never an e-mail address in this answer: the writer typed only a name.
  return signIn(request, account.value(), "user:" + *userId.value(), password, false);
}

http::Response AuthService::refreshGrant(const Json& body) {
  const std::string refreshToken = stringField(body, "refresh_token");
  if (refreshToken.empty()) return authError(400, "validation_failed", "A refresh token is required");
  // rotate returns an IssuedSession just as startSession does. The answer carries the refresh
  // token from it, and that is the one the client has to keep for the next renewal.
  auto issued = m_accounts.rotate(refreshToken);
  if (!issued.ok()) {
    // These two codes concern the token the client sent, so they go back as a 400 with the store's
    // own message. Any other code is a server failure and its detail stays in the log.
    const auto& code = issued.error().code;
    if (code == errors::kRefreshNotFound || code == errors::kRefreshUsed)
      return authError(400, code, issued.error().message);
    return storeFailure(issued.error());
  }
  auto account = m_accounts.byId(issued.value().userId);
  if (!account.ok()) return storeFailure(account.error());
  // A token whose account is gone is reported like an unknown token, so the client needs no extra
  // case to end its session.
  if (!account.value())
    return authError(400, errors::kRefreshNotFound, "Invalid Refresh Token: Refresh Token Not Found");
  return http::Response::json(200, sessionJson(issued.value(), *account.value(), true));
}

std::string AuthService::redirectTarget(const std::string& asked) const {
  // publicUrl is joined with paths that begin with "/", here and in recover, so it is expected
  // without a trailing slash.
  const std::string site = m_settings.siteUrl.empty() ? m_ctx.publicUrl + "/" : m_settings.siteUrl;
  std::string target = site;
  // Only our own pages: a link must not carry a session to a stranger's site.
  if (!asked.empty()) {
    const std::string origin = originOf(asked);
    if (!origin.empty() && (origin == originOf(site) || origin == originOf(m_ctx.publicUrl))) target = asked;
  }
  // verify appends its own "#" with the tokens. A fragment left in place would come first, and the
  // page would find the tokens buried inside it.
  const auto hash = target.find('#');
  if (hash != std::string::npos) target.erase(hash);
  return target;
}

http::Response AuthService::recover(const http::Request& request) {
  if (auto denied = requireApiKey(request, m_ctx.jwtSecret)) return *denied;
  const std::string addressKey = "address:" + request.remoteAddress;
  // Counted before the body is parsed, so malformed requests cost an attempt too, unlike in
  // signup.
  if (auto wait = m_recoveryAddressLimiter.retryAfter(addressKey)) return tooMany(wait, "recovery requests");
  m_recoveryAddressLimiter.recordFailure(addressKey);
  http::Response refusal;
  auto body = parseBody(request, json::effectiveDepth(m_ctx.options.maxJsonDepth), refusal);
  if (!body) return refusal;
  const std::string email = normalizeEmail(stringField(*body, "email"));
  if (email.empty()) return authError(400, "validation_failed", "Unable to validate email address: invalid format");
  auto account = m_accounts.byEmail(email);
  if (!account.ok()) return storeFailure(account.error());
  // The same answer whether or not the account exists, and once the address had its mails.
  if (!account.value()) return http::Response::json(200, Json::object());
  const std::string mailKey = "email:" + email;
  // The wait is used only as yes or no. A 429 here would reveal that the account exists, because
  // unknown addresses never reach this count.
  if (m_recoveryMailLimiter.retryAfter(mailKey)) return http::Response::json(200, Json::object());
  m_recoveryMailLimiter.recordFailure(mailKey);

  auto link = m_accounts.issueLink(account.value()->id, kRecoveryKind, nowSeconds() + m_settings.linkSeconds);
  if (!link.ok()) return storeFailure(link.error());
  const std::string redirect = redirectTarget(request.queryParam("redirect_to").value_or(""));
  const std::string url = m_ctx.publicUrl + "/auth/v1/verify?token=" + encodeParam(link.value()) +
                          "&type=recovery&redirect_to=" + encodeParam(redirect);
  Mail mail;
  mail.to = account.value()->email;
  mail.subject = "Reset your Mirelo Studio password";
  // Whole minutes, rounded down: 3600 seconds reads as 60 minutes, 90 seconds as 1.
  mail.text =
      "Someone asked to reset the password of your Mirelo Studio account.\n\n"
      "Open this link to choose a new password. It works once, within " +
      std::to_string(m_settings.linkSeconds / 60) + " minutes:\n\n" + url +
      "\n\nIf you did not ask for this, ignore this message; your password stays as it is.\n";
  m_mailer->send(std::move(mail));
  return http::Response::json(200, Json::object());
}

http::Response AuthService::verify(const http::Request& request) {
  const std::string type = request.queryParam("type").value_or("");
  const std::string token = request.queryParam("token").value_or("");
  // Checked again although recover already did so, because the query string comes from whoever
  // opens the link.
  const std::string target = redirectTarget(request.queryParam("redirect_to").value_or(""));
  // The link is opened by a browser, so every outcome is a redirect to a page rather than JSON.
  // The result travels in the fragment, which browsers do not send to the server in the request
  // for that page.
  auto redirect = [&](const std::string& fragment) {
    http::Response r = http::Response::empty(303);
    r.setHeader("Location", target + "#" + fragment);
    // The Location holds tokens and the request URL holds the link token: the first header keeps
    // the answer out of caches, the second keeps this URL out of the Referer header.
    r.setHeader("Cache-Control", "no-store");
    r.setHeader("Referrer-Policy", "no-referrer");
    return r;
  };
  auto refused = [&] {
    return redirect("error=access_denied&error_code=otp_expired&error_description=" +
                    encodeParam("Email link is invalid or has expired"));
  };
  if (type != kRecoveryKind || token.empty()) return refused();
  auto userId = m_accounts.spendLink(token, kRecoveryKind, nowSeconds());
  if (!userId.ok()) {
    // The browser sees the same refusal for a store error as for a bad link; only the log tells
    // them apart.
    if (userId.error().code != errors::kLinkInvalid) std::cerr << "mirelo-server: auth store error on a link\n";
    return refused();
  }
  // The link has been spent by now, so if no session can be started the user has to ask for a new
  // mail.
  auto issued = m_accounts.startSession(userId.value(), kRecoveryKind);
  if (!issued.ok()) return refused();
  (void)m_accounts.touchSignIn(userId.value());
  const std::int64_t expiresAt = nowSeconds() + m_settings.accessTokenSeconds;
  // The same fields as sessionJson except the user object, which the page can fetch from /user.
  // type=recovery lets it know to ask for a new password.
  return redirect("access_token=" + encodeParam(accessToken(issued.value())) + "&expires_at=" +
                  std::to_string(expiresAt) + "&expires_in=" + std::to_string(m_settings.accessTokenSeconds) +
                  "&refresh_token=" + encodeParam(issued.value().refreshToken) + "&token_type=bearer&type=recovery");
}

namespace {

// The signed-in caller of /user and /logout, with a live session.
std::variant<Caller, http::Response> signedInCaller(const http::Request& request, const std::string& secret,
                                                    AccountStore& accounts) {
  auto identity = authenticate(request, secret);
  if (!identity.ok()) return authError(401, "bad_jwt", identity.error().message);
  // The public key also gets through authenticate, but it names no user.
  if (!identity.value().signedIn())
    return authError(401, "no_authorization", "This endpoint requires a signed-in user's token");
  Caller caller{identity.value(), {}};
  const auto& claims = caller.identity.claims;
  // A token with no session_id, or one that is not text, is accepted without a store lookup and
  // leaves sessionId empty; logout treats that case separately.
  if (claims.contains("session_id") && claims["session_id"].is_string()) {
    caller.sessionId = claims["session_id"].get<std::string>();
    // A signed token stays valid until it expires, so without this lookup it would go on working
    // here after a sign-out.
    auto alive = accounts.sessionAlive(caller.sessionId);
    if (!alive.ok()) return storeFailure(alive.error());
    if (!alive.value())
      return authError(403, "session_not_found", "Session from session_id claim in JWT does not exist");
  }
  return caller;
}

}  // namespace

http::Response AuthService::getUser(const http::Request& request) {
  auto caller = signedInCaller(request, m_ctx.jwtSecret, m_accounts);
  if (auto* denied = std::get_if<http::Response>(&caller)) return *denied;
  auto account = m_accounts.byId(std::get<Caller>(caller).identity.userId);
  if (!account.ok()) return storeFailure(account.error());
  if (!account.value()) return authError(403, errors::kUserNotFound, "User from sub claim in JWT does not exist");
  return http::Response::json(200, userJson(*account.value()));
}

http::Response AuthService::putUser(const http::Request& request) {
  auto caller = signedInCaller(request, m_ctx.jwtSecret, m_accounts);
  if (auto* denied = std::get_if<http::Response>(&caller)) return *denied;
  const std::string userId = std::get<Caller>(caller).identity.userId;
  http::Response refusal;
  auto body = parseBody(request, json::effectiveDepth(m_ctx.options.maxJsonDepth), refusal);
  if (!body) return refusal;
  auto account = m_accounts.byId(userId);
  if (!account.ok()) return storeFailure(account.error());
  if (!account.value()) return authError(403, errors::kUserNotFound, "User from sub claim in JWT does not exist");
  Account current = *account.value();

  // Sending the current address back is allowed, in any letter case, so a client may return the
  // whole user object. A value that is not a string reads as empty and is refused as a change.
  if (body->contains("email") && normalizeEmail(stringField(*body, "email")) != current.email)
    return authError(422, "validation_failed", "Changing the email address is not supported");

  // Check everything before writing anything: a refused update changes nothing.
  std::optional<std::string> newHash;
  if (body->contains("password")) {
    const auto& p = (*body)["password"];
    if (!p.is_string()) return authError(422, "validation_failed", "password must be a string");
    if (auto ok = checkNewPassword(p.get<std::string>()); !ok.ok())
      return authError(422, ok.error().code, ok.error().message);
    // Hashing writes nothing, so a fault found in `data` further down still leaves the stored
    // password untouched.
    auto hash = hashPassword(p.get<std::string>(), m_settings.hashCost);
    if (!hash.ok()) return storeFailure(hash.error());
    newHash = hash.value();
  }
  std::optional<Json> merged;
  if (body->contains("data")) {
    const auto& data = (*body)["data"];
    if (!data.is_object()) return authError(422, "validation_failed", "data must be an object");
    Json next = current.metadata;
    // A shallow merge: {"a":1,"b":2} updated with {"b":3} gives {"a":1,"b":3}. Nested objects are
    // replaced whole, and a null is stored as null instead of removing the key.
    for (auto it = data.begin(); it != data.end(); ++it) next[it.key()] = it.value();
    // The user name is the sign-in key and the profile's; it does not change here.
    if (current.metadata.contains("username")) next["username"] = current.metadata["username"];
    // Measured after merging, otherwise a series of small updates could grow the stored metadata
    // without limit.
    if (next.dump().size() > kMaxMetadataBytes) return authError(422, "validation_failed", "data is too large");
    merged = std::move(next);
  }
  // The two optionals record what the body asked for. A body with neither part writes nothing and
  // simply gets the current user back.
  if (newHash)
    if (auto r = m_accounts.setPassword(userId, *newHash); !r.ok()) return storeFailure(r.error());
  if (merged)
    if (auto r = m_accounts.setMetadata(userId, *merged); !r.ok()) return storeFailure(r.error());
  auto updated = m_accounts.byId(userId);
  if (!updated.ok() || !updated.value())
    return storeFailure(updated.ok() ? mirelo::Error{"account vanished"} : updated.error());
  return http::Response::json(200, userJson(*updated.value()));
}

http::Response AuthService::logout(const http::Request& request) {
  auto caller = signedInCaller(request, m_ctx.jwtSecret, m_accounts);
  if (auto* denied = std::get_if<http::Response>(&caller)) return *denied;
  const Caller& c = std::get<Caller>(caller);
  const std::string scope = request.queryParam("scope").value_or("global");
  LogoutScope s = LogoutScope::Global;
  if (scope == "local") s = LogoutScope::Local;
  else if (scope == "others") s = LogoutScope::Others;
  else if (scope != "global") return authError(400, "validation_failed", "scope must be global, local or others");
  // Without a session in the token only "everywhere" can be meant.
  if (c.sessionId.empty()) s = s == LogoutScope::Others ? LogoutScope::Others : LogoutScope::Global;
  // "others" spares the caller's own session, which is unknown here, so nothing is ended and the
  // answer is still a success. "local" has just been widened to Global, so endSessions gets an
  // empty session id only together with Global.
  if (c.sessionId.empty() && s == LogoutScope::Others) return http::Response::empty(204);
  if (auto r = m_accounts.endSessions(c.identity.userId, s, c.sessionId); !r.ok()) return storeFailure(r.error());
  return http::Response::empty(204);
}

// Returns a copy of the pointer, so the caller's service stays alive even if the stop hook erases
// the entry right after the lock is released.
std::shared_ptr<AuthService> authServiceFor(const ServerContext& ctx) {
  std::lock_guard lock(g_registryMutex);
  auto it = registry().find(&ctx);
  return it == registry().end() ? nullptr : it->second;
}

}  // namespace mirelo::server::auth

namespace mirelo::server {

namespace {

// A whole number from the environment, or `fallback` when unset or not a number.
std::size_t countFromEnvironment(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text, &end, 10);
  // The whole text has to be a number: "20" gives 20, while "20x" stops at the x and gives the
  // fallback. "0" is a number and gives 0, not the fallback.
  return *end == '\0' ? static_cast<std::size_t>(n) : fallback;
}

}  // namespace

void mountAuth(ServerContext& ctx, http::Router& router) {
  auth::AuthSettings settings;
  // A variable that is set but empty leaves siteUrl empty, which redirectTarget treats like an
  // unset one.
  if (const char* site = std::getenv("MIRELO_SITE_URL")) settings.siteUrl = site;
  settings.signupsPerAddress = countFromEnvironment("MIRELO_SIGNUPS_PER_HOUR", settings.signupsPerAddress);
  settings.recoveryMailsPerEmail =
      countFromEnvironment("MIRELO_RECOVERY_MAILS_PER_HOUR", settings.recoveryMailsPerEmail);
  settings.recoveryRequestsPerAddress =
      countFromEnvironment("MIRELO_RECOVERY_REQUESTS_PER_HOUR", settings.recoveryRequestsPerAddress);
  auto smtp = auth::SmtpSettings::fromEnvironment();
  std::unique_ptr<auth::Mailer> mailer;
  if (smtp.configured()) mailer = std::make_unique<auth::SmtpMailer>(smtp);
  else mailer = std::make_unique<auth::OutboxMailer>(ctx.options.storageDir / "outbox");

  auto service = std::make_shared<auth::AuthService>(ctx, std::move(settings), std::move(mailer));
  // A failure here is only logged and mounting goes on, so the server still starts with the routes
  // in place.
  if (auto r = service->accounts().ensureSchema(); !r.ok())
    std::cerr << "mirelo-server: cannot create the account tables: " << r.error().message << "\n";
  service->mount(router, service);
  {
    std::lock_guard lock(auth::g_registryMutex);
    auth::registry()[&ctx] = service;
  }
  // The hook uses this pointer only as a map key and never reads the context through it.
  const ServerContext* key = &ctx;
  // The entry is taken out under the lock but stopped after it is released, so a slow mailer does
  // not hold up authServiceFor. `stopped` keeps the service alive meanwhile, and a second run
  // finds no entry and returns.
  ctx.hooks.onStop([key] {
    std::shared_ptr<auth::AuthService> stopped;
    {
      std::lock_guard lock(auth::g_registryMutex);
      auto it = auth::registry().find(key);
      if (it == auth::registry().end()) return;
      stopped = it->second;
      auth::registry().erase(it);
    }
    stopped->stop();
  });
}

}  // namespace mirelo::server
