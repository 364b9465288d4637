#include "platform/backend/url.hpp"

#include "common/text.hpp"

namespace mirelo::backend {
namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string encode(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isUnreserved(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string encodeQueryComponent(std::string_view text) { return encode(text, "*(),:!"); }

std::string encodePath(std::string_view path) { return encode(path, "/"); }

std::string decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string buildQueryString(const Params& params) {
  std::string out;
  for (const auto& [key, value] : params) {
    if (!out.empty()) out += '&';
    out += encodeQueryComponent(key);
    out += '=';
    out += encodeQueryComponent(value);
  }
  return out;
}

Params parseParams(std::string_view text) {
  Params out;
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      out.emplace_back(decodeComponent(piece), "");
    } else {
      out.emplace_back(decodeComponent(piece.substr(0, eq)), decodeComponent(piece.substr(eq + 1)));
    }
  }
  return out;
}

PageAddress splitAddress(std::string_view url) {
  PageAddress out;
  auto hash = url.find('#');
  if (hash != std::string_view::npos) {
    out.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  auto question = url.find('?');
  if (question != std::string_view::npos) {
    out.query = std::string(url.substr(question + 1));
    url = url.substr(0, question);
  }
  out.base = std::string(url);
  return out;
}

std::string joinAddress(const PageAddress& address) {
  std::string out = address.base;
  if (!address.query.empty()) out += "?" + address.query;
  if (!address.fragment.empty()) out += "#" + address.fragment;
  return out;
}

}  // namespace mirelo::backend
