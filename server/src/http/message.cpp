/*
 * Implements the request and response values that handlers exchange, plus the text helpers for
 * percent coding and encoding negotiation. Header lookups on both sides share one case-insensitive
 * comparison, and query parameters are split from the raw query before they are decoded. The error
 * builders funnel into the JSON builder, so failures and ordinary answers are serialized the same
 * way.
 */
#include "http/message.hpp"

#include <algorithm>
#include <cctype>

namespace mirelo::server::http {
namespace {

// The size check comes first because this form of std::equal reads b for as long as a lasts.
// tolower needs the unsigned char cast, since a negative char is outside its domain.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A missing header and one sent with an empty value both come out empty; hasHeader tells them
// apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

bool Request::hasHeader(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// Splitting on & and = before decoding keeps escaped separators inside values: "a=1&&b=x%26y&c"
// gives (a, 1), (b, x&y) and (c, empty), with the empty part skipped.
std::vector<std::pair<std::string, std::string>> Request::queryParams() const {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string_view part(query.data() + start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      if (eq == std::string_view::npos) out.emplace_back(percentDecode(part), std::string());
      else out.emplace_back(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

// The first of repeated names wins. nullopt means absent, while "?name" and "?name=" give an empty
// string. The query is parsed again on each call.
std::optional<std::string> Request::queryParam(std::string_view name) const {
  for (auto& [k, v] : queryParams())
    if (k == name) return v;
  return std::nullopt;
}

// A replaced header keeps its position and the spelling of its existing name; only the value
// changes.
Response& Response::setHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) {
      v = std::move(value);
      return *this;
    }
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

std::string Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

Response Response::json(int status, const nlohmann::json& body) {
  Response r;
  r.status = status;
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw here.
  r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  r.setHeader("Content-Type", "application/json; charset=utf-8");
  return r;
}

Response Response::text(int status, std::string body, std::string contentType) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  r.setHeader("Content-Type", std::move(contentType));
  return r;
}

Response Response::empty(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::error(int status, const mirelo::Error& e) {
  auto field = [](const std::string& s) { return s.empty() ? nlohmann::json(nullptr) : nlohmann::json(s); };
  return json(
      status,
      {{"message", e.message}, {"code", field(e.code)}, {"details", field(e.details)}, {"hint", field(e.hint)}});
}

Response Response::error(int status, std::string message, std::string code, std::string details, std::string hint) {
  return error(status, mirelo::Error{std::move(message), std::move(code), std::move(details), std::move(hint)});
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". An incomplete or non-hex escape
// is copied as it stands: "100%" and "%zz" come back unchanged.
std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    if (c == '+' && plusIsSpace) out.push_back(' ');
    else out.push_back(c);
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps the hex index between 0 and 15 for bytes above 127; the two
  // UTF-8 bytes of "é" become "%C3%A9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out.push_back(static_cast<char>(c));
    else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

bool acceptsEncoding(std::string_view header, std::string_view coding) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    // The first entry naming the coding decides, and later ones are not read. A "*" entry is not
    // treated as a match.
    if (lower(trim(item.substr(0, semi))) != coding) continue;
    if (semi == std::string_view::npos) return true;
    std::string_view param = trim(item.substr(semi + 1));
    if (!param.starts_with("q=") && !param.starts_with("Q=")) return true;
    param.remove_prefix(2);
    // q=0, q=0.0, q=0.000 refuse; any other weight accepts.
    bool zero = !param.empty() && param.front() == '0';
    // For "0.5" the dot passes at index 1 and the 5 clears zero, so it accepts; "0.00" stays zero
    // and refuses.
    for (std::size_t i = 1; zero && i < param.size(); ++i) zero = param[i] == '0' || (i == 1 && param[i] == '.');
    return !zero;
  }
  return false;
}

}  // namespace mirelo::server::http
