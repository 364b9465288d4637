// The pomodoro store: its helpers, the end of an interval, loading, the clock, the mode
// actions and the order of row writes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tools/tests/pomodoro_fixture.hpp"

namespace mirelo::tools::pomodoro {
namespace {

using nlohmann::json;
using testing::kThreeModes;
using testing::PomodoroTest;

// Minutes are held to 0..240 and seconds to 0..59, each by itself: 75 seconds become 59 and do not
// carry into a minute, and 500:30 becomes 240:30. Numeric strings are read, fractions are cut off,
// and whatever is not a number counts as 0. If both parts end at 0, the result is one second, so
// that a mode never has an empty length.
TEST(PomodoroHelpers, ClampModeDuration) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    json minutes, seconds;
    ModeDuration expected;
  } cases[] = {
      {0, 0, {0, 1}},       {300, 0, {240, 0}},         {500, 30, {240, 30}}, {0, 75, {0, 59}},
      {"abc", 10, {0, 10}}, {"12", "30", {12, 30}},     {25.9, 0.7, {25, 0}}, {-5, -5, {0, 1}},
      {nan, 3, {0, 3}},     {nullptr, nullptr, {0, 1}}, {"", "", {0, 1}},     {240, 59, {240, 59}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clampModeDuration(c.minutes, c.seconds), c.expected) << c.minutes << " " << c.seconds;
}

// Minutes do not roll over into hours: 3600 s is 60:00, and the longest mode, 14459 s, needs three
// digits. Fractions are dropped here, so 59.9 reads 00:59; rounding up is left to the code that
// works out the seconds left. Negative values read as zero.
TEST(PomodoroHelpers, FormatClock) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {{0, "00:00"},  {61, "01:01"},   {3600, "60:00"}, {14459, "240:59"},
               {-4, "00:00"}, {59.9, "00:59"}, {1500, "25:00"}};
  for (const Case& c : cases) EXPECT_EQ(formatClock(c.seconds), c.text) << c.seconds;
}

// All the first five texts name the same instant. A space may stand for the T, the fraction may
// have one digit (.2 is 200 ms), and a missing zone is read as UTC. The offset is subtracted:
// 01:00 at +01:00 and 23:00 the day before at -01 are both midnight UTC. An impossible month or
// trailing text gives no value, not a partly read one.
TEST(PomodoroHelpers, IsoTimesRoundTripAndReadTheBackendsForms) {
  const double ms = 1'767'225'610'200.0;  // 2026-01-01T00:00:10.200Z
  EXPECT_EQ(formatIsoTime(ms), "2026-01-01T00:00:10.200Z");
  struct Case {
    const char* text;
    std::optional<double> ms;
  } cases[] = {
      {"2026-01-01T00:00:10.200Z", ms},
      {"2026-01-01 00:00:10.2+00:00", ms},
      {"2026-01-01T01:00:10.2+01:00", ms},
      {"2025-12-31T23:00:10.200-01", ms},
      {"2026-01-01T00:00:10.2", ms},
      {"2024-02-29T12:00:00Z", 1'709'208'000'000.0},
      {"not a time", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00Zjunk", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseIsoTime(c.text), c.ms) << c.text;
}

// Builds a mode of whole minutes in a fixed colour, for tests where only the length and the order
// matter.
PomodoroMode mode(const char* id, const char* name, int minutes, int order) {
  return PomodoroMode{id, name, minutes, 0, "#e11d48", order};
}

TEST(PomodoroHelpers, ModesSortStablyAndReadRows) {
  // a and c share the order 1 and must keep the sequence they came in, so the answer is a, c, b.
  auto sorted = sortModesByOrder({mode("b", "B", 1, 2), mode("a", "A", 1, 1), mode("c", "C", 1, 1)});
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[0].id, "a");
  EXPECT_EQ(sorted[1].id, "c");
  EXPECT_EQ(sorted[2].id, "b");
  PomodoroMode m = toPomodoroMode(json::parse(
      R"({"id":"x","name":"N","duration_minutes":5,"duration_seconds":null,"color":"#000000","sort_order":3})"));
  // The backend may send null for the seconds; the mode then has 0.
  EXPECT_EQ(m, (PomodoroMode{"x", "N", 5, 0, "#000000", 3}));
  // 240 * 60 + 59 = 14459, the longest length the clamp lets through.
  EXPECT_EQ(modeDurationSeconds(PomodoroMode{"x", "N", 240, 59, "", 0}), 14459);
}

// Adds nothing to the fixture; it gives the interval tests a suite name of their own.
class FinishInterval : public PomodoroTest {};

// The next mode is the one after the current in the list, wrapping from the last to the first, and
// a single mode follows itself. With no current mode the first counts as the one that ended, so b
// is next and the notice names A. An id that is not in the list also moves on as if from the
// first, but leaves no notice, since there is no name to show.
TEST_F(FinishInterval, NextModeCountAndNotice) {
  struct Case {
    std::vector<PomodoroMode> modes;
    std::optional<std::string> current;
    std::string next;
    long long timeLeft;
    std::optional<std::string> toast;
  } cases[] = {
      {{mode("a", "A", 25, 0), mode("b", "B", 5, 1), mode("c", "C", 15, 2)}, "a", "b", 300, "A"},
      {{mode("a", "A", 25, 0), mode("b", "B", 5, 1), mode("c", "C", 15, 2)}, "c", "a", 1500, "C"},
      {{mode("a", "A", 25, 0)}, "a", "a", 1500, "A"},
      {{mode("a", "A", 25, 0), mode("b", "B", 5, 1)}, "gone", "b", 300, std::nullopt},
      {{mode("a", "A", 25, 0)}, "gone", "a", 1500, std::nullopt},
      {{mode("a", "A", 25, 0), mode("b", "B", 5, 1)}, std::nullopt, "b", 300, "A"},
  };
  for (const Case& c : cases) {
    // The store is shared by all cases, so a full reset is needed: a notice left by one case would
    // otherwise show up in the next, where none is expected.
    store().setState(PomodoroState{});
    store().update([&](PomodoroState& s) {
      s.modes = c.modes;
      s.currentModeId = c.current;
      s.sessionsCompleted = 4;
      s.isRunning = true;
      s.endTimestamp = now();
      s.timeLeft = 0;
    });
    store().finishInterval();
    EXPECT_EQ(state().currentModeId, c.next);
    EXPECT_EQ(state().timeLeft, c.timeLeft);
    // The count goes up in every case, even when the finished mode is unknown.
    EXPECT_EQ(state().sessionsCompleted, 5);
    // The next mode is made ready but not started; the user has to press Start.
    EXPECT_FALSE(state().isRunning);
    EXPECT_FALSE(state().endTimestamp);
    ASSERT_EQ(state().sessionEndToast.has_value(), c.toast.has_value());
    if (c.toast) EXPECT_EQ(state().sessionEndToast->modeName, *c.toast);
  }
}

// Finishes three intervals in a row under different notification settings. The in-app notice and
// the count must come out the same whatever the platform allows.
TEST_F(FinishInterval, NotifiesAfterTheStateOnlyWhenPermitted) {
  store().update([&](PomodoroState& s) {
    s.modes = {mode("a", "Escritura", 25, 0), mode("b", "Pausa", 5, 1)};
    s.currentModeId = "a";
  });
  // Without permission the in-app notice is still set; only the system notification is left out.
  notifications.state = "denied";
  store().finishInterval();
  EXPECT_TRUE(state().sessionEndToast);
  settle();
  EXPECT_TRUE(notifications.shown.empty());

  notifications.state = "granted";
  // The first finish made b current, so this one ends "Pausa", and that is the name the
  // notification must carry.
  store().finishInterval();
  EXPECT_TRUE(notifications.shown.empty()) << "the notice waits for a microtask";
  settle();
  ASSERT_EQ(notifications.shown.size(), 1u);
  EXPECT_EQ(notifications.shown[0].title, "Pomodoro");
  EXPECT_EQ(notifications.shown[0].body, "Interval finished: Pausa");
  EXPECT_TRUE(notifications.shown[0].silent);

  // Makes the platform fail on showing. The third interval is counted all the same.
  notifications.failShow = true;
  store().finishInterval();
  settle();
  EXPECT_EQ(state().sessionsCompleted, 3) << "a notification that cannot be made changes nothing";
}

TEST_F(PomodoroTest, AskNotificationPermissionOnlyWhenNeverAnswered) {
  // Either answer is final for the store: it does not ask again after a refusal, nor after a
  // grant.
  for (const char* answer : {"granted", "denied"}) {
    notifications.state = answer;
    askNotificationPermission();
  }
  EXPECT_EQ(notifications.requests, 0);
  notifications.state = "default";
  askNotificationPermission();
  EXPECT_EQ(notifications.requests, 1);
  // On a platform without notifications nothing is requested, so the count stays at 1.
  notifications.present = false;
  askNotificationPermission();
  EXPECT_EQ(notifications.requests, 1);
}

// An empty list of modes makes the store insert its three defaults with a single POST and take the
// modes from the answer, which carries the ids the backend gave them.
TEST_F(PomodoroTest, AUserWithoutModesGetsTheDefaultsOnce) {
  // The shell and the screen load at the same moment: one read, one insert.
  auto first = store().fetchModes("u1");
  auto second = store().fetchModes("u1");
  // The second call joins the read in flight. Two separate reads would both see an empty list and
  // insert the defaults twice.
  EXPECT_EQ(count("pomodoro_modes"), 1u);
  auto read = takeRequest("pomodoro_modes");
  EXPECT_NE(read.request.url.find("user_id=eq.u1"), std::string::npos);
  EXPECT_NE(read.request.url.find("order=sort_order.asc"), std::string::npos);
  reply(read, 200, "[]");
  auto insert = takeRequest("pomodoro_modes");
  EXPECT_EQ(insert.request.method, "POST");
  json rows = json::parse(insert.request.body);
  ASSERT_EQ(rows.size(), 3u);
  // The row carries its owner but no id, which is for the backend to give.
  EXPECT_EQ(rows[0], (json{{"user_id", "u1"},
                           {"name", "Escritura"},
                           {"duration_minutes", 25},
                           {"duration_seconds", 0},
                           {"color", "#e11d48"},
                           {"sort_order", 0}}));
  EXPECT_EQ(rows[1]["name"], "Descanso corto");
  EXPECT_EQ(rows[2]["name"], "Descanso largo");
  EXPECT_EQ(rows[2]["sort_order"], 2);
  // The insert just taken is the only one; the second caller did not add its own.
  EXPECT_EQ(count("pomodoro_modes"), 0u);
  reply(insert, 201, kThreeModes);
  // Both callers' futures finish with the shared insert, so either can go on to load the state.
  EXPECT_TRUE(first.settled());
  EXPECT_TRUE(second.settled());
  EXPECT_EQ(state().modes.size(), 3u);
  EXPECT_EQ(state().currentModeId, "m1");
  // The first mode becomes current and the clock takes its length, 25 * 60 = 1500.
  EXPECT_EQ(state().timeLeft, 1500);
  EXPECT_FALSE(state().modesLoading);
  // The answer has null seconds for this mode, stored as 0.
  EXPECT_EQ(state().modes[1].duration_seconds, 0);
}

// A failed read must end the loading flag and leave the clock at its starting 1500 s, with the
// backend's message kept for the screen.
TEST_F(PomodoroTest, FailedLoadsSetTheErrorAndKeepTheTimer) {
  store().fetchModes("u1");
  auto read = takeRequest("pomodoro_modes");
  reply(read, 500, R"({"message":"database unavailable","code":"XX000"})");
  EXPECT_EQ(state().modesError, "database unavailable");
  EXPECT_FALSE(state().modesLoading);
  EXPECT_EQ(state().timeLeft, 1500);

  // An empty user id is reported as a warning in the log.
  store().fetchModes("");
  EXPECT_EQ(logs.back(), "warn: [pomodoro] fetchModes: empty userId");
}

// A reset followed by another user's load can be overtaken by the first user's answer. That answer
// must change nothing: neither the modes nor the loading flag, which by then belongs to u2.
TEST_F(PomodoroTest, LateAnswersForAnotherUserAreDropped) {
  store().fetchModes("u1");
  // The request is held back unanswered, so that its reply can arrive after the change of user.
  auto forU1 = takeRequest("pomodoro_modes");
  store().resetStore();
  store().fetchModes("u2");
  reply(forU1, 200, kThreeModes);
  EXPECT_TRUE(state().modes.empty());
  // Still true because u2's own read is open; the dropped answer must not end it.
  EXPECT_TRUE(state().modesLoading);
  EXPECT_EQ(state().currentUserId, "u2");
  auto forU2 = takeRequest("pomodoro_modes");
  reply(forU2, 200,
        R"([{"id":"z","name":"Z","duration_minutes":1,"duration_seconds":0,"color":"#000000","sort_order":0}])");
  ASSERT_EQ(state().modes.size(), 1u);
  EXPECT_EQ(state().timeLeft, 60);
}

// One stored row and what the store should hold after loading it. The fields from timeLeft on are
// expectations, not input.
struct LoadCase {
  const char* name;
  std::string row;  // "null" for no row; END is replaced by an end time relative to now
  // Milliseconds from now to the stored end; negative means it has passed. It has no effect on
  // rows without END.
  double endOffsetMs;
  long long timeLeft;
  bool running;
  std::string mode;
  long long sessions;
  // Whether loading alone must write the row back, as it does when an interval ended or no row
  // existed.
  bool written;
  // Name of the mode whose end is announced, or nothing when no interval ended.
  std::optional<std::string> toast;
};

class FetchInitialState : public PomodoroTest, public ::testing::WithParamInterface<LoadCase> {};

// Loads each row through the usual two reads, then compares the store, the row written back if
// there is one, and the notice.
TEST_P(FetchInitialState, ResumesTheStoredTimer) {
  const LoadCase& c = GetParam();
  std::string row = c.row;
  auto at = row.find("END");
  // The end is filled in here because the cases are built before a fixture and its fake clock
  // exist. The search is case-sensitive, so the key end_timestamp is not touched.
  if (at != std::string::npos) row.replace(at, 3, iso(now() + c.endOffsetMs));
  // Permission is granted so that an interval that ended while away also shows a system
  // notification.
  notifications.state = "granted";
  load(row);
  EXPECT_EQ(state().timeLeft, c.timeLeft);
  EXPECT_EQ(state().isRunning, c.running);
  // An end is kept only for a timer that still runs and whose row had one.
  EXPECT_EQ(state().endTimestamp.has_value(), c.running && c.row.find("END") != std::string::npos);
  EXPECT_EQ(state().currentModeId, c.mode);
  EXPECT_EQ(state().sessionsCompleted, c.sessions);
  EXPECT_FALSE(state().stateLoading);
  // Resuming a running or paused timer must not write, even where the stored seconds were
  // corrected on reading.
  EXPECT_EQ(count("pomodoro_state"), c.written ? 1u : 0u);
  if (c.written) {
    json body = answerWrite();
    EXPECT_EQ(body["user_id"], "u1");
    EXPECT_EQ(body["current_mode_id"], c.mode);
    EXPECT_EQ(body["time_left"], c.timeLeft);
    EXPECT_EQ(body["is_running"], c.running);
    EXPECT_EQ(body["sessions_completed"], c.sessions);
  }
  ASSERT_EQ(state().sessionEndToast.has_value(), c.toast.has_value());
  if (c.toast) {
    EXPECT_EQ(state().sessionEndToast->modeName, *c.toast);
    ASSERT_EQ(notifications.shown.size(), 1u);
    EXPECT_EQ(notifications.shown[0].body, "Interval finished: " + *c.toast);
  }
}

// A running row goes by its end, not by time_left: 10,200 ms ahead reads as 11 although 40 is
// stored, and 900 s is kept even in a mode of 300. An end at or before now finishes the interval:
// m1 gives way to m2, m3 wraps to m1, and the row is written. A stopped row is capped at its
// mode's length, 1000 becoming 300, and 0 is read as full. An unknown mode falls back to the first
// but keeps its 100 s. Without an end, a running row goes on from its stored seconds.
INSTANTIATE_TEST_SUITE_P(
    Rows, FetchInitialState,
    ::testing::Values(
        LoadCase{
            "running_ahead",
            R"({"user_id":"u1","current_mode_id":"m2","time_left":40,"is_running":true,"sessions_completed":3,"end_timestamp":"END"})",
            10'200, 11, true, "m2", 3, false, std::nullopt},
        LoadCase{
            "running_beyond_the_length",
            R"({"user_id":"u1","current_mode_id":"m2","time_left":9,"is_running":true,"sessions_completed":0,"end_timestamp":"END"})",
            900'000, 900, true, "m2", 0, false, std::nullopt},
        LoadCase{
            "ended_while_away",
            R"({"user_id":"u1","current_mode_id":"m1","time_left":1500,"is_running":true,"sessions_completed":2,"end_timestamp":"END"})",
            -60'000, 300, false, "m2", 3, true, "Escritura"},
        LoadCase{
            "ends_this_moment",
            R"({"user_id":"u1","current_mode_id":"m3","time_left":5,"is_running":true,"sessions_completed":0,"end_timestamp":"END"})",
            0, 1500, false, "m1", 1, true, "Descanso largo"},
        LoadCase{
            "paused",
            R"({"user_id":"u1","current_mode_id":"m3","time_left":123,"is_running":false,"sessions_completed":7,"end_timestamp":null})",
            0, 123, false, "m3", 7, false, std::nullopt},
        LoadCase{
            "paused_longer_than_the_mode",
            R"({"user_id":"u1","current_mode_id":"m2","time_left":1000,"is_running":false,"sessions_completed":0,"end_timestamp":null})",
            0, 300, false, "m2", 0, false, std::nullopt},
        LoadCase{
            "stopped_at_zero_reads_full",
            R"({"user_id":"u1","current_mode_id":"m2","time_left":0,"is_running":false,"sessions_completed":1,"end_timestamp":null})",
            0, 300, false, "m2", 1, false, std::nullopt},
        LoadCase{
            "unknown_mode_takes_the_first",
            R"({"user_id":"u1","current_mode_id":"gone","time_left":100,"is_running":false,"sessions_completed":0,"end_timestamp":null})",
            0, 100, false, "m1", 0, false, std::nullopt},
        LoadCase{
            "running_without_an_end",
            R"({"user_id":"u1","current_mode_id":"m1","time_left":50,"is_running":true,"sessions_completed":0,"end_timestamp":null})",
            0, 50, true, "m1", 0, false, std::nullopt},
        LoadCase{"no_row_is_created", "null", 0, 1500, false, "m1", 0, true, std::nullopt}),
    [](const ::testing::TestParamInfo<LoadCase>& info) { return std::string(info.param.name); });

// The stored interval ended a second ago, so each separate load would finish it again, count it
// twice and skip a mode.
TEST_F(PomodoroTest, TwoLoadsOfTheStateCountAnIntervalThatEndedAwayOnce) {
  store().fetchModes("u1");
  reply(*new auto(takeRequest("pomodoro_modes")), 200, kThreeModes);
  store().fetchInitialState("u1");
  store().fetchInitialState("u1");
  // The second call shares the read of the first instead of sending its own.
  EXPECT_EQ(count("pomodoro_state"), 1u);
  auto read = takeRequest("pomodoro_state");
  reply(read, 200,
        "[" +
            json{{"user_id", "u1"},
                 {"current_mode_id", "m1"},
                 {"time_left", 10},
                 {"is_running", true},
                 {"sessions_completed", 0},
                 {"end_timestamp", iso(now() - 1000)}}
                .dump() +
            "]");
  EXPECT_EQ(state().sessionsCompleted, 1);
}

// The tick works out the time left from the stored end and the clock, so missed ticks cost
// nothing. The test moves the clock by hand and calls tick itself, to choose exactly when one
// happens.
TEST_F(PomodoroTest, TickFollowsTheEndAcrossAGapAndEndsAtIt) {
  load("null");
  answerWrite();
  const double startedAt = now();
  store().startTimer();
  json started = answerWrite();
  EXPECT_EQ(started["is_running"], true);
  // The end is fixed at the start, 1500 s ahead, and everything later is measured against it.
  EXPECT_EQ(started["end_timestamp"], iso(startedAt + 1'500'000));

  screen.clock().advance(10'000);  // a hidden window: no tick for ten seconds
  store().tick();
  EXPECT_EQ(state().timeLeft, 1490);
  EXPECT_EQ(count("pomodoro_state"), 0u) << "a tick writes nothing";

  // Together with the ten seconds before, 1,499,500 ms have passed and 500 remain. Rounding up
  // keeps the clock from showing zero while the interval still runs.
  screen.clock().advance(1'489'500);
  store().tick();
  EXPECT_EQ(state().timeLeft, 1) << "half a second left reads as one";
  EXPECT_TRUE(state().isRunning);
  // Now exactly at the end: zero left finishes the interval in this same tick.
  screen.clock().advance(500);
  store().tick();
  EXPECT_FALSE(state().isRunning);
  EXPECT_EQ(state().currentModeId, "m2");
  EXPECT_EQ(state().timeLeft, 300);
  EXPECT_EQ(state().sessionsCompleted, 1);
  // Finishing does write, unlike a plain tick. The row has no end, because m2 is waiting, not
  // running.
  json ended = answerWrite();
  EXPECT_EQ(ended["end_timestamp"], nullptr);
  EXPECT_EQ(ended["current_mode_id"], "m2");
}

// A running timer without an end has nothing to measure against, so a tick takes off one second
// whatever the clock says: after 30 s the 2 becomes 1.
TEST_F(PomodoroTest, TickWithoutAnEndStepsOneSecond) {
  load(
      R"({"user_id":"u1","current_mode_id":"m1","time_left":2,"is_running":true,"sessions_completed":0,"end_timestamp":null})");
  screen.clock().advance(30'000);
  store().tick();
  EXPECT_EQ(state().timeLeft, 1);
  // The step from 1 to 0 finishes the interval at once, so 0 is never seen: the clock already
  // shows m2's 300.
  store().tick();
  EXPECT_EQ(state().timeLeft, 300);
  EXPECT_EQ(state().currentModeId, "m2");
  store().tick();  // stopped: nothing
  EXPECT_EQ(state().timeLeft, 300);
}

// Pausing turns the end back into whole seconds and drops it. Rounding up matches the tick, so the
// clock does not jump down when paused.
TEST_F(PomodoroTest, PauseKeepsTheSecondsLeftRoundedUp) {
  load(
      R"({"user_id":"u1","current_mode_id":"m2","time_left":40,"is_running":true,"sessions_completed":0,"end_timestamp":"PLACE"})");
  // The stored text is not a readable time, so the end is set here: 10,200 ms away, which gives
  // 11.
  store().update([&](PomodoroState& s) { s.endTimestamp = now() + 10'200; });
  store().pauseTimer();
  EXPECT_EQ(state().timeLeft, 11);
  EXPECT_FALSE(state().isRunning);
  json paused = answerWrite();
  EXPECT_EQ(paused["time_left"], 11);
  EXPECT_EQ(paused["is_running"], false);
  EXPECT_EQ(paused["end_timestamp"], nullptr);
}

// Holds the first write open while more changes and a read come in, to show how they queue. A
// write takes the state at the time it is sent, so several waiting changes become one row.
TEST_F(PomodoroTest, RowWritesLandInOrderAsTheWholeRowOfTheMoment) {
  load("null");
  answerWrite();
  store().startTimer();
  // Taken but not answered yet, which keeps this write in flight for the steps below.
  auto startWrite = takeRequest("pomodoro_state");
  store().pauseTimer();
  store().switchMode("m3");
  EXPECT_EQ(count("pomodoro_state"), 0u) << "one write at a time";
  // A read waits for the writes in flight.
  store().fetchInitialState("u1");
  // A read sent now could bring back a row older than the changes still waiting, and undo them in
  // the store.
  EXPECT_EQ(count("pomodoro_state"), 0u);
  reply(startWrite, 201, "[" + startWrite.request.body + "]");
  settle();
  // Pause and switch needed only one write between them, since the row already holds the result of
  // both.
  ASSERT_EQ(count("pomodoro_state"), 1u);
  // Looks at the waiting request without taking it, so that answerWrite can still find it.
  json second = json::parse(transport->pending.back().request.body);
  EXPECT_EQ(second["is_running"], false);
  EXPECT_EQ(second["current_mode_id"], "m3");
  EXPECT_EQ(second["time_left"], 900);
  answerWrite();
  ASSERT_EQ(count("pomodoro_state"), 1u);
  // Only with the last write answered does the read go out.
  EXPECT_EQ(transport->pending.back().request.method, "GET");
}

// The local timer is the one the user sees, so a write that fails is logged and nothing is rolled
// back.
TEST_F(PomodoroTest, AFailedOrRefusedWriteIsLoggedAndTheStateStands) {
  load("null");
  auto write = takeRequest("pomodoro_state");
  // Success with an empty list means that no row was written, and is treated as an error.
  reply(write, 200, "[]");
  EXPECT_EQ(logs.back(), "error: [pomodoro] syncWithSupabase failed " + backend::noRowWritten().message);
  store().startTimer();
  // That a second write appears at all shows that the failed one did not block the queue.
  auto next = takeRequest("pomodoro_state");
  // Status 0 with no body stands for a request that got no answer from the server.
  reply(next, 0, "");
  EXPECT_TRUE(state().isRunning);
  // Checks only how the line begins, leaving the text of the transport's error open.
  EXPECT_EQ(logs.back().rfind("error: [pomodoro] syncWithSupabase failed", 0), 0u);
}

// A new length caps what is left but never adds to it: 1440 s left under a mode of 600 s become
// 600, and under one of 1800 s they stay as they are. The end has to move together with the time
// left, or the next tick would bring the old value back.
TEST_F(PomodoroTest, UpdateModeWhileRunningMovesTheEnd) {
  load(
      R"({"user_id":"u1","current_mode_id":"m1","time_left":1500,"is_running":false,"sessions_completed":0,"end_timestamp":null})");
  store().startTimer();
  answerWrite();
  screen.clock().advance(60'000);
  store().tick();
  EXPECT_EQ(state().timeLeft, 1440);

  // Shorter than what is left: the end moves, and the row says so.
  auto shorter = store().updateMode("m1", ModePatch{std::nullopt, 10.0, std::nullopt, std::nullopt});
  auto patch = takeRequest("pomodoro_modes");
  EXPECT_EQ(patch.request.method, "PATCH");
  // Only the minutes were given, but both parts of the length are sent, the seconds taken from the
  // mode as it stands.
  EXPECT_EQ(json::parse(patch.request.body), (json{{"duration_minutes", 10}, {"duration_seconds", 0}}));
  reply(patch, 200, R"([{"id":"m1"}])");
  ASSERT_TRUE(shorter.settled());
  EXPECT_TRUE(shorter.value().ok());
  EXPECT_EQ(state().timeLeft, 600);
  // The end is counted from the present moment, not from when the timer was started.
  const double movedEnd = now() + 600'000;
  EXPECT_EQ(state().endTimestamp, movedEnd);
  json row = answerWrite();
  EXPECT_EQ(row["end_timestamp"], iso(movedEnd));
  EXPECT_EQ(row["time_left"], 600);

  // Longer: what is left stays, the end too.
  auto longer = store().updateMode("m1", ModePatch{std::nullopt, 30.0, std::nullopt, std::nullopt});
  reply(*new auto(takeRequest("pomodoro_modes")), 200, R"([{"id":"m1"}])");
  EXPECT_EQ(state().timeLeft, 600);
  EXPECT_EQ(state().endTimestamp, movedEnd);
  // The row is written after a change of length even though its values stayed the same.
  answerWrite();
  screen.clock().advance(2000);
  store().pauseTimer();
  // Two seconds off the 600 left, measured from the end that was moved.
  EXPECT_EQ(state().timeLeft, 598);
}

// Only the fields given are sent. On a timer standing at its full length, a new length also
// becomes the time left.
TEST_F(PomodoroTest, UpdateModeWhileStoppedAndItsFailures) {
  load("null");
  answerWrite();
  auto renamed = store().updateMode("m1", ModePatch{"   ", std::nullopt, std::nullopt, "#000000"});
  auto patch = takeRequest("pomodoro_modes");
  // A name of spaces alone counts as empty and is replaced, and no length is sent because none was
  // given.
  EXPECT_EQ(json::parse(patch.request.body), (json{{"name", "Modo"}, {"color", "#000000"}}));
  reply(patch, 200, R"([{"id":"m1"}])");
  EXPECT_EQ(state().modes[0].name, "Modo");
  EXPECT_EQ(count("pomodoro_state"), 0u) << "a name or colour leaves the row alone";

  store().updateMode("m1", ModePatch{std::nullopt, 500.0, 0.0, std::nullopt});
  auto longer = takeRequest("pomodoro_modes");
  // The length is clamped before it is sent, so backend and store hold the same 240 minutes, or
  // 14400 s.
  EXPECT_EQ(json::parse(longer.request.body)["duration_minutes"], 240);
  reply(longer, 200, R"([{"id":"m1"}])");
  EXPECT_EQ(state().timeLeft, 14400);
  EXPECT_EQ(answerWrite()["time_left"], 14400);

  auto refused = store().updateMode("m2", ModePatch{"Pausa", std::nullopt, std::nullopt, std::nullopt});
  // An empty list means that no mode was changed. The future carries an error, and the name in the
  // store stays.
  reply(*new auto(takeRequest("pomodoro_modes")), 200, "[]");
  ASSERT_TRUE(refused.settled());
  EXPECT_FALSE(refused.value().ok());
  EXPECT_EQ(state().modes[1].name, "Descanso corto");

  // An unknown id finishes at once, with no request to wait for.
  auto unknown = store().updateMode("nope", ModePatch{"X", std::nullopt, std::nullopt, std::nullopt});
  EXPECT_TRUE(unknown.settled());
  EXPECT_EQ(count("pomodoro_modes"), 0u);
}

// Deletes the modes one after another: first one that is not current, then the current one, then
// the last.
TEST_F(PomodoroTest, DeleteModeStopsTheTimerAndNeverTakesTheLast) {
  load(
      R"({"user_id":"u1","current_mode_id":"m2","time_left":300,"is_running":false,"sessions_completed":0,"end_timestamp":null})");
  store().startTimer();
  answerWrite();
  screen.clock().advance(5000);
  store().tick();
  auto other = store().deleteMode("m3");
  auto del = takeRequest("pomodoro_modes");
  EXPECT_EQ(del.request.method, "DELETE");
  EXPECT_NE(del.request.url.find("id=eq.m3"), std::string::npos);
  reply(del, 200, R"([{"id":"m3"}])");
  EXPECT_TRUE(other.value().ok());
  EXPECT_EQ(state().modes.size(), 2u);
  // Although m2 was current and m3 was deleted, the timer stops and goes back from 295 to its full
  // 300.
  EXPECT_FALSE(state().isRunning);
  EXPECT_EQ(state().currentModeId, "m2");
  EXPECT_EQ(state().timeLeft, 300);
  answerWrite();

  store().deleteMode("m2");
  reply(*new auto(takeRequest("pomodoro_modes")), 200, R"([{"id":"m2"}])");
  // When the current mode itself goes, a remaining one takes over with its full length.
  EXPECT_EQ(state().currentModeId, "m1");
  EXPECT_EQ(state().timeLeft, 1500);
  answerWrite();

  auto last = store().deleteMode("m1");
  // The last mode is kept: the call finishes without sending anything, so there is always a mode
  // to run.
  EXPECT_TRUE(last.settled());
  EXPECT_EQ(count("pomodoro_modes"), 0u);
  EXPECT_EQ(state().modes.size(), 1u);
}

TEST_F(PomodoroTest, ReorderModes) {
  load("null");
  answerWrite();
  // An order has to name every mode exactly once. Refused here are an empty list, one that is too
  // short, one with an unknown id and one with a repeated id.
  for (std::vector<std::string> refused :
       std::vector<std::vector<std::string>>{{}, {"m1", "m2"}, {"m1", "m2", "zz"}, {"m1", "m2", "m3", "m1"}}) {
    auto r = store().reorderModes(refused);
    EXPECT_TRUE(r.settled());
  }
  // The check comes before any write, so a bad list cannot leave the backend partly reordered.
  EXPECT_EQ(count("pomodoro_modes"), 0u);

  auto done = store().reorderModes({"m3", "m1", "m2"});
  for (const char* id : {"m3", "m1", "m2"}) {
    ASSERT_EQ(count("pomodoro_modes"), 1u) << "one at a time";
    auto write = takeRequest("pomodoro_modes");
    EXPECT_NE(write.request.url.find(std::string("id=eq.") + id), std::string::npos);
    reply(write, 200, std::string(R"([{"id":")") + id + "\"}]");
  }
  // Only now, with all three writes accepted, does the store take the new order and number the
  // modes from 0 by position.
  ASSERT_TRUE(done.value().ok());
  ASSERT_EQ(state().modes.size(), 3u);
  EXPECT_EQ(state().modes[0].id, "m3");
  EXPECT_EQ(state().modes[0].sort_order, 0);
  EXPECT_EQ(state().modes[2].id, "m2");
  EXPECT_EQ(state().modes[2].sort_order, 2);

  auto failing = store().reorderModes({"m1", "m2", "m3"});
  reply(*new auto(takeRequest("pomodoro_modes")), 200, R"([{"id":"m1"}])");
  // m1 was accepted and m2 refused, so m3 is not sent. The store keeps the order it had, with m3
  // first.
  reply(*new auto(takeRequest("pomodoro_modes")), 403, R"({"message":"denied"})");
  EXPECT_EQ(count("pomodoro_modes"), 0u) << "the first error stops the rest";
  EXPECT_EQ(failing.value().error().message, "denied");
  EXPECT_EQ(state().modes[0].id, "m3");
}

// The input is tidied before it is sent: spaces around the name are removed, 0:00 becomes one
// second and an empty colour gets #e11d48. The place is 3, after the existing 0 to 2.
TEST_F(PomodoroTest, AddModeAppendsAtTheEnd) {
  load("null");
  answerWrite();
  auto added = store().addMode(ModeInput{"  Lectura ", 0, 0, ""});
  settle();
  // The owner in the row comes from the auth service's answer, so the insert waits for it.
  auto user = takeRequest("/auth/v1/user");
  reply(user, 200, R"({"id":"u1"})");
  auto insert = takeRequest("pomodoro_modes");
  EXPECT_EQ(json::parse(insert.request.body), (json{{"user_id", "u1"},
                                                    {"name", "Lectura"},
                                                    {"duration_minutes", 0},
                                                    {"duration_seconds", 1},
                                                    {"color", "#e11d48"},
                                                    {"sort_order", 3}}));
  reply(insert, 201,
        R"([{"id":"m4","name":"Lectura","duration_minutes":0,"duration_seconds":1,"color":"#e11d48","sort_order":3}])");
  ASSERT_TRUE(added.settled());
  ASSERT_TRUE(added.value().ok());
  // The caller gets the mode as the backend returned it, with the id it was given there.
  EXPECT_EQ(added.value().value()->id, "m4");
  EXPECT_EQ(state().modes.back().id, "m4");
  // A new mode at the end touches neither the current mode nor the time left, so the timer row is
  // not written.
  EXPECT_EQ(count("pomodoro_state"), 0u);
}

TEST_F(PomodoroTest, StartResetAndSwitch) {
  load("null");
  answerWrite();
  // An unknown mode is ignored: no change and no write.
  store().switchMode("unknown");
  EXPECT_EQ(count("pomodoro_state"), 0u);
  store().switchMode("m3");
  EXPECT_EQ(state().timeLeft, 900);
  answerWrite();
  store().startTimer();
  answerWrite();
  // Three seconds run off first, so that the reset has something to restore.
  screen.clock().advance(3000);
  store().tick();
  // Resetting stops the timer and gives back the full length of the current mode, 15 * 60 = 900,
  // not the first mode's 1500.
  store().resetTimer();
  EXPECT_FALSE(state().isRunning);
  EXPECT_EQ(state().timeLeft, 900);
  EXPECT_EQ(answerWrite()["time_left"], 900);
  // The length comes from the current mode and does not depend on how much time is left.
  EXPECT_EQ(store().getActiveDurationSeconds(), 900);
}

}  // namespace
}  // namespace mirelo::tools::pomodoro
