#include "platform/dom/memory_storage.hpp"

namespace mirelo::dom {

std::optional<std::string> MemoryStorage::getItem(std::string_view key) const {
  auto it = m_items.find(key);
  if (it == m_items.end()) return std::nullopt;
  return it->second;
}

bool MemoryStorage::setItem(std::string_view key, std::string_view value) {
  if (m_failWrites) return false;
  m_items.insert_or_assign(std::string(key), std::string(value));
  return true;
}

void MemoryStorage::removeItem(std::string_view key) {
  if (auto it = m_items.find(key); it != m_items.end()) m_items.erase(it);
}

StorageListenerId MemoryStorage::addChangeListener(std::function<void(const StorageChange&)> fn) {
  StorageListenerId id = m_next++;
  m_listeners.emplace(id, std::move(fn));
  return id;
}

void MemoryStorage::removeChangeListener(StorageListenerId id) { m_listeners.erase(id); }

void MemoryStorage::externalChange(std::string_view key, std::optional<std::string> value) {
  StorageChange change{std::string(key), getItem(key), value};
  if (value) m_items.insert_or_assign(std::string(key), *value);
  else removeItem(key);
  auto listeners = m_listeners;
  for (auto& [id, fn] : listeners)
    if (m_listeners.count(id)) fn(change);
}

}  // namespace mirelo::dom
