/*
 * Writes a downloaded installer to disk, builds the command that runs it, and on Linux runs that
 * command and turns its result into a message. writeInstaller yields the path that
 * installerCommand places in the program or its arguments, and a launcher from
 * makePlatformLauncher takes the finished command. The remaining functions read the running
 * process's arguments and executable from /proc, for a restart.
 */
#include "installer.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mirelo::host::updater {
namespace {

class UnsupportedLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand&) override {
    return Error{"installing updates is not supported on this platform"};
  }
};

// Picks the last line with visible text, without trailing blanks: "E: one\nE: two\n\n" gives "E:
// two". Text of blanks alone gives an empty string.
std::string lastLine(const std::string& text) {
  auto end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return {};
  auto newline = text.rfind('\n', end);
  std::size_t start = newline == std::string::npos ? 0 : newline + 1;
  return text.substr(start, end - start + 1);
}

// Runs the command without a shell and waits: the writer answers the password prompt and the
// package manager works meanwhile, on the updater's own thread.
class SpawningLauncher final : public InstallerLauncher {
 public:
  Result<void> launch(const InstallerCommand& command) override {
    std::vector<std::string> argv = {command.program};
    argv.insert(argv.end(), command.args.begin(), command.args.end());
    std::vector<char*> raw;
    // The pointers refer to the strings in argv, so argv must not change or go away before the
    // spawn returns. The closing null marks the end of the list.
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar* err = nullptr;
    gint wait = 0;
    GError* error = nullptr;
    // The program is looked up in PATH, its output is dropped and its error stream is captured. A
    // false result means that it never ran; a failing exit status still counts as started and is
    // judged below.
    if (!g_spawn_sync(nullptr, raw.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr, nullptr,
                      nullptr, &err, &wait, &error)) {
      std::string why = error != nullptr ? error->message : "unknown error";
      g_clear_error(&error);
      g_free(err);
      return Error{"the update could not be installed: " + command.program + " cannot be started (" + why + ")"};
    }
    std::string errText = err != nullptr ? err : "";
    g_free(err);
    // A death by signal is reported the way shells do it: signal 15 gives 128 + 15 = 143, so it
    // cannot be taken for success.
    int status = WIFEXITED(wait) ? WEXITSTATUS(wait) : 128 + (WIFSIGNALED(wait) ? WTERMSIG(wait) : 0);
    return privilegedInstallOutcome(status, lastLine(errText));
  }
};

std::string joinParameters(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& arg : args) {
    if (!out.empty()) out += ' ';
    out += quoteWindowsArgument(arg);
  }
  return out;
}

}  // namespace

std::string quoteWindowsArgument(const std::string& arg) {
  // An argument without blanks or quotes passes as it is, even with backslashes, since those are
  // special only before a quote. An empty one needs the quotes, or it would vanish from the
  // command line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    // Backslashes are held back until the next character shows whether they stand before a quote.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Before a quote each backslash is doubled and one more escapes the quote itself: one
      // backslash and a quote become three backslashes and a quote.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Trailing backslashes meet the closing quote, so they are doubled; otherwise the last one would
  // escape it and the argument would run on.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

// Builds the command without starting anything. Debian packages go through the privilege program
// and Windows Installer packages through msiexec; for the remaining kinds the file itself is the
// program. The two Windows forms also fill parameters, while the Debian form leaves it empty.
InstallerCommand installerCommand(PackageKind kind, const std::string& installerPath,
                                  const std::vector<std::string>& programArgs, const std::string& systemRoot,
                                  const std::string& privilegeProgram) {
  InstallerCommand command;
  if (kind == PackageKind::DebianPackage) {
    // The package manager installs the file with its dependencies; the path is absolute, so
    // apt takes it as a file and not as a package name.
    command.program = privilegeProgram;
    command.args = {"apt-get", "install", "-y", installerPath};
    return command;
  }
  if (kind == PackageKind::InstallerPackage) {
    command.program = systemRoot + "\\System32\\msiexec.exe";
    // The installer property takes the arguments as one quoted text; a quote inside is
    // doubled, which is how installer properties escape it.
    std::string launchArgs;
    for (const auto& arg : programArgs) {
      if (!launchArgs.empty()) launchArgs += ' ';
      // Quoted twice for two readers: first so that the restarted program can split its arguments,
      // then for the property. The argument "a b" becomes "a b" in quotes here and ""a b"" after
      // the doubling below.
      launchArgs += quoteWindowsArgument(arg);
    }
    std::string escaped;
    for (char c : launchArgs) {
      escaped += c;
      if (c == '"') escaped += '"';
    }
    command.args = {
        "/i", installerPath, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"" + escaped + "\""};
    // The property text already carries its own quotes, so it is appended as it stands; quoting it
    // again would escape them.
    command.parameters = "/i " + quoteWindowsArgument(installerPath) + " /passive /promptrestart AUTOLAUNCHAPP=True " +
                         command.args.back();
  } else {
    command.program = installerPath;
    command.args = {"/P", "/R", "/UPDATE", "/ARGS"};
    // The program's own arguments come last, after /ARGS, so none of the installer's switches may
    // be added behind them.
    command.args.insert(command.args.end(), programArgs.begin(), programArgs.end());
    command.parameters = joinParameters(command.args);
  }
  return command;
}

Result<void> privilegedInstallOutcome(int exitStatus, const std::string& lastErrorLine) {
  if (exitStatus == 0) return {};
  // pkexec: 126 when the writer dismissed the password prompt, 127 when not authorised (a
  // wrong password three times, or no prompt available in this session).
  if (exitStatus == 126) return Error{"The update was not installed: the password prompt was cancelled."};
  if (exitStatus == 127) {
    return Error{"The update was not installed: the system did not allow it" +
                 (lastErrorLine.empty() ? std::string(".") : " (" + lastErrorLine + ").")};
  }
  // Any other status, including the 128 and above that the launcher makes from a signal, ends here
  // with the last error line when there is one.
  return Error{"The update could not be installed (the package manager ended with status " +
               std::to_string(exitStatus) + (lastErrorLine.empty() ? std::string() : ": " + lastErrorLine) +
               "). The running version stays in place."};
}

std::unique_ptr<InstallerLauncher> makePlatformLauncher() {
#if defined(__linux__)
  return std::make_unique<SpawningLauncher>();
#else
  return std::make_unique<UnsupportedLauncher>();
#endif
}

// On success the new folder and file stay, because the installer is started from that path later.
// On failure once the folder exists, it is removed with its content.
Result<std::string> writeInstaller(const Installer& installer, const std::string& tempRoot) {
  std::string pattern = tempRoot + "/mirelo-update-XXXXXX";
  // mkdtemp replaces the six X in place, so from here on pattern holds the real folder name.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Error{std::string("cannot create a folder for the update: ") + std::strerror(errno)};
  }
  std::string path = pattern + (installer.kind == PackageKind::InstallerPackage ? "/mirelo-studio-setup.msi"
                                : installer.kind == PackageKind::DebianPackage  ? "/mirelo-studio.deb"
                                                                                : "/mirelo-studio-setup.exe");
  // A half-written installer must not stay behind.
  auto fail = [&](int error) -> Result<std::string> {
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return Error{std::string("cannot write the update: ") + std::strerror(error)};
  };
  const mode_t mode = installer.kind == PackageKind::DebianPackage ? 0600 : 0700;  // a deb is only read
  // O_EXCL and O_NOFOLLOW make the open fail on an existing file or link instead of writing
  // through it; O_CLOEXEC keeps the descriptor out of started programs.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < installer.bytes.size()) {
    // A write may take only part of the data, so the loop goes on from the count reached; an
    // interrupted call is repeated.
    ssize_t n = ::write(fd, installer.bytes.data() + done, installer.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may overwrite errno.
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only on closing, so the file counts as written only
  // after this succeeds.
  if (::close(fd) != 0) return fail(errno);
  return path;
}

// The kernel ends each argument with a zero byte, so "app\0--x\0" gives "app" and "--x", and empty
// arguments are kept. If the file cannot be read, the list is empty.
std::vector<std::string> processArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::string restartExecutable() {
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  constexpr std::string_view kDeleted = " (deleted)";
  if (!ec && self.ends_with(kDeleted)) {
    // Linux appends " (deleted)" to the link once the file is gone. For "/usr/bin/app (deleted)"
    // the new "/usr/bin/app" is used, provided it exists and may be executed.
    std::string replaced = self.substr(0, self.size() - kDeleted.size());
    if (::access(replaced.c_str(), X_OK) == 0) return replaced;
  }
  // This link still opens the running program's image, even after its file was removed.
  return "/proc/self/exe";
}

std::vector<std::string> ownArguments() {
  auto args = processArguments();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace mirelo::host::updater
