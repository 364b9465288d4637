#include "platform/router/router.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include "platform/core/js.hpp"
#include "platform/dom/env.hpp"

namespace mirelo::router {
namespace {

using emscripten::val;

class PageHistory final : public History {
 public:
  std::string current() const override {
    val location = val::global("location");
    return js::toString(location["pathname"]) + js::toString(location["search"]) + js::toString(location["hash"]);
  }
  void push(std::string_view href) override {
    val::global("history").call<void>("pushState", val::null(), val(""), val(std::string(href)));
  }
  void replace(std::string_view href) override {
    val::global("history").call<void>("replaceState", val::null(), val(""), val(std::string(href)));
  }
  Subscription onPop(std::function<void()> fn) override {
    dom::ListenerId id =
        dom::document().addListener(dom::kWindow, "popstate", false, [fn = std::move(fn)](dom::Event&) { fn(); });
    return Subscription([id] { dom::document().removeListener(id); });
  }
};

}  // namespace

std::unique_ptr<History> makePageHistory() { return std::make_unique<PageHistory>(); }

}  // namespace mirelo::router
#else
namespace mirelo::router {
std::unique_ptr<History> makePageHistory() { return std::make_unique<MemoryHistory>(); }
}  // namespace mirelo::router
#endif
