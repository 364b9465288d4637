// Feeds arbitrary query strings to the REST dialect's parser: it must answer a query or an
// error, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rest/query.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  auto query = mirelo::server::rest::parseQueryString(raw);
  if (query.ok()) {
    // Touch the parsed tree so the optimiser keeps every path.
    std::size_t n = query.value().select.size() + query.value().where.children.size() + query.value().order.size();
    (void)n;
  }
  auto select = mirelo::server::rest::parseSelect(raw);
  (void)select;
  return 0;
}
