#pragma once
// An environment with its own fake clock and storage, beside the scripted transport.
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend/client.hpp"
#include "platform/backend/testing/fake_transport.hpp"
#include "platform/dom/fake_clock.hpp"

namespace mirelo::backend::testing {

class FakeEnvironment final : public Environment {
 public:
  std::int64_t nowMs() override { return static_cast<std::int64_t>(clock.now()); }
  TimerId setTimeout(std::int64_t delayMs, std::function<void()> fn) override {
    return clock.setTimeout(std::move(fn), static_cast<double>(delayMs));
  }
  void clearTimeout(TimerId id) override { clock.clearTimeout(static_cast<dom::TimerId>(id)); }
  std::optional<std::string> storageGet(const std::string& key) override {
    auto it = storage.find(key);
    if (it == storage.end()) return std::nullopt;
    return it->second;
  }
  void storageSet(const std::string& key, const std::string& value) override { storage[key] = value; }
  void storageRemove(const std::string& key) override { storage.erase(key); }
  bool isVisible() override { return clock.visible(); }
  void onVisibilityChange(std::function<void(bool)> listener) override { visibilityListener = std::move(listener); }
  std::string pageUrl() override { return url; }
  void replacePageUrl(const std::string& next) override {
    url = next;
    replacedUrls.push_back(next);
  }

  void setVisible(bool visible) {
    clock.setVisible(visible);
    if (visibilityListener) visibilityListener(visible);
  }

  dom::FakeClock clock;
  std::map<std::string, std::string> storage;
  std::function<void(bool)> visibilityListener;
  std::string url = "https://app.example/";
  std::vector<std::string> replacedUrls;
};

inline constexpr const char* kTestUrl = "https://backend.example";
inline constexpr const char* kTestAnonKey = "anon-key";

}  // namespace mirelo::backend::testing
