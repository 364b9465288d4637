// The bridge: greet, routing to services, the grant check and the page's message format.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "bridge.hpp"
#include "command_handler.hpp"
#include "config.hpp"
#include "service_list.hpp"

namespace mirelo::host {
namespace {

// Drives the bridge in process, with no window: a command goes in together with a sender, and a
// recording reply catches what comes back. The count beside the two optionals tells one reply from
// none or two. Greet cases call the handler directly, while routing cases go through a Fixture
// whose echo services answer whatever reaches them, so a success there shows that both the grant
// and the lookup let the key through. The remaining cases parse the page's JSON text and split
// service keys without building a bridge.
struct Answer {
  std::optional<nlohmann::json> ok;
  std::optional<std::string> error;
  int replies = 0;
};

// Both callbacks hold a reference to the Answer, so it must outlive the Reply. A second reply
// would overwrite the stored value but still show up as replies == 2.
Reply recorder(Answer& a) {
  return {[&a](nlohmann::json v) { a.ok = std::move(v), ++a.replies; },
          [&a](std::string e) { a.error = std::move(e), ++a.replies; }};
}

// --- greet ---------------------------------------------------------------------------------

struct GreetCase {
  const char* command;
  nlohmann::json args;
  // When false, the handler must return without replying, and the two fields below are not read.
  bool handled;
  // The whole expected greeting. Left empty on a handled case, it means an error is expected, and
  // errorMentions must then hold a value because the test dereferences it.
  std::optional<std::string> ok;
  std::optional<std::string> errorMentions;  // both "name" and "greet" appear in it
};
void PrintTo(const GreetCase& c, std::ostream* os) { *os << '"' << c.command << "\" " << c.args.dump(-1, ' ', true); }

class Greet : public testing::TestWithParam<GreetCase> {};

TEST_P(Greet, AnswersAsTheHostsOwnCommand) {
  const auto& c = GetParam();
  Answer a;
  Reply r = recorder(a);
  // Declining is told by the return value alone; the reply stays unused, so the caller can still
  // answer it.
  EXPECT_EQ(greetHandler(c.command, c.args, r), c.handled);
  if (!c.handled) {
    EXPECT_EQ(a.replies, 0);
    return;
  }
  EXPECT_EQ(a.replies, 1);
  if (c.ok) {
    // ASSERT instead of EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(a.ok.has_value());
    EXPECT_EQ(*a.ok, *c.ok);
  } else {
    ASSERT_TRUE(a.error.has_value());
    EXPECT_NE(a.error->find("\"name\""), std::string::npos) << *a.error;
    EXPECT_NE(a.error->find("\"greet\""), std::string::npos) << *a.error;
    EXPECT_NE(a.error->find(*c.errorMentions), std::string::npos) << *a.error;
  }
}

// Begins with the exclamation mark, so an expected text is "Hello, " + name + kClosing; an empty
// name gives "Hello, ! This greeting...".
const std::string kClosing = "! This greeting comes from the desktop host, written in C++.";

// The name is inserted unchanged: outer and doubled spaces stay, an empty string counts as a name
// and an extra argument is ignored. A missing name, or null in place of the arguments, reports
// "needs", while a name of the wrong type reports the type it found. Command names match exactly,
// so a capital letter or a stray space means not handled.
INSTANTIATE_TEST_SUITE_P(
    Names, Greet,
    testing::Values(
        GreetCase{"greet", {{"name", ""}}, true, "Hello, " + kClosing, {}},
        GreetCase{"greet", {{"name", "Ana"}}, true, "Hello, Ana" + kClosing, {}},
        GreetCase{"greet", {{"name", "  Ana  María "}}, true, "Hello,   Ana  María " + kClosing, {}},
        GreetCase{"greet", {{"name", "Zoë 張偉 🐉"}}, true, "Hello, Zoë 張偉 🐉" + kClosing, {}},
        GreetCase{"greet", {{"name", "Ana"}, {"extra", 1}}, true, "Hello, Ana" + kClosing, {}},
        GreetCase{"greet", nlohmann::json::object(), true, {}, "needs"}, GreetCase{"greet", nullptr, true, {}, "needs"},
        GreetCase{"greet", {{"name", 42}}, true, {}, "number"},
        GreetCase{"greet", {{"name", nullptr}}, true, {}, "null"}, GreetCase{"Greet", {{"name", "Ana"}}, false, {}, {}},
        GreetCase{"greet ", {{"name", "Ana"}}, false, {}, {}}, GreetCase{" greet", {{"name", "Ana"}}, false, {}, {}},
        GreetCase{"", {{"name", "Ana"}}, false, {}, {}}));

TEST(NoCommandHandler, KnowsNothing) {
  Answer a;
  Reply r = recorder(a);
  // Even greet with valid arguments is declined here, so a host using this handler has no commands
  // of its own.
  EXPECT_FALSE(noCommandHandler("greet", {{"name", "x"}}, r));
  EXPECT_EQ(a.replies, 0);
}

// --- routing and the grant -----------------------------------------------------------------

class EchoService final : public Service {
 public:
  explicit EchoService(std::string name) : m_name(std::move(name)) {}
  // The view points into m_name, which is set once at construction, so it stays valid as long as
  // the service lives.
  std::string_view name() const override { return m_name; }
  void handle(const CommandRequest& req, Reply reply) override {
    // Copied, so a test can still inspect the request after invoke has returned.
    last = req;
    reply.ok({{"service", m_name}, {"command", req.command}});
  }
  std::optional<CommandRequest> last;

 private:
  std::string m_name;
};

struct Fixture {
  Grant grant = mainWindowGrant();
  ServiceList services;
  // Declared last and so destroyed first, before the grant and the services it was built from.
  std::unique_ptr<Bridge> bridge;
  Fixture() {
    // No service called menu is registered although the grant covers its keys, which gives the
    // routing cases a granted command that still ends in "not found".
    for (auto n : {"updater", "process", "shell", "opener", "dialog", "fs"})
      services.add(std::make_unique<EchoService>(n));
    bridge = std::make_unique<Bridge>(grant, services, greetHandler);
    // Core services are added to the bridge itself, not to the list, yet pass the same grant
    // check: set_size is answered, set_position refused.
    bridge->addCoreService(std::make_unique<EchoService>("window"));
  }
  // Returning the Answer works because the echo services and greet reply before invoke returns; a
  // service that kept the Reply for later would write to a local that is gone.
  Answer call(const std::string& cmd, Sender sender = {"main", true}, nlohmann::json args = nlohmann::json::object()) {
    Answer a;
    bridge->invoke(Invocation{cmd, std::move(args), {}, {}}, sender, recorder(a));
    return a;
  }
};

struct RouteCase {
  const char* command;
  Sender sender;
  const char* error;  // nullptr: the named service answered
};
void PrintTo(const RouteCase& c, std::ostream* os) {
  *os << c.command << " from " << c.sender.windowLabel << (c.sender.localOrigin ? " (local)" : " (remote)");
}

class Routing : public testing::TestWithParam<RouteCase> {};

TEST_P(Routing, ChecksTheGrantBeforeTheService) {
  Fixture f;
  const auto& c = GetParam();
  // The name is there for greet, which fails without one; the echo services ignore the arguments.
  Answer a = f.call(c.command, c.sender, {{"name", "x"}});
  // Refusals count too: a denied or unknown command must get one reply, not silence.
  EXPECT_EQ(a.replies, 1);
  if (c.error) {
    ASSERT_TRUE(a.error.has_value()) << c.command;
    EXPECT_EQ(*a.error, c.error);
  } else {
    ASSERT_TRUE(a.ok.has_value()) << (a.error ? *a.error : "");
  }
}

const Sender kMain{"main", true};
// This sender and the next differ from kMain in one property each, so a refusal can be put down to
// the remote origin here and to the window label there.
const Sender kRemote{"main", false};
const Sender kOther{"settings", true};

// Two refusals are told apart. A key that splits into service and command but is not granted to
// the sender gives "not allowed by ACL"; a granted key without a service, or a name that does not
// split, gives "not found". So plugin:dialog, without a bar, and plugin:|save, with an empty
// service, end like unknown host commands. The message repeats the command as sent, hence the two
// spaces after "save ".
INSTANTIATE_TEST_SUITE_P(
    Keys, Routing,
    testing::Values(
        RouteCase{"plugin:dialog|save", kMain, nullptr}, RouteCase{"plugin:dialog|message", kMain, nullptr},
        RouteCase{"plugin:fs|write_file", kMain, nullptr}, RouteCase{"plugin:opener|open_url", kMain, nullptr},
        RouteCase{"plugin:shell|open", kMain, nullptr}, RouteCase{"plugin:process|restart", kMain, nullptr},
        RouteCase{"plugin:updater|download_and_install", kMain, nullptr},
        RouteCase{"plugin:window|set_size", kMain, nullptr}, RouteCase{"plugin:window|center", kMain, nullptr},
        RouteCase{"plugin:window|set_position", kMain, "Command plugin:window|set_position not allowed by ACL"},
        RouteCase{"plugin:window|close", kMain, "Command plugin:window|close not allowed by ACL"},
        RouteCase{"plugin:fs|remove", kMain, "Command plugin:fs|remove not allowed by ACL"},
        RouteCase{"plugin:shell|execute", kMain, "Command plugin:shell|execute not allowed by ACL"},
        RouteCase{"plugin:Dialog|save", kMain, "Command plugin:Dialog|save not allowed by ACL"},
        RouteCase{"plugin:dialog|save ", kMain, "Command plugin:dialog|save  not allowed by ACL"},
        RouteCase{"plugin:dialog|save", kRemote, "Command plugin:dialog|save not allowed by ACL"},
        RouteCase{"plugin:dialog|save", kOther, "Command plugin:dialog|save not allowed by ACL"},
        RouteCase{"plugin:window|set_size", kRemote, "Command plugin:window|set_size not allowed by ACL"},
        // Granted, but no service of that name is running.
        RouteCase{"plugin:menu|new", kMain, "Command plugin:menu|new not found"},
        RouteCase{"plugin:fs|scope-app-index", kMain, nullptr},
        // The host's own command passes unchecked, from any sender.
        RouteCase{"greet", kMain, nullptr}, RouteCase{"greet", kRemote, nullptr}, RouteCase{"greet", kOther, nullptr},
        RouteCase{"Greet", kMain, "Command Greet not found"}, RouteCase{"greet ", kMain, "Command greet  not found"},
        RouteCase{"plugin:dialog", kMain, "Command plugin:dialog not found"},
        RouteCase{"plugin:|save", kMain, "Command plugin:|save not found"}));

TEST(Routing, ServiceSeesTheKeyCommandAndHostDecidedLabel) {
  Fixture f;
  Answer a;
  // A call with raw bytes: args are null and the header value is still percent-encoded, so the
  // checks below show that the bridge passes these on without decoding them.
  Invocation inv{"plugin:fs|write_file", nullptr, std::vector<std::uint8_t>{1, 2, 3}, {{"path", "%2Ftmp%2Fa"}}};
  f.bridge->invoke(inv, kMain, recorder(a));
  // The cast holds because the fixture fills this list with EchoService objects.
  auto* fs = static_cast<EchoService*>(f.services.find("fs"));
  ASSERT_TRUE(fs->last.has_value());
  EXPECT_EQ(fs->last->key, "plugin:fs|write_file");
  EXPECT_EQ(fs->last->command, "write_file");
  // The invocation carries no label; this one comes from the sender passed beside it.
  EXPECT_EQ(fs->last->windowLabel, "main");
  EXPECT_EQ(fs->last->rawBody, (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(fs->last->headers.at("path"), "%2Ftmp%2Fa");
  EXPECT_TRUE(fs->last->args.is_null());
}

// --- the page's messages -------------------------------------------------------------------

struct MessageCase {
  std::string message;
  std::optional<std::string> command;  // nullopt: refused
};
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.message; }

class PageMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(PageMessage, NeedsTheRunsTokenAndACommand) {
  auto got = parseInvocation(GetParam().message, "t0k3n");
  // Stops on a mismatch, so the line below compares commands just when both sides have one.
  ASSERT_EQ(got.ok(), GetParam().command.has_value()) << (got.ok() ? "" : got.error().message);
  if (got.ok()) EXPECT_EQ(got.value().command, *GetParam().command);
}

// The token must match in full: a changed or an added character, an empty string, a number or no
// token is refused. cmd must be a non-empty string and the top level an object. args may be left
// out, but a body that is not Base64 refuses the whole message.
INSTANTIATE_TEST_SUITE_P(
    Messages, PageMessage,
    testing::Values(MessageCase{R"({"token":"t0k3n","cmd":"greet","args":{"name":"a"}})", "greet"},
                    MessageCase{R"({"token":"t0k3n","cmd":"plugin:dialog|save"})", "plugin:dialog|save"},
                    MessageCase{R"({"token":"t0k3m","cmd":"greet"})", {}},
                    MessageCase{R"({"token":"t0k3n0","cmd":"greet"})", {}},
                    MessageCase{R"({"token":"","cmd":"greet"})", {}}, MessageCase{R"({"cmd":"greet"})", {}},
                    MessageCase{R"({"token":7,"cmd":"greet"})", {}}, MessageCase{R"({"token":"t0k3n"})", {}},
                    MessageCase{R"({"token":"t0k3n","cmd":""})", {}}, MessageCase{R"({"token":"t0k3n","cmd":5})", {}},
                    MessageCase{R"(["t0k3n","greet"])", {}}, MessageCase{"not json", {}},
                    MessageCase{R"({"token":"t0k3n","cmd":"x","body":"***"})", {}}));

TEST(PageMessage, RawBodyAndHeaders) {
  auto got = parseInvocation(
      R"({"token":"k","cmd":"plugin:fs|write_file","body":"AAH/","headers":{"path":"%2Fa","n":1}})", "k");
  ASSERT_TRUE(got.ok());
  // "AAH/" holds the 6-bit values 0, 0, 7 and 63, which regroup into the bytes 0, 1 and 255.
  EXPECT_EQ(got.value().rawBody, (std::vector<std::uint8_t>{0, 1, 255}));
  // The header with a number as its value is dropped without refusing the message, and the path
  // stays percent-encoded.
  EXPECT_EQ(got.value().headers, (std::map<std::string, std::string>{{"path", "%2Fa"}}));
}

TEST(ServiceKey, Splits) {
  auto k = splitServiceKey("plugin:dialog|save");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->service, "dialog");
  EXPECT_EQ(k->command, "save");
  EXPECT_FALSE(splitServiceKey("greet").has_value());
  // The bar alone is not enough: an empty command gives no key, just like a name without the
  // prefix.
  EXPECT_FALSE(splitServiceKey("plugin:dialog|").has_value());
}

}  // namespace
}  // namespace mirelo::host
