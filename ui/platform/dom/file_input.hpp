#pragma once
// The files a file input holds: name, type, size and bytes, a local object address for a
// preview, and resetting the input so the same file can be chosen again. In the browser the
// file stays on the page side under a handle; natively tests hand files over with
// testing::chooseFile before firing the input's change.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.hpp"
#include "platform/dom/dom.hpp"

namespace mirelo::dom {

struct ChosenFile {
  std::uint32_t handle = 0;
  std::string name;
  std::string type;  // what the page reports, possibly empty
  double size = 0;   // bytes
  bool operator==(const ChosenFile&) const = default;
};

// The first file of the input that fired `e` (a change event); none when nothing is chosen.
std::optional<ChosenFile> chosenFile(const Event& e);
// The file's bytes; nothing when it cannot be read.
async::Future<std::optional<std::string>> readChosenFile(const ChosenFile& file);
// A local object address showing the file ("" for a file no longer held); revoke it once it is
// no longer shown.
std::string chosenFileObjectUrl(const ChosenFile& file);
void revokeChosenFileObjectUrl(const std::string& address);
// Forgets the page-side file.
void releaseChosenFile(const ChosenFile& file);
// Empties the input's selection.
void resetFileInput(NodeId input);

namespace testing {
// The next change event of `input` carries this file.
void chooseFile(NodeId input, std::string name, std::string type, std::string bytes);
// Object addresses made and not yet revoked.
int liveObjectUrls();
}  // namespace testing

}  // namespace mirelo::dom
