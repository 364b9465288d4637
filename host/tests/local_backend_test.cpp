// The in-process server the host starts for the interface: its files, its address and key,
// the interface's origin admitted, data kept from one run to the next, its port, and the
// interface it serves to a browser.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <brotli/decode.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "http/handover.hpp"
#include "local_backend.hpp"
#include "log.hpp"
#include "support/test_server.hpp"

namespace mirelo::host {
namespace test {
// Starts the real server on loopback and talks HTTP to it, with its data in a temporary folder. A
// start returns a handover, the address and key, which the tests then use for their requests. One
// fixture prepares the environment and the folder; a second builds on it with a running server
// that also serves the fixture assets. A backend in an inner block or a loop body ends with that
// scope, which is how a restart on the same data is staged.
const AssetTable& fixtureAssets();
}
namespace {

namespace fs = std::filesystem;
using server::testing::httpRequest;

class LocalBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server would take this over its secret file.
    ::unsetenv("MIRELO_JWT_SECRET");
    // Mail goes to the outbox folder, links to the server's own pages.
    ::unsetenv("MIRELO_SMTP_URL");
    ::unsetenv("MIRELO_SITE_URL");
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mirelo-local-backend-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_root = pattern;
    // Not created here: the server has to make both levels itself, and the shared-server test
    // relies on the folder being absent.
    m_data = m_root / "data" / "mirelo";
  }
  void TearDown() override {
    // With an error code, a failed removal does not throw out of the teardown.
    std::error_code ec;
    fs::remove_all(m_root, ec);
  }
  static LocalServerSettings anyPort() {
    LocalServerSettings s;
    // Port 0 lets the system pick a free port, so these tests do not collide with a host already
    // running on the machine.
    s.port = 0;
    return s;
  }
  static unsigned short portOf(const std::string& url) {
    return static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));
  }

  fs::path m_root, m_data;
};

TEST_F(LocalBackendTest, SharedServerStartsNothing) {
  LocalBackend backend;
  auto h = backend.start(SharedBackend{"https://team.example", "team-key"}, m_data.string());
  ASSERT_TRUE(h.ok()) << h.error().message;
  // The shared server's address and key come back unchanged, and neither a local server nor the
  // data folder comes into being.
  EXPECT_EQ(h.value().url, "https://team.example");
  EXPECT_EQ(h.value().anonKey, "team-key");
  EXPECT_FALSE(backend.running());
  EXPECT_FALSE(fs::exists(m_data));
}

TEST_F(LocalBackendTest, ServesTheInterfaceOriginOnLoopbackWithItsFilesInTheDataFolder) {
  LocalBackend backend;
  auto h = backend.start(std::nullopt, m_data.string(), anyPort());
  ASSERT_TRUE(h.ok()) << h.error().message;
  ASSERT_TRUE(backend.running());
  EXPECT_TRUE(h.value().url.starts_with("http://127.0.0.1:")) << h.value().url;
  EXPECT_FALSE(h.value().anonKey.empty());

  const auto files = localServerFiles(m_data.string());
  EXPECT_TRUE(fs::is_regular_file(files.database));
  EXPECT_TRUE(fs::is_directory(files.storage));
  struct stat st {};
  ASSERT_EQ(::stat(files.secret.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions; 0600 lets the owner read and
  // write and gives nobody else access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto port = portOf(h.value().url);
  const auto own = httpRequest(port, "GET", "/rest/v1/profiles?select=id&limit=1", {},
                               {{"apikey", h.value().anonKey}, {"Origin", std::string(kInterfaceOrigin)}});
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(own.header("access-control-allow-origin"), kInterfaceOrigin);
  // Another site's page on this machine gets no CORS grant for the writer's data.
  const auto other = httpRequest(port, "GET", "/rest/v1/profiles?select=id&limit=1", {},
                                 {{"apikey", h.value().anonKey}, {"Origin", "http://evil.example"}});
  // A header that is absent reads as an empty string. Without this one, a browser withholds the
  // response from the other site's script.
  EXPECT_EQ(other.header("access-control-allow-origin"), "");

  backend.stop();
  EXPECT_FALSE(backend.running());
  // Stopping has to stand repetition, since the destructor still runs after an explicit stop.
  backend.stop();  // twice is harmless
}

TEST_F(LocalBackendTest, AccountAndKeySurviveARestart) {
  const nlohmann::json account = {
      {"email", "ada@example.org"}, {"password", "correct horse 1"}, {"data", {{"username", "ada"}}}};
  std::string firstKey;
  {
    // Leaving this block destroys the first backend, so the second one opens the files after that
    // run is over.
    LocalBackend backend;
    auto h = backend.start(std::nullopt, m_data.string(), anyPort());
    ASSERT_TRUE(h.ok()) << h.error().message;
    firstKey = h.value().anonKey;
    const auto signup = httpRequest(portOf(h.value().url), "POST", "/auth/v1/signup", account.dump(),
                                    {{"apikey", firstKey}, {"Content-Type", "application/json"}});
    ASSERT_EQ(signup.status, 200) << signup.body;
  }
  LocalBackend backend;
  // The system may pick a different port this time, so the address is taken from the new handover
  // and just the key from the old one.
  auto h = backend.start(std::nullopt, m_data.string(), anyPort());
  ASSERT_TRUE(h.ok()) << h.error().message;
  // The first run's key still opens the second: the signing secret was kept.
  const auto signin = httpRequest(portOf(h.value().url), "POST", "/auth/v1/token?grant_type=password",
                                  nlohmann::json{{"email", "ada@example.org"}, {"password", "correct horse 1"}}.dump(),
                                  {{"apikey", firstKey}, {"Content-Type", "application/json"}});
  EXPECT_EQ(signin.status, 200) << signin.body;
  // A read with the first run's key alone, without the session from the sign-in.
  const auto read =
      httpRequest(portOf(h.value().url), "GET", "/rest/v1/profiles?select=username", {}, {{"apikey", firstKey}});
  EXPECT_EQ(read.status, 200) << read.body;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  // A path that cannot be examined gives 0, so a missing file fails the comparison with 0700 or
  // 0600.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The writer's manuscripts and password hashes are for the writer only: a fresh folder is made
// private, and one left open by an earlier version is closed at the next start, said once.
TEST_F(LocalBackendTest, DataIsPrivateAndAnOpenFolderIsClosedWithOneLogLine) {
  std::vector<std::string> lines;
  setLogSink([&](std::string_view level, std::string_view line) {
    // Debug lines are left out, so the counts below cover what is reported at higher levels.
    if (level != "debug") lines.emplace_back(line);
  });
  const auto files = localServerFiles(m_data.string());
  const nlohmann::json account = {
      {"email", "ada@example.org"}, {"password", "correct horse 1"}, {"data", {{"username", "ada"}}}};
  {
    LocalBackend backend;
    auto h = backend.start(std::nullopt, m_data.string(), anyPort());
    ASSERT_TRUE(h.ok()) << h.error().message;
    const auto signup = httpRequest(portOf(h.value().url), "POST", "/auth/v1/signup", account.dump(),
                                    {{"apikey", h.value().anonKey}, {"Content-Type", "application/json"}});
    ASSERT_EQ(signup.status, 200) << signup.body;
    // Folders need the execute bit to be entered, hence 0700 here and 0600 for the files.
    EXPECT_EQ(modeOf(m_data), 0700u);
    EXPECT_EQ(modeOf(files.storage), 0700u);
    // The -wal and -shm files are SQLite's companions to an open database, and the first can hold
    // rows not yet moved into the main file. They are checked inside the block, while the server
    // still has the database open.
    for (const std::string& f : {files.database, files.database + "-wal", files.database + "-shm", files.secret}) {
      ASSERT_TRUE(fs::exists(f)) << f;
      EXPECT_EQ(modeOf(f), 0600u) << f;
    }
  }
  // The streamed text is evaluated just when the check fails, so front() is not called on an empty
  // list. A first start on a fresh folder has nothing to report.
  EXPECT_TRUE(lines.empty()) << lines.front();

  // As an earlier version left it.
  fs::create_directories(fs::path(files.storage) / "covers");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its mode is changed.
  std::ofstream(fs::path(files.storage) / "covers" / "a.png") << "png";
  // 0755 lets other users list a folder and 0644 lets them read a file. One folder and one file
  // lie deeper, so that closing the top level alone would not pass.
  for (const auto& [path, mode] : std::vector<std::pair<std::string, mode_t>>{{m_data.string(), 0755},
                                                                              {files.database, 0644},
                                                                              {files.storage, 0755},
                                                                              {files.storage + "/covers", 0755},
                                                                              {files.storage + "/covers/a.png", 0644}})
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  // Two starts but a single expected line: the first closes the folder, and the second finds
  // nothing left to change.
  for (int run = 0; run < 2; ++run) {
    LocalBackend backend;
    ASSERT_TRUE(backend.start(std::nullopt, m_data.string(), anyPort()).ok());
  }
  // Stops the test on any other count, because the next line reads the first element.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(m_data.string()), std::string::npos) << lines[0];
  EXPECT_EQ(modeOf(m_data), 0700u);
  EXPECT_EQ(modeOf(files.database), 0600u);
  EXPECT_EQ(modeOf(files.storage), 0700u);
  EXPECT_EQ(modeOf(files.storage + "/covers"), 0700u);
  EXPECT_EQ(modeOf(files.storage + "/covers/a.png"), 0600u);
  setLogSink({});
}

TEST_F(LocalBackendTest, UnusableDataFolderIsAClearError) {
  fs::create_directories(m_root);
  // A regular file stands where a parent folder is needed, so creating a folder below it fails
  // whatever rights the user has.
  std::ofstream(m_root / "file") << "x";
  LocalBackend backend;
  auto h = backend.start(std::nullopt, (m_root / "file" / "mirelo").string(), anyPort());
  ASSERT_FALSE(h.ok());
  EXPECT_NE(h.error().message.find("cannot create"), std::string::npos) << h.error().message;
  // A failed start leaves the object in its stopped state.
  EXPECT_FALSE(backend.running());
}

// A port nobody listens on right now.
unsigned short freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the system choose; getsockname below reads back which port it was.
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // Goes in as the size of the buffer and comes back as the size of the address, so it has to be
  // set before the call.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  // Socket addresses hold the port in network byte order; this turns it into the machine's own.
  // The socket is closed by now, which leaves the port for the server under test.
  return ntohs(addr.sin_port);
}

// Another program listening on a loopback port for as long as it lives.
class PortHolder {
 public:
  // Unlike freePort, this keeps the socket open after finding its port, so a server asking for the
  // same port cannot have it.
  PortHolder() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(m_fd, 1);
    socklen_t len = sizeof addr;
    ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The system picked the port during bind, so it is known just after the address has been read
    // back.
    m_port = ntohs(addr.sin_port);
  }
  // The port stays taken until here.
  ~PortHolder() { ::close(m_fd); }
  unsigned short port() const { return m_port; }

 private:
  int m_fd;
  unsigned short m_port = 0;
};

TEST_F(LocalBackendTest, ListensOnTheSamePortEveryRun) {
  LocalServerSettings settings;
  // A definite port instead of 0, because with 0 the address could differ between the two runs.
  settings.port = freePort();
  const std::string expected = "http://127.0.0.1:" + std::to_string(settings.port);
  // Each pass destroys its backend before the next one starts, so the second run also shows that
  // the port is given up and can be taken again at once.
  for (int run = 0; run < 2; ++run) {
    LocalBackend backend;
    auto h = backend.start(std::nullopt, m_data.string(), settings);
    ASSERT_TRUE(h.ok()) << h.error().message;
    EXPECT_EQ(h.value().url, expected) << "run " << run;
    EXPECT_EQ(backend.port(), settings.port);
  }
}

TEST_F(LocalBackendTest, TakenPortFallsBackToAFreeOneWithOneLogLine) {
  // Declared before the backend and so destroyed after it: the port stays taken for the server's
  // whole life.
  PortHolder other;
  std::vector<std::string> lines;
  setLogSink([&](std::string_view, std::string_view line) { lines.emplace_back(line); });
  LocalBackend backend;
  LocalServerSettings settings;
  settings.port = other.port();
  auto h = backend.start(std::nullopt, m_data.string(), settings);
  // Reset before the first assertion: a failed ASSERT leaves the function early, and the sink
  // refers to the local list.
  setLogSink({});
  ASSERT_TRUE(h.ok()) << h.error().message;
  ASSERT_TRUE(backend.running());
  EXPECT_NE(backend.port(), other.port());
  // The handover must name the port in use, not the one asked for, or the interface would talk to
  // the other program.
  EXPECT_EQ(h.value().url, "http://127.0.0.1:" + std::to_string(backend.port()));
  const auto probe =
      httpRequest(backend.port(), "GET", "/rest/v1/profiles?select=id&limit=1", {}, {{"apikey", h.value().anonKey}});
  EXPECT_EQ(probe.status, 200) << probe.body;

  ASSERT_EQ(lines.size(), 1u);
  // The line names both ports, the one that was taken and the one used in its place.
  EXPECT_NE(lines[0].find(std::to_string(other.port())), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(std::to_string(backend.port())), std::string::npos) << lines[0];
  // The key must not end up in the log.
  EXPECT_EQ(lines[0].find(h.value().anonKey), std::string::npos);
}

// The interface at the server's own origin, from an asset table, as the window's scheme
// serves it.
class LocalInterfaceTest : public LocalBackendTest {
 protected:
  void SetUp() override {
    // The base class comes first because it sets m_data, which the start below needs.
    LocalBackendTest::SetUp();
    LocalServerSettings settings;
    settings.port = 0;
    settings.interface = &test::fixtureAssets();
    auto h = m_backend.start(std::nullopt, m_data.string(), settings);
    ASSERT_TRUE(h.ok()) << h.error().message;
    // Kept for the tests, since a served page has this address and key written into it.
    m_handover = h.value();
  }
  static std::string fixture(const std::string& relative) {
    // Binary mode keeps the bytes as they are, and u8path is needed for names such as
    // assets/café.txt. A file that cannot be opened reads as an empty string, which the caller has
    // to check for.
    std::ifstream in(fs::path(MIRELO_HOST_FIXTURE_DIR) / fs::u8path(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::string unbrotli(const std::string& packed) {
    // Room for 65536 unpacked bytes. A larger fixture would not fit and would come back as "<not
    // brotli>", so this has to grow with the files.
    std::string out(1 << 16, '\0');
    std::size_t size = out.size();
    // size goes in as the room available and comes out as the length written, which the string is
    // then cut to.
    const auto rc = BrotliDecoderDecompress(packed.size(), reinterpret_cast<const std::uint8_t*>(packed.data()), &size,
                                            reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS) return "<not brotli>";
    out.resize(size);
    return out;
  }

  LocalBackend m_backend;
  BackendHandover m_handover;
};

struct InterfaceCase {
  const char* name;
  const char* method;
  const char* target;
  const char* acceptEncoding;  // "" = no header
  int status;
  const char* file;       // fixture file whose content is served; "" = none
  const char* mediaType;  // expected Content-Type
  bool brotli;            // served as stored, Content-Encoding: br
};

void PrintTo(const InterfaceCase& c, std::ostream* os) { *os << c.name; }

// Adds parameters to the fixture with the running server, so each case starts a server of its own.
class LocalInterface : public LocalInterfaceTest, public ::testing::WithParamInterface<InterfaceCase> {};

TEST_P(LocalInterface, ServesTheTable) {
  const auto& c = GetParam();
  std::vector<std::pair<std::string, std::string>> headers;
  // An empty string sends no header at all, which differs from sending an empty one.
  if (*c.acceptEncoding) headers.emplace_back("Accept-Encoding", c.acceptEncoding);
  const auto got = httpRequest(m_backend.port(), c.method, c.target, {}, headers);
  ASSERT_EQ(got.status, c.status) << got.body;
  // Other statuses are checked by number alone, so their cases leave the file and media type
  // empty.
  if (c.status != 200) return;
  EXPECT_EQ(got.header("content-type"), c.mediaType);
  // Pages are sent unpacked even to a client that accepts br, as the IndexByName case shows,
  // because the handover is written into their text.
  EXPECT_EQ(got.header("content-encoding"), c.brotli ? "br" : "");
  const std::string file = fixture(c.file);
  // Without this, a misspelt fixture name would turn up as a puzzling difference in content.
  ASSERT_FALSE(file.empty()) << c.file;
  if (std::string_view(c.mediaType) == "text/html") {
    // Every page finds its backend the way the window's page does.
    EXPECT_EQ(got.body, withBackendHandover(file, m_handover));
    // Looks for the server's own form of the script as well, so the window's page and the served
    // page cannot drift apart unnoticed.
    EXPECT_NE(got.body.find(server::http::servedHandoverScript({m_handover.url, m_handover.anonKey})),
              std::string::npos);
  } else {
    // Packed content is compared after unpacking, so the check does not depend on how the stored
    // copy was compressed.
    EXPECT_EQ(c.brotli ? unbrotli(got.body) : got.body, file);
  }
}

// A path is tried as a file, as a page without its suffix and as a folder's index: /about finds
// about.html and /project/ finds project/index.html. Unknown paths get index.html with status 200,
// as /project/42 needs for a route the page resolves itself, so missing.js gets the page too. br
// counts with a weight above zero, as in br;q=0.5, but not with q=0 or as part of brx. %C3%A9 is
// the UTF-8 form of é.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalInterface,
    ::testing::Values(
        InterfaceCase{"Root", "GET", "/", "", 200, "index.html", "text/html", false},
        InterfaceCase{"IndexByName", "GET", "/index.html", "gzip, br", 200, "index.html", "text/html", false},
        InterfaceCase{"PageWithoutSuffix", "GET", "/about", "", 200, "about.html", "text/html", false},
        InterfaceCase{"FolderIndex", "GET", "/project/", "", 200, "project/index.html", "text/html", false},
        InterfaceCase{"ClientRoute", "GET", "/project/42?tab=wiki", "", 200, "index.html", "text/html", false},
        InterfaceCase{"ScriptDecompressed", "GET", "/assets/index-main.js", "gzip, deflate", 200,
                      "assets/index-main.js", "text/javascript", false},
        InterfaceCase{"ScriptAsStoredWhenBrIsAccepted", "GET", "/assets/index-main.js", "gzip, deflate, br", 200,
                      "assets/index-main.js", "text/javascript", true},
        InterfaceCase{"BrWithWeight", "GET", "/assets/index-style.css", "br;q=0.5", 200, "assets/index-style.css",
                      "text/css", true},
        InterfaceCase{"BrRefused", "GET", "/assets/index-style.css", "br;q=0, gzip", 200, "assets/index-style.css",
                      "text/css", false},
        InterfaceCase{"BrotliLookalikeCoding", "GET", "/assets/index-style.css", "brx", 200, "assets/index-style.css",
                      "text/css", false},
        InterfaceCase{"Wasm", "GET", "/assets/core.wasm", "", 200, "assets/core.wasm", "application/wasm", false},
        InterfaceCase{"Svg", "GET", "/logo.svg", "", 200, "logo.svg", "image/svg+xml", false},
        InterfaceCase{"EncodedNameDecodedOnce", "GET", "/assets/caf%C3%A9.txt", "", 200, "assets/café.txt",
                      "text/plain", false},
        InterfaceCase{"UnknownFile", "GET", "/assets/missing.js", "", 200, "index.html", "text/html", false},
        // Nothing outside the table: a climbing path only finds the page.
        InterfaceCase{"Traversal", "GET", "/../../../etc/passwd", "", 200, "index.html", "text/html", false},
        InterfaceCase{"EncodedTraversal", "GET", "/assets/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "", 200, "index.html",
                      "text/html", false},
        InterfaceCase{"NotAReadingMethod", "POST", "/index.html", "", 405, "", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalInterfaceTest, BackendRoutesStillAnswerBesideTheInterface) {
  const auto api =
      httpRequest(m_backend.port(), "GET", "/rest/v1/profiles?select=id&limit=1", {}, {{"apikey", m_handover.anonKey}});
  EXPECT_EQ(api.status, 200) << api.body;
  // The status alone would prove little, since an unknown path also gets 200 with the page; the
  // JSON type shows that the backend answered.
  EXPECT_TRUE(api.header("content-type").starts_with("application/json")) << api.header("content-type");
}

// A reset link mailed to the outbox leads to this server, which sends the browser on to its
// own page with the recovery session, and that page finds the backend.
TEST_F(LocalInterfaceTest, ResetLinkLandsOnTheServedInterface) {
  const auto json = [](const nlohmann::json& j) { return j.dump(); };
  const std::vector<std::pair<std::string, std::string>> key = {{"apikey", m_handover.anonKey},
                                                                {"Content-Type", "application/json"}};
  const auto signup = httpRequest(
      m_backend.port(), "POST", "/auth/v1/signup",
      json({{"email", "lin@example.org"}, {"password", "old-secret"}, {"data", {{"username", "lin"}}}}), key);
  ASSERT_EQ(signup.status, 200) << signup.body;
  const auto recover =
      httpRequest(m_backend.port(), "POST", "/auth/v1/recover", json({{"email", "lin@example.org"}}), key);
  ASSERT_EQ(recover.status, 200) << recover.body;

  const fs::path outbox = fs::path(localServerFiles(m_data.string()).storage) / "outbox";
  std::string link;
  // Includes the server's own address, so a link leading to any other site is not found and the
  // test fails.
  const std::string prefix = m_handover.url + "/auth/v1/verify?";
  // Up to 100 rounds of 20 ms, about two seconds, because the mail may be written after the
  // recover request has been answered.
  for (int i = 0; i < 100 && link.empty(); ++i) {
    // The outbox may not exist yet. With an error code the iterator is then empty instead of
    // throwing, and the next round tries again.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(outbox, ec)) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string mail{std::istreambuf_iterator<char>(in), {}};
      const auto at = mail.find(prefix);
      // The link ends at the first space, line break, quote or angle bracket, which covers plain
      // text and HTML. If none follows, the length is larger than what is left and substr takes
      // the rest.
      if (at != std::string::npos) link = mail.substr(at, mail.find_first_of(" \r\n\"<", at) - at);
    }
    if (link.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(link.empty()) << "no link to " << prefix << " in " << outbox;

  const auto verify = httpRequest(m_backend.port(), "GET", link.substr(m_handover.url.size()));
  ASSERT_EQ(verify.status, 303) << verify.body;
  const std::string location = verify.header("location");
  // The session travels in the fragment, which a browser keeps to itself and does not send with
  // the next request.
  EXPECT_TRUE(location.starts_with(m_handover.url + "/#access_token=")) << location;
  EXPECT_NE(location.find("type=recovery"), std::string::npos) << location;

  // For the same reason the browser's request after the redirect is a plain "/", and the page must
  // find its backend through the script alone.
  const auto page = httpRequest(m_backend.port(), "GET", "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(server::http::servedHandoverScript({m_handover.url, m_handover.anonKey})), std::string::npos)
      << page.body;
}

}  // namespace
}  // namespace mirelo::host
