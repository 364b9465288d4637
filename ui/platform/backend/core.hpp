#pragma once
// Shared plumbing of the backend client: configuration, the authenticated request path
// and the mapping of every failure onto the backend's {message, code, details, hint}.
#include <functional>
#include <memory>
#include <string>

#include "common/json.hpp"

#include "platform/backend/transport.hpp"
#include "platform/async/future.hpp"
#include "common/result.hpp"

namespace mirelo::backend {

// The awaitable form of a call that answers through a callback:
//   return answerOf<Json>([&](auto done) { exec(std::move(done)); });
template <typename T, typename Start>
async::Future<Result<T>> answerOf(Start&& start) {
  async::Promise<Result<T>> answer;
  start([answer](Result<T> r) { answer.resolve(std::move(r)); });
  return answer.future();
}

using mirelo::Json;

struct BackendConfig {
  std::string url;      // e.g. "https://example.invalid" or "http://127.0.0.1:5400", no trailing slash needed
  std::string anonKey;  // the public anonymous key
};

// Local-storage key of the session: one fixed key, so a session survives a backend whose
// port changes between runs (the desktop host's in-process server).
inline constexpr const char* kSessionStorageKey = "mirelo-auth-token";

using mirelo::jsonText;
using mirelo::parseJson;

// Network failures answer status 0; they come back with an empty code.
Error errorFromResponse(const HttpResponse& response);
bool isSuccess(const HttpResponse& response);
// An error's four fields as one JSON object's text, for the console.
std::string errorJson(const Error& e);

class AuthClient;

class ClientCore {
 public:
  ClientCore(BackendConfig config, std::shared_ptr<Transport> transport, std::shared_ptr<Environment> env);

  const BackendConfig& config() const { return m_config; }
  Transport& transport() { return *m_transport; }
  Environment& env() { return *m_env; }
  std::string endpoint(const std::string& path) const;  // base address + path

  void setAuth(AuthClient* auth) { m_auth = auth; }
  AuthClient* auth() { return m_auth; }

  // Adds apikey and Authorization (the session's access token, renewed first when it is
  // about to expire, else the anonymous key), then sends.
  void send(HttpRequest request, std::function<void(HttpResponse)> done);
  // Sends with the given bearer token, no session look-up.
  void sendWithToken(HttpRequest request, const std::string& token, std::function<void(HttpResponse)> done);

 private:
  BackendConfig m_config;
  std::shared_ptr<Transport> m_transport;
  std::shared_ptr<Environment> m_env;
  AuthClient* m_auth = nullptr;
};

}  // namespace mirelo::backend
