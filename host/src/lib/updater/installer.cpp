#include "installer.hpp"

#include <fcntl.h>
#include <stdlib.h>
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
  Result<bool> launch(const InstallerCommand&) override {
    return Failure{"installing updates is not supported on this platform"};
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
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

InstallerCommand installerCommand(PackageKind kind, const std::string& installerPath,
                                  const std::vector<std::string>& programArgs,
                                  const std::string& systemRoot) {
  InstallerCommand command;
  if (kind == PackageKind::InstallerPackage) {
    command.program = systemRoot + "\\System32\\msiexec.exe";
    // The installer property takes the arguments as one quoted text; a quote inside is
    // doubled, which is how installer properties escape it.
    std::string launchArgs;
    for (const auto& arg : programArgs) {
      if (!launchArgs.empty()) launchArgs += ' ';
      launchArgs += quoteWindowsArgument(arg);
    }
    std::string escaped;
    for (char c : launchArgs) {
      escaped += c;
      if (c == '"') escaped += '"';
    }
    command.args = {"/i", installerPath, "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                    "LAUNCHAPPARGS=\"" + escaped + "\""};
    command.parameters = "/i " + quoteWindowsArgument(installerPath) +
                         " /passive /promptrestart AUTOLAUNCHAPP=True " + command.args.back();
  } else {
    command.program = installerPath;
    command.args = {"/P", "/R", "/UPDATE", "/ARGS"};
    command.args.insert(command.args.end(), programArgs.begin(), programArgs.end());
    command.parameters = joinParameters(command.args);
  }
  return command;
}

std::unique_ptr<InstallerLauncher> makePlatformLauncher() {
  return std::make_unique<UnsupportedLauncher>();
}

Result<std::string> writeInstaller(const Installer& installer, const std::string& tempRoot) {
  std::string pattern = tempRoot + "/mirelo-update-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return Failure{std::string("cannot create a folder for the update: ") + std::strerror(errno)};
  }
  std::string path = pattern + (installer.kind == PackageKind::InstallerPackage
                                    ? "/mirelo-studio-setup.msi"
                                    : "/mirelo-studio-setup.exe");
  // A half-written installer must not stay behind.
  auto fail = [&](int error) -> Result<std::string> {
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return Failure{std::string("cannot write the update: ") + std::strerror(error)};
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < installer.bytes.size()) {
    ssize_t n = ::write(fd, installer.bytes.data() + done, installer.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return path;
}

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

std::vector<std::string> ownArguments() {
  auto args = processArguments();
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace mirelo::host::updater
