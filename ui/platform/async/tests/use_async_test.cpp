// useAsync and useAsyncEffect: answers that arrive after the component unmounted or after its
// dependencies (the user) changed are dropped; cleanups run once, in order; the TRY helpers.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/async/use_async.hpp"
#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::async {
namespace {

using namespace ui;

// Requests the test answers by hand, per user.
std::map<std::string, std::vector<Promise<Result<std::string>>>> g_asked;

// The promise is stored before the await, so once the request has started the test can find it by
// user and position. An error leaves at the try step and skips the greeting.
Future<Result<std::string>> loadGreeting(std::string user) {
  Promise<Result<std::string>> p;
  g_asked[user].push_back(p);
  // A coroutine step after the await, to show straight-line code.
  MIRELO_CO_TRY(std::string name, p.future());
  co_return "Hello " + name;
}

struct GreetingProps {
  std::string user;
  bool operator==(const GreetingProps&) const = default;
};
Element Greeting(const GreetingProps& p) {
  auto greeting = useAsync([user = p.user] { return loadGreeting(user); }, deps(p.user));
  if (greeting.loading) return span({role("status")}, {"loading"});
  // result is filled whenever loading is false, so it can be dereferenced without another check.
  return span({role("status")},
              {greeting.result->ok() ? greeting.result->value() : "error: " + greeting.result->error().message});
}

class UseAsync : public ::testing::Test {
 protected:
  void SetUp() override { g_asked.clear(); }
  void TearDown() override {
    screen.unmount();
    g_asked.clear();
  }
  std::string status() { return screen.text(screen.byRole("status")); }
  void answer(const std::string& user, std::size_t i, Result<std::string> r) {
    g_asked.at(user).at(i).resolve(std::move(r));
    // The answer shows only after a new render, and 20 ms gives the scheduler time to run it
    // before the status is read.
    screen.advance(20);
  }
  testkit::Screen screen;
};

TEST_F(UseAsync, ShowsTheAnswerOrItsError) {
  screen.render(component(Greeting, GreetingProps{"ana"}));
  EXPECT_EQ(status(), "loading");
  answer("ana", 0, std::string("Ana"));
  EXPECT_EQ(status(), "Hello Ana");
  screen.render(component(Greeting, GreetingProps{"bo"}));
  answer("bo", 0, Error{"offline"});
  EXPECT_EQ(status(), "error: offline");
}

TEST_F(UseAsync, AnAnswerForThePreviousUserIsDropped) {
  screen.render(component(Greeting, GreetingProps{"ana"}));
  screen.render(component(Greeting, GreetingProps{"bo"}));
  EXPECT_EQ(status(), "loading") << "not Ana's answer, nor a stale one";
  // The switch to "bo" ran the effect's cleanup, which set the first run's cancel flag, so this
  // answer never reaches the state.
  answer("ana", 0, std::string("Ana"));
  EXPECT_EQ(status(), "loading");
  answer("bo", 0, std::string("Bo"));
  EXPECT_EQ(status(), "Hello Bo");
  // Back to the first user: a fresh request, the earlier answer does not count.
  screen.render(component(Greeting, GreetingProps{"ana"}));
  // The state still holds the answer asked for "bo", which does not match the new dependencies, so
  // useAsync reports loading at once. The request at position 1 is the fresh one.
  EXPECT_EQ(status(), "loading");
  EXPECT_EQ(g_asked["ana"].size(), 2u);
}

TEST_F(UseAsync, AnAnswerAfterUnmountChangesNothing) {
  screen.render(component(Greeting, GreetingProps{"ana"}));
  screen.render(div({}, {"gone"}));
  answer("ana", 0, std::string("Ana"));
  EXPECT_EQ(screen.byRole("status"), dom::kNoNode);
  // The dropped answer must not leave a render or another timer waiting either.
  EXPECT_EQ(screen.clock().pendingTimers(), 0u);
}

// --- useAsyncEffect: a two-step start whose second step must not run for a gone user.
std::vector<std::string> g_log;
// Points at a local of the suspended coroutine. It must be copied before the next run overwrites
// it, and not used once that coroutine has ended.
Promise<Result<std::string>>* g_step = nullptr;

struct EffectProps {
  std::string user;
  bool operator==(const EffectProps&) const = default;
};
Element Presence(const EffectProps& p) {
  useAsyncEffect(
      [user = p.user](AsyncScope scope) -> Future<void> {
        // Registered before the await, so a run cancelled while it waits still logs its stop, as
        // "stop:ana" does without a start.
        scope.onCleanup([user] { g_log.push_back("stop:" + user); });
        Promise<Result<std::string>> step;
        g_step = &step;
        const Result<std::string> profile = co_await step.future();
        if (scope.cancelled()) co_return;
        // The capture is still readable after the await.
        g_log.push_back("start:" + user + ":" + profile.value());
      },
      deps(p.user));
  return {};
}

TEST(UseAsyncEffect, TheSecondStepRunsOnlyForTheCurrentUser) {
  testkit::Screen screen;
  g_log.clear();
  screen.render(component(Presence, EffectProps{"ana"}));
  auto* first = g_step;
  screen.render(component(Presence, EffectProps{"bo"}));
  EXPECT_EQ(g_log, std::vector<std::string>{"stop:ana"});
  auto* second = g_step;
  // This still resumes the first coroutine; its cancelled check makes it return before logging a
  // start.
  first->resolve(std::string("late"));  // Ana's answer after the switch
  second->resolve(std::string("Bo"));
  EXPECT_EQ(g_log, (std::vector<std::string>{"stop:ana", "start:bo:Bo"}));
  screen.unmount();
  EXPECT_EQ(g_log.back(), "stop:bo");
  g_step = nullptr;
}

TEST(AsyncScopeTest, ACleanupAddedAfterCancellingRunsAtOnceAndOnlyOnce) {
  AsyncScope scope;
  int runs = 0;
  scope.onCleanup([&] { ++runs; });
  scope.cancel();
  // The second cancel returns early on the flag, so the count stays at 1.
  scope.cancel();
  EXPECT_EQ(runs, 1);
  scope.onCleanup([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

// --- MIRELO_TRY in plain functions.
Result<int> parsePositive(const std::string& s) {
  // Accepts digits only, so "" and "-3" are errors while "0" passes.
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return Error{"not a number: " + s};
  return std::stoi(s);
}
Result<int> sum(const std::string& a, const std::string& b) {
  // An error here returns from sum at once and b is not parsed, which is why sum("x", "y") names x
  // alone.
  MIRELO_TRY(int x, parsePositive(a));
  MIRELO_TRY(int y, parsePositive(b));
  return x + y;
}
Result<void> check(const std::string& a) {
  // Replaces whichever error sum gave with "bad", so the message about "z" does not reach the
  // caller.
  MIRELO_TRY_OK(sum(a, "1").ok() ? Result<void>() : Result<void>(Error{"bad"}));
  return {};
}

TEST(Try, PassesTheFirstError) {
  EXPECT_EQ(sum("2", "3").value(), 5);
  EXPECT_EQ(sum("x", "y").error().message, "not a number: x");
  EXPECT_EQ(sum("2", "y").error().message, "not a number: y");
  EXPECT_TRUE(check("4").ok());
  EXPECT_EQ(check("z").error().message, "bad");
}

}  // namespace
}  // namespace mirelo::async
