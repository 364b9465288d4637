#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/bridge/bridge.hpp"

namespace mirelo::bridge {
namespace {

// Records calls; answers each with the queued reply (null when none is queued).
class FakeHost final : public Transport {
 public:
  struct Call {
    std::string command;
    Json args;
    Headers headers;
    std::vector<std::uint8_t> body;
  };

  bool available() const override { return true; }
  std::string windowLabel() const override { return "main"; }
  void invoke(std::string_view command, const Json& args, const Headers& headers,
              std::function<void(Answer)> done) override {
    calls.push_back({std::string(command), args, headers, {}});
    done(nextReply());
  }
  void invokeBytes(std::string_view command, std::span<const std::uint8_t> body, const Headers& headers,
                   std::function<void(Answer)> done) override {
    calls.push_back({std::string(command), Json(), headers, {body.begin(), body.end()}});
    done(nextReply());
  }
  std::uint32_t registerChannel(std::function<void(const Json&)> fn) override {
    channels[++lastChannel] = std::move(fn);
    return lastChannel;
  }
  void unregisterChannel(std::uint32_t id) override { channels.erase(id); }

  std::vector<Call> calls;
  std::vector<Answer> replies;
  std::map<std::uint32_t, std::function<void(const Json&)>> channels;
  std::uint32_t lastChannel = 40;

 private:
  Answer nextReply() {
    if (replies.empty()) return Answer(Json());
    Answer a = replies.front();
    replies.erase(replies.begin());
    return a;
  }
};

class WithHost : public ::testing::Test {
 protected:
  void SetUp() override { setTransport(&host); }
  void TearDown() override { setTransport(nullptr); }
  FakeHost host;
};

// Every wrapper, each settling at once with a success flag (for the quiet-failure table) and
// the command and arguments it sends (for the shapes table).
struct WrapperCase {
  const char* name;
  std::function<bool()> call;  // true when the call settled with a success
  const char* command;
  Json args;
};

std::vector<WrapperCase> wrappers() {
  auto ok = [](auto future) {
    EXPECT_TRUE(future.settled());
    return future.settled() && future.value().ok();
  };
  return {
      {"ask",
       [=] {
         return ok(ask("Update?", {"Title", "info", "Yes", "Later"}));
       },
       "plugin:dialog|ask",
       Json{{"message", "Update?"},
            {"title", "Title"},
            {"kind", "info"},
            {"yesButtonLabel", "Yes"},
            {"noButtonLabel", "Later"}}},
      {"save",
       [=] {
         return ok(saveDialog("Book.docx", {{"Word", {"docx"}}}));
       },
       "plugin:dialog|save",
       Json{
           {"options",
            {{"defaultPath", "Book.docx"}, {"filters", Json::array({{{"name", "Word"}, {"extensions", {"docx"}}}})}}}}},
      {"fullscreen", [=] { return ok(setFullscreen(false)); }, "plugin:window|set_fullscreen",
       Json{{"label", "main"}, {"value", false}}},
      {"is_maximized", [=] { return ok(isMaximized()); }, "plugin:window|is_maximized", Json{{"label", "main"}}},
      {"maximize", [=] { return ok(maximize()); }, "plugin:window|maximize", Json{{"label", "main"}}},
      {"unmaximize", [=] { return ok(unmaximize()); }, "plugin:window|unmaximize", Json{{"label", "main"}}},
      {"center", [=] { return ok(center()); }, "plugin:window|center", Json{{"label", "main"}}},
      {"set_size", [=] { return ok(setSize(1280, 720)); }, "plugin:window|set_size",
       Json{{"label", "main"}, {"value", {{"Logical", {{"width", 1280.0}, {"height", 720.0}}}}}}},
      {"check_update", [=] { return ok(checkUpdate()); }, "plugin:updater|check", Json::object()},
      {"relaunch", [=] { return ok(relaunch()); }, "plugin:process|restart", Json()},
      {"close_resource", [=] { return ok(closeResource(7)); }, "plugin:resources|close", Json{{"rid", 7}}},
      {"shell_open", [=] { return ok(shellOpen("https://example.com")); }, "plugin:shell|open",
       Json{{"path", "https://example.com"}}},
      {"open_url", [=] { return ok(openUrl("mailto:a@example.com")); }, "plugin:opener|open_url",
       Json{{"url", "mailto:a@example.com"}}},
  };
}

TEST(OutsideHost, EveryWrapperFailsAtOnceAndQuietly) {
  setTransport(nullptr);  // natively the default transport has no host
  ASSERT_FALSE(isDesktopHost());
  for (const WrapperCase& c : wrappers()) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.call());
  }
  auto write = writeFile("/tmp/x.docx", {1, 2, 3});
  ASSERT_TRUE(write.settled());
  EXPECT_EQ(write.value().error().code, kNoHostCode);
  message("hello");  // nothing to wait for, nothing thrown
  std::vector<std::string> lines;
  setLogSink([&](const std::string& line) { lines.push_back(line); });
  checkUpdate().then([](const Result<std::optional<UpdateInfo>>& r) {
    if (!r.ok()) logError("Error comprobando actualizaciones:", r.error());
  });
  setLogSink(nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"Error comprobando actualizaciones: the desktop host is not available"});
  Channel channel([](const Json&) {});
  EXPECT_EQ(channel.argument(), "");
}

TEST_F(WithHost, WrappersSendTheirCommandAndArguments) {
  for (const WrapperCase& c : wrappers()) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    EXPECT_TRUE(c.call());
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0].command, c.command);
    EXPECT_EQ(host.calls[0].args, c.args);
  }
}

TEST_F(WithHost, WriteFileSendsRawBytesAndEncodedPath) {
  auto result = writeFile("C:\\Users\\Ana\\Mi libro ñ.docx", {0x50, 0x4b, 0});
  ASSERT_TRUE(result.settled());
  EXPECT_TRUE(result.value().ok());
  ASSERT_EQ(host.calls.size(), 1u);
  EXPECT_EQ(host.calls[0].command, "plugin:fs|write_file");
  EXPECT_EQ(host.calls[0].body, (std::vector<std::uint8_t>{0x50, 0x4b, 0}));
  EXPECT_EQ(host.calls[0].headers, (Headers{{"path", "C%3A%5CUsers%5CAna%5CMi%20libro%20%C3%B1.docx"}}));
}

TEST_F(WithHost, HostErrorsAndAnswersAreTyped) {
  host.replies = {Answer(Error{"Command plugin:x|y not allowed by ACL", "", "", ""}),
                  Answer(Json(nullptr)),
                  Answer(Json("C:/out.docx")),
                  Answer(Json(true)),
                  Answer(Json{{"rid", 3},
                              {"currentVersion", "0.2.1"},
                              {"version", "0.2.2"},
                              {"date", nullptr},
                              {"body", "Notes"},
                              {"rawJson", {{"version", "0.2.2"}}}}),
                  Answer(Json(nullptr))};
  auto refused = ask("?", {});
  EXPECT_EQ(refused.value().error().message, "Command plugin:x|y not allowed by ACL");
  auto cancelled = saveDialog("a.docx", {});
  EXPECT_EQ(cancelled.value().value(), std::nullopt);
  auto chosen = saveDialog("a.docx", {});
  EXPECT_EQ(chosen.value().value(), std::optional<std::string>("C:/out.docx"));
  auto maximized = isMaximized();
  ASSERT_TRUE(maximized.value().ok()) << maximized.value().error().message;
  EXPECT_TRUE(maximized.value().value()) << host.calls.back().command;
  auto offer = checkUpdate();
  ASSERT_TRUE(offer.value().ok());
  ASSERT_TRUE(offer.value().value().has_value());
  EXPECT_EQ(offer.value().value()->rid, 3u);
  EXPECT_EQ(offer.value().value()->version, "0.2.2");
  EXPECT_EQ(offer.value().value()->date, std::nullopt);
  EXPECT_EQ(offer.value().value()->body, std::optional<std::string>("Notes"));
  auto none = checkUpdate();
  EXPECT_FALSE(none.value().value().has_value());
}

// Channel messages arrive in any order; the handler sees them in index order, and the channel
// ends once everything before the end mark was delivered.
struct ChannelCase {
  const char* name;
  std::vector<Json> arrivals;
  std::vector<int> delivered;
  bool finished;
};

class ChannelOrdering : public ::testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelOrdering, DeliversInIndexOrder) {
  ChannelOrder order;
  std::vector<int> delivered;
  for (const Json& payload : GetParam().arrivals)
    for (const Json& m : order.receive(payload)) delivered.push_back(m.get<int>());
  EXPECT_EQ(delivered, GetParam().delivered);
  EXPECT_EQ(order.finished(), GetParam().finished);
}

Json msg(int index) { return Json{{"index", index}, {"message", index * 10}}; }
Json endAt(int index) { return Json{{"index", index}, {"end", true}}; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelOrdering,
    ::testing::Values(ChannelCase{"in_order", {msg(0), msg(1), endAt(2)}, {0, 10}, true},
                      ChannelCase{"early_held_back", {msg(1), msg(2), msg(0)}, {0, 10, 20}, false},
                      ChannelCase{"end_before_last_message", {msg(0), endAt(2), msg(1)}, {0, 10}, true},
                      ChannelCase{"duplicate_dropped", {msg(0), msg(0), msg(1)}, {0, 10}, false},
                      ChannelCase{"past_end_dropped", {endAt(1), msg(1), msg(0), msg(2)}, {0}, true},
                      ChannelCase{"empty_channel", {endAt(0)}, {}, true},
                      ChannelCase{"malformed_ignored",
                                  {Json("x"), Json{{"message", 1}}, Json{{"index", -1}, {"message", 1}}, msg(0)},
                                  {0},
                                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WithHost, ChannelUnregistersWhenTheHostEndsIt) {
  std::vector<Json> events;
  {
    Channel channel([&](const Json& m) { events.push_back(m); });
    EXPECT_EQ(channel.argument(), "__CHANNEL__:41");
    auto install = downloadAndInstall(5, &channel);
    EXPECT_EQ(host.calls.back().args, (Json{{"onEvent", "__CHANNEL__:41"}, {"rid", 5}}));
    auto& deliver = host.channels.at(41);
    deliver(Json{{"index", 1}, {"message", {{"event", "Progress"}, {"data", {{"chunkLength", 10}}}}}});
    deliver(Json{{"index", 0}, {"message", {{"event", "Started"}, {"data", {{"contentLength", 10}}}}}});
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "Started");
    host.channels.at(41)(Json{{"index", 2}, {"end", true}});
    EXPECT_TRUE(channel.finished());
    EXPECT_EQ(host.channels.count(41), 0u);
  }
  // Without a handler the install still names a channel, dropped once the call settles.
  auto install = downloadAndInstall(6);
  EXPECT_EQ(host.calls.back().args["onEvent"], "__CHANNEL__:42");
  EXPECT_TRUE(install.settled());
  EXPECT_EQ(host.channels.count(42), 0u);
}

}  // namespace
}  // namespace mirelo::bridge
