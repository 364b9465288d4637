#include "platform/files/picked_file.hpp"

#include <map>
#include <set>

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include "platform/core/js.hpp"
#include "platform/dom/browser.hpp"
#endif

namespace mirelo::files {

#ifdef __EMSCRIPTEN__
using emscripten::val;

namespace {
std::map<std::uint32_t, val>& files() {
  static std::map<std::uint32_t, val> table;
  return table;
}
std::uint32_t nextHandle = 0;
}  // namespace

std::optional<PickedFile> pickedFile(const dom::Event& e) {
  val input = dom::nodeValue(e.target());
  if (input.isNull() || input.isUndefined()) return std::nullopt;
  val list = input["files"];
  if (list.isNull() || list.isUndefined() || list["length"].as<int>() == 0) return std::nullopt;
  val file = list[0];
  PickedFile picked{++nextHandle, js::toString(file["name"]), js::toString(file["type"])};
  files().emplace(picked.handle, file);
  return picked;
}

async::Future<std::string> readFileBytes(const PickedFile& file) {
  async::Promise<std::string> done;
  auto it = files().find(file.handle);
  if (it == files().end()) {
    done.resolve(std::string());
    return done.future();
  }
  js::then(
      it->second.call<val>("arrayBuffer"),
      [done](val buffer) {
        val array = val::global("Uint8Array").new_(buffer);
        std::size_t size = array["length"].as<std::size_t>();
        std::string out(size, '\0');
        if (size > 0)
          val(emscripten::typed_memory_view(size, reinterpret_cast<unsigned char*>(out.data()))).call<void>("set", array);
        done.resolve(std::move(out));
      },
      [done](val) { done.resolve(std::string()); });
  return done.future();
}

std::string createObjectUrl(const PickedFile& file) {
  auto it = files().find(file.handle);
  if (it == files().end()) return {};
  return val::global("URL").call<std::string>("createObjectURL", it->second);
}

void revokeObjectUrl(const std::string& address) {
  if (!address.empty()) val::global("URL").call<void>("revokeObjectURL", val(address));
}

void releaseFile(const PickedFile& file) { files().erase(file.handle); }

namespace testing {
void pickFile(dom::NodeId, std::string, std::string, std::string) {}
int liveObjectUrls() { return 0; }
}  // namespace testing

#else

namespace {
struct StoredFile {
  std::string name, type, bytes;
};
struct Files {
  std::uint32_t next = 0;
  std::map<dom::NodeId, std::optional<StoredFile>> waiting;  // per input, for its next change
  std::map<std::uint32_t, StoredFile> picked;
  std::set<std::string> liveUrls;
};
Files& state() {
  static Files f;
  return f;
}
}  // namespace

std::optional<PickedFile> pickedFile(const dom::Event& e) {
  auto& s = state();
  auto it = s.waiting.find(e.target());
  if (it == s.waiting.end() || !it->second) return std::nullopt;
  StoredFile f = *it->second;
  s.waiting.erase(it);
  PickedFile picked{++s.next, f.name, f.type};
  s.picked.emplace(picked.handle, std::move(f));
  return picked;
}

async::Future<std::string> readFileBytes(const PickedFile& file) {
  auto it = state().picked.find(file.handle);
  return async::Future<std::string>::ready(it == state().picked.end() ? std::string() : it->second.bytes);
}

std::string createObjectUrl(const PickedFile& file) {
  std::string url = "blob:local/" + std::to_string(file.handle) + "-" + std::to_string(state().liveUrls.size());
  state().liveUrls.insert(url);
  return url;
}

void revokeObjectUrl(const std::string& address) { state().liveUrls.erase(address); }

void releaseFile(const PickedFile& file) { state().picked.erase(file.handle); }

namespace testing {
void pickFile(dom::NodeId input, std::string name, std::string type, std::string bytes) {
  if (name.empty()) state().waiting[input] = std::nullopt;
  else state().waiting[input] = StoredFile{std::move(name), std::move(type), std::move(bytes)};
}
int liveObjectUrls() { return static_cast<int>(state().liveUrls.size()); }
}  // namespace testing

#endif

}  // namespace mirelo::files
