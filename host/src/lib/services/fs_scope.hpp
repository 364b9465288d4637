#pragma once
// Which files the page may write: anything below the user's home, documents, downloads or
// desktop folder, plus the exact files the user picked in the save dialog during this run.
// Paths are checked after `.`/`..` and symlinks are resolved, so neither can lead outside.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/result.hpp"

namespace mirelo::host {

struct ScopeFolders {
  std::vector<std::string> roots;     // absolute folders whose contents are allowed
  static ScopeFolders fromDesktop();  // $HOME, documents, downloads, desktop
};

class FsScope {
 public:
  explicit FsScope(ScopeFolders folders);

  // Allows one exact file for the rest of the run.
  void allowPicked(const std::string& path);

  // The resolved path to write, or "forbidden path: <path>" (also for NUL bytes, relative
  // paths and paths that resolve outside the scope).
  Result<std::string> check(const std::string& path) const;

 private:
  std::vector<std::string> m_roots;
  mutable std::mutex m_mutex;
  std::set<std::string> m_picked;
};

// The whole-run scope the dialog and file services share.
FsScope& sharedFsScope();

// Absolute path with `.`/`..` removed and every existing component's symlinks resolved; the
// part that does not exist yet is appended as written. Empty on a relative path.
std::string resolvePath(const std::string& path);

// True when `path` lies strictly below `root` (both resolved).
bool isBelow(const std::string& path, const std::string& root);

}  // namespace mirelo::host
