// The JavaScript in this file's EM_JS/EM_ASM blocks is not C++ to lay out:
// clang-format off
#include "platform/dom/download.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/emscripten.h>

EM_JS(void, mirelo_download_bytes, (const char* name, const char* type, const unsigned char* data, int size), {
  const bytes = HEAPU8.slice(data, data + size);
  const url = URL.createObjectURL(new Blob([bytes], { type: UTF8ToString(type) }));
  const link = document.createElement("a");
  link.href = url;
  link.download = UTF8ToString(name);
  link.style.display = "none";
  document.body.appendChild(link);
  link.click();
  link.remove();
  // The click has started the download; the address is released once it has been read.
  setTimeout(() => URL.revokeObjectURL(url), 0);
});
#endif

namespace mirelo::dom {

std::vector<RecordedDownload>& recordedDownloads() {
  static std::vector<RecordedDownload> downloads;
  return downloads;
}

void downloadBytes(std::string_view fileName, std::string_view mimeType, std::string_view bytes) {
#ifdef __EMSCRIPTEN__
  const std::string name(fileName), type(mimeType);
  mirelo_download_bytes(name.c_str(), type.c_str(), reinterpret_cast<const unsigned char*>(bytes.data()),
                        static_cast<int>(bytes.size()));
#else
  recordedDownloads().push_back({std::string(fileName), std::string(mimeType), std::string(bytes)});
#endif
}

}  // namespace mirelo::dom
