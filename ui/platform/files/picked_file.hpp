#pragma once
// The file a file input holds, its bytes and a local object address for its preview. In the
// browser the file stays on the page side, under a handle; natively tests hand files over
// with testing::pickFile before firing the input's change event.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.hpp"
#include "platform/dom/dom.hpp"

namespace mirelo::files {

struct PickedFile {
  std::uint32_t handle = 0;
  std::string name;
  std::string type;  // what the page reports; the bytes decide what is uploaded
  bool operator==(const PickedFile&) const = default;
};

// The first file of the input that fired `e`; none when its selection is empty.
std::optional<PickedFile> pickedFile(const dom::Event& e);
// The file's bytes ("" when it cannot be read).
async::Future<std::string> readFileBytes(const PickedFile& file);
// A local object address showing the file; revoke it once it is no longer shown.
std::string createObjectUrl(const PickedFile& file);
void revokeObjectUrl(const std::string& address);
// Forgets the page-side file.
void releaseFile(const PickedFile& file);

namespace testing {
// The next change event of `input` carries this file (or, with no name, an empty selection).
void pickFile(dom::NodeId input, std::string name, std::string type, std::string bytes);
// Object addresses made and not yet revoked.
int liveObjectUrls();
}  // namespace testing

}  // namespace mirelo::files
