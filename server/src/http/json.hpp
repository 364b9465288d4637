#pragma once
// The one way outside JSON is read (REST and auth bodies, realtime frames, tokens, stored
// values): nesting is bounded before anything walks the tree, so nothing after reading can
// recurse deeper than the limit.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelo::server::json {

// Arrays and objects open at once; a bare scalar is depth 0.
inline constexpr std::size_t kDefaultMaxDepth = 512;
// The highest limit a server accepts, and the one stored values are read back with: any
// value a door let in comes back, and walking it stays far inside a thread's stack.
inline constexpr std::size_t kDepthCeiling = 4096;

enum class Fault { None, Invalid, TooDeep };

struct Read {
  nlohmann::json value;  // discarded unless fault is None
  Fault fault = Fault::None;
  bool ok() const { return fault == Fault::None; }
};

// Strict JSON (UTF-8 checked); refuses nesting deeper than maxDepth.
Read read(std::string_view text, std::size_t maxDepth = kDefaultMaxDepth);

// How deep the text nests, counted without building anything; stops counting past `limit`
// (answers limit + 1 then). Strings are skipped, so brackets inside them do not count.
std::size_t depth(std::string_view text, std::size_t limit);

// The message a refused document gets, naming the limit.
std::string tooDeepMessage(std::size_t maxDepth);

// A requested limit as servers apply it: 0 means the default, and no more than the ceiling.
inline std::size_t effectiveDepth(std::size_t requested) {
  if (requested == 0) return kDefaultMaxDepth;
  return requested > kDepthCeiling ? kDepthCeiling : requested;
}

}  // namespace mirelo::server::json
