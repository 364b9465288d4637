// "plugin:process|restart" starts the same executable with the same arguments: the first run
// asks for the restart, the second checks what it was started with.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "services/services.hpp"
#include "test_support.hpp"

int main(int argc, char** argv) {
  using namespace mirelo::host;
  std::vector<std::string> args(argv + 1, argv + argc);
  const char* round = std::getenv("MIRELO_RESTART_ROUND");
  if (round != nullptr && std::string(round) == "1") {
    bool same = args == std::vector<std::string>{"two words", "--flag", ""};
    std::printf(same ? "ok\n" : "FAIL: restarted with other arguments\n");
    return same ? 0 : 1;
  }
  setenv("MIRELO_RESTART_ROUND", "1", 1);
  auto service = makeProcessService();
  auto answer = testing::call(*service, testing::command("process", "restart", nullptr));
  std::printf("FAIL: still running after restart: %s\n", answer.error.c_str());
  return 1;
}
