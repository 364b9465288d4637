#pragma once
// The generated names of this device (the last 20, newest first) and the copy to the clipboard.
#include <string>
#include <vector>

#include "platform/async/future.hpp"
#include "platform/dom/storage.hpp"
#include "platform/store/persist.hpp"

namespace mirelo::tools::names {

inline constexpr const char* kNameHistoryKey = "name-generator-storage";
inline constexpr std::size_t kNameHistoryLimit = 20;

struct NameHistoryState {
  std::vector<std::string> history;
  bool operator==(const NameHistoryState&) const = default;
};

class NameHistoryStore : public store::PersistedStore<NameHistoryState> {
 public:
  explicit NameHistoryStore(dom::Storage& storage);
  // The trimmed name on top, an older equal entry dropped, at most 20 kept.
  void addToHistory(const std::string& name);
  void clearHistory();
};

// The run's history, on the page's local storage (made at first use).
NameHistoryStore& nameHistoryStore();

// The clipboard first; failing that, an off-screen text area and the browser's copy command.
// Settles with whether the text was copied; never fails.
async::Future<bool> copyText(const std::string& text);

}  // namespace mirelo::tools::names
