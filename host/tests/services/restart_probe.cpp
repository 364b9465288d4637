// "plugin:process|restart" starts the same executable with the same arguments: the first run
// asks for the restart, the second checks what it was started with.
//   restart_probe <args...>   the arguments come back unchanged
//   restart_probe --replaced  a copy of the probe whose file is replaced while it runs (as the
//                             package manager replaces the program during an update) restarts
//                             into the new file, not the deleted old one
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "services/services.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;

int restart() {
  auto service = mirelo::host::makeProcessService();
  auto answer = mirelo::host::testing::call(*service, mirelo::host::testing::command("process", "restart", nullptr));
  std::printf("FAIL: still running after restart: %s\n", answer.error.c_str());
  return 1;
}

int replaced(const std::string& round) {
  if (round.empty()) {
    // Run from a copy in a folder of our own, so the copy can be replaced.
    std::string dir = (fs::temp_directory_path() / "mirelo-restart-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return 1;
    const std::string copy = dir + "/probe";
    fs::copy_file("/proc/self/exe", copy);
    setenv("MIRELO_RESTART_ROUND", "replace", 1);
    ::execl(copy.c_str(), copy.c_str(), "--replaced", nullptr);
    std::printf("FAIL: cannot start the copy\n");
    return 1;
  }
  const fs::path self = fs::read_symlink("/proc/self/exe");
  if (round == "replace") {
    // What dpkg does: the new file is written beside the old one and renamed over it.
    fs::copy_file("/proc/self/exe", self.string() + ".new");
    fs::rename(self.string() + ".new", self);
    setenv("MIRELO_RESTART_ROUND", "replaced", 1);
    return restart();
  }
  const bool fresh = self.string().find("(deleted)") == std::string::npos;
  std::printf(fresh ? "ok\n" : "FAIL: restarted the replaced file %s\n", self.c_str());
  std::error_code ec;
  fs::remove_all(self.parent_path(), ec);
  return fresh ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* roundEnv = std::getenv("MIRELO_RESTART_ROUND");
  const std::string round = roundEnv != nullptr ? roundEnv : "";
  if (args == std::vector<std::string>{"--replaced"}) return replaced(round);
  if (round == "1") {
    bool same = args == std::vector<std::string>{"two words", "--flag", ""};
    std::printf(same ? "ok\n" : "FAIL: restarted with other arguments\n");
    return same ? 0 : 1;
  }
  setenv("MIRELO_RESTART_ROUND", "1", 1);
  return restart();
}
