#pragma once
// The pomodoro store on the scripted backend: a signed-in session, the fake clock, caught
// console lines and notifications.
#include <gtest/gtest.h>

#include <string>

#include "platform/dom/page_services.hpp"
#include "shell/tests/backend_fixture.hpp"
#include "tools/common/backend_calls.hpp"
#include "tools/pomodoro/pomodoro_store.hpp"

namespace mirelo::tools::testing {

inline const char* kSession =
    R"({"access_token":"a.b.c","refresh_token":"r1","token_type":"bearer","expires_in":3600,"expires_at":1767232800,"user":{"id":"u1","email":"ana@example.com","user_metadata":{"username":"ana"}}})";

// Three modes as the backend answers them: 25:00, 5:00, 15:00.
inline const char* kThreeModes =
    R"([{"id":"m1","name":"Escritura","duration_minutes":25,"duration_seconds":0,"color":"#e11d48","sort_order":0},)"
    R"({"id":"m2","name":"Descanso corto","duration_minutes":5,"duration_seconds":null,"color":"#fb7185","sort_order":1},)"
    R"({"id":"m3","name":"Descanso largo","duration_minutes":15,"duration_seconds":0,"color":"#db2777","sort_order":2}])";

class PomodoroTest : public shell::testing::BackendScreenTest {
 protected:
  void SetUp() override {
    screen.storage().setItem("mirelo-auth-token", kSession);
    BackendScreenTest::SetUp();
    dom::setNotifications(&notifications);
    pomodoro::pomodoroStore().resetStore();
    settle();
  }
  void TearDown() override {
    pomodoro::pomodoroStore().resetStore();
    dom::setNotifications(nullptr);
    BackendScreenTest::TearDown();
  }
  pomodoro::PomodoroStore& store() { return pomodoro::pomodoroStore(); }
  const pomodoro::PomodoroState& state() { return store().state(); }
  double now() { return screen.clock().now(); }

  // The view's load: the modes, then the state.
  static async::Future<void> loadModesThenState() {
    co_await pomodoro::pomodoroStore().fetchModes("u1");
    pomodoro::pomodoroStore().fetchInitialState("u1");
  }
  // Loads the three modes and the given row (JSON object or "null") for u1.
  void load(const std::string& row) {
    loadModesThenState();
    auto modes = takeRequest("pomodoro_modes");
    reply(modes, 200, kThreeModes);
    auto read = takeRequest("pomodoro_state");
    reply(read, 200, row == "null" ? "[]" : "[" + row + "]");
    settle();
  }
  // The next row write, answered with the row itself; answers its body.
  nlohmann::json answerWrite() {
    auto write = takeRequest("pomodoro_state");
    EXPECT_EQ(write.request.method, "POST");
    nlohmann::json body = nlohmann::json::parse(write.request.body);
    reply(write, 201, "[" + body.dump() + "]");
    settle();
    return body;
  }
  std::string iso(double ms) { return formatIsoTime(ms); }

  dom::MemoryNotifications notifications;
};

}  // namespace mirelo::tools::testing
