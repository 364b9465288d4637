// The page's html element for the themes (wasm), or an in-memory one natively.
#include "platform/store/theme.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include <memory>

#include "platform/core/js.hpp"

namespace mirelo::theme {
namespace {

using emscripten::val;

val documentElement() {
  val document = val::global("document");
  if (document.isUndefined() || document.isNull()) return val::null();
  return document["documentElement"];
}

bool present(const val& v) { return !v.isUndefined() && !v.isNull(); }

class PageRoot final : public RootElement {
 public:
  bool exists() const override { return present(documentElement()); }
  bool hasClass(std::string_view name) const override {
    val root = documentElement();
    return present(root) && root["classList"].call<bool>("contains", val(std::string(name)));
  }
  void setClass(std::string_view name, bool on) override {
    val root = documentElement();
    if (present(root)) root["classList"].call<val>("toggle", val(std::string(name)), val(on));
  }
  std::optional<std::string> attribute(std::string_view name) const override {
    val root = documentElement();
    if (!present(root)) return std::nullopt;
    val v = root.call<val>("getAttribute", val(std::string(name)));
    if (!v.isString()) return std::nullopt;
    return js::toString(v);
  }
  void setAttribute(std::string_view name, std::optional<std::string_view> value) override {
    val root = documentElement();
    if (!present(root)) return;
    if (value) {
      root.call<void>("setAttribute", val(std::string(name)), val(std::string(*value)));
    } else {
      root.call<void>("removeAttribute", val(std::string(name)));
    }
  }
  Subscription observe(std::vector<std::string> attributes, std::function<void()> fn) override {
    val root = documentElement();
    val constructor = val::global("MutationObserver");
    if (!present(root) || !present(constructor)) return {};
    auto callback = std::make_shared<js::Function>([fn = std::move(fn)](val) { fn(); });
    val observer = constructor.new_(callback->value());
    val filter = val::array();
    for (const std::string& a : attributes) filter.call<void>("push", val(a));
    val options = val::object();
    options.set("attributes", true);
    options.set("attributeFilter", filter);
    observer.call<void>("observe", root, options);
    return Subscription([observer, callback] { observer.call<void>("disconnect"); });
  }
};

}  // namespace

RootElement& defaultRoot() {
  static PageRoot root;
  return root;
}

}  // namespace mirelo::theme
#else
namespace mirelo::theme {
RootElement& defaultRoot() {
  static MemoryRootElement root;
  return root;
}
}  // namespace mirelo::theme
#endif

namespace mirelo::theme {
namespace {
RootElement* g_override = nullptr;
}
RootElement& rootElement() { return g_override ? *g_override : defaultRoot(); }
void setRootElement(RootElement* root) { g_override = root; }
}  // namespace mirelo::theme
