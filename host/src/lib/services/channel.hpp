#pragma once
// A page channel named in arguments as "__CHANNEL__:<id>".
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace mirelo::host {

inline std::optional<std::uint32_t> channelId(const nlohmann::json& value) {
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  std::uint64_t id = 0;
  for (std::size_t i = kPrefix.size(); i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
    if (id > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(id);
}

}  // namespace mirelo::host
