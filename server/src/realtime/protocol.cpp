#include "realtime/protocol.hpp"

#include "http/json.hpp"

namespace mirelo::server::realtime {
namespace {

std::optional<std::string> ref_of(const Json& value, bool& bad) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  bad = true;
  return std::nullopt;
}

}  // namespace

std::variant<Frame, FrameError> parse_frame(std::string_view text, std::size_t max_depth) {
  Json doc = json::read(text, max_depth).value;
  if (doc.is_discarded() || !doc.is_object()) return FrameError{"malformed frame"};
  auto topic = doc.find("topic");
  auto ev = doc.find("event");
  if (topic == doc.end() || !topic->is_string() || ev == doc.end() || !ev->is_string())
    return FrameError{"malformed frame"};
  Frame frame;
  frame.topic = topic->get<std::string>();
  frame.event = ev->get<std::string>();
  if (auto p = doc.find("payload"); p != doc.end() && !p->is_null()) {
    if (!p->is_object()) return FrameError{"malformed frame"};
    frame.payload = std::move(*p);
  }
  bool bad = false;
  if (auto r = doc.find("ref"); r != doc.end()) frame.ref = ref_of(*r, bad);
  if (auto r = doc.find("join_ref"); r != doc.end()) frame.join_ref = ref_of(*r, bad);
  if (bad) return FrameError{"malformed frame"};
  return frame;
}

std::string encode(const Frame& frame) {
  Json doc = {
      {"topic", frame.topic},
      {"event", frame.event},
      {"payload", frame.payload},
      {"ref", frame.ref ? Json(*frame.ref) : Json(nullptr)},
  };
  if (frame.join_ref) doc["join_ref"] = *frame.join_ref;
  return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Frame reply_ok(const Frame& request, Json response) {
  return Frame{request.topic, std::string(event::reply), Json{{"status", "ok"}, {"response", std::move(response)}},
               request.ref, request.join_ref};
}

Frame reply_error(const Frame& request, std::string_view reason) {
  return Frame{request.topic, std::string(event::reply),
               Json{{"status", "error"}, {"response", Json{{"reason", reason}}}}, request.ref, request.join_ref};
}

}  // namespace mirelo::server::realtime
