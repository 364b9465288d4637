#pragma once
// Frames of the realtime channel protocol: one JSON object per websocket text message,
// {"topic", "event", "payload", "ref", "join_ref"}.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace mirelo::server::realtime {

using Json = nlohmann::json;

inline constexpr std::string_view kTopicPrefix = "realtime:";
inline constexpr std::string_view kPhoenixTopic = "phoenix";

namespace event {
inline constexpr std::string_view join = "phx_join";
inline constexpr std::string_view leave = "phx_leave";
inline constexpr std::string_view reply = "phx_reply";
inline constexpr std::string_view close = "phx_close";
inline constexpr std::string_view error = "phx_error";
inline constexpr std::string_view heartbeat = "heartbeat";
inline constexpr std::string_view access_token = "access_token";
inline constexpr std::string_view presence = "presence";
inline constexpr std::string_view presence_state = "presence_state";
inline constexpr std::string_view presence_diff = "presence_diff";
inline constexpr std::string_view broadcast = "broadcast";
inline constexpr std::string_view postgres_changes = "postgres_changes";
inline constexpr std::string_view system = "system";
}  // namespace event

struct Frame {
  std::string topic;
  std::string event;
  Json payload = Json::object();
  std::optional<std::string> ref;
  std::optional<std::string> join_ref;
};

struct FrameError {
  std::string reason;
};

// Refs may arrive as strings or numbers; both are kept as text and echoed back as strings.
// A frame nesting deeper than max_depth is an error.
std::variant<Frame, FrameError> parse_frame(std::string_view text, std::size_t max_depth = 512);
std::string encode(const Frame& frame);

Frame reply_ok(const Frame& request, Json response = Json::object());
Frame reply_error(const Frame& request, std::string_view reason);

}  // namespace mirelo::server::realtime
