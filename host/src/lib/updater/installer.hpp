#pragma once
// Starting a downloaded installer in passive mode. The command is built as data (program and
// arguments), so nothing of it passes through a shell; a launcher layer starts it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../result.hpp"
#include "package.hpp"

namespace mirelo::host::updater {

struct InstallerCommand {
  std::string program;
  std::vector<std::string> args;  // as the installer receives them
  std::string parameters;         // the one parameter text the Windows shell's "open" takes
};

// `programArgs` are the running program's own arguments (without the program name);
// `systemRoot` is the Windows folder ("C:\Windows").
InstallerCommand installerCommand(PackageKind kind, const std::string& installerPath,
                                  const std::vector<std::string>& programArgs,
                                  const std::string& systemRoot);

// One argument quoted so the Windows command-line parser gives it back unchanged.
std::string quoteWindowsArgument(const std::string& arg);

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  virtual Result<bool> launch(const InstallerCommand& command) = 0;
};

// The launcher of this platform. Only the Windows form can start an installer; elsewhere it
// reports that installing is not supported.
std::unique_ptr<InstallerLauncher> makePlatformLauncher();

// Writes the installer into a new private folder (0700, unique name) under `tempRoot` and
// returns the file's path. The file's name is ours, never one taken from the package.
Result<std::string> writeInstaller(const Installer& installer, const std::string& tempRoot);

// The running program's command line, its name first.
std::vector<std::string> processArguments();

// The running program's arguments after its name.
std::vector<std::string> ownArguments();

}  // namespace mirelo::host::updater
