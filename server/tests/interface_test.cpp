// The interface as the server serves it: every page carries the backend handover (this
// server's address and public key) as its first script, safely escaped; the program says where
// to open it and refuses a folder that holds no interface.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include <nlohmann/json.hpp>

#include "auth/jwt.hpp"
#include "http/handover.hpp"
#include "support/test_server.hpp"

namespace mirelo::server::testing {
namespace {

namespace fs = std::filesystem;
using http::Handover;

// The object a page's handover script sets, parsed back; null when there is none.
nlohmann::json handedOver(const std::string& page) {
  const std::string head = "<script>window.__MIRELO_SERVED_BACKEND__ = Object.freeze(";
  const auto start = page.find(head);
  if (start == std::string::npos) return nullptr;
  const auto from = start + head.size();
  const auto end = page.find(");</script>", from);
  if (end == std::string::npos) return nullptr;
  return nlohmann::json::parse(page.substr(from, end - from), nullptr, false);
}

struct HandoverPageCase {
  const char* name;
  const char* html;
  const char* before;  // the text the handover must come right after ("" = the very start)
};

void PrintTo(const HandoverPageCase& c, std::ostream* os) { *os << c.name; }

class HandoverPage : public ::testing::TestWithParam<HandoverPageCase> {};

// The handover is the first script of the page, and nothing of the page is lost.
TEST_P(HandoverPage, GoesFirstIntoTheHead) {
  const auto& c = GetParam();
  const Handover h{"http://127.0.0.1:4242", "key"};
  const std::string page = http::withServedHandover(c.html, h);
  const std::string tag = "<script>" + http::servedHandoverScript(h) + "</script>";
  const std::string before = c.before;
  EXPECT_EQ(page.substr(0, before.size()), before) << page;
  EXPECT_EQ(page.substr(before.size(), tag.size()), tag) << page;
  EXPECT_EQ(page.substr(0, before.size()) + page.substr(before.size() + tag.size()), c.html);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandoverPage,
    ::testing::Values(HandoverPageCase{"Plain", "<!doctype html><html><head><script src=a.js></script></head></html>",
                                       "<!doctype html><html><head>"},
                      HandoverPageCase{"HeadWithAttributesAndCase", "<HTML><HEAD lang=en>\n<title>x</title></HEAD>",
                                       "<HTML><HEAD lang=en>"},
                      HandoverPageCase{"HeaderIsNotHead", "<header>x</header><head><meta></head>",
                                       "<header>x</header><head>"},
                      HandoverPageCase{"NoHead", "<script src=a.js></script>", ""},
                      HandoverPageCase{"DoctypeWithoutHead", "<!DOCTYPE html><body></body>", "<!DOCTYPE html>"},
                      HandoverPageCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the values hold, the script ends where it should and hands them over exactly.
TEST(HandoverPage, ValuesCannotEndTheScript) {
  const std::string hostile[] = {
      "http://127.0.0.1:1/</script><script>alert(1)</script>",
      "</SCRIPT ><!--<script>",
      "quote\" apostrophe' backslash\\ line\nseparator\u2028end",
      "\xff\xfe not UTF-8",
  };
  for (const auto& value : hostile) {
    const Handover h{value, value};
    const std::string page = http::withServedHandover("<head></head>", h);
    for (unsigned char c : page) ASSERT_LT(c, 0x80) << page;
    // Exactly one "<" follows the script's own start tag: the one of its end tag.
    const auto open = page.find("<script>");
    ASSERT_NE(open, std::string::npos);
    EXPECT_EQ(page.find('<', open + 1), page.find("</script></head>")) << page;
    const auto got = handedOver(page);
    ASSERT_TRUE(got.is_object()) << page;
    if (value.starts_with("\xff")) continue;  // not UTF-8: replaced, not carried
    EXPECT_EQ(got["url"], value);
    EXPECT_EQ(got["anonKey"], value);
  }
}

struct AddressCase {
  const char* publicUrl;
  const char* listenHost;
  const char* handed;  // what a page is handed
  const char* open;    // what the program says to open
};

TEST(ServedAddress, PublicUrlElseTheListeningAddress) {
  const AddressCase cases[] = {
      {"", "127.0.0.1", "http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"https://example.test", "127.0.0.1", "https://example.test", "https://example.test/"},
      {"https://example.test/mirelo//", "0.0.0.0", "https://example.test/mirelo", "https://example.test/mirelo/"},
      {"", "::1", "http://[::1]:8080", "http://[::1]:8080/"},
      // No browser reaches a wildcard address: the page keeps its own origin.
      {"", "0.0.0.0", "", "http://127.0.0.1:8080/"},
      {"", "::", "", "http://[::1]:8080/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::servedBackendUrl(c.publicUrl, c.listenHost, 8080), c.handed) << c.publicUrl << " " << c.listenHost;
    EXPECT_EQ(http::browserAddress(c.publicUrl, c.listenHost, 8080), c.open) << c.publicUrl << " " << c.listenHost;
  }
}

class ServedInterface : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() / ("mirelo-served-ui-" + std::to_string(::getpid()));
    fs::create_directories(m_dir / "assets");
    write("index.html", "<!doctype html><html><head><script type=module src=/assets/a.js></script></head></html>");
    write("assets/a.js", "window.__MIRELO_SERVED_BACKEND__;");
    write("mirelo.svg", "<svg/>");
  }
  void TearDown() override { fs::remove_all(m_dir); }
  void write(const std::string& rel, const std::string& text) { std::ofstream(m_dir / rel, std::ios::binary) << text; }
  fs::path m_dir;
};

TEST_F(ServedInterface, EveryPageNamesThisServerAndItsKey) {
  Options options;
  options.interfaceDir = m_dir;
  TestServer server(options);
  for (const char* path : {"/", "/index.html", "/project/7/chapters", "/reset?x=1"}) {
    const auto page = httpRequest(server.port(), "GET", path);
    ASSERT_EQ(page.status, 200) << path;
    const auto got = handedOver(page.body);
    ASSERT_TRUE(got.is_object()) << path << ": " << page.body;
    EXPECT_EQ(got["url"], server.baseUrl()) << path;
    // Signed with this server's secret as the anonymous role: this server's public key (its
    // issue time may differ by a second from a key made now, so the text is not compared).
    const auto claims = auth::verifyJwt(got["anonKey"].get<std::string>(), server.secret(), auth::nowSeconds());
    ASSERT_TRUE(claims.ok());
    EXPECT_EQ(claims.value()["role"], "anon");
  }
  // Other files are served as they are.
  EXPECT_EQ(httpRequest(server.port(), "GET", "/assets/a.js").body, "window.__MIRELO_SERVED_BACKEND__;");
  EXPECT_EQ(httpRequest(server.port(), "GET", "/mirelo.svg").body, "<svg/>");
}

TEST_F(ServedInterface, PublicUrlIsWhatThePageIsHanded) {
  Options options;
  options.interfaceDir = m_dir;
  options.publicUrl = "https://example.test/";
  TestServer server(options);
  EXPECT_EQ(handedOver(httpRequest(server.port(), "GET", "/").body)["url"], "https://example.test");
}

// The program's standard error until `until` matches (then it is stopped) or it ends.
struct ProgramRun {
  std::string err;
  int exitStatus = -1;  // -1: still running when matched
};

ProgramRun runProgram(const std::vector<std::string>& args, const std::regex& until) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::setenv("MIRELO_JWT_SECRET", "cli-secret-0123456789-0123456789-012345", 1);
    std::vector<char*> argv{const_cast<char*>(MIRELO_SERVER_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(MIRELO_SERVER_BIN, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ProgramRun run;
  char c;
  while (!std::regex_search(run.err, until) && ::read(out[0], &c, 1) == 1) run.err.push_back(c);
  ::close(out[0]);
  int status = 0;
  if (std::regex_search(run.err, until)) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, &status, 0);
  } else {
    // Its standard error closed: it has ended, or is ending.
    ::waitpid(pid, &status, 0);
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }
  return run;
}

TEST_F(ServedInterface, ProgramSaysWhereToOpenIt) {
  const std::string db = "sqlite:" + (m_dir / "db.sqlite").string();
  const std::string storage = (m_dir / "storage").string();
  const auto run = runProgram(
      {"--listen", "127.0.0.1:0", "--database", db, "--storage", storage, "--quiet", "--interface", m_dir.string()},
      std::regex("open \\S+ in a browser\n"));
  std::smatch m;
  ASSERT_TRUE(std::regex_search(run.err, m, std::regex("listening on 127\\.0\\.0\\.1:(\\d+)\n"))) << run.err;
  EXPECT_NE(run.err.find("mirelo-server: open http://127.0.0.1:" + m[1].str() + "/ in a browser\n"), std::string::npos)
      << run.err;
}

TEST_F(ServedInterface, ProgramRefusesAFolderWithoutTheInterface) {
  const auto empty = m_dir / "empty";
  fs::create_directories(empty);
  for (const fs::path& dir : {empty, m_dir / "missing"}) {
    const auto run =
        runProgram({"--listen", "127.0.0.1:0", "--database", "sqlite::memory:", "--interface", dir.string()},
                   std::regex("listening on"));
    EXPECT_EQ(run.exitStatus, 2) << run.err;
    EXPECT_NE(run.err.find("no index.html there"), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace mirelo::server::testing
