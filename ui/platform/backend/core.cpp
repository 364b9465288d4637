#include "platform/backend/core.hpp"

#include "platform/backend/auth.hpp"

namespace mirelo::backend {

bool isSuccess(const HttpResponse& response) { return response.status >= 200 && response.status < 300; }

std::string errorJson(const Error& e) {
  return dumpJson(Json{{"message", e.message}, {"code", e.code}, {"details", e.details}, {"hint", e.hint}});
}

Error errorFromResponse(const HttpResponse& response) {
  if (response.status == 0) {
    return Error{response.networkError.empty() ? "Network request failed" : response.networkError, "", "", ""};
  }
  Json body = parseJson(response.body);
  if (body.is_object()) {
    Error error;
    // Tables answer {message, code, details, hint}; authentication answers
    // {msg|error_description, error_code|error}; take whichever is there.
    for (const char* key : {"message", "msg", "error_description", "error"}) {
      error.message = jsonText(body, key);
      if (!error.message.empty()) break;
    }
    for (const char* key : {"error_code", "code", "error"}) {
      auto it = body.find(key);
      if (it != body.end() && it->is_string()) {
        error.code = it->get<std::string>();
        break;
      }
    }
    if (error.code.empty()) error.code = jsonText(body, "code");
    if (error.code == error.message) error.code.clear();
    error.details = jsonText(body, "details");
    error.hint = jsonText(body, "hint");
    if (error.message.empty()) error.message = response.body;
    return error;
  }
  std::string message = response.body.empty() ? "HTTP " + std::to_string(response.status) : response.body;
  return Error{message, std::to_string(response.status), "", ""};
}

ClientCore::ClientCore(BackendConfig config, std::shared_ptr<Transport> transport, std::shared_ptr<Environment> env)
    : m_config(std::move(config)), m_transport(std::move(transport)), m_env(std::move(env)) {
  while (!m_config.url.empty() && m_config.url.back() == '/') m_config.url.pop_back();
}

std::string ClientCore::endpoint(const std::string& path) const { return m_config.url + path; }

void ClientCore::sendWithToken(HttpRequest request, const std::string& token, std::function<void(HttpResponse)> done) {
  request.headers.emplace_back("apikey", m_config.anonKey);
  request.headers.emplace_back("Authorization", "Bearer " + token);
  m_transport->request(std::move(request), std::move(done));
}

void ClientCore::send(HttpRequest request, std::function<void(HttpResponse)> done) {
  if (!m_auth) {
    sendWithToken(std::move(request), m_config.anonKey, std::move(done));
    return;
  }
  // The core outlives the auth client only at shutdown; hold it for the round trip.
  std::weak_ptr<Transport> transport = m_transport;
  m_auth->withAccessToken(
      [this, transport, request = std::move(request), done = std::move(done)](std::string token) mutable {
        if (transport.expired()) return;
        sendWithToken(std::move(request), token, std::move(done));
      });
}

}  // namespace mirelo::backend
