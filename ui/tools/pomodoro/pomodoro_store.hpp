#pragma once
// The pomodoro timer: the user's modes (table pomodoro_modes), one countdown per user
// (table pomodoro_state, its lasting copy), the end of an interval and its notice.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/store/store.hpp"

namespace mirelo::tools::pomodoro {

using Json = nlohmann::json;

inline constexpr const char* kModeColumns = "id, name, duration_minutes, duration_seconds, color, sort_order";
inline constexpr const char* kStateColumns =
    "user_id, current_mode_id, time_left, is_running, sessions_completed, end_timestamp";
inline constexpr int kDefaultTimeLeft = 1500;

struct PomodoroMode {
  std::string id;
  std::string name;
  int duration_minutes = 0;
  int duration_seconds = 0;
  std::string color;
  int sort_order = 0;
  bool operator==(const PomodoroMode&) const = default;
};

struct SessionEndToast {
  std::string modeName;
  double at = 0;  // ms since the epoch
  bool operator==(const SessionEndToast&) const = default;
};

struct PomodoroState {
  long long timeLeft = kDefaultTimeLeft;
  bool isRunning = false;
  std::optional<std::string> currentModeId;
  long long sessionsCompleted = 0;
  std::optional<double> endTimestamp;  // ms since the epoch, while running
  std::vector<PomodoroMode> modes;     // sorted by sort_order
  bool modesLoading = false;
  bool stateLoading = false;
  std::optional<std::string> currentUserId;
  std::optional<std::string> modesError;
  std::optional<SessionEndToast> sessionEndToast;
  bool operator==(const PomodoroState&) const = default;
};

// The first five fields at their start values.
struct InitialTimerState {
  long long timeLeft = kDefaultTimeLeft;
  bool isRunning = false;
  std::optional<std::string> currentModeId;
  long long sessionsCompleted = 0;
  std::optional<double> endTimestamp;
};
inline const InitialTimerState initialTimerState{};

struct DefaultMode {
  const char* name;
  int minutes;
  int seconds;
  const char* color;
};
// Inserted for a user without modes; the same Spanish names in every language.
inline constexpr DefaultMode defaultPomodoroModes[] = {
    {"Escritura", 25, 0, "#e11d48"},
    {"Descanso corto", 5, 0, "#fb7185"},
    {"Descanso largo", 15, 0, "#db2777"},
};

struct ModeDuration {
  int minutes = 0;
  int seconds = 0;
  bool operator==(const ModeDuration&) const = default;
};

int modeDurationSeconds(const PomodoroMode& mode);
// Each value as a number rounded down (not a number: 0), minutes 0..240, seconds 0..59,
// at least one second in all.
ModeDuration clampModeDuration(double minutes, double seconds);
ModeDuration clampModeDuration(const Json& minutes, const Json& seconds);
// Stable, ascending by sort_order.
std::vector<PomodoroMode> sortModesByOrder(std::vector<PomodoroMode> modes);
PomodoroMode toPomodoroMode(const Json& row);
const PomodoroMode* findCurrentMode(const PomodoroState& state);
std::string formatPomodoroError(const Error& error);
std::string formatPomodoroError(const Json& value);
// Whole minutes and seconds, two digits each: 14459 -> "240:59".
std::string formatClock(double seconds);
// The chime, then a silent system notification when permitted.
void notifyPomodoroSessionEnd(const std::string& modeName);
// Asks for notification permission when it was never answered; does not wait.
void askNotificationPermission();

struct ModeInput {
  std::string name;
  Json duration_minutes;
  Json duration_seconds;
  std::string color;
};

struct ModePatch {
  std::optional<std::string> name;
  std::optional<double> duration_minutes;
  std::optional<double> duration_seconds;
  std::optional<std::string> color;
};

class PomodoroStore : public store::Store<PomodoroState> {
 public:
  PomodoroStore() = default;

  void dismissSessionEndToast();
  void resetStore();
  int getActiveDurationSeconds() const;
  // Writes the user's row. Writes go out one at a time, in order: a change made while one is
  // in flight goes out after it as the whole row of that moment. Settles when no write is left.
  async::Future<void> syncWithSupabase();
  // Concurrent loads for one user share one request (and one insert of the defaults).
  async::Future<void> fetchModes(const std::string& userId);
  async::Future<void> fetchInitialState(const std::string& userId);
  // The backend's refusal comes back as the error; a missing user or row as nothing.
  async::Future<Result<std::optional<PomodoroMode>>> addMode(ModeInput input);
  async::Future<Result<void>> updateMode(std::string id, ModePatch patch);
  async::Future<Result<void>> deleteMode(std::string id);
  async::Future<Result<void>> reorderModes(std::vector<std::string> ids);
  void tick();
  void startTimer();
  void pauseTimer();
  void resetTimer();
  void switchMode(const std::string& id);

  void finishInterval();

  // Settles once no write of the row is in flight.
  async::Future<void> writesSettled();

 private:
  struct SharedLoad {
    std::string userId;
    std::uint64_t epoch = 0;
    async::Future<void> done;
  };
  async::Future<void> loadModes(std::string userId, std::uint64_t epoch);
  async::Future<void> loadState(std::string userId, std::uint64_t epoch);
  struct WriteQueue {
    bool writing = false;
    bool again = false;
    std::vector<async::Promise<void>> waiters;
  };
  async::Future<void> writeRows(std::shared_ptr<WriteQueue> queue);
  bool stale(const std::string& userId, std::uint64_t epoch) const;
  std::optional<SharedLoad> joinable(const std::optional<SharedLoad>& load, const std::string& userId) const;

  std::uint64_t m_epoch = 0;
  bool m_modesFailed = false;  // the last modes load failed  // raised by resetStore: answers of before are dropped
  std::optional<SharedLoad> m_modesLoad;
  std::optional<SharedLoad> m_stateLoad;
  // One user's writes; a reset starts a new queue, the old one finishes on its own.
  std::shared_ptr<WriteQueue> m_writes = std::make_shared<WriteQueue>();
};

PomodoroStore& pomodoroStore();

}  // namespace mirelo::tools::pomodoro
