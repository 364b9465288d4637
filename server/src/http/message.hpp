#pragma once
// Plain request/response values: handlers are functions `Response handle(const Request&)`.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.hpp"

namespace mirelo::server::http {

// Where a request's handler runs, apart from the network threads: reads beside writes, and
// password hashing on a small pool of its own so a flood of sign-ups holds nobody else.
enum class Lane { Read, Write, Password };

struct Request {
  std::string method;                                        // "GET", "POST", ...
  std::string target;                                        // as received: path?query
  std::string path;                                          // percent-decoded path, no query
  std::string query;                                         // raw query string after '?', not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  std::string remoteAddress;  // client IP, for rate limits
  // Set by the router for prefix routes: the path after the matched prefix.
  std::string rest;

  // First header with that (case-insensitive) name, or empty.
  std::string header(std::string_view name) const;
  bool hasHeader(std::string_view name) const;
  // Decoded query parameters in order (a name may repeat).
  std::vector<std::pair<std::string, std::string>> queryParams() const;
  std::optional<std::string> queryParam(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  Response& setHeader(std::string name, std::string value);
  std::string header(std::string_view name) const;

  static Response json(int status, const nlohmann::json& body);
  static Response text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static Response empty(int status);
  // The backend's error shape {message, code, details, hint}; empty fields come out as null.
  static Response error(int status, const mirelo::Error& error);
  static Response error(int status, std::string message, std::string code = {}, std::string details = {},
                        std::string hint = {});
};

std::string percentDecode(std::string_view text, bool plusIsSpace = true);

// True when an Accept-Encoding header lists `coding` (lower case) with a weight above zero.
bool acceptsEncoding(std::string_view header, std::string_view coding);
std::string percentEncode(std::string_view text);

}  // namespace mirelo::server::http
