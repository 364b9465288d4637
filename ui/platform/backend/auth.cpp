/*
 * Keeps one signed-in session for the backend client: finds it at start-up, stores it, renews it
 * and tells listeners about changes. Start-up runs once, first trying tokens in the page address,
 * then local storage, and ends in finishStart, which releases the calls queued by whenStarted.
 * After that, sign-in, renewal, user updates and sign-out go through setSession, which updates
 * m_session and storage, informs the token listener and then emits the event. Requests are
 * asynchronous, so callbacks that touch the client hold a weak pointer to m_alive and stop once it
 * has expired.
 */
#include "platform/backend/auth.hpp"

#include <algorithm>

#include "platform/backend/url.hpp"

namespace mirelo::backend {
namespace {

// Accepts a JSON number or a string of decimal digits, since values taken from the address arrive
// as text. The string "90" goes 0, 9, 90. A missing key, an empty string or any non-digit gives 0,
// so "-5" and "12a" both read as 0, which callers treat as absent.
std::int64_t jsonInt(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) return 0;
  if (it->is_number()) return it->get<std::int64_t>();
  if (it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    std::int64_t value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return 0;
      value = value * 10 + (c - '0');
    }
    return value;
  }
  return 0;
}

HttpRequest jsonRequest(const std::string& method, std::string url, const Json& body) {
  HttpRequest request{method, std::move(url), {{"Content-Type", "application/json"}}, body.dump()};
  return request;
}

// Parameters a sign-in link leaves in the address; none of them may stay there.
constexpr const char* kAddressAuthParams[] = {
    "access_token",   "refresh_token",          "expires_in", "expires_at", "token_type",       "type",
    "provider_token", "provider_refresh_token", "error",      "error_code", "error_description"};

bool isAddressAuthParam(const std::string& key) {
  return std::any_of(std::begin(kAddressAuthParams), std::end(kAddressAuthParams),
                     [&](const char* name) { return key == name; });
}

// The first match wins when a key is repeated. A missing key gives an empty string, so callers
// cannot tell it from a key with an empty value.
std::string findParam(const Params& params, const std::string& key) {
  for (const auto& [k, v] : params) {
    if (k == key) return v;
  }
  return {};
}

// Parameters that are not about sign-in keep their order and duplicates, so the rest of the page's
// address survives the clean-up.
Params withoutAuthParams(const Params& params) {
  Params kept;
  for (const auto& param : params) {
    if (!isAddressAuthParam(param.first)) kept.push_back(param);
  }
  return kept;
}

}  // namespace

std::string Session::userId() const { return jsonText(user, "id"); }

// Uses the same keys that fromJson reads, so a stored session can be read back. The absolute
// expires_at is stored too, so reloading the page does not extend the session's life.
Json Session::toJson() const {
  return Json{{"access_token", accessToken}, {"refresh_token", refreshToken}, {"token_type", tokenType},
              {"expires_in", expiresIn},     {"expires_at", expiresAt},       {"user", user}};
}

std::optional<Session> Session::fromJson(const Json& json, std::int64_t nowSeconds) {
  if (!json.is_object()) return std::nullopt;
  Session session;
  session.accessToken = jsonText(json, "access_token");
  session.refreshToken = jsonText(json, "refresh_token");
  // Both tokens are required: without the refresh token the session could never be renewed.
  if (session.accessToken.empty() || session.refreshToken.empty()) return std::nullopt;
  std::string type = jsonText(json, "token_type");
  // An empty or missing type keeps the default "bearer".
  if (!type.empty()) session.tokenType = type;
  session.expiresIn = jsonInt(json, "expires_in");
  session.expiresAt = jsonInt(json, "expires_at");
  // With nowSeconds 1000 and expires_in 3600 this gives 4600. If both fields are missing, the
  // expiry is the current second, so the session counts as due for renewal at once.
  if (session.expiresAt == 0) session.expiresAt = nowSeconds + session.expiresIn;
  auto user = json.find("user");
  // A missing user stays null, which refresh relies on to know that it must carry the old user
  // over.
  if (user != json.end() && user->is_object()) session.user = *user;
  return session;
}

AuthClient::AuthClient(std::shared_ptr<ClientCore> core) : m_core(std::move(core)) {}

// Callbacks test whether m_alive has expired, not the value it holds. The client owns the only
// strong reference, so they turn into no-ops once the members are destroyed. The pending timer is
// cancelled here as well.
AuthClient::~AuthClient() {
  *m_alive = false;
  stopTick();
}

std::int64_t AuthClient::nowMs() { return m_core->env().nowMs(); }

void AuthClient::start() {
  // Repeated calls do nothing, so the visibility handler is registered once and start-up runs
  // once.
  if (m_started || m_starting) return;
  m_starting = true;
  std::weak_ptr<bool> alive = m_alive;
  m_core->env().onVisibilityChange([this, alive](bool visible) {
    if (alive.expired()) return;
    if (visible) {
      // No timer runs while the page is hidden, so the token may have come close to expiry
      // meanwhile. Check at once instead of waiting for the next tick.
      checkRenewal();
      scheduleTick();
    } else {
      stopTick();
    }
  });
  if (!takeUpAddressSession()) loadStoredSession();
}

// Every start-up path ends here. m_started is set before the waiters run, so a waiter that calls
// whenStarted again is served directly instead of being queued on a list that nobody will empty.
void AuthClient::finishStart() {
  m_starting = false;
  m_started = true;
  if (m_core->env().isVisible()) scheduleTick();
  // The list is moved into a local so that the loop does not depend on a member while waiters run
  // arbitrary code. Each waiter checks for itself whether the client is still there.
  auto waiters = std::move(m_startWaiters);
  m_startWaiters.clear();
  for (auto& waiter : waiters) waiter();
}

// Runs fn synchronously when start-up is over, otherwise queues it and starts the client if nobody
// has. Callers must therefore be ready for fn to run before this returns.
void AuthClient::whenStarted(std::function<void()> fn) {
  if (m_started) {
    fn();
    return;
  }
  // Queue before starting: start may finish within the call when no request is needed, and
  // finishStart would then miss a waiter added afterwards.
  m_startWaiters.push_back(std::move(fn));
  start();
}

// Returns true when it has taken charge of start-up, in which case the request's callback
// completes it. On false the caller must go on with the stored session. An error link is cleaned
// out of the address but still returns false.
bool AuthClient::takeUpAddressSession() {
  Environment& env = m_core->env();
  PageAddress address = splitAddress(env.pageUrl());
  Params fragment = parseParams(address.fragment);
  Params query = parseParams(address.query);
  const Params* source = nullptr;
  // The fragment is looked at before the query, and the first one that carries a token or an error
  // is the only source. Both are cleaned below all the same.
  for (const Params* params : {&fragment, &query}) {
    if (!findParam(*params, "access_token").empty() || !findParam(*params, "error_description").empty() ||
        !findParam(*params, "error").empty()) {
      source = params;
      break;
    }
  }
  if (!source) return false;

  // Tokens must not linger in the address bar or the history, whatever happens next.
  Params tokenParams = *source;
  PageAddress cleaned = address;
  cleaned.fragment = buildQueryString(withoutAuthParams(fragment));
  cleaned.query = buildQueryString(withoutAuthParams(query));
  env.replacePageUrl(joinAddress(cleaned));

  std::string accessToken = findParam(tokenParams, "access_token");
  std::string refreshToken = findParam(tokenParams, "refresh_token");
  if (accessToken.empty() || refreshToken.empty()) return false;  // an error link: nothing to take up

  // Absent parameters become empty strings here. fromJson then keeps the default token type and
  // reads the expiry numbers as 0.
  Json tokenJson{{"access_token", accessToken},
                 {"refresh_token", refreshToken},
                 {"token_type", findParam(tokenParams, "token_type")},
                 {"expires_in", findParam(tokenParams, "expires_in")},
                 {"expires_at", findParam(tokenParams, "expires_at")}};
  bool recovery = findParam(tokenParams, "type") == "recovery";
  std::weak_ptr<bool> alive = m_alive;
  // The link's token is only trusted once the backend names its user.
  m_core->sendWithToken(HttpRequest{"GET", m_core->endpoint("/auth/v1/user"), {}, {}}, accessToken,
                        [this, alive, tokenJson, recovery](HttpResponse response) {
                          if (alive.expired()) return;
                          // A failed request leaves user null, so it falls into the same branch as
                          // an answer without a user id: the link is dropped and the stored
                          // session is tried.
                          Json user = isSuccess(response) ? parseJson(response.body) : Json();
                          auto session = Session::fromJson(tokenJson, nowMs() / 1000);
                          if (!session || !user.is_object() || jsonText(user, "id").empty()) {
                            loadStoredSession();
                            return;
                          }
                          session->user = user;
                          // Must come before finishStart. While m_started is false, setSession
                          // only notes the event, and the waiters released next then find the new
                          // session already in place.
                          setSession(std::move(session), recovery ? kPasswordRecovery : kSignedIn);
                          finishStart();
                        });
  return true;
}

// Also the fallback when the address tokens are refused. It ends in finishStart, either directly
// or after a renewal.
void AuthClient::loadStoredSession() {
  Environment& env = m_core->env();
  std::optional<std::string> stored = env.storageGet(kSessionStorageKey);
  std::optional<Session> session;
  if (stored) session = Session::fromJson(parseJson(*stored), nowMs() / 1000);
  // An entry that yields no session, for example one without a refresh token, is removed so that
  // it is not tried again at the next start.
  if (stored && !session) env.storageRemove(kSessionStorageKey);
  // Assigned directly rather than through setSession, because storage already holds this session
  // and listeners learn of it through their initial event.
  m_session = session;
  if (m_tokenListener && m_session) m_tokenListener(m_session->accessToken);
  // Start-up waits for the renewal so that waiters do not receive a token about to expire. With
  // expiresAt 1000, a clock of 910001 ms leaves 89999 ms and renews, while 910000 ms leaves
  // exactly 90000 and does not.
  if (m_session && m_session->expiresAt * 1000 - nowMs() < kRefreshMarginMs) {
    std::weak_ptr<bool> alive = m_alive;
    refresh([this, alive](Result<std::optional<Session>>) {
      // The result is ignored on purpose: start-up must complete even when the renewal fails, and
      // m_session already shows the outcome.
      if (!alive.expired()) finishStart();
    });
    return;
  }
  finishStart();
}

// The order matters: the member, storage and the token listener are all up to date before any auth
// listener hears the event. Passing no session clears the stored entry and hands the token
// listener the anonymous key.
void AuthClient::setSession(std::optional<Session> session, const char* event) {
  m_session = std::move(session);
  Environment& env = m_core->env();
  if (m_session) {
    env.storageSet(kSessionStorageKey, m_session->toJson().dump());
  } else {
    env.storageRemove(kSessionStorageKey);
  }
  if (m_tokenListener) m_tokenListener(m_session ? m_session->accessToken : m_core->config().anonKey);
  if (!m_started) {
    // Nobody may be listening yet at start-up: a session taken up from the address is told
    // to every listener right after its initial session instead.
    if (event == std::string(kPasswordRecovery) || event == std::string(kSignedIn)) m_startEvent = event;
    return;
  }
  // A later change makes the start-up event stale. Listeners added from now on hear only the
  // initial session.
  m_startEvent.reset();
  emit(event);
}

void AuthClient::emit(const std::string& event) {
  // Copy first: a listener may unsubscribe itself or others.
  auto listeners = m_listeners;
  std::weak_ptr<bool> alive = m_alive;
  for (auto& [id, listener] : listeners) {
    if (alive.expired()) return;
    // The lookup in the live map skips a listener that an earlier one has just removed. One added
    // during the loop is not in the copy and gets its initial session instead.
    if (m_listeners.count(id)) listener(event, m_session);
  }
}

// Once the client has started, the listener is called before this returns, so the caller does not
// yet have the id during that first call.
std::uint64_t AuthClient::onAuthStateChange(AuthListener listener) {
  std::uint64_t id = m_nextListener++;
  m_listeners.emplace(id, std::move(listener));
  std::weak_ptr<bool> alive = m_alive;
  whenStarted([this, alive, id] {
    if (alive.expired()) return;
    auto it = m_listeners.find(id);
    if (it == m_listeners.end()) return;
    // Called through a copy, because the listener may unsubscribe itself and so destroy the stored
    // function while it is running.
    auto listener = it->second;
    // Read before the first call: the listener may change the session, which resets m_startEvent,
    // or may destroy the client.
    std::optional<std::string> startEvent = m_startEvent;
    listener(kInitialSession, m_session);
    if (startEvent && !alive.expired() && m_listeners.count(id)) listener(*startEvent, m_session);
  });
  return id;
}

void AuthClient::offAuthStateChange(std::uint64_t id) { m_listeners.erase(id); }

// Callers that arrive while a renewal is running join its waiters and share the one answer.
// Without a session there is nothing to renew, and done gets an empty success at once.
void AuthClient::refresh(SessionWaiter done) {
  if (!m_session) {
    done(std::optional<Session>{});
    return;
  }
  m_refreshWaiters.push_back(std::move(done));
  if (m_refreshing) return;  // renewal tokens are single-use: one request at a time
  m_refreshing = true;
  std::weak_ptr<bool> alive = m_alive;
  m_core->sendWithToken(jsonRequest("POST", m_core->endpoint("/auth/v1/token?grant_type=refresh_token"),
                                    Json{{"refresh_token", m_session->refreshToken}}),
                        m_core->config().anonKey, [this, alive](HttpResponse response) {
                          if (alive.expired()) return;
                          // The flag and the waiter list are reset before any listener or waiter
                          // runs, so that one of them can begin a fresh renewal without being
                          // attached to this finished one.
                          m_refreshing = false;
                          auto waiters = std::move(m_refreshWaiters);
                          m_refreshWaiters.clear();
                          std::optional<Session> renewed;
                          if (isSuccess(response))
                            renewed = Session::fromJson(parseJson(response.body), nowMs() / 1000);
                          if (renewed) {
                            // A renewal answer may leave out the user. The known one is kept,
                            // otherwise the session would lose its user id.
                            if (renewed->user.is_null() && m_session) renewed->user = m_session->user;
                            setSession(renewed, kTokenRefreshed);
                            for (auto& waiter : waiters) waiter(m_session);
                            return;
                          }
                          Error error = errorFromResponse(response);
                          if (isSuccess(response)) error = Error{"The backend answered no session", "", "", ""};
                          // Offline or a server fault: keep the session and try again later. A refusal means
                          // the renewal token is spent or revoked, so the session is over.
                          bool retryable = response.status == 0 || response.status >= 500;
                          // For example, status 503 or 0 leaves the session in place, while 400
                          // clears it and emits the sign-out. The waiters get the error in both
                          // cases.
                          if (!retryable && m_session) setSession(std::nullopt, kSignedOut);
                          for (auto& waiter : waiters) waiter(error);
                        });
}

void AuthClient::checkRenewal() {
  if (!m_started || !m_session || m_refreshing) return;
  if (m_session->expiresAt * 1000 - nowMs() < kRefreshMarginMs) refresh([](Result<std::optional<Session>>) {});
}

// The timer fires once and re-arms itself while the page is visible. Stopping first guarantees a
// single pending tick even when several callers schedule one.
void AuthClient::scheduleTick() {
  stopTick();
  std::weak_ptr<bool> alive = m_alive;
  m_tick = m_core->env().setTimeout(kRefreshTickMs, [this, alive] {
    if (alive.expired()) return;
    // This id has already fired, so it is forgotten before scheduleTick would try to cancel it.
    m_tick.reset();
    checkRenewal();
    if (m_core->env().isVisible()) scheduleTick();
  });
}

void AuthClient::stopTick() {
  if (m_tick) m_core->env().clearTimeout(*m_tick);
  m_tick.reset();
}

void AuthClient::getSession(std::function<void(Result<std::optional<Session>>)> done) {
  std::weak_ptr<bool> alive = m_alive;
  whenStarted([this, alive, done = std::move(done)]() mutable {
    if (alive.expired()) return;
    if (m_session && m_session->expiresAt * 1000 - nowMs() < kRefreshMarginMs) {
      // A failed renewal still answers the session while it may be valid (offline start).
      refresh([this, alive, done = std::move(done)](Result<std::optional<Session>> result) {
        if (alive.expired()) return;
        // After a failed renewal m_session tells the two cases apart: still set after an outage,
        // so the old session is answered, or cleared by a refusal, so the error is passed on.
        if (result.ok() || m_session) {
          done(m_session);
        } else {
          done(result.error());
        }
      });
      return;
    }
    done(m_session);
  });
}

void AuthClient::withAccessToken(std::function<void(std::string)> done) {
  std::weak_ptr<bool> alive = m_alive;
  getSession([this, alive, done = std::move(done)](Result<std::optional<Session>> result) {
    if (alive.expired()) return;
    if (result.ok() && result.value()) {
      done(result.value()->accessToken);
    } else {
      // Having no session and failing to renew one both fall back to the anonymous key, so done
      // always receives a token while the client exists.
      done(m_core->config().anonKey);
    }
  });
}

void AuthClient::userRequest(const char* method, const Json& body, std::function<void(Result<Json>)> done) {
  std::weak_ptr<bool> alive = m_alive;
  getSession([this, alive, method, body, done = std::move(done)](Result<std::optional<Session>> result) mutable {
    if (alive.expired()) return;
    if (!result.ok()) {
      done(result.error());
      return;
    }
    if (!result.value()) {
      done(Error{"Auth session missing!", "session_not_found", "", ""});
      return;
    }
    const std::string url = m_core->endpoint("/auth/v1/user");
    HttpRequest request = body.is_null() ? HttpRequest{method, url, {}, {}} : jsonRequest(method, url, body);
    // This callback captures only done and touches nothing of the client, so it needs no alive
    // check.
    m_core->sendWithToken(std::move(request), result.value()->accessToken, [done](HttpResponse response) {
      if (!isSuccess(response)) {
        done(errorFromResponse(response));
        return;
      }
      Json user = parseJson(response.body);
      if (!user.is_object()) {
        done(Error{"The backend answered no user", "", "", ""});
        return;
      }
      done(std::move(user));
    });
  });
}

// The answer goes to the caller only; the user held in m_session is not updated.
void AuthClient::getUser(std::function<void(Result<Json>)> done) { userRequest("GET", Json(), std::move(done)); }

void AuthClient::adoptSignIn(HttpResponse response, std::function<void(Result<AuthResponse>)> done) {
  if (!isSuccess(response)) {
    done(errorFromResponse(response));
    return;
  }
  Json body = parseJson(response.body);
  if (!body.is_object()) {
    done(Error{"The backend answered malformed JSON", "", "", ""});
    return;
  }
  AuthResponse answer;
  answer.session = Session::fromJson(body, nowMs() / 1000);
  if (answer.session) {
    answer.user = answer.session->user;
    // Listeners hear of the sign-in before the caller's done runs. The answer keeps its own copy
    // of the session.
    setSession(answer.session, kSignedIn);
  } else {
    // Sign-up without an immediate session answers the user itself.
    auto user = body.find("user");
    // Without a "user" field the whole body is taken as the user.
    answer.user = user != body.end() ? *user : body;
  }
  done(std::move(answer));
}

void AuthClient::requestSession(std::string path, Json body, std::function<void(Result<AuthResponse>)> done) {
  std::weak_ptr<bool> alive = m_alive;
  // Waiting for start-up keeps loadStoredSession from overwriting the session that this sign-in
  // brings.
  whenStarted([this, alive, path = std::move(path), body = std::move(body), done = std::move(done)]() mutable {
    if (alive.expired()) return;
    m_core->sendWithToken(jsonRequest("POST", m_core->endpoint(path), body), m_core->config().anonKey,
                          [this, alive, done = std::move(done)](HttpResponse response) mutable {
                            if (!alive.expired()) adoptSignIn(std::move(response), std::move(done));
                          });
  });
}

void AuthClient::signUp(const std::string& email, const std::string& password, const Json& metadata,
                        std::function<void(Result<AuthResponse>)> done) {
  // Metadata that is not an object, null included, is sent as an empty object.
  requestSession(
      "/auth/v1/signup",
      Json{{"email", email}, {"password", password}, {"data", metadata.is_object() ? metadata : Json::object()}},
      std::move(done));
}

void AuthClient::signInWithPassword(const std::string& email, const std::string& password,
                                    std::function<void(Result<AuthResponse>)> done) {
  requestSession("/auth/v1/token?grant_type=password", Json{{"email", email}, {"password", password}}, std::move(done));
}

void AuthClient::signInWithUsername(const std::string& username, const std::string& password,
                                    std::function<void(Result<AuthResponse>)> done) {
  requestSession(kUsernameSignInPath, Json{{"username", username}, {"password", password}}, std::move(done));
}

void AuthClient::resetPasswordForEmail(const std::string& email, std::function<void(Result<void>)> done) {
  // Needs no session, so unlike the sign-in calls it does not wait for start-up.
  m_core->sendWithToken(jsonRequest("POST", m_core->endpoint("/auth/v1/recover"), Json{{"email", email}}),
                        m_core->config().anonKey, [done = std::move(done)](HttpResponse response) {
                          if (isSuccess(response)) {
                            done(Result<void>());
                          } else {
                            done(errorFromResponse(response));
                          }
                        });
}

void AuthClient::updateUser(const Json& attributes, std::function<void(Result<Json>)> done) {
  std::weak_ptr<bool> alive = m_alive;
  userRequest("PUT", attributes, [this, alive, done = std::move(done)](Result<Json> user) {
    if (alive.expired()) return;
    if (user.ok() && m_session) {
      // Only the user is replaced; the tokens and expiry stay as they are. Going through
      // setSession also stores the new user and emits the event before done runs.
      Session updated = *m_session;
      updated.user = user.value();
      setSession(updated, kUserUpdated);
    }
    done(std::move(user));
  });
}

void AuthClient::signOut(std::function<void(Result<void>)> done) {
  std::weak_ptr<bool> alive = m_alive;
  whenStarted([this, alive, done = std::move(done)]() mutable {
    if (alive.expired()) return;
    if (!m_session) {
      done(Result<void>());
      return;
    }
    // Token and user id are copied now because m_session may be renewed or replaced before the
    // answer arrives.
    const std::string token = m_session->accessToken;
    const std::string userId = m_session->userId();
    // The session is kept until the backend agrees: a refused sign-out leaves the writer signed
    // in, never half signed out with the server still holding the session.
    m_core->sendWithToken(HttpRequest{"POST", m_core->endpoint("/auth/v1/logout?scope=global"), {}, {}}, token,
                          [this, alive, userId, done = std::move(done)](HttpResponse response) {
                            if (alive.expired()) return;
                            // An expired or already revoked session is signed out all the same.
                            const bool ended = isSuccess(response) || response.status == 401 ||
                                               response.status == 403 || response.status == 404;
                            // Any other failure, such as 500 or being offline with status 0, keeps
                            // the session and reports the error, so the caller can try again.
                            if (!ended) {
                              done(errorFromResponse(response));
                              return;
                            }
                            // A renewal meanwhile keeps the same user; another user's sign-in is left alone.
                            if (m_session && m_session->userId() == userId) setSession(std::nullopt, kSignedOut);
                            done(Result<void>());
                          });
  });
}

}  // namespace mirelo::backend
