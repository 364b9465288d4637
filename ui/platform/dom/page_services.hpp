#pragma once
// Two page facilities besides the DOM: the system notification service and the clipboard.
// The browser back-ends are thin wrappers over window.Notification and navigator.clipboard;
// natively (and in tests) in-memory fakes stand in, scripted by the test.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::dom {

class Notifications {
 public:
  virtual ~Notifications() = default;
  // Whether the page has a notification facility at all.
  virtual bool available() const = 0;
  // "default" (never answered), "granted" or "denied".
  virtual std::string permission() const = 0;
  // Asks the writer (or the host); the answer is not waited for.
  virtual void requestPermission() = 0;
  // Shows one notification; false when it could not be created.
  virtual bool show(std::string_view title, std::string_view body, bool silent) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // navigator.clipboard.writeText: `done` receives whether the text reached the clipboard.
  virtual void writeText(std::string_view text, std::function<void(bool)> done) = 0;
  // document.execCommand("copy") on the current selection; its answer.
  virtual bool execCopy() = 0;
};

// The page's facilities (the browser's in the wasm build, the fakes below natively).
Notifications& notifications();
Clipboard& clipboard();
// Tests put their own in place; nullptr restores the default.
void setNotifications(Notifications* n);
void setClipboard(Clipboard* c);

struct ShownNotification {
  std::string title;
  std::string body;
  bool silent = false;
};

class MemoryNotifications final : public Notifications {
 public:
  bool available() const override { return present; }
  std::string permission() const override { return state; }
  void requestPermission() override { ++requests; }
  bool show(std::string_view title, std::string_view body, bool silent) override {
    if (failShow) return false;
    shown.push_back({std::string(title), std::string(body), silent});
    return true;
  }

  bool present = true;
  std::string state = "default";
  bool failShow = false;
  int requests = 0;
  std::vector<ShownNotification> shown;
};

class MemoryClipboard final : public Clipboard {
 public:
  void writeText(std::string_view text, std::function<void(bool)> done) override {
    if (writeWorks) written.emplace_back(text);
    done(writeWorks);
  }
  bool execCopy() override {
    ++execCalls;
    return execWorks;
  }

  bool writeWorks = true;
  bool execWorks = true;
  int execCalls = 0;
  std::vector<std::string> written;
};

}  // namespace mirelo::dom
