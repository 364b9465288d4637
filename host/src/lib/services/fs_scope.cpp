#include "fs_scope.hpp"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace mirelo::host {
namespace fs = std::filesystem;

ScopeFolders ScopeFolders::fromDesktop() {
  ScopeFolders folders;
  auto add = [&](const char* dir) {
    if (dir != nullptr && dir[0] == '/') folders.roots.emplace_back(dir);
  };
  add(g_get_home_dir());
  add(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
  add(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
  add(g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP));
  return folders;
}

std::string resolvePath(const std::string& path) {
  fs::path p(path);
  if (!p.is_absolute()) return {};
  // `..` is removed lexically first, then the existing prefix goes through the file system,
  // symlinks and all. The caller writes to this resolved path, so what is checked is what is
  // written.
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(p.lexically_normal(), ec);
  if (ec) return {};
  std::string out = resolved.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

bool isBelow(const std::string& path, const std::string& root) {
  if (root.empty() || path.size() <= root.size()) return false;
  if (path.compare(0, root.size(), root) != 0) return false;
  return root == "/" || path[root.size()] == '/';
}

FsScope::FsScope(ScopeFolders folders) {
  for (const auto& root : folders.roots) {
    std::string resolved = resolvePath(root);
    if (!resolved.empty()) m_roots.push_back(resolved);
  }
}

void FsScope::allowPicked(const std::string& path) {
  std::string resolved = resolvePath(path);
  if (resolved.empty()) return;
  std::lock_guard lock(m_mutex);
  m_picked.insert(resolved);
}

Result<std::string> FsScope::check(const std::string& path) const {
  Error forbidden{"forbidden path: " + path};
  if (path.find('\0') != std::string::npos) return forbidden;
  std::string resolved = resolvePath(path);
  if (resolved.empty()) return forbidden;
  {
    std::lock_guard lock(m_mutex);
    if (m_picked.count(resolved) != 0) return resolved;
  }
  for (const auto& root : m_roots) {
    if (isBelow(resolved, root)) return resolved;
  }
  return forbidden;
}

FsScope& sharedFsScope() {
  static FsScope scope(ScopeFolders::fromDesktop());
  return scope;
}

}  // namespace mirelo::host
