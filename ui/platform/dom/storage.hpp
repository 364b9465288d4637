#pragma once
// Local storage and its "storage" event (fired for changes made by another window).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirelo::dom {

struct StorageChange {
  std::optional<std::string> key;  // nullopt when the whole storage was cleared
  std::optional<std::string> oldValue;
  std::optional<std::string> newValue;
};

using StorageListenerId = std::uint32_t;

class Storage {
 public:
  virtual ~Storage() = default;
  virtual std::optional<std::string> getItem(std::string_view key) const = 0;
  // false when the write failed (quota, storage disabled); callers may ignore it.
  virtual bool setItem(std::string_view key, std::string_view value) = 0;
  virtual void removeItem(std::string_view key) = 0;

  virtual StorageListenerId addChangeListener(std::function<void(const StorageChange&)> fn) = 0;
  virtual void removeChangeListener(StorageListenerId id) = 0;
};

}  // namespace mirelo::dom
