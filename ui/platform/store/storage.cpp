#include "platform/store/storage.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/em_js.h>

#include <cstdlib>

// Every access is wrapped: local storage throws when disabled or full, and the wasm build has no
// exceptions to catch that with.
EM_JS(char*, mirelo_storage_get, (const char* key), {
  try {
    var v = window.localStorage.getItem(UTF8ToString(key));
    if (v === null) return 0;
    var n = lengthBytesUTF8(v) + 1;
    var p = _malloc(n);
    stringToUTF8(v, p, n);
    return p;
  } catch (e) {
    return 0;
  }
});
EM_JS(int, mirelo_storage_set, (const char* key, const char* value), {
  try {
    window.localStorage.setItem(UTF8ToString(key), UTF8ToString(value));
    return 1;
  } catch (e) {
    return 0;
  }
});
EM_JS(int, mirelo_storage_remove, (const char* key), {
  try {
    window.localStorage.removeItem(UTF8ToString(key));
    return 1;
  } catch (e) {
    return 0;
  }
});

namespace {
class BrowserStorage final : public mirelo::store::KeyValueStorage {
 public:
  std::optional<std::string> getItem(std::string_view key) override {
    char* p = mirelo_storage_get(std::string(key).c_str());
    if (!p) return std::nullopt;
    std::string value(p);
    std::free(p);
    return value;
  }
  bool setItem(std::string_view key, std::string_view value) override {
    return mirelo_storage_set(std::string(key).c_str(), std::string(value).c_str()) != 0;
  }
  bool removeItem(std::string_view key) override {
    return mirelo_storage_remove(std::string(key).c_str()) != 0;
  }
};
}  // namespace
#endif

namespace mirelo::store {

namespace {
KeyValueStorage* g_override = nullptr;
}

KeyValueStorage& localStorage() {
  if (g_override) return *g_override;
#ifdef __EMSCRIPTEN__
  static BrowserStorage browser;
  return browser;
#else
  static MemoryStorage memory;
  return memory;
#endif
}

void setLocalStorage(KeyValueStorage* storage) { g_override = storage; }

}  // namespace mirelo::store
