#pragma once
// The backend client's environment on the DOM layer: the installed scheduler (browser
// timers, or the fake clock in tests), local storage and the document's visibility events.
// The page address is the browser's; natively it is a plain value tests may set.
#include <string>

#include "platform/backend/transport.hpp"
#include "platform/dom/dom.hpp"

namespace mirelo::backend {

class DomEnvironment : public Environment {
 public:
  ~DomEnvironment() override;

  std::int64_t nowMs() override;
  TimerId setTimeout(std::int64_t delayMs, std::function<void()> fn) override;
  void clearTimeout(TimerId id) override;

  std::optional<std::string> storageGet(const std::string& key) override;
  void storageSet(const std::string& key, const std::string& value) override;
  void storageRemove(const std::string& key) override;

  bool isVisible() override;
  // Follows the document's "visibilitychange" event.
  void onVisibilityChange(std::function<void(bool)> listener) override;

  std::string pageUrl() override { return m_url; }
  void replacePageUrl(const std::string& url) override { m_url = url; }

 private:
  dom::ListenerId m_visibilityListener = 0;
  std::string m_url;
};

}  // namespace mirelo::backend
