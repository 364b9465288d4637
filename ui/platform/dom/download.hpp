#pragma once
// Offers bytes to the writer as a browser download under a file name: a temporary object
// address for the bytes, a link to it clicked and removed, the address released. Natively (and
// in tests) the downloads are recorded instead.
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::dom {

void downloadBytes(std::string_view fileName, std::string_view mimeType, std::string_view bytes);

struct RecordedDownload {
  std::string fileName;
  std::string mimeType;
  std::string bytes;
};
// What downloadBytes offered so far in a native build (empty in the browser).
std::vector<RecordedDownload>& recordedDownloads();

}  // namespace mirelo::dom
