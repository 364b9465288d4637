#include "http/json.hpp"

// Boost.JSON compiled into this one file (header-only use).
#include <boost/json/src.hpp>

namespace mirelo::server::json {
namespace {

using Json = nlohmann::json;

// Boost.JSON's tree as nlohmann's; false where the two parsers may disagree (doubles: Boost
// 1.81 reads them with a faster, not always correctly rounded, algorithm). The tree is at
// most the reader's limit deep, which bounds the recursion.
bool convert(const boost::json::value& in, Json& out) {
  switch (in.kind()) {
    case boost::json::kind::null: out = nullptr; return true;
    case boost::json::kind::bool_: out = in.get_bool(); return true;
    case boost::json::kind::int64:
      // nlohmann types a non-negative integer as unsigned; the same here.
      if (in.get_int64() >= 0) out = static_cast<std::uint64_t>(in.get_int64());
      else out = static_cast<std::int64_t>(in.get_int64());
      return true;
    case boost::json::kind::uint64: out = static_cast<std::uint64_t>(in.get_uint64()); return true;
    case boost::json::kind::double_: return false;
    case boost::json::kind::string: {
      const auto& s = in.get_string();
      out = std::string(s.data(), s.size());
      return true;
    }
    case boost::json::kind::array: {
      out = Json::array();
      auto& items = out.get_ref<Json::array_t&>();
      items.reserve(in.get_array().size());
      for (const auto& item : in.get_array()) {
        items.emplace_back();
        if (!convert(item, items.back())) return false;
      }
      return true;
    }
    case boost::json::kind::object: {
      out = Json::object();
      auto& fields = out.get_ref<Json::object_t&>();
      for (const auto& [key, value] : in.get_object()) {
        Json& slot = fields[std::string(key.data(), key.size())];
        if (!convert(value, slot)) return false;
      }
      return true;
    }
  }
  return false;
}

Read refused(Fault fault) {
  Read r;
  r.value = Json(Json::value_t::discarded);
  r.fault = fault;
  return r;
}

}  // namespace

std::size_t depth(std::string_view text, std::size_t limit) {
  std::size_t current = 0;
  std::size_t deepest = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char c = *p++;
    if (c == '"') {
      // Skip the string; an escape hides the character after it.
      while (p < end && *p != '"') p += (*p == '\\' && p + 1 < end) ? 2 : 1;
      if (p < end) ++p;
    } else if (c == '[' || c == '{') {
      if (++current > deepest) {
        deepest = current;
        if (deepest > limit) return limit + 1;
      }
    } else if ((c == ']' || c == '}') && current > 0) {
      --current;
    }
  }
  return deepest;
}

std::string tooDeepMessage(std::size_t maxDepth) {
  return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
}

Read read(std::string_view text, std::size_t maxDepth) {
  boost::json::parse_options options;
  options.max_depth = maxDepth;
  boost::json::error_code ec;
  {
    boost::json::monotonic_resource scratch;
    const boost::json::value tree =
        boost::json::parse(boost::json::string_view(text.data(), text.size()), ec, &scratch, options);
    if (!ec) {
      Read r;
      if (convert(tree, r.value)) return r;
    }
  }
  if (ec == boost::json::error::too_deep) return refused(Fault::TooDeep);
  // Errors and doubles: the reference parser decides, so answers never differ from it; it
  // builds without recursing, but the tree it answers must stay within the limit.
  if (depth(text, maxDepth) > maxDepth) return refused(Fault::TooDeep);
  Read r;
  r.value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (r.value.is_discarded()) r.fault = Fault::Invalid;
  return r;
}

}  // namespace mirelo::server::json
