/*
 * Turns a page address into a decompressed file from the asset table. requestPath cuts the address
 * down to its encoded path; serveAsset decodes that, tries a list of table keys, decompresses the
 * first hit and labels it with a media type. Nothing is read from disk and no state is kept
 * between calls, so a result depends only on the table and the path. Failures come back as an
 * Error rather than an exception of this code's own.
 */
#include "assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "log.hpp"

namespace mirelo::host {
namespace {

// Answers 0 to 15, or -1 for a character that is no hex digit, which percentDecodePath takes as a
// malformed escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each maximal invalid subsequence becomes one U+FFFD, as the web's UTF-8 decoder does.
std::string replaceInvalidUtf8(const std::string& in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const std::size_t n = in.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t need = 0;
    // The allowed range of the next byte. Only the second byte of a sequence can have a narrower
    // one: E0 and F0 raise lo to shut out overlong forms, ED lowers hi to shut out surrogates, and
    // F4 lowers hi to stop at U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // Bytes that cannot start a sequence: stray continuation bytes, C0, C1 and F5 to FF.
      out += kReplacement;
      ++i;
      continue;
    }
    // k counts the bytes accepted so far, lead included. A byte that breaks the sequence is not
    // consumed and is looked at again as a lead: E2 82 41 stops with k = 2, giving one U+FFFD and
    // then "A".
    std::size_t k = 1;
    for (; k <= need && i + k < n; ++k) {
      const unsigned char b = s[i + k];
      if (b < lo || b > hi) break;
      lo = 0x80, hi = 0xBF;
    }
    if (k == need + 1) {
      out.append(in, i, need + 1);
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace

bool isHostOrigin(std::string_view uri) {
  return uri.starts_with(kAssetOrigin) && (uri.size() == kAssetOrigin.size() || uri[kAssetOrigin.size()] == '/' ||
                                           uri[kAssetOrigin.size()] == '?' || uri[kAssetOrigin.size()] == '#');
}

std::string_view requestPath(std::string_view uri) {
  if (!isHostOrigin(uri)) return "/";
  std::string_view rest = uri.substr(kAssetOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string_view("/") : rest;
}

// Decodes in a single pass: "%2541" becomes "%41", not "A". UTF-8 is checked only after all
// escapes are decoded, because one character may be spread over several of them.
std::string percentDecodePath(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      const int hi = hexValue(path[i + 1]), lo = hexValue(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += path[i];  // a malformed escape stays as it was
  }
  return replaceInvalidUtf8(bytes);
}

// Extensions are compared case-sensitively, so "/a.PNG" gets the fallback type.
std::string_view mediaTypeFor(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".map", "application/json"},
  }};
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (auto [ext, type] : kTypes)
    if (name.ends_with(ext)) return type;
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> decompressAsset(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  // In: the room in out. Afterwards: the bytes written, which must match the size recorded in the
  // table.
  std::size_t outSize = out.size();
  const auto rc = BrotliDecoderDecompress(entry.storedSize, entry.data, &outSize, out.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || outSize != entry.size)
    return Error{"asset " + std::string(entry.path) + " is damaged"};
  return out;
}

Result<ServedAsset> serveAsset(const AssetTable& table, std::string_view requestPath) {
  std::string_view trimmed = requestPath;
  // Drops one literal trailing slash before decoding, so "/docs/" is looked up like "/docs" while
  // a trailing "%2F" is kept.
  if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string path = percentDecodePath(trimmed);
  if (path.empty()) path = "index.html";
  else if (path.front() == '/') path.erase(0, 1);

  // Table keys begin with "/", so it is put back here. "/projects/12" tries "/projects/12",
  // "/projects/12.html", "/projects/12/index.html" and then "/index.html".
  const std::array<std::string, 4> candidates{"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                              "/index.html"};
  const AssetEntry* entry = nullptr;
  for (std::size_t i = 0; i < candidates.size() && !entry; ++i) {
    entry = table.find(candidates[i]);
    if (!entry && i + 1 < candidates.size())
      logDebug("asset " + candidates[i] + " not found; trying " + candidates[i + 1]);
  }
  if (!entry) return Error{"asset not found: " + path};

  auto bytes = decompressAsset(*entry);
  if (!bytes) return bytes.error();
  // Path and type come from the entry found, not from the request: a route that fell back to
  // "/index.html" is served as text/html.
  return ServedAsset{std::string(entry->path), std::move(bytes.value()), std::string(mediaTypeFor(entry->path))};
}

}  // namespace mirelo::host
