#pragma once
// Answers the web view's requests from the asset table.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "asset_table.hpp"
#include "common/result.hpp"

namespace mirelo::host {

struct ServedAsset {
  std::string path;  // the table key that was served
  std::vector<std::uint8_t> bytes;
  std::string mediaType;
};

// The host's own origin: the same on every run, so the page's local storage persists.
inline constexpr std::string_view kAssetScheme = "mirelo-app";
inline constexpr std::string_view kAssetOrigin = "mirelo-app://app";

// True when a page address belongs to the host's own origin.
bool isHostOrigin(std::string_view uri);
// The path part of an address of the host's origin, still percent-encoded ("/" at least).
std::string_view requestPath(std::string_view uri);

// Percent-decodes a request path; bytes that are not valid UTF-8 become U+FFFD.
std::string percentDecodePath(std::string_view path);

std::string_view mediaTypeFor(std::string_view path);

// Request path -> the decompressed file, following the fallbacks ".html", "/index.html" and
// finally "index.html", so client-side routes survive a reload.
Result<ServedAsset> serveAsset(const AssetTable& table, std::string_view requestPath);

// Decompresses one stored entry.
Result<std::vector<std::uint8_t>> decompressAsset(const AssetEntry& entry);

}  // namespace mirelo::host
