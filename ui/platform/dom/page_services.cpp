// The JavaScript in this file's EM_JS/EM_ASM blocks is not C++ to lay out:
// clang-format off
#include "platform/dom/page_services.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include <emscripten/emscripten.h>

#include "platform/core/js.hpp"

// The constructor throws where notifications cannot be made (an insecure page, a worker-only
// engine); that counts as a failure to create, never as a fault of the interface.
EM_JS(int, mirelo_show_notification, (const char* title, const char* body, int silent), {
  try {
    new Notification(UTF8ToString(title), { body: UTF8ToString(body), silent: !!silent });
    return 1;
  } catch (e) {
    return 0;
  }
});
EM_JS(int, mirelo_exec_copy, (), {
  try {
    return document.execCommand("copy") ? 1 : 0;
  } catch (e) {
    return 0;
  }
});
#endif

namespace mirelo::dom {
namespace {

#ifdef __EMSCRIPTEN__
using emscripten::val;

class BrowserNotifications final : public Notifications {
 public:
  bool available() const override { return !val::global("Notification").isUndefined(); }
  std::string permission() const override {
    if (!available()) return "denied";
    return js::toString(val::global("Notification")["permission"]);
  }
  void requestPermission() override {
    if (!available()) return;
    val answer = val::global("Notification").call<val>("requestPermission");
    // Older engines answer through a callback and return nothing.
    if (!answer.isUndefined() && !answer.isNull()) js::then(answer, [](val) {}, [](val) {});
  }
  bool show(std::string_view title, std::string_view body, bool silent) override {
    if (!available()) return false;
    return mirelo_show_notification(std::string(title).c_str(), std::string(body).c_str(), silent ? 1 : 0) != 0;
  }
};

class BrowserClipboard final : public Clipboard {
 public:
  void writeText(std::string_view text, std::function<void(bool)> done) override {
    val clipboard = val::global("navigator")["clipboard"];
    if (clipboard.isUndefined() || clipboard.isNull() || clipboard["writeText"].isUndefined()) {
      done(false);
      return;
    }
    val answer = clipboard.call<val>("writeText", val(std::string(text)));
    js::then(answer, [done](val) { done(true); }, [done](val) { done(false); });
  }
  bool execCopy() override {
    return mirelo_exec_copy() != 0;
  }
};

Notifications& pageNotifications() {
  static BrowserNotifications n;
  return n;
}
Clipboard& pageClipboard() {
  static BrowserClipboard c;
  return c;
}
#else
Notifications& pageNotifications() {
  static MemoryNotifications n;
  return n;
}
Clipboard& pageClipboard() {
  static MemoryClipboard c;
  return c;
}
#endif

Notifications*& notificationsOverride() {
  static Notifications* n = nullptr;
  return n;
}
Clipboard*& clipboardOverride() {
  static Clipboard* c = nullptr;
  return c;
}

}  // namespace

Notifications& notifications() { return notificationsOverride() ? *notificationsOverride() : pageNotifications(); }
Clipboard& clipboard() { return clipboardOverride() ? *clipboardOverride() : pageClipboard(); }
void setNotifications(Notifications* n) { notificationsOverride() = n; }
void setClipboard(Clipboard* c) { clipboardOverride() = c; }

}  // namespace mirelo::dom
