#pragma once
// The tools' backend calls as awaitable results, and the checks every write shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.hpp"
#include "platform/backend/client.hpp"
#include "platform/core/civil_date.hpp"

namespace mirelo::tools {

using Json = nlohmann::json;

// ISO 8601 text in UTC with milliseconds ("2026-01-01T00:00:10.200Z").
using mirelo::formatIsoTime;
// Milliseconds since the epoch of an ISO 8601 date-time ("T" or a space between date and
// time, optional fraction, "Z" or an offset; no zone reads as UTC); nothing when unreadable.
std::optional<double> parseIsoTime(std::string_view text);

}  // namespace mirelo::tools

namespace mirelo::tools {
// console.log(prefix, detail) in the page; nothing natively.
void logInfo(std::string_view prefix, std::string_view detail);
}  // namespace mirelo::tools
