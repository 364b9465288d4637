#pragma once
// Address helpers: percent-encoding for query values and storage paths, and reading the
// parameters a sign-in link leaves in the page address.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirelo::backend {

using Params = std::vector<std::pair<std::string, std::string>>;

// Encodes everything but unreserved characters and the few the query dialect reads
// literally ("*(),:!"), so "&", "=", "#", "+", "%" and spaces can never split a parameter.
std::string encodeQueryComponent(std::string_view text);
// Encodes each segment of a slash-separated path on its own.
std::string encodePath(std::string_view path);
std::string decodeComponent(std::string_view text);

std::string buildQueryString(const Params& params);
Params parseParams(std::string_view text);

struct PageAddress {
  std::string base;      // scheme, host and path
  std::string query;     // without "?"
  std::string fragment;  // without "#"
};
PageAddress splitAddress(std::string_view url);
std::string joinAddress(const PageAddress& address);

}  // namespace mirelo::backend
