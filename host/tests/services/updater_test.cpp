// The updater against scripted release answers: version order, the release answer, the signed
// package's download and checks, and the installers. One file, longer than most,
// because every case shares the scripted answers and the signing fixture.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "signing.hpp"
#include "test_support.hpp"
#include "updater/installer.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "updater/updater_service.hpp"
#include "updater/version.hpp"

namespace mirelo::host::updater {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;
using testing::TestSigner;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// ---- version order ----

struct VersionCase {
  const char* a;
  const char* b;
  int order;  // sign of a <=> b
};

class VersionOrder : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionOrder, FollowsSemanticVersioning) {
  auto a = parseVersion(GetParam().a);
  auto b = parseVersion(GetParam().b);
  ASSERT_TRUE(a && b);
  auto c = compareVersions(*a, *b);
  int sign = c < 0 ? -1 : c > 0 ? 1 : 0;
  EXPECT_EQ(sign, GetParam().order) << GetParam().a << " vs " << GetParam().b;
}

INSTANTIATE_TEST_SUITE_P(Pairs, VersionOrder,
                         ::testing::Values(VersionCase{"0.2.1", "0.2.1", 0}, VersionCase{"0.2.2", "0.2.1", 1},
                                           VersionCase{"0.2.0", "0.2.1", -1}, VersionCase{"0.10.0", "0.9.9", 1},
                                           VersionCase{"1.0.0", "0.99.99", 1}, VersionCase{"0.2.1-rc.1", "0.2.1", -1},
                                           VersionCase{"0.2.2-rc.1", "0.2.1", 1},
                                           VersionCase{"1.0.0-alpha", "1.0.0-alpha.1", -1},
                                           VersionCase{"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
                                           VersionCase{"1.0.0-beta.2", "1.0.0-beta.11", -1},
                                           VersionCase{"1.0.0-rc.1", "1.0.0-beta.11", 1},
                                           VersionCase{"0.2.1+build.7", "0.2.1", 0}));

TEST(VersionParse, RejectsWhatIsNotASemanticVersion) {
  for (const char* bad :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "v1.2.3", "1.2.3-", "1.2.3-01", "1.2.3+", "-1.2.3"}) {
    EXPECT_FALSE(parseVersion(bad)) << bad;
  }
}

// ---- the check against a stand-in endpoint ----

struct FakeResponse {
  long status = 200;
  std::string body;
  bool fails = false;
};

struct FakeNet {
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<std::string> accepts;
  std::map<std::string, FakeResponse> answers;
  std::size_t chunk = 4;

  Result<HttpResponse> get(const std::string& url, const HttpOptions& options, const HttpProgress& progress) {
    FakeResponse answer;
    {
      std::lock_guard lock(mutex);
      urls.push_back(url);
      accepts.push_back(options.accept);
      auto it = answers.find(url);
      if (it == answers.end()) return Error{"no route to " + url};
      answer = it->second;
    }
    if (answer.fails) return Error{"connection refused"};
    if (answer.body.size() > options.maxBytes) return Error{"too large"};
    HttpResponse r{answer.status, bytesOf(answer.body)};
    if (answer.status >= 200 && answer.status < 300) {
      if (progress.started) progress.started(answer.body.size());
      for (std::size_t i = 0; i < answer.body.size(); i += chunk) {
        if (progress.chunk) progress.chunk(std::min(chunk, answer.body.size() - i));
      }
    }
    return r;
  }
};

struct Recorder : InstallerLauncher {
  std::vector<InstallerCommand> commands;
  std::vector<std::string> installerContents;
  bool succeed = true;
  Result<void> launch(const InstallerCommand& command) override {
    commands.push_back(command);
    std::string path = command.args.size() > 1 && command.args[0] == "/i" ? command.args[1]
                       : command.program == kPrivilegeProgram             ? command.args.back()
                                                                          : command.program;
    installerContents.push_back(testing::readFile(path));
    if (!succeed) return Error{"launcher refused"};
    return {};
  }
};

const char* kEndpoint = "https://updates.test/{{target}}/{{arch}}/{{current_version}}/updater.json";
const char* kFilled = "https://updates.test/windows/x86_64/0.2.1/updater.json";
const char* kFilledLinux = "https://updates.test/linux/x86_64/0.2.1/updater.json";
const Target kWindows{"windows", "x86_64", ""};
const Target kDebian{"linux", "x86_64", "deb"};

class UpdaterFixture {
 public:
  UpdaterFixture() {
    // The running version the manifests and addresses below are written against.
    settings.currentVersion = "0.2.1";
    settings.endpoints = {kEndpoint};
    settings.pubkey = signer.publicKeySetting();
    deps.get = [this](const std::string& u, const HttpOptions& o, const HttpProgress& p) { return net.get(u, o, p); };
    deps.launcher = launcher;
    deps.exitProcess = [this](int code) { exitCodes.push_back(code); };
    deps.tempRoot = temp.path().string();
    deps.systemRoot = "C:\\Windows";
    deps.target = Target{"windows", "x86_64", ""};
  }
  UpdaterCore core() { return UpdaterCore(settings, resources, deps); }
  std::size_t tempEntries() const {
    return std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator());
  }

  TestSigner signer;
  FakeNet net;
  std::shared_ptr<Recorder> launcher = std::make_shared<Recorder>();
  std::vector<int> exitCodes;
  ScratchDir temp;
  UpdaterSettings settings;
  UpdaterDeps deps;
  ResourceTable resources;
};

nlohmann::json manifest(const std::string& version, nlohmann::json platforms) {
  return {{"version", version}, {"notes", "Fixes"}, {"pub_date", "2026-12-01T10:00:00Z"}, {"platforms", platforms}};
}

nlohmann::json entry(const std::string& url = "https://updates.test/pkg") {
  return {{"url", url}, {"signature", "c2ln"}};
}

struct CheckCase {
  const char* name;
  std::string body;
  long status;
  std::string kind;  // installer kind of the target
  std::string expectError;
  std::string expectVersion;  // "" = null answer
  std::string expectUrl;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, AnswersNullAnUpdateOrTheError) {
  UpdaterFixture f;
  const auto& c = GetParam();
  f.deps.target.installerKind = c.kind;
  f.net.answers[kFilled] = FakeResponse{c.status, c.body};
  auto core = f.core();
  auto answer = core.check();
  ASSERT_EQ(f.net.accepts.size(), 1u);
  EXPECT_EQ(f.net.accepts[0], "application/json");
  if (!c.expectError.empty()) {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.expectError);
    return;
  }
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  if (c.expectVersion.empty()) {
    EXPECT_TRUE(answer.value().is_null()) << answer.value().dump();
    return;
  }
  const auto& record = answer.value();
  EXPECT_EQ(record["version"], c.expectVersion);
  EXPECT_EQ(record["currentVersion"], "0.2.1");
  auto found = f.resources.get<FoundUpdate>(record["rid"].get<std::uint32_t>());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->release.url, c.expectUrl);
  EXPECT_EQ(record["rawJson"], nlohmann::json::parse(c.body));
}

const std::string kMissingWindows = "the platform `windows-x86_64` was not found in the response `platforms` object";

INSTANTIATE_TEST_SUITE_P(
    Manifests, CheckTable,
    ::testing::Values(
        CheckCase{"same_version", manifest("0.2.1", {{"windows-x86_64", entry()}}).dump(), 200, "", "", "", ""},
        CheckCase{"one_patch_higher", manifest("0.2.2", {{"windows-x86_64", entry()}}).dump(), 200, "", "", "0.2.2",
                  "https://updates.test/pkg"},
        CheckCase{"lower", manifest("0.2.0", {{"windows-x86_64", entry()}}).dump(), 200, "", "", "", ""},
        CheckCase{"prerelease_of_current", manifest("0.2.1-rc.1", {{"windows-x86_64", entry()}}).dump(), 200, "", "",
                  "", ""},
        CheckCase{"no_content", "", 204, "", "", "", ""},
        CheckCase{"missing_platform_key", manifest("0.2.2", {{"linux-x86_64", entry()}}).dump(), 200, "",
                  kMissingWindows, "", ""},
        CheckCase{"missing_platform_even_when_not_newer", manifest("0.2.0", {{"darwin-x86_64", entry()}}).dump(), 200,
                  "", kMissingWindows, "", ""},
        CheckCase{
            "installer_kind_first",
            manifest("0.3.0", {{"windows-x86_64", entry("https://a")}, {"windows-x86_64-msi", entry("https://b")}})
                .dump(),
            200, "msi", "", "0.3.0", "https://b"},
        CheckCase{"falls_back_to_plain_key", manifest("0.3.0", {{"windows-x86_64", entry("https://a")}}).dump(), 200,
                  "nsis", "", "0.3.0", "https://a"},
        CheckCase{"top_level_form", R"({"version":"0.2.5","url":"https://c","signature":"c2ln"})", 200, "", "", "0.2.5",
                  "https://c"},
        CheckCase{"top_level_missing_url", R"({"version":"0.2.5","signature":"c2ln"})", 200, "",
                  "the `url` field was not set on the updater response", "", ""},
        CheckCase{"top_level_missing_signature", R"({"version":"0.2.5","url":"https://c"})", 200, "",
                  "the `signature` field was not set on the updater response", "", ""},
        CheckCase{"platform_entry_missing_signature",
                  manifest("0.2.5", {{"windows-x86_64", {{"url", "https://c"}}}}).dump(), 200, "",
                  "the `signature` field was not set on the updater response", "", ""},
        CheckCase{"server_error", "oops", 500, "", "Could not fetch a valid release JSON from the remote", "", ""},
        CheckCase{"not_json", "<html>", 200, "", "Could not fetch a valid release JSON from the remote", "", ""},
        CheckCase{"bad_version", manifest("next", {{"windows-x86_64", entry()}}).dump(), 200, "",
                  "Could not fetch a valid release JSON from the remote", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UpdateCheck, RecordCarriesDateAndNotesAndTheNextEndpointIsTriedAfterAFailure) {
  UpdaterFixture f;
  f.settings.endpoints = {"https://down.test/updater.json", kEndpoint};
  f.net.answers["https://down.test/updater.json"] = FakeResponse{503, "busy"};
  f.net.answers[kFilled] = FakeResponse{200, manifest("0.2.2", {{"windows-x86_64", entry()}}).dump()};
  auto answer = f.core().check();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(f.net.urls, (std::vector<std::string>{"https://down.test/updater.json", kFilled}));
  EXPECT_EQ(answer.value()["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(answer.value()["body"], "Fixes");
}

// A build without an update channel asks nobody and reports nothing.
TEST(UpdateCheck, WithoutAnEndpointOrAKeyNothingIsAsked) {
  for (bool endpoint : {false, true}) {
    UpdaterFixture f;
    if (!endpoint) f.settings.endpoints.clear();
    if (endpoint) f.settings.pubkey.clear();
    auto answer = f.core().check();
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_TRUE(answer.value().is_null());
    EXPECT_TRUE(f.net.urls.empty());
  }
}

TEST(UpdateCheck, DebianTargetTakesItsOwnKeyFirst) {
  UpdaterFixture f;
  f.deps.target = kDebian;
  f.net.answers[kFilledLinux] = FakeResponse{200, manifest("0.3.0", {{"linux-x86_64", entry("https://plain")},
                                                                     {"linux-x86_64-deb", entry("https://deb")},
                                                                     {"windows-x86_64", entry("https://win")}})
                                                      .dump()};
  auto answer = f.core().check();
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(f.resources.get<FoundUpdate>(answer.value()["rid"].get<std::uint32_t>())->release.url, "https://deb");
  EXPECT_EQ(Target::current().installerKind, "deb");
  EXPECT_EQ(Target::current().key() + "-" + Target::current().installerKind,
            "linux-" + Target::current().arch + "-deb");
}

TEST(UpdateCheck, EndpointVariablesAreFilledAlsoWhenPercentEncoded) {
  Target t{"windows", "x86_64", "msi"};
  EXPECT_EQ(
      fillEndpoint("https://u/%7B%7Btarget%7D%7D-{{arch}}/{{bundle_type}}?v=%7b%7bcurrent_version%7d%7d", "0.2.1", t),
      "https://u/windows-x86_64/msi?v=0.2.1");
}

// ---- signatures ----

struct SignatureCase {
  const char* name;
  bool prehashed;
  bool tamperData;
  bool tamperComment;
  bool otherKeySameId;
  bool ok;
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.name; }

class SignatureTable : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureTable, AcceptsOnlyTheConfiguredKeysSignature) {
  const auto& c = GetParam();
  TestSigner trusted;
  TestSigner signer;
  if (c.otherKeySameId) {
    signer.copyKeyId(trusted);
  } else {
    signer = trusted;
  }
  std::string data = "package bytes";
  std::string file = signer.signatureFile(data, c.prehashed);
  if (c.tamperComment) {
    auto pos = file.find("timestamp:");
    file.replace(pos, 10, "timestamp:9");
  }
  if (c.tamperData) data[0] ^= 1;
  auto key = parsePublicKey(trusted.publicKeySetting());
  ASSERT_TRUE(key.ok()) << key.error().message;
  auto verified = verifySignature(bytesOf(data), testing::base64(file), key.value());
  EXPECT_EQ(verified.ok(), c.ok);
  if (!c.ok) EXPECT_EQ(verified.error().message, "The signature verification failed");
}

INSTANTIATE_TEST_SUITE_P(Forms, SignatureTable,
                         ::testing::Values(SignatureCase{"prehashed", true, false, false, false, true},
                                           SignatureCase{"plain", false, false, false, false, true},
                                           SignatureCase{"prehashed_other_bytes", true, true, false, false, false},
                                           SignatureCase{"plain_other_bytes", false, true, false, false, false},
                                           SignatureCase{"trusted_comment_changed", true, false, true, false, false},
                                           SignatureCase{"other_key_with_same_id", true, false, false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Signature, OtherKeyIdIsRefused) {
  TestSigner trusted, other;
  auto key = parsePublicKey(trusted.publicKeySetting());
  ASSERT_TRUE(key.ok());
  EXPECT_FALSE(verifySignature(bytesOf("x"), other.signature("x"), key.value()).ok());
}

TEST(Signature, TextThatIsNotBase64NamesItself) {
  TestSigner trusted;
  auto key = parsePublicKey(trusted.publicKeySetting());
  auto verified = verifySignature(bytesOf("x"), "not base64!", key.value());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(
      verified.error().message.rfind("The signature not base64! could not be decoded, please check if it is a valid "
                                     "base64 string.",
                                     0),
      0u)
      << verified.error().message;
}

TEST(Signature, DamagedFilesAreRefused) {
  TestSigner s;
  auto key = parsePublicKey(s.publicKeySetting()).value();
  std::string file = s.signatureFile("x", true);
  std::vector<std::string> damaged = {
      "",                                            // empty
      file.substr(0, file.find("trusted comment")),  // no trusted comment
      file.substr(file.find('\n') + 1),              // no untrusted comment line
  };
  for (const auto& d : damaged) EXPECT_FALSE(verifySignature(bytesOf("x"), testing::base64(d), key).ok());
}

// The same files go through the minisign tool in both directions.
class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
  }
  int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()); }
  ScratchDir dir;
};

TEST_F(MinisignTool, ItsSignaturesVerifyHereInBothForms) {
  ASSERT_EQ(run("minisign -G -W -p " + (dir / "k.pub") + " -s " + (dir / "k.key")), 0);
  std::string data = "update package " + std::string(1000, 'x');
  testing::writeText(dir / "pkg", data);
  ASSERT_EQ(run("minisign -S -s " + (dir / "k.key") + " -m " + (dir / "pkg") + " -x " + (dir / "pre.sig")), 0);
  ASSERT_EQ(run("minisign -S -l -s " + (dir / "k.key") + " -m " + (dir / "pkg") + " -x " + (dir / "plain.sig")), 0);
  auto key = parsePublicKey(testing::base64(testing::readFile(dir / "k.pub")));
  ASSERT_TRUE(key.ok()) << key.error().message;
  for (const char* sig : {"pre.sig", "plain.sig"}) {
    std::string b64 = testing::base64(testing::readFile(dir / sig));
    EXPECT_TRUE(verifySignature(bytesOf(data), b64, key.value()).ok()) << sig;
    EXPECT_FALSE(verifySignature(bytesOf(data + "!"), b64, key.value()).ok()) << sig;
  }
}

TEST_F(MinisignTool, OurTestSignaturesVerifyThere) {
  TestSigner s;
  std::string data = "update package";
  testing::writeText(dir / "pkg", data);
  testing::writeText(dir / "k.pub", s.publicKeyFile());
  for (bool prehashed : {true, false}) {
    testing::writeText(dir / "pkg.minisig", s.signatureFile(data, prehashed));
    std::string verify = "minisign -V -p " + (dir / "k.pub") + " -m " + (dir / "pkg") + " -x " + (dir / "pkg.minisig");
    EXPECT_EQ(run(verify), 0) << prehashed;
    testing::writeText(dir / "pkg", data + "!");
    EXPECT_NE(run(verify), 0) << prehashed;
    testing::writeText(dir / "pkg", data);
  }
}

// ---- packages ----

struct PackageCase {
  const char* name;
  std::string bytes;
  PackageKind kind;
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class PackageKinds : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageKinds, AreToldByTheirFirstBytes) {
  EXPECT_EQ(recognisePackage(bytesOf(GetParam().bytes)), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, PackageKinds,
    ::testing::Values(PackageCase{"zip_local", std::string("PK\3\4rest", 8), PackageKind::Zip},
                      PackageCase{"zip_central", std::string("PK\1\2rest", 8), PackageKind::Zip},
                      PackageCase{"zip_spanning", std::string("PK\7\x08rest", 8), PackageKind::Zip},
                      PackageCase{"zip_end_only", std::string("PK\5\6rest", 8), PackageKind::Unknown},
                      PackageCase{"executable", testing::kExe, PackageKind::Executable},
                      PackageCase{"installer_package", testing::kMsi, PackageKind::InstallerPackage},
                      PackageCase{"short_compound_marker", testing::kMsi.substr(0, 7), PackageKind::Unknown},
                      PackageCase{"debian_package", testing::makeDeb("amd64"), PackageKind::DebianPackage},
                      PackageCase{"ar_archive_of_something_else", "!<arch>\n" + testing::arMember("libfoo.o", "x"),
                                  PackageKind::Unknown},
                      PackageCase{"text", "#!/bin/sh\n", PackageKind::Unknown},
                      PackageCase{"empty", "", PackageKind::Unknown}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArchiveCase {
  const char* name;
  std::vector<testing::ZipEntry> entries;
  std::string error;  // "" = the expected installer below
  PackageKind kind;
  std::string content;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class ArchiveTable : public ::testing::TestWithParam<ArchiveCase> {};

TEST_P(ArchiveTable, YieldsTheInstallerInside) {
  const auto& c = GetParam();
  std::string zip = testing::makeZip(c.entries);
  auto found = findInstaller(bytesOf(zip), kWindows);
  if (!c.error.empty()) {
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, c.error);
    return;
  }
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found.value().kind, c.kind);
  EXPECT_EQ(std::string(found.value().bytes.begin(), found.value().bytes.end()), c.content);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ArchiveTable,
    ::testing::Values(
        ArchiveCase{"stored_exe", {{"setup.exe", testing::kExe}}, "", PackageKind::Executable, testing::kExe},
        ArchiveCase{"deflated_msi",
                    {{"a.msi", testing::kMsi + std::string(5000, 'z'), true}},
                    "",
                    PackageKind::InstallerPackage,
                    testing::kMsi + std::string(5000, 'z')},
        ArchiveCase{"after_other_files",
                    {{"readme.txt", "hello"}, {"dir/", ""}, {"x.exe", testing::kExe, true}},
                    "",
                    PackageKind::Executable,
                    testing::kExe},
        ArchiveCase{"hostile_name_still_only_data",
                    {{"../../../../tmp/evil.exe", testing::kExe}},
                    "",
                    PackageKind::Executable,
                    testing::kExe},
        ArchiveCase{"no_installer",
                    {{"readme.txt", "hello"}},
                    "binary for the current target not found in the archive",
                    PackageKind::Unknown,
                    ""},
        ArchiveCase{"end_record_only", {}, "the update package is of an unknown kind", PackageKind::Unknown, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Archive, DamagedArchivesAreRefused) {
  std::string zip = testing::makeZip({{"setup.exe", testing::kExe}});
  std::string badCrc = zip;
  badCrc[30 + 9 + 2] ^= 1;  // a byte of the stored content
  std::string truncated = zip.substr(0, zip.size() - 10);
  for (const auto& z : {badCrc, truncated}) EXPECT_FALSE(findInstaller(bytesOf(z), kWindows).ok());
}

TEST(Archive, EntryLargerThanTheCapIsRefused) {
  std::string zip = testing::makeZip({{"big.exe", testing::kExe + std::string(100000, 'a'), true}});
  EXPECT_FALSE(findInstaller(bytesOf(zip), kWindows, 1000).ok());
}

// ---- Debian packages: what a Linux machine installs ----

struct DebianCase {
  const char* name;
  std::string package;
  std::string error;  // "" = installed as a Debian package
};

void PrintTo(const DebianCase& c, std::ostream* os) { *os << c.name; }

class DebianInstallers : public ::testing::TestWithParam<DebianCase> {};

TEST_P(DebianInstallers, TakesOnlyAPackageForThisProcessor) {
  const auto& c = GetParam();
  auto found = findInstaller(bytesOf(c.package), kDebian);
  if (!c.error.empty()) {
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message, c.error);
    return;
  }
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(found.value().kind, PackageKind::DebianPackage);
  EXPECT_EQ(std::string(found.value().bytes.begin(), found.value().bytes.end()).substr(0, 8), "!<arch>\n");
}

const std::string kDeb = testing::makeDeb("amd64");

INSTANTIATE_TEST_SUITE_P(
    Packages, DebianInstallers,
    ::testing::Values(
        DebianCase{"right_kind", kDeb, ""},
        DebianCase{"control_compressed_with_xz", testing::makeDeb("amd64", "xz"), ""},
        DebianCase{"for_every_processor", testing::makeDeb("all"), ""},
        DebianCase{"inside_a_zip", testing::makeZip({{"readme.txt", "x"}, {"mirelo.deb", kDeb, true}}), ""},
        DebianCase{"another_processor", testing::makeDeb("arm64"),
                   "the update is built for another processor (arm64); this computer needs amd64"},
        DebianCase{"windows_installer", testing::kExe,
                   "the update package is a Windows installer, which this system cannot install"},
        DebianCase{"windows_installer_package", testing::kMsi,
                   "the update package is a Windows Installer package, which this system cannot install"},
        DebianCase{"zip_without_a_package", testing::makeZip({{"setup.exe", testing::kExe}, {"a.txt", "x"}}),
                   "binary for the current target not found in the archive"},
        DebianCase{"truncated", kDeb.substr(0, kDeb.size() - 40), "the update package is damaged"},
        DebianCase{"cut_after_its_header", kDeb.substr(0, 8 + 60 + 4), "the update package is damaged"},
        DebianCase{"control_archive_unreadable",
                   "!<arch>\n" + testing::arMember("debian-binary", "2.0\n") +
                       testing::arMember("control.tar.gz", "not gzip") + testing::arMember("data.tar.gz", "x"),
                   "the update package's control data is damaged"},
        DebianCase{"unknown_kind", "#!/bin/sh\nrm -rf /\n", "the update package is of an unknown kind"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- installer command lines ----

struct CommandCase {
  const char* name;
  PackageKind kind;
  std::vector<std::string> programArgs;
  std::string program;
  std::vector<std::string> args;
  std::string parameters;
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class InstallerCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(InstallerCommands, ArePassiveAndPassTheProgramArguments) {
  const auto& c = GetParam();
  auto cmd = installerCommand(c.kind, "C:\\Temp\\mirelo update\\setup.bin", c.programArgs, "C:\\Windows");
  EXPECT_EQ(cmd.program, c.program);
  EXPECT_EQ(cmd.args, c.args);
  EXPECT_EQ(cmd.parameters, c.parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, InstallerCommands,
    ::testing::Values(
        CommandCase{"executable_no_args",
                    PackageKind::Executable,
                    {},
                    "C:\\Temp\\mirelo update\\setup.bin",
                    {"/P", "/R", "/UPDATE", "/ARGS"},
                    "/P /R /UPDATE /ARGS"},
        CommandCase{"executable_with_args",
                    PackageKind::Executable,
                    {"--flag", "two words", "say \"hi\""},
                    "C:\\Temp\\mirelo update\\setup.bin",
                    {"/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words", "say \"hi\""},
                    "/P /R /UPDATE /ARGS --flag \"two words\" \"say \\\"hi\\\"\""},
        CommandCase{"package_no_args",
                    PackageKind::InstallerPackage,
                    {},
                    "C:\\Windows\\System32\\msiexec.exe",
                    {"/i", "C:\\Temp\\mirelo update\\setup.bin", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                     "LAUNCHAPPARGS=\"\""},
                    "/i \"C:\\Temp\\mirelo update\\setup.bin\" /passive /promptrestart AUTOLAUNCHAPP=True "
                    "LAUNCHAPPARGS=\"\""},
        CommandCase{"package_with_args",
                    PackageKind::InstallerPackage,
                    {"--flag", "two words"},
                    "C:\\Windows\\System32\\msiexec.exe",
                    {"/i", "C:\\Temp\\mirelo update\\setup.bin", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                     "LAUNCHAPPARGS=\"--flag \"\"two words\"\"\""},
                    "/i \"C:\\Temp\\mirelo update\\setup.bin\" /passive /promptrestart AUTOLAUNCHAPP=True "
                    "LAUNCHAPPARGS=\"--flag \"\"two words\"\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WindowsQuoting, KeepsEveryArgumentWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"C:\\no\\space", "C:\\no\\space"},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},
  };
  for (const auto& [arg, quoted] : cases) EXPECT_EQ(quoteWindowsArgument(arg), quoted) << arg;
}

// ---- download and install ----

struct InstallFixture : UpdaterFixture {
  std::uint32_t offer(const std::string& package, const std::string& signature) {
    net.answers["https://updates.test/pkg"] = FakeResponse{200, package};
    net.answers[kFilled] = FakeResponse{
        200, manifest("0.3.0", {{"windows-x86_64", {{"url", "https://updates.test/pkg"}, {"signature", signature}}}})
                 .dump()};
    auto answer = core().check();
    EXPECT_TRUE(answer.ok()) << answer.error().message;
    return answer.ok() ? answer.value()["rid"].get<std::uint32_t>() : 0;
  }
  Result<nlohmann::json> downloadAndInstall(std::uint32_t rid) {
    auto c = core();
    return c.command("download_and_install", {{"onEvent", "__CHANNEL__:7"}, {"rid", rid}},
                     [this](nlohmann::json e) { events.push_back(std::move(e)); });
  }
  std::vector<nlohmann::json> events;
};

TEST(DownloadAndInstall, SignedExecutableIsWrittenPrivatelyAndStartedThenTheProcessEnds) {
  InstallFixture f;
  auto rid = f.offer(testing::kExe, f.signer.signature(testing::kExe));
  auto answer = f.downloadAndInstall(rid);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  EXPECT_EQ(f.net.accepts.back(), "application/octet-stream");
  ASSERT_EQ(f.launcher->commands.size(), 1u);
  const auto& cmd = f.launcher->commands[0];
  EXPECT_EQ(f.launcher->installerContents[0], testing::kExe);
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin(), cmd.args.begin() + 4),
            (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS"}));
  fs::path folder = fs::path(cmd.program).parent_path();
  EXPECT_EQ(folder.parent_path(), f.temp.path());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(f.exitCodes, std::vector<int>{0});

  // Started with the length, one Progress per chunk in order, then Finished.
  ASSERT_GE(f.events.size(), 3u);
  EXPECT_EQ(f.events.front(),
            (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", testing::kExe.size()}}}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < f.events.size(); ++i) {
    EXPECT_EQ(f.events[i]["event"], "Progress");
    total += f.events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, testing::kExe.size());
  EXPECT_EQ(f.events.back(), (nlohmann::json{{"event", "Finished"}}));
}

TEST(DownloadAndInstall, ZippedPackageIsStartedThroughTheInstallerProgram) {
  InstallFixture f;
  std::string zip = testing::makeZip({{"notes.txt", "x"}, {"../setup.msi", testing::kMsi, true}});
  auto rid = f.offer(zip, f.signer.signature(zip, false));
  auto answer = f.downloadAndInstall(rid);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  ASSERT_EQ(f.launcher->commands.size(), 1u);
  const auto& cmd = f.launcher->commands[0];
  EXPECT_EQ(cmd.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(f.launcher->installerContents[0], testing::kMsi);
  EXPECT_EQ(fs::path(cmd.args[1]).parent_path().parent_path(), f.temp.path());
  EXPECT_FALSE(fs::exists(f.temp.path().parent_path() / "setup.msi"));
}

struct RefusedCase {
  const char* name;
  std::string package;
  bool signWithOtherKey;
  std::string error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedInstalls : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedInstalls, WriteAndStartNothing) {
  InstallFixture f;
  const auto& c = GetParam();
  TestSigner other;
  std::string sig = c.signWithOtherKey ? other.signature(c.package) : f.signer.signature(c.package);
  auto rid = f.offer(c.package, sig);
  auto answer = f.downloadAndInstall(rid);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, c.error);
  EXPECT_TRUE(f.launcher->commands.empty());
  EXPECT_TRUE(f.exitCodes.empty());
  EXPECT_EQ(f.tempEntries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Packages, RefusedInstalls,
    ::testing::Values(RefusedCase{"signed_by_another_key", testing::kExe, true, "The signature verification failed"},
                      RefusedCase{"unknown_kind", "#!/bin/sh\nrm -rf /\n", false,
                                  "the update package is of an unknown kind"},
                      RefusedCase{"archive_without_installer", testing::makeZip({{"a.txt", "x"}}), false,
                                  "binary for the current target not found in the archive"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DownloadAndInstall, LauncherFailureLeavesNoFilesAndTheProcessRunning) {
  InstallFixture f;
  f.launcher->succeed = false;
  auto rid = f.offer(testing::kExe, f.signer.signature(testing::kExe));
  auto answer = f.downloadAndInstall(rid);
  EXPECT_EQ(answer.error().message, "launcher refused");
  EXPECT_TRUE(f.exitCodes.empty());
  EXPECT_EQ(f.tempEntries(), 0u);
}

// ---- download and install on Debian ----

struct DebianInstallFixture : InstallFixture {
  DebianInstallFixture() { deps.target = kDebian; }
  std::uint32_t offerDeb(const std::string& package, const std::string& signature) {
    net.answers["https://updates.test/pkg.deb"] = FakeResponse{200, package};
    net.answers[kFilledLinux] = FakeResponse{
        200,
        manifest("0.3.0", {{"linux-x86_64-deb", {{"url", "https://updates.test/pkg.deb"}, {"signature", signature}}}})
            .dump()};
    auto answer = core().check();
    EXPECT_TRUE(answer.ok()) << answer.error().message;
    return answer.ok() ? answer.value()["rid"].get<std::uint32_t>() : 0;
  }
};

TEST(DebianInstall, SignedPackageGoesToThePrivilegedInstallerAndTheProgramKeepsRunning) {
  DebianInstallFixture f;
  auto rid = f.offerDeb(kDeb, f.signer.signature(kDeb));
  auto answer = f.downloadAndInstall(rid);
  ASSERT_TRUE(answer.ok()) << answer.error().message;
  ASSERT_EQ(f.launcher->commands.size(), 1u);
  const auto& cmd = f.launcher->commands[0];
  EXPECT_EQ(cmd.program, "pkexec");
  ASSERT_EQ(cmd.args.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(cmd.args.begin(), cmd.args.begin() + 3),
            (std::vector<std::string>{"apt-get", "install", "-y"}));
  EXPECT_EQ(fs::path(cmd.args[3]).parent_path().parent_path(), f.temp.path());
  EXPECT_EQ(fs::path(cmd.args[3]).extension(), ".deb");
  EXPECT_EQ(f.launcher->installerContents[0], kDeb);
  // The page restarts the program itself once the answer is in; the download is gone.
  EXPECT_TRUE(f.exitCodes.empty());
  EXPECT_EQ(f.tempEntries(), 0u);
}

struct DebianRefusedCase {
  const char* name;
  std::string package;
  std::string signedBytes;  // what the signature covers
  bool otherKey;
  std::string error;
};

void PrintTo(const DebianRefusedCase& c, std::ostream* os) { *os << c.name; }

class DebianRefused : public ::testing::TestWithParam<DebianRefusedCase> {};

TEST_P(DebianRefused, NothingIsWrittenOrStarted) {
  DebianInstallFixture f;
  const auto& c = GetParam();
  TestSigner other;
  auto rid = f.offerDeb(c.package, c.otherKey ? other.signature(c.signedBytes) : f.signer.signature(c.signedBytes));
  auto answer = f.downloadAndInstall(rid);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message, c.error);
  EXPECT_TRUE(f.launcher->commands.empty());
  EXPECT_TRUE(f.exitCodes.empty());
  EXPECT_EQ(f.tempEntries(), 0u);
}

const std::string kArmDeb = testing::makeDeb("arm64");

INSTANTIATE_TEST_SUITE_P(
    Packages, DebianRefused,
    ::testing::Values(
        DebianRefusedCase{"bad_signature", kDeb, kDeb, true, "The signature verification failed"},
        DebianRefusedCase{"download_cut_short", kDeb.substr(0, 100), kDeb, false, "The signature verification failed"},
        DebianRefusedCase{"signed_but_truncated", kDeb.substr(0, kDeb.size() - 40), kDeb.substr(0, kDeb.size() - 40),
                          false, "the update package is damaged"},
        DebianRefusedCase{"windows_installer", testing::kExe, testing::kExe, false,
                          "the update package is a Windows installer, which this system cannot install"},
        DebianRefusedCase{"another_processor", kArmDeb, kArmDeb, false,
                          "the update is built for another processor (arm64); this computer needs amd64"}),
    [](const auto& info) { return std::string(info.param.name); });

// The privileged step itself, with a stand-in for pkexec that records what it was asked to run
// and ends as the real one would.
struct PrivilegedCase {
  const char* name;
  int status;
  std::string stderrLine;
  std::string error;  // "" = installed
};

void PrintTo(const PrivilegedCase& c, std::ostream* os) { *os << c.name; }

class PrivilegedInstall : public ::testing::TestWithParam<PrivilegedCase> {};

TEST_P(PrivilegedInstall, RunsTheExactCommandAndExplainsAFailure) {
  const auto& c = GetParam();
  DebianInstallFixture f;
  ScratchDir bin;
  const std::string fake = bin / "fake-pkexec";
  testing::writeText(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "argv") + "'\ncat \"$4\" > '" +
                               (bin / "package") + "'\n" +
                               (c.stderrLine.empty() ? "" : "echo 'W: noise' >&2\necho '" + c.stderrLine + "' >&2\n") +
                               "exit " + std::to_string(c.status) + "\n");
  fs::permissions(fake, fs::perms::owner_all);
  f.deps.launcher = makePlatformLauncher();
  f.deps.privilegeProgram = fake;
  auto rid = f.offerDeb(kDeb, f.signer.signature(kDeb));
  auto answer = f.downloadAndInstall(rid);

  const std::string argv = testing::readFile(bin / "argv");
  ASSERT_EQ(argv.rfind("apt-get\ninstall\n-y\n" + f.temp.path().string() + "/mirelo-update-", 0), 0u) << argv;
  EXPECT_TRUE(argv.ends_with("/mirelo-studio.deb\n")) << argv;
  EXPECT_EQ(testing::readFile(bin / "package"), kDeb);
  if (c.error.empty()) {
    EXPECT_TRUE(answer.ok()) << answer.error().message;
  } else {
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message, c.error);
  }
  EXPECT_TRUE(f.exitCodes.empty());
  EXPECT_EQ(f.tempEntries(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PrivilegedInstall,
    ::testing::Values(
        PrivilegedCase{"installed", 0, "", ""},
        PrivilegedCase{"password_prompt_dismissed", 126, "",
                       "The update was not installed: the password prompt was cancelled."},
        PrivilegedCase{"not_authorised", 127, "Error executing command as another user: Not authorized",
                       "The update was not installed: the system did not allow it (Error executing command as another "
                       "user: Not authorized)."},
        PrivilegedCase{"package_manager_failed", 100, "E: Sub-process /usr/bin/dpkg returned an error code (1)",
                       "The update could not be installed (the package manager ended with status 100: E: Sub-process "
                       "/usr/bin/dpkg returned an error code (1)). The running version stays in place."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DebianInstall, AMissingPrivilegeProgramIsNamed) {
  DebianInstallFixture f;
  f.deps.launcher = makePlatformLauncher();
  f.deps.privilegeProgram = "/nonexistent/pkexec";
  auto rid = f.offerDeb(kDeb, f.signer.signature(kDeb));
  auto answer = f.downloadAndInstall(rid);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message.rfind("the update could not be installed: /nonexistent/pkexec cannot be started", 0),
            0u)
      << answer.error().message;
  EXPECT_EQ(f.tempEntries(), 0u);
}

TEST(DownloadAndInstall, FailedDownloadSendsNoProgressAndNamesTheStatus) {
  InstallFixture f;
  auto rid = f.offer(testing::kExe, f.signer.signature(testing::kExe));
  f.net.answers["https://updates.test/pkg"] = FakeResponse{404, "missing"};
  auto answer = f.downloadAndInstall(rid);
  EXPECT_EQ(answer.error().message, "Download request failed with status: 404");
  EXPECT_TRUE(f.events.empty());
}

TEST(DownloadAndInstall, UnknownOrClosedResourceIsAnError) {
  InstallFixture f;
  auto rid = f.offer(testing::kExe, f.signer.signature(testing::kExe));
  EXPECT_TRUE(f.resources.close(rid));
  EXPECT_FALSE(f.downloadAndInstall(rid).ok());
  EXPECT_FALSE(f.downloadAndInstall(9999).ok());
}

TEST(DownloadThenInstall, BytesHeldByIdAreVerifiedAgainBeforeInstalling) {
  InstallFixture f;
  auto rid = f.offer(testing::kExe, f.signer.signature(testing::kExe));
  auto c = f.core();
  auto bytesRid = c.command("download", {{"rid", rid}}, [](nlohmann::json) {});
  ASSERT_TRUE(bytesRid.ok()) << bytesRid.error().message;
  auto held = f.resources.get<DownloadedBytes>(bytesRid.value().get<std::uint32_t>());
  ASSERT_TRUE(held);
  held->bytes[0] ^= 1;
  auto installed = c.command("install", {{"updateRid", rid}, {"bytesRid", bytesRid.value()}}, [](nlohmann::json) {});
  EXPECT_EQ(installed.error().message, "The signature verification failed");
  EXPECT_TRUE(f.launcher->commands.empty());
}

}  // namespace
}  // namespace mirelo::host::updater
