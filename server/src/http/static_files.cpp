/*
 * Answers page and asset requests from a folder of built interface files. serveInterface()
 * normalises the request path, tries a fixed sequence of file names, and passes each to inside(),
 * which yields a real path under the root or nothing. The first hit is read whole into the
 * response with a type from mediaTypeFor() and a cache rule. The overload taking a Handover wraps
 * the plain one and rewrites HTML pages.
 */
#include "http/static_files.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace mirelo::server::http {
namespace fs = std::filesystem;

// The lookup uses the last extension, dot included, and is case-sensitive: "app.min.js" yields
// ".js", while "LOGO.PNG" falls through to the generic binary type.
std::string mediaTypeFor(const fs::path& file) {
  static const std::map<std::string, std::string> types = {{".html", "text/html; charset=utf-8"},
                                                           {".js", "text/javascript; charset=utf-8"},
                                                           {".mjs", "text/javascript; charset=utf-8"},
                                                           {".css", "text/css; charset=utf-8"},
                                                           {".svg", "image/svg+xml"},
                                                           {".wasm", "application/wasm"},
                                                           {".json", "application/json"},
                                                           {".png", "image/png"},
                                                           {".jpg", "image/jpeg"},
                                                           {".jpeg", "image/jpeg"},
                                                           {".gif", "image/gif"},
                                                           {".webp", "image/webp"},
                                                           {".ico", "image/x-icon"},
                                                           {".woff2", "font/woff2"},
                                                           {".woff", "font/woff"},
                                                           {".txt", "text/plain; charset=utf-8"},
                                                           {".map", "application/json"}};
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

namespace {

// A regular file strictly inside root, or nothing (no "..", no symlink escapes).
std::optional<fs::path> inside(const fs::path& root, const std::string& relative) {
  if (relative.find('\0') != std::string::npos) return std::nullopt;
  // The loop also visits the empty segment after a trailing slash, so it ends once start passes
  // size(). "a/../b" is refused at its second segment, before the file system is touched.
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string_view segment(relative.data() + start, end - start);
    if (segment == ".." || segment == "." || segment.find('\\') != std::string_view::npos) return std::nullopt;
    start = end + 1;
  }
  std::error_code ec;
  // Canonicalising resolves symlinks, so the comparison with base below judges real locations. If
  // relative is itself absolute, the join discards root, and that same comparison has to reject
  // the result.
  const fs::path candidate = fs::weakly_canonical(root / relative, ec);
  if (ec || !fs::is_regular_file(candidate, ec)) return std::nullopt;
  const fs::path base = fs::weakly_canonical(root, ec);
  const auto rel = candidate.lexically_relative(base);
  // With base /srv/ui, a candidate /srv/other/x gives "../other/x" and is refused.
  if (rel.empty() || *rel.begin() == "..") return std::nullopt;
  return candidate;
}

}  // namespace

Response serveInterface(const fs::path& root, const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") return Response::error(405, "method not allowed");
  std::string path = request.path;  // already percent-decoded
  // One slash is trimmed at each end, so "/docs/" becomes "docs" and "/" becomes empty, which
  // selects index.html.
  if (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  // For "/projects/7" this tries projects/7, projects/7.html, projects/7/index.html, then
  // index.html. An unknown path thus gets the main page with status 200, and the 404 below is
  // reached when even index.html cannot be found.
  for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    auto file = inside(root, candidate);
    if (!file) continue;
    std::ifstream in(*file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    Response r = Response::text(200, ss.str(), mediaTypeFor(*file));
    // Hashed asset names never change content; the page itself must be re-read.
    r.setHeader("Cache-Control",
                candidate.rfind("assets/", 0) == 0 ? "public, max-age=31536000, immutable" : "no-cache");
    return r;
  }
  return Response::error(404, "asset not found: " + request.path);
}

// The handover goes into successful HTML responses, fallback pages included; scripts, images and
// errors pass through unchanged.
Response serveInterface(const fs::path& root, const Request& request, const Handover& handover) {
  Response r = serveInterface(root, request);
  if (r.status == 200 && r.header("content-type").starts_with("text/html"))
    r.body = withServedHandover(r.body, handover);
  return r;
}

}  // namespace mirelo::server::http
