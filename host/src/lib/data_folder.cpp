#include "data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "backend_settings.hpp"
#include "log.hpp"

namespace mirelo::host {
namespace {

namespace fs = std::filesystem;

// Tightens one path to `mode` when it allows more; never follows a link (a link's target may
// be anyone's file). Answers whether it changed anything.
Result<bool> tighten(const fs::path& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return Error{"cannot read " + path.string() + ": " + std::strerror(errno)};
  }
  if (S_ISLNK(st.st_mode) || (st.st_mode & 07777 & ~mode) == 0) return false;
  if (::chmod(path.c_str(), st.st_mode & 07777 & mode) != 0)
    return Error{"cannot restrict " + path.string() + ": " + std::strerror(errno)};
  return true;
}

}  // namespace

Result<std::vector<std::string>> secureDataFolder(const std::string& dataDir, bool database) {
  std::vector<std::string> changed;
  std::error_code ec;
  const fs::path root(dataDir);
  if (!fs::exists(root, ec)) {
    fs::create_directories(root.parent_path(), ec);
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
      return Error{"cannot create " + dataDir + ": " + std::strerror(errno)};
  }
  auto note = [&](const fs::path& p, mode_t mode) -> Result<void> {
    auto done = tighten(p, mode);
    if (!done) return done.error();
    if (done.value()) changed.push_back(p.string());
    return {};
  };
  if (auto r = note(root, 0700); !r) return r.error();
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) continue;
    if (auto r = note(it->path(), fs::is_directory(status) ? 0700 : 0600); !r) return r.error();
  }
  if (ec) return Error{"cannot read " + dataDir + ": " + ec.message()};

  if (!database) return changed;
  // SQLite gives the journal and shared-memory files the database file's mode.
  const std::string file = localServerFiles(dataDir).database;
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return Error{"cannot create " + file + ": " + std::strerror(errno)};
  }
  return changed;
}

Result<void> secureDataFolderLogged(const std::string& dataDir, bool database) {
  auto changed = secureDataFolder(dataDir, database);
  if (!changed) return changed.error();
  if (!changed.value().empty()) {
    logWarning("the data folder " + dataDir + " was readable by other users; restricted it and " +
               std::to_string(changed.value().size()) + " item(s) in it to this user");
  }
  return {};
}

}  // namespace mirelo::host
