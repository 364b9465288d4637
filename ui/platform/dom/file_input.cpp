#include "platform/dom/file_input.hpp"

#include <map>
#include <set>

#include "platform/dom/env.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include "platform/core/js.hpp"
#include "platform/dom/browser.hpp"
#endif

namespace mirelo::dom {

#ifdef __EMSCRIPTEN__
using emscripten::val;

namespace {
std::map<std::uint32_t, val>& files() {
  static std::map<std::uint32_t, val> table;
  return table;
}
std::uint32_t nextHandle = 0;
}  // namespace

std::optional<ChosenFile> chosenFile(const Event& e) {
  val input = nodeValue(e.target());
  if (input.isNull() || input.isUndefined()) return std::nullopt;
  val list = input["files"];
  if (list.isNull() || list.isUndefined() || list["length"].as<int>() == 0) return std::nullopt;
  val file = list[0];
  ChosenFile chosen{++nextHandle, js::toString(file["name"]), js::toString(file["type"]), file["size"].as<double>()};
  files().emplace(chosen.handle, file);
  return chosen;
}

async::Future<std::optional<std::string>> readChosenFile(const ChosenFile& file) {
  async::Promise<std::optional<std::string>> done;
  auto it = files().find(file.handle);
  if (it == files().end()) {
    done.resolve(std::nullopt);
    return done.future();
  }
  js::then(
      it->second.call<val>("arrayBuffer"),
      [done](val buffer) {
        val array = val::global("Uint8Array").new_(buffer);
        std::size_t size = array["length"].as<std::size_t>();
        std::string out(size, '\0');
        if (size > 0)
          val(emscripten::typed_memory_view(size, reinterpret_cast<unsigned char*>(out.data())))
              .call<void>("set", array);
        done.resolve(std::move(out));
      },
      [done](val) { done.resolve(std::nullopt); });
  return done.future();
}

std::string chosenFileObjectUrl(const ChosenFile& file) {
  auto it = files().find(file.handle);
  if (it == files().end()) return {};
  return val::global("URL").call<std::string>("createObjectURL", it->second);
}

void revokeChosenFileObjectUrl(const std::string& address) {
  if (!address.empty()) val::global("URL").call<void>("revokeObjectURL", val(address));
}

void releaseChosenFile(const ChosenFile& file) { files().erase(file.handle); }

void resetFileInput(NodeId input) {
  if (input != kNoNode) document().setProperty(input, "value", std::string());
}

namespace testing {
void chooseFile(NodeId, std::string, std::string, std::string) {}
int liveObjectUrls() { return 0; }
}  // namespace testing

#else

namespace {
struct StoredFile {
  std::string name, type, bytes;
};
struct Files {
  std::uint32_t next = 0;
  std::map<NodeId, StoredFile> waiting;
  std::map<std::uint32_t, StoredFile> chosen;
  std::set<std::string> liveUrls;
  std::uint32_t urls = 0;
};
Files& state() {
  static Files f;
  return f;
}
}  // namespace

std::optional<ChosenFile> chosenFile(const Event& e) {
  auto& s = state();
  auto it = s.waiting.find(e.target());
  if (it == s.waiting.end()) return std::nullopt;
  StoredFile f = std::move(it->second);
  s.waiting.erase(it);
  ChosenFile chosen{++s.next, f.name, f.type, static_cast<double>(f.bytes.size())};
  s.chosen.emplace(chosen.handle, std::move(f));
  return chosen;
}

async::Future<std::optional<std::string>> readChosenFile(const ChosenFile& file) {
  auto it = state().chosen.find(file.handle);
  return async::Future<std::optional<std::string>>::ready(it == state().chosen.end() ? std::nullopt
                                                                                     : std::optional(it->second.bytes));
}

std::string chosenFileObjectUrl(const ChosenFile& file) {
  if (!state().chosen.count(file.handle)) return {};
  std::string url = "blob:local/" + std::to_string(file.handle) + "-" + std::to_string(++state().urls);
  state().liveUrls.insert(url);
  return url;
}

void revokeChosenFileObjectUrl(const std::string& address) { state().liveUrls.erase(address); }

void releaseChosenFile(const ChosenFile& file) { state().chosen.erase(file.handle); }

void resetFileInput(NodeId input) {
  if (input != kNoNode) document().setProperty(input, "value", std::string());
}

namespace testing {
void chooseFile(NodeId input, std::string name, std::string type, std::string bytes) {
  state().waiting[input] = StoredFile{std::move(name), std::move(type), std::move(bytes)};
}
int liveObjectUrls() { return static_cast<int>(state().liveUrls.size()); }
}  // namespace testing

#endif

}  // namespace mirelo::dom
