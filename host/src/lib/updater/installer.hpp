#pragma once
// Starting a downloaded installer: on Windows in passive mode, on Debian through the system's
// privileged package installer. The command is built as data (program and arguments), so
// nothing of it passes through a shell; a launcher layer starts it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "package.hpp"

namespace mirelo::host::updater {

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;  // as the installer receives them
  std::string parameters;         // the one parameter text the Windows shell's "open" takes
};

// The program that runs a package manager as the system's administrator, asking the writer
// for the password in the desktop's own prompt.
inline constexpr const char* kPrivilegeProgram = "pkexec";

// `programArgs` are the running program's own arguments (without the program name);
// `systemRoot` is the Windows folder ("C:\Windows"); `privilegeProgram` runs a Debian
// package's installation ("pkexec apt-get install -y <package>").
InstallerCommand installerCommand(PackageKind kind, const std::string& installerPath,
                                  const std::vector<std::string>& programArgs, const std::string& systemRoot,
                                  const std::string& privilegeProgram = kPrivilegeProgram);

// One argument quoted so the Windows command-line parser gives it back unchanged.
std::string quoteWindowsArgument(const std::string& arg);

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual Result<void> launch(const InstallerCommand& command) = 0;
};

// The launcher of this platform. On Linux it runs the command, waits for it and turns its exit
// status into the writer's error: the password prompt refused, the installation failed.
// Elsewhere it reports that installing is not supported.
std::unique_ptr<InstallerLauncher> makePlatformLauncher();

// What the Linux launcher makes of the privileged installer's exit status and the last line it
// wrote to its error stream.
Result<void> privilegedInstallOutcome(int exitStatus, const std::string& lastErrorLine);

// Writes the installer into a new private folder (0700, unique name) under `tempRoot` and
// returns the file's path. The file's name is ours, never one taken from the package.
Result<std::string> writeInstaller(const Installer& installer, const std::string& tempRoot);

// The running program's command line, its name first.
std::vector<std::string> processArguments();

// The executable a restart starts: the running one, or, once the package manager has replaced
// it, the new file at the same path (the old one lives on only as a deleted file).
std::string restartExecutable();

// The running program's arguments after its name.
std::vector<std::string> ownArguments();

}  // namespace mirelo::host::updater
