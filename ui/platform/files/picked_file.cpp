#include "platform/files/picked_file.hpp"

#include <map>
#include <set>

#include "platform/dom/file_input.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>
#endif

namespace mirelo::files {

#ifdef __EMSCRIPTEN__
using emscripten::val;

// The page-side files are the DOM layer's; a picked file is its chosen file without the size.
namespace {
dom::ChosenFile chosen(const PickedFile& file) { return dom::ChosenFile{file.handle, file.name, file.type, 0}; }
}  // namespace

std::optional<PickedFile> pickedFile(const dom::Event& e) {
  auto file = dom::chosenFile(e);
  if (!file) return std::nullopt;
  return PickedFile{file->handle, file->name, file->type};
}

async::Future<std::string> readFileBytes(const PickedFile& file) {
  async::Promise<std::string> done;
  dom::readChosenFile(chosen(file)).then(
      [done](const std::optional<std::string>& bytes) { done.resolve(bytes.value_or(std::string())); });
  return done.future();
}

std::string createObjectUrl(const PickedFile& file) { return dom::chosenFileObjectUrl(chosen(file)); }

void revokeObjectUrl(const std::string& address) {
  if (!address.empty()) val::global("URL").call<void>("revokeObjectURL", val(address));
}

void releaseFile(const PickedFile& file) { dom::releaseChosenFile(chosen(file)); }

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
