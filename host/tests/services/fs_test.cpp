#include <gtest/gtest.h>

#include <filesystem>

#include "services/fs_scope.hpp"
#include "services/fs_service.hpp"
#include "test_support.hpp"

namespace mirelo::host {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// home/ is the allowed folder; outside/ is not. Links inside home point both ways.
class ScopeFixture {
 public:
  ScopeFixture() : scope(ScopeFolders{{dir / "home"}}) {
    fs::create_directories(dir.path() / "home/sub");
    fs::create_directories(dir.path() / "outside");
    fs::create_directories(dir.path() / "homeX");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "home/out");
    fs::create_directory_symlink(dir.path() / "home/sub", dir.path() / "home/inner");
    testing::writeText(dir / "outside/secret.txt", "secret");
    fs::create_symlink(dir.path() / "outside/secret.txt", dir.path() / "home/secret-link");
    fs::create_symlink(dir.path() / "outside/new.txt", dir.path() / "home/dangling");
  }
  ScratchDir dir;
  FsScope scope;
};

struct ScopeCase {
  const char* name;
  std::string path;  // "@" stands for the scratch folder
  bool allowed;
};

std::string expand(std::string text, const ScratchDir& dir) {
  for (auto pos = text.find('@'); pos != std::string::npos; pos = text.find('@', pos)) {
    text.replace(pos, 1, dir.path().string());
  }
  return text;
}

void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class ScopeTable : public ::testing::TestWithParam<ScopeCase> {};

TEST_P(ScopeTable, ResolvesBeforeDeciding) {
  ScopeFixture f;
  std::string path = expand(GetParam().path, f.dir);
  auto checked = f.scope.check(path);
  EXPECT_EQ(checked.ok(), GetParam().allowed) << path;
  if (!checked.ok()) EXPECT_EQ(checked.error().message, "forbidden path: " + path);
}

INSTANTIATE_TEST_SUITE_P(Paths, ScopeTable,
                         ::testing::Values(ScopeCase{"plain", "@/home/book.docx", true},
                                           ScopeCase{"nested", "@/home/sub/book.docx", true},
                                           ScopeCase{"dot", "@/home/./book.docx", true},
                                           ScopeCase{"dotdot_inside", "@/home/sub/../book.docx", true},
                                           ScopeCase{"dotdot_escape", "@/home/../outside/book.docx", false},
                                           ScopeCase{"deep_escape", "@/home/sub/../../outside/book.docx", false},
                                           ScopeCase{"relative", "home/book.docx", false},
                                           ScopeCase{"empty", "", false}, ScopeCase{"the_root_itself", "@/home", false},
                                           ScopeCase{"prefix_sibling", "@/homeX/book.docx", false},
                                           ScopeCase{"dir_link_outside", "@/home/out/book.docx", false},
                                           ScopeCase{"file_link_outside", "@/home/secret-link", false},
                                           ScopeCase{"dir_link_inside", "@/home/inner/book.docx", true},
                                           ScopeCase{"nul_byte", std::string("@/home/book\0.docx", 17), false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FsScope, PickedFileIsAllowedButNotItsFolder) {
  ScopeFixture f;
  std::string picked = f.dir / "outside/picked.docx";
  EXPECT_FALSE(f.scope.check(picked).ok());
  f.scope.allowPicked(picked);
  EXPECT_TRUE(f.scope.check(picked).ok());
  EXPECT_FALSE(f.scope.check(f.dir / "outside/other.docx").ok());
  EXPECT_FALSE(f.scope.check(f.dir / "outside").ok());
}

// write_file: body, headers and errors, each against the fixture's folders.
struct WriteCase {
  const char* name;
  nlohmann::json args;  // null: raw body below
  std::string raw;
  std::map<std::string, std::string> headers;  // "@" in values stands for the scratch folder
  std::string before;                          // existing content of home/out.bin, "" = no file
  std::string error;                           // "" = success
  std::string after;                           // expected content of home/out.bin on success
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class WriteTable : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriteTable, WritesExactlyOrFails) {
  ScopeFixture f;
  const auto& c = GetParam();
  std::string target = f.dir / "home/out.bin";
  if (!c.before.empty()) testing::writeText(target, c.before);
  auto request = testing::command("fs", "write_file", c.args);
  request.rawBody.assign(c.raw.begin(), c.raw.end());
  for (const auto& [k, v] : c.headers) request.headers[k] = expand(v, f.dir);
  auto service = makeFsService(f.scope);
  auto answer = testing::call(*service, request);
  if (c.error.empty()) {
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_TRUE(answer.value.is_null());
    EXPECT_EQ(testing::readFile(target), c.after);
  } else {
    ASSERT_FALSE(answer.ok);
    std::string expected = expand(c.error, f.dir);
    EXPECT_EQ(answer.error.substr(0, expected.size()), expected);
    EXPECT_EQ(testing::readFile(target), c.before);
  }
}

const std::map<std::string, std::string> kPath = {{"path", "@/home/out.bin"}};

INSTANTIATE_TEST_SUITE_P(
    Bodies, WriteTable,
    ::testing::Values(
        WriteCase{"raw_bytes", nullptr, std::string("a\0b", 3), kPath, "", "", std::string("a\0b", 3)},
        WriteCase{"empty_raw_body", nullptr, "", kPath, "old", "", ""},
        WriteCase{"replaces_longer_file", nullptr, "new", kPath, "old old old", "", "new"},
        WriteCase{"json_byte_array", nlohmann::json::array({104, 105, 0, 255}), "", kPath, "", "",
                  std::string("hi\0\xff", 4)},
        WriteCase{"byte_above_255", nlohmann::json::array({1, 256}), "", kPath, "", "unexpected invoke body", ""},
        WriteCase{"negative_byte", nlohmann::json::array({-1}), "", kPath, "", "unexpected invoke body", ""},
        WriteCase{"fraction", nlohmann::json::array({1.5}), "", kPath, "", "unexpected invoke body", ""},
        WriteCase{"text_item", nlohmann::json::array({"1"}), "", kPath, "", "unexpected invoke body", ""},
        WriteCase{"record_body", nlohmann::json{{"a", 1}}, "", kPath, "", "unexpected invoke body", ""},
        WriteCase{"text_body", "hello", "", kPath, "", "unexpected invoke body", ""}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Headers, WriteTable,
    ::testing::Values(
        WriteCase{"missing_path", nullptr, "x", {}, "", "missing file path", ""},
        WriteCase{"path_header_any_case", nullptr, "x", {{"Path", "@/home/out.bin"}}, "", "", "x"},
        WriteCase{"percent_encoded", nullptr, "x", {{"path", "@/home/%6Fut.bin"}}, "", "", "x"},
        WriteCase{"not_utf8", nullptr, "x", {{"path", "@/home/%FF.bin"}}, "", "path is not a valid UTF-8", ""},
        WriteCase{"overlong_utf8", nullptr, "x", {{"path", "@/home/%C0%AF.bin"}}, "", "path is not a valid UTF-8", ""},
        WriteCase{"encoded_nul", nullptr, "x", {{"path", "@/home/out.bin%00.txt"}}, "", "forbidden path: ", ""},
        WriteCase{"encoded_traversal",
                  nullptr,
                  "x",
                  {{"path", "@/home/%2E%2E/outside/x.bin"}},
                  "",
                  "forbidden path: @/home/../outside/x.bin",
                  ""},
        WriteCase{
            "outside_scope", nullptr, "x", {{"path", "@/outside/x.bin"}}, "", "forbidden path: @/outside/x.bin", ""},
        WriteCase{"relative_path", nullptr, "x", {{"path", "out.bin"}}, "", "forbidden path: out.bin", ""},
        WriteCase{"append_option",
                  nullptr,
                  "+",
                  {{"path", "@/home/out.bin"}, {"options", R"({"append":true})"}},
                  "old",
                  "",
                  "old+"},
        WriteCase{"create_new_on_existing",
                  nullptr,
                  "x",
                  {{"path", "@/home/out.bin"}, {"options", R"({"createNew":true})"}},
                  "old",
                  "failed to open file",
                  ""},
        WriteCase{"no_create_when_missing",
                  nullptr,
                  "x",
                  {{"path", "@/home/out.bin"}, {"options", R"({"create":false})"}},
                  "",
                  "failed to open file",
                  ""},
        WriteCase{
            "unreadable_options", nullptr, "new", {{"path", "@/home/out.bin"}, {"options", "{"}}, "old", "", "new"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WriteFile, DanglingLinkInsideHomeCannotCreateAFileOutside) {
  ScopeFixture f;
  auto request = testing::command("fs", "write_file", nullptr);
  request.rawBody = {'x'};
  request.headers["path"] = f.dir / "home/dangling";
  auto answer = testing::call(*makeFsService(f.scope), request);
  EXPECT_FALSE(answer.ok);
  EXPECT_FALSE(fs::exists(f.dir.path() / "outside/new.txt"));
}

TEST(WriteFile, LinkToAFileOutsideIsNotFollowed) {
  ScopeFixture f;
  auto request = testing::command("fs", "write_file", nullptr);
  request.rawBody = {'x'};
  request.headers["path"] = f.dir / "home/secret-link";
  auto answer = testing::call(*makeFsService(f.scope), request);
  EXPECT_EQ(answer.error, "forbidden path: " + (f.dir / "home/secret-link"));
  EXPECT_EQ(testing::readFile(f.dir / "outside/secret.txt"), "secret");
}

TEST(WriteFile, PickedFileOutsideHomeIsWritten) {
  ScopeFixture f;
  std::string picked = f.dir / "outside/export.docx";
  auto request = testing::command("fs", "write_file", nullptr);
  request.rawBody = {'P', 'K'};
  request.headers["path"] = picked;
  auto service = makeFsService(f.scope);
  EXPECT_EQ(testing::call(*service, request).error, "forbidden path: " + picked);
  f.scope.allowPicked(picked);
  EXPECT_TRUE(testing::call(*service, request).ok);
  EXPECT_EQ(testing::readFile(picked), "PK");
}

}  // namespace
}  // namespace mirelo::host
