#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/timers.hpp"
#include "common/result.hpp"
#include "platform/dom/fake_clock.hpp"

namespace mirelo::async {
namespace {

class Clocked : public ::testing::Test {
 protected:
  dom::FakeClock clock;
};

// Debounce keeps only the latest payload and restarts its wait on each call.
struct DebounceCase {
  const char* name;
  std::vector<std::pair<double, int>> calls;  // (time, payload)
  double runUntil;
  std::vector<std::pair<double, int>> expected;  // (time it ran, payload)
};

class DebounceTable : public ::testing::TestWithParam<DebounceCase> {};

TEST_P(DebounceTable, RunsLatestAfterQuietWait) {
  dom::FakeClock clock;
  std::vector<std::pair<double, int>> ran;
  Debouncer<int> debounce(
      100, [&](int v) { ran.emplace_back(clock.monotonic(), v); }, clock);
  for (auto [at, payload] : GetParam().calls) {
    clock.advance(at - clock.monotonic());
    debounce.call(payload);
  }
  clock.advance(GetParam().runUntil - clock.monotonic());
  EXPECT_EQ(ran, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DebounceTable,
    ::testing::Values(DebounceCase{"single", {{0, 1}}, 500, {{100, 1}}},
                      DebounceCase{"burst_keeps_latest", {{0, 1}, {50, 2}, {99, 3}}, 500, {{199, 3}}},
                      DebounceCase{"two_bursts", {{0, 1}, {150, 2}, {160, 3}}, 500, {{100, 1}, {260, 3}}},
                      DebounceCase{"not_yet_due", {{0, 1}, {90, 2}}, 150, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clocked, DebounceFlushRunsPendingAtOnceAndOnlyOnce) {
  std::vector<int> ran;
  Debouncer<int> debounce(
      3000, [&](int v) { ran.push_back(v); }, clock);
  debounce.call(1);
  debounce.call(2);
  EXPECT_TRUE(debounce.pending());
  EXPECT_TRUE(debounce.flush());
  EXPECT_EQ(ran, std::vector<int>{2});
  EXPECT_FALSE(debounce.flush());
  clock.advance(5000);  // the cancelled timer does not run it again
  EXPECT_EQ(ran, std::vector<int>{2});
}

TEST_F(Clocked, DestroyedHelpersLeaveNoCallbacks) {
  int runs = 0;
  {
    Debouncer<> debounce(
        100, [&](std::monostate) { ++runs; }, clock);
    debounce.call();
    Throttler<> throttle(
        100, [&](std::monostate) { ++runs; }, clock);
    throttle.call();
    throttle.call();
    Timeout timeout(clock, 100, [&] { ++runs; });
    Interval interval(clock, 10, [&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);  // only the throttle's leading call
  clock.advance(1000);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

// Throttle: leading call at once, one trailing call with the latest payload per window.
struct ThrottleCase {
  const char* name;
  std::vector<std::pair<double, int>> calls;
  std::vector<std::pair<double, int>> expected;
};

class ThrottleTable : public ::testing::TestWithParam<ThrottleCase> {};

TEST_P(ThrottleTable, AtMostOncePerWindow) {
  dom::FakeClock clock;
  std::vector<std::pair<double, int>> ran;
  Throttler<int> throttle(
      100, [&](int v) { ran.emplace_back(clock.monotonic(), v); }, clock);
  for (auto [at, payload] : GetParam().calls) {
    clock.advance(at - clock.monotonic());
    throttle.call(payload);
  }
  clock.advance(1000);
  EXPECT_EQ(ran, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ThrottleTable,
    ::testing::Values(ThrottleCase{"single_leading_only", {{0, 1}}, {{0, 1}}},
                      ThrottleCase{"trailing_latest", {{0, 1}, {10, 2}, {20, 3}}, {{0, 1}, {100, 3}}},
                      // The trailing call opens a new window of its own.
                      ThrottleCase{
                          "trailing_opens_window", {{0, 1}, {10, 2}, {120, 3}, {130, 4}}, {{0, 1}, {100, 2}, {200, 4}}},
                      ThrottleCase{"after_quiet_window_leading_again", {{0, 1}, {250, 2}}, {{0, 1}, {250, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Clocked, TimeoutAndInterval) {
  std::vector<double> ticks;
  Timeout once(clock, 50, [&] { ticks.push_back(-clock.monotonic()); });
  Interval every(clock, 20, [&] { ticks.push_back(clock.monotonic()); });
  EXPECT_TRUE(once.pending());
  clock.advance(65);
  EXPECT_FALSE(once.pending());
  every.cancel();
  clock.advance(100);
  EXPECT_EQ(ticks, (std::vector<double>{20, 40, -50, 60}));
}

Future<Result<int>> answerLater(Promise<Result<int>>& slot) {
  slot = Promise<Result<int>>();
  return slot.future();
}

// A coroutine that awaits two answers; it drops a late answer once its owner cancelled.
Future<std::string> loadTwo(Promise<Result<int>>& a, Promise<Result<int>>& b, CancelFlag cancelled,
                            std::vector<std::string>& log) {
  Result<int> first = co_await answerLater(a);
  if (cancelled.cancelled()) co_return "cancelled";
  if (!first) co_return first.error().message;
  log.push_back("first " + std::to_string(first.value()));
  Result<int> second = co_await answerLater(b);
  if (cancelled.cancelled()) co_return "cancelled";
  co_return std::to_string(first.value() + second.value());
}

TEST(Coroutines, AwaitChainsAndCancellation) {
  struct Case {
    const char* name;
    bool cancelAfterFirst;
    bool failFirst;
    std::string expected;
    std::vector<std::string> log;
  };
  for (const Case& c :
       {Case{"both_answer", false, false, "5", {"first 2"}}, Case{"first_fails", false, true, "boom", {}},
        Case{"owner_gone_before_second", true, false, "cancelled", {"first 2"}}}) {
    SCOPED_TRACE(c.name);
    Promise<Result<int>> a, b;
    CancelFlag flag;
    std::vector<std::string> log;
    Future<std::string> result = loadTwo(a, b, flag, log);
    EXPECT_FALSE(result.settled());
    a.resolve(c.failFirst ? Result<int>(Error{"boom", "", "", ""}) : Result<int>(2));
    if (c.cancelAfterFirst) flag.cancel();
    if (!result.settled()) b.resolve(Result<int>(3));
    ASSERT_TRUE(result.settled());
    EXPECT_EQ(result.value(), c.expected);
    EXPECT_EQ(log, c.log);
  }
}

TEST(Futures, SettleOnceAndThenAfterSettling) {
  Promise<int> p;
  std::vector<int> seen;
  p.future().then([&](int v) { seen.push_back(v); });
  p.resolve(1);
  p.resolve(2);  // a second answer is dropped
  p.future().then([&](int v) { seen.push_back(v * 10); });
  EXPECT_EQ(seen, (std::vector<int>{1, 10}));
}

TEST(Futures, LatestOnlyCancelsTheEarlierRequest) {
  LatestOnly latest;
  CancelFlag first = latest.next();
  CancelFlag second = latest.next();
  EXPECT_TRUE(first.cancelled());
  EXPECT_FALSE(second.cancelled());
}

TEST_F(Clocked, DelayMicrotaskFrameAndTimeout) {
  std::vector<std::string> log;
  delay(30, clock).then([&] { log.push_back("delay@" + std::to_string(int(clock.monotonic()))); });
  nextMicrotask(clock).then([&] { log.push_back("microtask"); });
  nextFrame(clock).then([&](double t) { log.push_back("frame@" + std::to_string(int(t))); });
  Promise<int> never;
  withTimeout(never.future(), 50, -1, clock).then([&](int v) { log.push_back("timeout " + std::to_string(v)); });
  Promise<int> quick;
  withTimeout(quick.future(), 50, -1, clock).then([&](int v) { log.push_back("answer " + std::to_string(v)); });
  quick.resolve(7);
  clock.advance(100);
  EXPECT_EQ(log, (std::vector<std::string>{"answer 7", "microtask", "frame@16", "delay@30", "timeout -1"}));
}

}  // namespace
}  // namespace mirelo::async
