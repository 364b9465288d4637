#pragma once
// A recording desktop host for the shell's tests: every command is logged; answers come from
// a table (command -> answer), else null.
#include <map>
#include <string>
#include <vector>

#include "platform/bridge/bridge.hpp"

namespace mirelo::shell::testing {

class FakeHost final : public bridge::Transport {
 public:
  FakeHost() { bridge::setTransport(this); }
  ~FakeHost() override { bridge::setTransport(nullptr); }

  bool available() const override { return true; }
  std::string windowLabel() const override { return "main"; }
  void invoke(std::string_view command, const bridge::Json& args, const bridge::Headers&,
              std::function<void(bridge::Answer)> done) override {
    std::string name(command);
    calls.push_back(name);
    lastArgs[name] = args;
    auto failure = failures.find(name);
    if (failure != failures.end()) return done(Error{failure->second, "", "", ""});
    auto it = answers.find(name);
    done(it == answers.end() ? bridge::Json() : it->second);
  }
  void invokeBytes(std::string_view command, std::span<const std::uint8_t>, const bridge::Headers&,
                   std::function<void(bridge::Answer)> done) override {
    calls.emplace_back(command);
    done(bridge::Json());
  }
  std::uint32_t registerChannel(std::function<void(const bridge::Json&)>) override { return ++channels; }
  void unregisterChannel(std::uint32_t) override {}

  std::vector<std::string> calls;
  std::map<std::string, bridge::Json> answers;
  std::map<std::string, std::string> failures;  // command -> error message
  std::map<std::string, bridge::Json> lastArgs;
  std::uint32_t channels = 0;
};

}  // namespace mirelo::shell::testing
