// Feeds arbitrary bytes to the REST dialect's query parser and to the JSON reader every door
// uses: each must answer a value or an error, never crash, hang or read out of bounds, and a
// JSON value read is never deeper than the limit it was read with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http/json.hpp"
#include "rest/query.hpp"

namespace {

// Depth of a value, walked without recursion.
std::size_t depthOf(const nlohmann::json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, d] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) stack.emplace_back(&child, d + 1);
  }
  return deepest;
}

void checkJson(std::string_view text, std::size_t limit) {
  namespace json = mirelo::server::json;
  const auto read = json::read(text, limit);
  const bool valid = nlohmann::json::accept(text.begin(), text.end());
  const std::size_t depth = json::depth(text, limit);
  if (read.ok()) {
    if (depthOf(read.value) > limit) std::abort();
    if (depth > limit) std::abort();
    // What handlers do with a body: copy it, write it back.
    const nlohmann::json copy = read.value;
    (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (read.fault == json::Fault::TooDeep) {
    if (depth <= limit) std::abort();
  } else if (valid && depth <= limit) {
    std::abort();  // the reference parser takes it, within the limit: so must the reader
  }
}

}  // namespace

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

  // The same bytes as a body, at the servers' limit and at a small one the fuzzer can reach.
  checkJson(raw, mirelo::server::json::kDefaultMaxDepth);
  if (size > 0) checkJson(raw.substr(1), 1 + data[0] % 16);
  return 0;
}
