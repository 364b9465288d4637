#pragma once
// Objects the host keeps for the page under a numeric id (`rid`): a found update, downloaded
// bytes. The page closes them with "plugin:resources|close".
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace mirelo::host {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(m_mutex);
    std::uint32_t rid = m_next++;
    m_items.emplace(rid, std::move(resource));
    return rid;
  }
  template <typename T>
  std::shared_ptr<T> get(std::uint32_t rid) const {
    std::lock_guard lock(m_mutex);
    auto it = m_items.find(rid);
    return it == m_items.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second);
  }
  bool close(std::uint32_t rid) {
    std::lock_guard lock(m_mutex);
    return m_items.erase(rid) != 0;
  }

 private:
  mutable std::mutex m_mutex;
  std::uint32_t m_next = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> m_items;
};

// The one table of the run, shared by the services that hand out ids.
ResourceTable& sharedResources();

}  // namespace mirelo::host
