#pragma once
// Local storage kept in memory for native tests, with a switch to make writes fail and a way
// to simulate a change made by another window (which fires the "storage" listeners).
#include <map>

#include "platform/dom/storage.hpp"

namespace mirelo::dom {

class MemoryStorage : public Storage {
 public:
  std::optional<std::string> getItem(std::string_view key) const override;
  bool setItem(std::string_view key, std::string_view value) override;
  void removeItem(std::string_view key) override;
  StorageListenerId addChangeListener(std::function<void(const StorageChange&)> fn) override;
  void removeChangeListener(StorageListenerId id) override;

  void setFailWrites(bool fail) { m_failWrites = fail; }
  // Writes (or removes, with nullopt) as another window would, and fires the listeners.
  void externalChange(std::string_view key, std::optional<std::string> value);
  const std::map<std::string, std::string, std::less<>>& items() const { return m_items; }
  void clear() { m_items.clear(); }

 private:
  std::map<std::string, std::string, std::less<>> m_items;
  std::map<StorageListenerId, std::function<void(const StorageChange&)>> m_listeners;
  StorageListenerId m_next = 1;
  bool m_failWrites = false;
};

}  // namespace mirelo::dom
