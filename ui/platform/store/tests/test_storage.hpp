#pragma once
// Local storage for the store tests: in memory, with switches for failing reads and writes and
// a count of writes.
#include <map>
#include <string>

#include "platform/dom/storage.hpp"

namespace mirelo::store::testing {

class TestStorage final : public dom::Storage {
 public:
  std::optional<std::string> getItem(std::string_view key) const override {
    if (failReads) return std::nullopt;
    auto it = m_items.find(key);
    if (it == m_items.end()) return std::nullopt;
    return it->second;
  }
  bool setItem(std::string_view key, std::string_view value) override {
    if (failWrites) return false;
    m_items[std::string(key)] = std::string(value);
    ++writes;
    return true;
  }
  void removeItem(std::string_view key) override {
    if (!failWrites) m_items.erase(std::string(key));
  }
  dom::StorageListenerId addChangeListener(std::function<void(const dom::StorageChange&)> fn) override {
    m_listeners[m_next] = std::move(fn);
    return m_next++;
  }
  void removeChangeListener(dom::StorageListenerId id) override { m_listeners.erase(id); }
  // A change made by another window.
  void externalChange(const std::string& key, std::optional<std::string> value) {
    dom::StorageChange change{key, getItem(key), value};
    if (value) m_items[key] = *value;
    else m_items.erase(key);
    auto listeners = m_listeners;
    for (auto& [id, fn] : listeners) fn(change);
  }

  bool failReads = false;
  bool failWrites = false;
  int writes = 0;

 private:
  std::map<std::string, std::string, std::less<>> m_items;
  std::map<dom::StorageListenerId, std::function<void(const dom::StorageChange&)>> m_listeners;
  dom::StorageListenerId m_next = 1;
};

}  // namespace mirelo::store::testing
