#pragma once
// Sessions and accounts: sign-up, sign-in (e-mail or user name), renewal, recovery links,
// user updates and sign-out, with the events the shell follows.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend/core.hpp"

namespace mirelo::backend {

struct Session {
  std::string accessToken;
  std::string refreshToken;
  std::string tokenType = "bearer";
  std::int64_t expiresIn = 0;  // seconds, as granted
  std::int64_t expiresAt = 0;  // seconds since the epoch
  Json user;

  std::string userId() const;
  Json toJson() const;
  // Reads a stored session or a token answer; nowSeconds fills a missing expires_at.
  static std::optional<Session> fromJson(const Json& json, std::int64_t nowSeconds);
};

inline constexpr const char* kSignedIn = "SIGNED_IN";
inline constexpr const char* kSignedOut = "SIGNED_OUT";
inline constexpr const char* kPasswordRecovery = "PASSWORD_RECOVERY";
inline constexpr const char* kTokenRefreshed = "TOKEN_REFRESHED";
inline constexpr const char* kUserUpdated = "USER_UPDATED";
inline constexpr const char* kInitialSession = "INITIAL_SESSION";

// Renewal: checked every 30 s while the window is visible; renewed within 90 s of expiry.
inline constexpr std::int64_t kRefreshTickMs = 30'000;
inline constexpr std::int64_t kRefreshMarginMs = 90'000;

// The user-name sign-in: the backend finds the account by exact user name and answers a
// session, or this code when no profile has that name.
inline constexpr const char* kUsernameSignInPath = "/auth/v1/token?grant_type=username";
inline constexpr const char* kUserNotFoundCode = "user_not_found";

using AuthListener = std::function<void(const std::string& event, const std::optional<Session>& session)>;

struct AuthResponse {
  Json user;                       // null when the backend answered no user
  std::optional<Session> session;  // none when the account still needs confirming
};

class AuthClient {
 public:
  explicit AuthClient(std::shared_ptr<ClientCore> core);
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  // Takes up a session carried in the page address, else the stored one, then keeps it renewed.
  void start();

  // The listener first hears "INITIAL_SESSION" once the session is known, then every change.
  std::uint64_t onAuthStateChange(AuthListener listener);
  void offAuthStateChange(std::uint64_t id);

  void getSession(std::function<void(Result<std::optional<Session>>)> done);
  // Asks the backend, so a revoked or deleted account is noticed.
  void getUser(std::function<void(Result<Json>)> done);

  void signUp(const std::string& email, const std::string& password, const Json& metadata,
              std::function<void(Result<AuthResponse>)> done);
  void signInWithPassword(const std::string& email, const std::string& password,
                          std::function<void(Result<AuthResponse>)> done);
  void signInWithUsername(const std::string& username, const std::string& password,
                          std::function<void(Result<AuthResponse>)> done);
  void resetPasswordForEmail(const std::string& email, std::function<void(Result<void>)> done);
  // attributes: {"password": ...} and/or {"data": {...metadata...}}.
  void updateUser(const Json& attributes, std::function<void(Result<Json>)> done);
  void signOut(std::function<void(Result<void>)> done);

  // Awaitable forms of the calls above.
  async::Future<Result<std::optional<Session>>> getSession() {
    return answerOf<std::optional<Session>>([this](auto done) { getSession(std::move(done)); });
  }
  async::Future<Result<Json>> getUser() {
    return answerOf<Json>([this](auto done) { getUser(std::move(done)); });
  }
  async::Future<Result<AuthResponse>> signUp(const std::string& email, const std::string& password,
                                             const Json& metadata) {
    return answerOf<AuthResponse>([&](auto done) { signUp(email, password, metadata, std::move(done)); });
  }
  async::Future<Result<AuthResponse>> signInWithPassword(const std::string& email, const std::string& password) {
    return answerOf<AuthResponse>([&](auto done) { signInWithPassword(email, password, std::move(done)); });
  }
  async::Future<Result<AuthResponse>> signInWithUsername(const std::string& username, const std::string& password) {
    return answerOf<AuthResponse>([&](auto done) { signInWithUsername(username, password, std::move(done)); });
  }
  async::Future<Result<void>> resetPasswordForEmail(const std::string& email) {
    return answerOf<void>([&](auto done) { resetPasswordForEmail(email, std::move(done)); });
  }
  async::Future<Result<Json>> updateUser(const Json& attributes) {
    return answerOf<Json>([&](auto done) { updateUser(attributes, std::move(done)); });
  }
  async::Future<Result<void>> signOut() {
    return answerOf<void>([this](auto done) { signOut(std::move(done)); });
  }

  // The bearer token for a request: the session's (renewed first when close to expiry),
  // else the anonymous key. Waits for start-up.
  void withAccessToken(std::function<void(std::string)> done);
  const std::optional<Session>& currentSession() const { return m_session; }

  // Realtime follows the token through this.
  void setTokenListener(std::function<void(const std::string&)> listener) { m_tokenListener = std::move(listener); }

  // One renewal check; the timer calls it every 30 s while visible.
  void checkRenewal();

 private:
  using SessionWaiter = std::function<void(Result<std::optional<Session>>)>;

  void finishStart();
  void loadStoredSession();
  bool takeUpAddressSession();
  void whenStarted(std::function<void()> fn);
  void refresh(SessionWaiter done);
  void adoptSignIn(HttpResponse response, std::function<void(Result<AuthResponse>)> done);
  // GET or PUT (body not null) of the signed-in user with the session's token.
  void userRequest(const char* method, const Json& body, std::function<void(Result<Json>)> done);
  // POSTs with the anonymous key and adopts the session the answer carries.
  void requestSession(std::string path, Json body, std::function<void(Result<AuthResponse>)> done);
  void setSession(std::optional<Session> session, const char* event);
  void emit(const std::string& event);
  void scheduleTick();
  void stopTick();
  std::int64_t nowMs();

  std::shared_ptr<ClientCore> m_core;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  std::optional<Session> m_session;
  bool m_started = false;
  bool m_starting = false;
  std::vector<std::function<void()>> m_startWaiters;
  bool m_refreshing = false;
  std::vector<SessionWaiter> m_refreshWaiters;
  std::map<std::uint64_t, AuthListener> m_listeners;
  std::uint64_t m_nextListener = 1;
  std::optional<TimerId> m_tick;
  std::function<void(const std::string&)> m_tokenListener;
  std::optional<std::string> m_startEvent;
};

}  // namespace mirelo::backend
