// The default transport: the bridge object the desktop host injects into its pages
// (window.__MIRELO_BRIDGE__), or none natively and in an ordinary browser.
#include "platform/bridge/bridge.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include <unordered_map>

#include "platform/core/js.hpp"

namespace mirelo::bridge {
namespace {

using emscripten::val;

constexpr const char* kBridgeGlobal = "__MIRELO_BRIDGE__";
constexpr const char* kDeliverGlobal = "__MIRELO_BRIDGE___DELIVER";

val bridgeObject() { return val::global("window")[kBridgeGlobal]; }

bool present(const val& v) { return !v.isUndefined() && !v.isNull(); }

Json toJson(const val& v) {
  if (v.isUndefined()) return Json();
  std::string text = js::toString(val::global("JSON").call<val>("stringify", v));
  Json parsed = Json::parse(text, nullptr, false);
  return parsed.is_discarded() ? Json() : parsed;
}

val toJs(const Json& v) {
  return val::global("JSON").call<val>("parse", val(v.dump(-1, ' ', false, Json::error_handler_t::replace)));
}

val headersObject(const Headers& headers) {
  val options = val::object();
  if (headers.empty()) return options;
  val h = val::object();
  for (const auto& [k, v] : headers) h.set(k, v);
  options.set("headers", h);
  return options;
}

std::string errorText(const val& e) {
  if (e.isString()) return js::toString(e);
  if (present(e) && e["message"].isString()) return js::toString(e["message"]);
  return js::toString(val::global("String")(e));
}

void settle(val promise, std::function<void(Answer)> done) {
  auto shared = std::make_shared<std::function<void(Answer)>>(std::move(done));
  js::then(
      promise, [shared](val v) { (*shared)(Answer(toJson(v))); },
      [shared](val e) {
        (*shared)(Answer(Error{errorText(e), "", "", ""}));
      });
}

class PageTransport final : public Transport {
 public:
  bool available() const override {
    val window = val::global("window");
    return present(window) && (present(window[kBridgeGlobal]) || present(window[kDeliverGlobal]));
  }
  std::string windowLabel() const override {
    val b = bridgeObject();
    if (present(b) && present(b["currentWindow"]) && b["currentWindow"]["label"].isString())
      return js::toString(b["currentWindow"]["label"]);
    return "main";
  }
  void invoke(std::string_view command, const Json& args, const Headers& headers,
              std::function<void(Answer)> done) override {
    val b = bridgeObject();
    if (!present(b)) return done(Answer(Error{"the desktop host is not available", kNoHostCode, "", ""}));
    settle(b.call<val>("invoke", val(std::string(command)), toJs(args), headersObject(headers)), std::move(done));
  }
  void invokeBytes(std::string_view command, std::span<const std::uint8_t> body, const Headers& headers,
                   std::function<void(Answer)> done) override {
    val b = bridgeObject();
    if (!present(b)) return done(Answer(Error{"the desktop host is not available", kNoHostCode, "", ""}));
    // A copy: a view into wasm memory can be detached when memory grows.
    val bytes = val(emscripten::typed_memory_view(body.size(), body.data())).call<val>("slice");
    settle(b.call<val>("invoke", val(std::string(command)), bytes, headersObject(headers)), std::move(done));
  }
  std::uint32_t registerChannel(std::function<void(const Json& payload)> onPayload) override {
    val b = bridgeObject();
    if (!present(b)) return 0;
    js::Function fn([onPayload = std::move(onPayload)](val payload) { onPayload(toJson(payload)); });
    auto id = b.call<val>("transformCallback", fn.value(), val(false)).as<double>();
    auto key = static_cast<std::uint32_t>(id);
    m_channels.emplace(key, std::move(fn));
    return key;
  }
  void unregisterChannel(std::uint32_t id) override {
    val b = bridgeObject();
    if (present(b)) b.call<void>("unregisterCallback", val(id));
    m_channels.erase(id);
  }

 private:
  std::unordered_map<std::uint32_t, js::Function> m_channels;
};

}  // namespace

Transport& defaultTransport() {
  static PageTransport page;
  return page;
}

}  // namespace mirelo::bridge
#else
namespace mirelo::bridge {
namespace {
class NoHost final : public Transport {
 public:
  bool available() const override { return false; }
  std::string windowLabel() const override { return "main"; }
  void invoke(std::string_view, const Json&, const Headers&, std::function<void(Answer)> done) override {
    done(Answer(Error{"the desktop host is not available", kNoHostCode, "", ""}));
  }
  void invokeBytes(std::string_view, std::span<const std::uint8_t>, const Headers&,
                   std::function<void(Answer)> done) override {
    done(Answer(Error{"the desktop host is not available", kNoHostCode, "", ""}));
  }
  std::uint32_t registerChannel(std::function<void(const Json&)>) override { return 0; }
  void unregisterChannel(std::uint32_t) override {}
};
}  // namespace

Transport& defaultTransport() {
  static NoHost none;
  return none;
}
}  // namespace mirelo::bridge
#endif
