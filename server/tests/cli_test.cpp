// The standalone program: the anonymous key it prints, and a clean stop on SIGINT/SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

#include "auth/jwt.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

namespace fs = std::filesystem;

// The process id keeps runs at the same time apart, and removing the directory first clears what
// an earlier run with the same id left behind.
fs::path tempDir(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("mirelo-cli-" + name + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(Cli, AnonKeyIsSignedWithTheSecretFile) {
  const auto dir = tempDir("key");
  const auto secretFile = dir / "jwt-secret";
  // env -u takes the variable out of the program's environment, so a secret set in the shell that
  // runs the tests cannot stand in for the secret file.
  const std::string command =
      "env -u MIRELO_JWT_SECRET " + std::string(MIRELO_SERVER_BIN) + " anon-key --secret-file " + secretFile.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // One byte is held back from the read, and fread goes on until the program closes its output or
  // the buffer is full.
  char buffer[4096] = {};
  const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, pipe);
  ASSERT_EQ(::pclose(pipe), 0);
  std::string key(buffer, n);
  while (!key.empty() && key.back() == '\n') key.pop_back();
  ::unsetenv("MIRELO_JWT_SECRET");
  // The directory started out empty, so the key can verify below if the program saved the secret
  // it signed with in this file.
  auto secret = auth::loadJwtSecret(secretFile);
  ASSERT_TRUE(secret.ok());
  auto claims = auth::verifyJwt(key, secret.value(), auth::nowSeconds());
  ASSERT_TRUE(claims.ok()) << key;
  EXPECT_EQ(claims.value()["role"], "anon");
  fs::remove_all(dir);
}

// The parameter is the signal number to send.
class CliStop : public ::testing::TestWithParam<int> {};

TEST_P(CliStop, StopsCleanlyOnSignal) {
  const auto dir = tempDir("stop" + std::to_string(GetParam()));
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::setenv("MIRELO_JWT_SECRET", "cli-secret-0123456789-0123456789-012345", 1);
    const std::string db = "sqlite:" + (dir / "db.sqlite").string();
    const std::string storage = (dir / "storage").string();
    ::execl(MIRELO_SERVER_BIN, MIRELO_SERVER_BIN, "--listen", "127.0.0.1:0", "--database", db.c_str(), "--storage",
            storage.c_str(), "--quiet", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  // The child never outlives the test, whatever fails below.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      // Signal 0 sends nothing and just asks whether the process exists. After the waitpid in the
      // test has collected the child, this fails and nothing is killed.
      if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  // Wait for the whole line "listening on 127.0.0.1:<port>".
  std::string log;
  std::smatch m;
  // The line end is part of the pattern because the log grows by single bytes: without it, port
  // 4242 would already match as 4.
  const std::regex listening("listening on 127\\.0\\.0\\.1:(\\d+)\n");
  char c;
  while (!std::regex_search(log, m, listening) && ::read(out[0], &c, 1) == 1) log.push_back(c);
  // The loop also ends when the child closes its standard error, for instance because it failed to
  // start, so the match is checked again and the log shown.
  ASSERT_TRUE(std::regex_search(log, m, listening)) << log;
  const auto port = static_cast<unsigned short>(std::stoi(m[1]));
  // An answer, even a 404, shows that the server is serving before the signal arrives.
  EXPECT_EQ(httpRequest(port, "GET", "/nowhere").status, 404);
  ::kill(pid, GetParam());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A process killed by the signal's default action has not exited in this sense, so the program
  // must handle the signal and return 0 itself.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::close(out[0]);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "sigint" : "sigterm"); });

}  // namespace
}  // namespace mirelo::server::testing
