#pragma once
// Key-value storage as the persisted stores, the language and the themes see it: the page's local
// storage in the browser, memory in native tests. Reads and writes can fail (storage disabled,
// quota exceeded); callers treat a failed read as "nothing stored" and ignore failed writes.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace mirelo::store {

class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;
  // Nothing when the key is missing or storage cannot be read.
  virtual std::optional<std::string> getItem(std::string_view key) = 0;
  // False when the write failed.
  virtual bool setItem(std::string_view key, std::string_view value) = 0;
  virtual bool removeItem(std::string_view key) = 0;
};

// In-memory storage; tests can make reads or writes fail.
class MemoryStorage final : public KeyValueStorage {
 public:
  std::optional<std::string> getItem(std::string_view key) override {
    if (failReads) return std::nullopt;
    auto it = m_items.find(std::string(key));
    if (it == m_items.end()) return std::nullopt;
    return it->second;
  }
  bool setItem(std::string_view key, std::string_view value) override {
    if (failWrites) return false;
    m_items[std::string(key)] = std::string(value);
    ++writes;
    return true;
  }
  bool removeItem(std::string_view key) override {
    if (failWrites) return false;
    m_items.erase(std::string(key));
    return true;
  }

  bool failReads = false;
  bool failWrites = false;
  int writes = 0;

 private:
  std::unordered_map<std::string, std::string> m_items;
};

// The storage the interface uses when none is given: the page's local storage in the browser,
// an in-memory one natively. Replaceable for tests.
KeyValueStorage& localStorage();
void setLocalStorage(KeyValueStorage* storage);

}  // namespace mirelo::store
