/*
 * Runs an interval timer for one user, keeping modes and timer in one state that is read from two
 * backend tables. The state load picks its mode from the list already there, so the modes are to
 * be loaded first. Timer actions change the state at once and then call syncWithSupabase, which
 * sends one row at a time; edits to modes go to the backend first and reach the state only on
 * success. While running, the end time decides what is left, and tick hands an ended interval to
 * finishInterval. Loads remember their user and epoch, so late answers are dropped.
 */
#include "tools/pomodoro/pomodoro_store.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/text.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/page_services.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/store/persist.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "tools/common/backend_calls.hpp"

namespace mirelo::tools::pomodoro {

namespace {

// Milliseconds. End times are made by adding to this value and are compared with it again in
// secondsUntil.
double now() { return dom::scheduler().now(); }

// Number(value) of the script language, NaN as nothing.
std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_boolean()) return value.get<bool>() ? 1.0 : 0.0;
  if (value.is_null()) return 0.0;
  if (value.is_string()) {
    std::string text = trimText(value.get<std::string>(), SpaceSet::AsciiAndNoBreak);
    if (text.empty()) return 0.0;
    char* end = nullptr;
    double parsed = std::strtod(text.c_str(), &end);
    // Text counts only if it is a number to its last character: "25" gives 25, "25 min" gives
    // nothing. Arrays and objects give nothing as well.
    if (end != text.c_str() + text.size()) return std::nullopt;
    return parsed;
  }
  return std::nullopt;
}

// Rounds up, so 0 appears only once the end is reached: 1 ms left gives 1, 1500 ms gives 2, and an
// end in the past gives 0.
long long secondsUntil(double endMs) {
  const double left = std::ceil((endMs - now()) / 1000.0);
  return left > 0 ? static_cast<long long>(left) : 0;
}

bool hasMode(const PomodoroState& s, const std::optional<std::string>& id) {
  if (!id) return false;
  return std::any_of(s.modes.begin(), s.modes.end(), [&](const PomodoroMode& m) { return m.id == *id; });
}

// Leaves timeLeft alone. A caller that wants the time left from the end has to work it out before
// this call, as pauseTimer does, because the end is gone afterwards.
void stop(PomodoroState& s) {
  s.isRunning = false;
  s.endTimestamp.reset();
}

// Needs a current user, whose id is read without a check; syncWithSupabase and writeRows both test
// for it first. A mode id that is not in the list goes out as null, and so does a missing end.
Json rowOf(const PomodoroState& s) {
  auto whole = [](double v) { return v > 0 ? static_cast<long long>(std::floor(v)) : 0LL; };
  return Json{
      {"user_id", *s.currentUserId},
      {"current_mode_id", hasMode(s, s.currentModeId) ? Json(*s.currentModeId) : Json(nullptr)},
      {"time_left", whole(static_cast<double>(s.timeLeft))},
      {"is_running", s.isRunning},
      {"sessions_completed", whole(static_cast<double>(s.sessionsCompleted))},
      {"end_timestamp", s.endTimestamp && *s.endTimestamp > 0 ? Json(formatIsoTime(*s.endTimestamp)) : Json(nullptr)}};
}

}  // namespace

int modeDurationSeconds(const PomodoroMode& mode) { return mode.duration_minutes * 60 + mode.duration_seconds; }

// Each part is floored and held in its own range, with no carry: 1 minute 90 seconds becomes 1:59,
// not 2:30, and 300 minutes become 240. A length of zero becomes one second, so an interval always
// has time to run.
ModeDuration clampModeDuration(double minutes, double seconds) {
  auto whole = [](double v, int high) {
    // Settled before the cast, since turning NaN or infinity into an int is undefined. Positive
    // infinity gives the upper limit; NaN and negative infinity give 0.
    if (!std::isfinite(v)) return v > 0 && std::isinf(v) ? high : 0;
    v = std::floor(v);
    return static_cast<int>(std::clamp(v, 0.0, static_cast<double>(high)));
  };
  ModeDuration d{whole(minutes, 240), whole(seconds, 59)};
  if (d.minutes * 60 + d.seconds < 1) d = {0, 1};
  return d;
}

// A value that cannot be read as a number counts as 0, so two unreadable ones end as the
// one-second minimum.
ModeDuration clampModeDuration(const Json& minutes, const Json& seconds) {
  return clampModeDuration(numberOf(minutes).value_or(0), numberOf(seconds).value_or(0));
}

std::vector<PomodoroMode> sortModesByOrder(std::vector<PomodoroMode> modes) {
  // Stable, so modes with the same sort_order stay in the order they came in.
  std::stable_sort(modes.begin(), modes.end(),
                   [](const PomodoroMode& a, const PomodoroMode& b) { return a.sort_order < b.sort_order; });
  return modes;
}

// Builds a mode from a backend row without failing: a missing or null text becomes empty, an
// unreadable number 0, and a row that is no object gives a default mode. Lengths are taken as
// stored, not clamped.
PomodoroMode toPomodoroMode(const Json& row) {
  PomodoroMode m;
  if (!row.is_object()) return m;
  auto text = [&](const char* key) {
    auto it = row.find(key);
    if (it == row.end() || it->is_null()) return std::string();
    // An id that comes as a number is kept as its JSON text, so 7 becomes "7" and can still be
    // compared with other ids.
    return it->is_string() ? it->get<std::string>() : it->dump();
  };
  auto whole = [&](const char* key) {
    auto it = row.find(key);
    if (it == row.end()) return 0;
    std::optional<double> v = numberOf(*it);
    return v && std::isfinite(*v) ? static_cast<int>(std::floor(*v)) : 0;
  };
  m.id = text("id");
  m.name = text("name");
  m.duration_minutes = whole("duration_minutes");
  m.duration_seconds = whole("duration_seconds");
  m.color = text("color");
  m.sort_order = whole("sort_order");
  return m;
}

// The pointer leads into state.modes and holds only while that list is unchanged. Take what is
// needed from it before an update, as startTimer does with the length.
const PomodoroMode* findCurrentMode(const PomodoroState& state) {
  if (!state.currentModeId) return nullptr;
  for (const PomodoroMode& m : state.modes)
    if (m.id == *state.currentModeId) return &m;
  return nullptr;
}

std::string formatPomodoroError(const Error& error) { return error.message; }

std::string formatPomodoroError(const Json& value) {
  // Only a non-empty message is shown as it is; an empty one falls through to the JSON text, so
  // the user does not get a blank error.
  if (value.is_object()) {
    auto it = value.find("message");
    if (it != value.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
  }
  return store::dumpJson(value);
}

std::string formatClock(double seconds) {
  // Minutes are not turned into hours: 3725 seconds read "62:05" and 240 minutes "240:00".
  // Negative, NaN or infinite input reads "00:00".
  const long long total = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", total / 60, total % 60);
  return buffer;
}

void notifyPomodoroSessionEnd(const std::string& modeName) {
  // The end of an interval always chimes, whatever the notification-sound preference says.
  shell::playChime();
  dom::Notifications& n = dom::notifications();
  // Without the user's consent the chime alone marks the end. The notification itself is silent
  // because the chime has already been played.
  if (!n.available() || n.permission() != "granted") return;
  // A notification that cannot be made is no fault of the timer.
  n.show(i18n::t("pomodoro.notification_title"),
         i18n::t("pomodoro.notification_body_generic", Json{{"name", modeName}}),
         /*silent=*/true);
}

void askNotificationPermission() {
  dom::Notifications& n = dom::notifications();
  // Asks only while the question is open; once the user has granted or denied, that answer stands.
  if (n.available() && n.permission() == "default") n.requestPermission();
}

// --- store actions

void PomodoroStore::dismissSessionEndToast() {
  if (!state().sessionEndToast) return;
  update([](PomodoroState& s) { s.sessionEndToast.reset(); });
}

void PomodoroStore::resetStore() {
  // Loads still in flight compare their epoch with this one and drop their answers. The new queue
  // does the same for writes: an old writeRows sees that its queue is no longer m_writes, stops,
  // and still resolves its waiters.
  ++m_epoch;
  m_modesFailed = false;
  m_writes = std::make_shared<WriteQueue>();
  m_modesLoad.reset();
  m_stateLoad.reset();
  setState(PomodoroState{});
}

int PomodoroStore::getActiveDurationSeconds() const {
  const PomodoroMode* mode = findCurrentMode(state());
  return mode ? modeDurationSeconds(*mode) : 0;
}

bool PomodoroStore::stale(const std::string& userId, std::uint64_t epoch) const {
  // To be asked after each await in a load, before the state is touched: a reset or a switch to
  // another user may have happened meanwhile.
  return epoch != m_epoch || state().currentUserId != userId;
}

async::Future<void> PomodoroStore::writesSettled() {
  // Waits for the queue as it is now, including rounds added while it runs. The future settles
  // after a failed write too, so it says that writing is over, not that it succeeded.
  if (!m_writes->writing) return async::Future<void>::done();
  async::Promise<void> p;
  m_writes->waiters.push_back(p);
  return p.future();
}

async::Future<void> PomodoroStore::syncWithSupabase() {
  // Without a user there is no row to write, so only writes already under way are waited for.
  if (!state().currentUserId) return writesSettled();
  // A current mode that is not in the list is replaced before the row is built: the first mode
  // takes over, stopped and at its full length.
  if (!hasMode(state(), state().currentModeId) && !state().modes.empty()) {
    update([](PomodoroState& s) {
      s.currentModeId = s.modes.front().id;
      stop(s);
      s.timeLeft = modeDurationSeconds(s.modes.front());
    });
  }
  // One write at a time, so an older row cannot overtake a newer one. Changes made meanwhile share
  // a single further round: start, pause and reset during one write lead to one more write, with
  // the state after the reset.
  if (m_writes->writing) {
    m_writes->again = true;
  } else {
    writeRows(m_writes);
  }
  return writesSettled();
}

async::Future<void> PomodoroStore::writeRows(std::shared_ptr<WriteQueue> queue) {
  // The queue is held by value as a shared pointer, so it outlives a resetStore that puts another
  // in its place.
  queue->writing = true;
  do {
    // Cleared before the row is built. A change during the await sets it again and earns another
    // round; clearing it after the await would lose that change.
    queue->again = false;
    if (queue != m_writes || !state().currentUserId) break;
    // The row as it stands when it goes out: later changes follow in the next round.
    Json row = rowOf(state());
    auto query = backend::backendClient().from("pomodoro_state").upsert(row, "user_id").select("user_id");
    Result<Json> answer = co_await query.execRequiringRows();
    // A failed write is logged and not repeated by itself; the next sync sends the whole row
    // again.
    if (!answer) shell::page::consoleError("[pomodoro] syncWithSupabase failed", formatPomodoroError(answer.error()));
  } while (queue->again);
  // The queue is marked idle and its waiters are moved out before any of them is resolved, so a
  // waiter that starts a new write finds a free queue and does not disturb this loop.
  queue->writing = false;
  auto waiters = std::move(queue->waiters);
  queue->waiters.clear();
  for (auto& w : waiters) w.resolve();
}

std::optional<PomodoroStore::SharedLoad> PomodoroStore::joinable(const std::optional<SharedLoad>& load,
                                                                 const std::string& userId) const {
  // A load can be shared only if it is for the same user, from the same epoch and still running; a
  // settled one is no use to a caller who wants fresh data.
  if (load && load->userId == userId && load->epoch == m_epoch && !load->done.settled()) return load;
  return std::nullopt;
}

async::Future<void> PomodoroStore::fetchModes(const std::string& userId) {
  if (trimText(userId, SpaceSet::AsciiAndNoBreak).empty()) {
    shell::page::consoleWarn("[pomodoro] fetchModes: empty userId");
    return async::Future<void>::done();
  }
  if (auto load = joinable(m_modesLoad, userId)) return load->done;
  // The user has to be set before loadModes starts, because stale compares the load's user with
  // the state's.
  update([&](PomodoroState& s) {
    s.modesLoading = true;
    s.modesError.reset();
    s.currentUserId = userId;
  });
  const std::uint64_t epoch = m_epoch;
  async::Future<void> done = loadModes(userId, epoch);
  // A load that has already settled is not worth keeping, as nobody could join it.
  if (!done.settled()) m_modesLoad = SharedLoad{userId, epoch, done};
  return done;
}

async::Future<void> PomodoroStore::loadModes(std::string userId, std::uint64_t epoch) {
  auto fail = [this](const Error& e) {
    // Remembered outside the state so that a following fetchInitialState knows to leave this error
    // on screen.
    m_modesFailed = true;
    update([&](PomodoroState& s) {
      s.modesError = formatPomodoroError(e);
      s.modesLoading = false;
    });
  };
  Result<Json> read = co_await backend::backendClient()
                          .from("pomodoro_modes")
                          .select(kModeColumns)
                          .eq("user_id", userId)
                          .order("sort_order")
                          .exec();
  // Leaves modesLoading as it is: by now the flag belongs to another user's load or to a freshly
  // reset state.
  if (stale(userId, epoch)) co_return;
  if (!read) co_return fail(read.error());
  Json rows = read.value().is_array() ? read.value() : Json::array();
  // A user without modes gets the default ones. The inserted rows are read back because the mode
  // ids come from the backend.
  if (rows.empty()) {
    Json defaults = Json::array();
    // Indexed: the compiler cannot keep a range over an array in a coroutine's frame.
    for (std::size_t order = 0; order < std::size(defaultPomodoroModes); ++order) {
      const DefaultMode& d = defaultPomodoroModes[order];
      defaults.push_back({{"user_id", userId},
                          {"name", d.name},
                          {"duration_minutes", d.minutes},
                          {"duration_seconds", d.seconds},
                          {"color", d.color},
                          {"sort_order", order}});
    }
    Result<Json> inserted =
        co_await backend::backendClient().from("pomodoro_modes").insert(defaults).select(kModeColumns).exec();
    if (stale(userId, epoch)) co_return;
    if (!inserted) co_return fail(inserted.error());
    rows = inserted.value().is_array() ? inserted.value() : Json::array();
  }
  std::vector<PomodoroMode> modes;
  for (const Json& row : rows) modes.push_back(toPomodoroMode(row));
  modes = sortModesByOrder(std::move(modes));
  m_modesFailed = false;
  update([&](PomodoroState& s) {
    s.modes = std::move(modes);
    // The current mode stays if it is still in the list; otherwise the first one takes over, or
    // none if the list is empty.
    if (!hasMode(s, s.currentModeId)) {
      if (s.modes.empty()) s.currentModeId.reset();
      else s.currentModeId = s.modes.front().id;
    }
    if (const PomodoroMode* current = findCurrentMode(s)) {
      const long long d = modeDurationSeconds(*current);
      // A running timer is cut to the mode's length but kept at 1 or more, because tick ignores
      // one with nothing left. An idle one at 0 gets the full length: with a mode of 1500 seconds,
      // 0 becomes 1500, 2000 becomes 1500 and 900 stays.
      if (s.isRunning) s.timeLeft = std::max(1LL, std::min(s.timeLeft, d));
      else s.timeLeft = std::min(s.timeLeft == 0 ? d : s.timeLeft, d);
    }
    s.modesLoading = false;
  });
}

async::Future<void> PomodoroStore::fetchInitialState(const std::string& userId) {
  if (trimText(userId, SpaceSet::AsciiAndNoBreak).empty()) return async::Future<void>::done();
  // Two loads at once would both count an interval that ended while the user was away.
  if (auto load = joinable(m_stateLoad, userId)) return load->done;
  // The state load that follows a failed modes load keeps that error on screen.
  const bool keepError = m_modesFailed && state().currentUserId == userId;
  update([&](PomodoroState& s) {
    s.stateLoading = true;
    s.currentUserId = userId;
    if (!keepError) s.modesError.reset();
  });
  const std::uint64_t epoch = m_epoch;
  async::Future<void> done = loadState(userId, epoch);
  if (!done.settled()) m_stateLoad = SharedLoad{userId, epoch, done};
  return done;
}

async::Future<void> PomodoroStore::loadState(std::string userId, std::uint64_t epoch) {
  // A write still in flight would otherwise be read back as it was before.
  co_await writesSettled();
  if (stale(userId, epoch)) co_return;
  Result<Json> read = co_await backend::backendClient()
                          .from("pomodoro_state")
                          .select(kStateColumns)
                          .eq("user_id", userId)
                          .maybeSingle()
                          .exec();
  if (stale(userId, epoch)) co_return;
  if (!read) {
    update([&](PomodoroState& s) {
      s.modesError = formatPomodoroError(read.error());
      s.stateLoading = false;
    });
    co_return;
  }
  // No row is a normal case, that of a user whose state was never stored; the defaults below then
  // apply and a first row is written at the end.
  const Json row = read.value().is_object() ? read.value() : Json();
  const bool hasRow = row.is_object();
  // Set inside the update and acted on after it, since finishInterval makes an update of its own.
  bool finished = false;
  update([&](PomodoroState& s) {
    std::optional<std::string> stored;
    if (hasRow && row.contains("current_mode_id") && row["current_mode_id"].is_string())
      stored = row["current_mode_id"].get<std::string>();
    // The stored mode counts only if it is in the loaded list; failing that, the first mode is
    // used, or none when there are no modes.
    std::optional<std::string> mode = hasMode(s, stored) ? stored
                                      : s.modes.empty()  ? std::nullopt
                                                         : std::optional(s.modes.front().id);
    long long d = kDefaultTimeLeft;
    for (const PomodoroMode& m : s.modes)
      if (mode && m.id == *mode) d = modeDurationSeconds(m);

    long long timeLeft = d;
    if (hasRow && row.contains("time_left") && row["time_left"].is_number()) {
      const double v = row["time_left"].get<double>();
      if (std::isfinite(v)) timeLeft = v > 0 ? static_cast<long long>(std::floor(v)) : 0;
    }
    bool running =
        hasRow && row.contains("is_running") && row["is_running"].is_boolean() && row["is_running"].get<bool>();
    std::optional<double> end;
    if (hasRow && row.contains("end_timestamp") && row["end_timestamp"].is_string())
      end = parseIsoTime(row["end_timestamp"].get<std::string>());

    // The end outweighs the stored time: a row with 300 seconds left whose end is 120 seconds away
    // shows 120. If the end has passed, the timer is stopped at 0, which marks the interval as
    // finished.
    if (running && end) {
      const long long left = secondsUntil(*end);
      if (left > 0) {
        timeLeft = left;
      } else {
        timeLeft = 0;
        running = false;
        end.reset();
      }
    } else if (!running) {
      // An idle timer stored at 0 gets its mode's full length, so it is not mistaken for an
      // interval that just ended. A stored time above the mode's length is cut to it.
      timeLeft = std::min(timeLeft == 0 ? d : timeLeft, d);
      end.reset();
    }
    long long sessions = 0;
    if (hasRow && row.contains("sessions_completed") && row["sessions_completed"].is_number()) {
      const double v = row["sessions_completed"].get<double>();
      if (std::isfinite(v) && v > 0) sessions = static_cast<long long>(std::floor(v));
    }
    s.currentModeId = mode;
    s.timeLeft = timeLeft;
    s.isRunning = running;
    s.sessionsCompleted = sessions;
    s.endTimestamp = end;
    s.stateLoading = false;
    finished = timeLeft == 0 && !s.modes.empty();
  });
  // Called once however long the user was away: one session is counted and the next mode is set up
  // but not started.
  if (finished) finishInterval();
  // Written back only if the load changed something worth keeping, or to create the missing row.
  if (finished || !hasRow) syncWithSupabase();
}

async::Future<Result<std::optional<PomodoroMode>>> PomodoroStore::addMode(ModeInput input) {
  // The user is asked from the session, not taken from the state. Without one the call succeeds
  // with no mode; an error is returned only when the insert itself fails.
  auto asked = backend::backendClient().auth().getUser();
  Result<Json> user = co_await asked;
  const std::string userId = user ? backend::jsonText(user.value(), "id") : std::string();
  if (userId.empty()) {
    shell::page::consoleError("[pomodoro] addMode: no authenticated user", user ? std::string() : user.error().message);
    co_return std::optional<PomodoroMode>();
  }
  std::string name = trimText(input.name, SpaceSet::AsciiAndNoBreak);
  if (name.empty()) name = "Modo";
  const std::string color = input.color.empty() ? std::string("#e11d48") : input.color;
  const ModeDuration length = clampModeDuration(input.duration_minutes, input.duration_seconds);
  int order = 0;
  // One past the highest order in use, not the count: orders 0, 1 and 5 give 6, and an empty list
  // gives 0. The new mode thus sorts last.
  for (const PomodoroMode& m : state().modes) order = std::max(order, m.sort_order + 1);
  Json row{{"user_id", userId},
           {"name", name},
           {"duration_minutes", length.minutes},
           {"duration_seconds", length.seconds},
           {"color", color},
           {"sort_order", order}};
  Result<Json> inserted =
      co_await backend::backendClient().from("pomodoro_modes").insert(row).select(kModeColumns).exec();
  if (!inserted) co_return inserted.error();
  const Json& rows = inserted.value();
  if (!rows.is_array() || rows.empty()) co_return std::optional<PomodoroMode>();
  // Taken from the returned row, which carries the id the backend gave it.
  PomodoroMode mode = toPomodoroMode(rows.front());
  update([&](PomodoroState& s) {
    s.modes.push_back(mode);
    s.modes = sortModesByOrder(std::move(s.modes));
  });
  co_return std::optional<PomodoroMode>(mode);
}

async::Future<Result<void>> PomodoroStore::updateMode(std::string id, ModePatch patch) {
  auto found =
      std::find_if(state().modes.begin(), state().modes.end(), [&](const PomodoroMode& m) { return m.id == id; });
  if (found == state().modes.end()) co_return Result<void>();
  // A copy, because the list that found points into may change during the await.
  const PomodoroMode before = *found;
  const bool lengthGiven = patch.duration_minutes || patch.duration_seconds;
  // A part that is not given comes from the mode as it was: 25:30 with only the minutes set to 10
  // becomes 10:30. Both parts are then clamped and written together.
  const ModeDuration length = clampModeDuration(patch.duration_minutes.value_or(before.duration_minutes),
                                                patch.duration_seconds.value_or(before.duration_seconds));
  Json changes = Json::object();
  std::optional<std::string> name;
  if (patch.name) {
    name = trimText(*patch.name, SpaceSet::AsciiAndNoBreak);
    if (name->empty()) name = "Modo";
    changes["name"] = *name;
  }
  if (lengthGiven) {
    changes["duration_minutes"] = length.minutes;
    changes["duration_seconds"] = length.seconds;
  }
  if (patch.color) changes["color"] = *patch.color;
  if (!changes.empty()) {
    Result<Json> written = co_await backend::backendClient()
                               .from("pomodoro_modes")
                               .update(changes)
                               .eq("id", id)
                               .select("id")
                               .execRequiringRows();
    // Leaves before the update, so a refused change does not show in the state.
    if (!written) co_return written.error();
  }
  bool moved = false;
  update([&](PomodoroState& s) {
    // Looked up by id again, as the list may have changed during the await; a mode that has gone
    // meanwhile is simply not found.
    for (PomodoroMode& m : s.modes) {
      if (m.id != id) continue;
      if (name) m.name = *name;
      if (lengthGiven) {
        m.duration_minutes = length.minutes;
        m.duration_seconds = length.seconds;
      }
      if (patch.color) m.color = *patch.color;
      if (lengthGiven && s.currentModeId == id) {
        const long long full = modeDurationSeconds(m);
        // An idle timer goes to the new full length. A running one changes only if that is shorter
        // than what is left: with 600 seconds to go, a length of 1800 leaves it alone and one of
        // 300 cuts it to 300.
        if (!s.isRunning) {
          s.timeLeft = full;
        } else if (full < s.timeLeft) {
          // The end moves with the shorter length, so a pause or a reload keeps it.
          s.timeLeft = full;
          if (s.endTimestamp) s.endTimestamp = now() + static_cast<double>(full) * 1000;
        }
        moved = true;
      }
    }
  });
  if (moved) syncWithSupabase();
  co_return Result<void>();
}

async::Future<Result<void>> PomodoroStore::deleteMode(std::string id) {
  // The last mode stays, and the caller gets a plain success for it.
  if (state().modes.size() <= 1) co_return Result<void>();
  Result<Json> removed =
      co_await backend::backendClient().from("pomodoro_modes").remove().eq("id", id).select("id").execRequiringRows();
  if (!removed) co_return removed.error();
  update([&](PomodoroState& s) {
    const bool wasCurrent = s.currentModeId == id;
    std::erase_if(s.modes, [&](const PomodoroMode& m) { return m.id == id; });
    if (wasCurrent) {
      if (s.modes.empty()) s.currentModeId.reset();
      else s.currentModeId = s.modes.front().id;
    }
    // Removing any mode, current or not, stops the timer and puts the current mode back to its
    // full length.
    stop(s);
    const PomodoroMode* current = findCurrentMode(s);
    s.timeLeft = current ? modeDurationSeconds(*current) : 0;
  });
  syncWithSupabase();
  co_return Result<void>();
}

async::Future<Result<void>> PomodoroStore::reorderModes(std::vector<std::string> ids) {
  const auto& modes = state().modes;
  // Only a list with as many ids as there are modes, all of them known, is taken; anything else
  // returns without a write.
  if (ids.empty() || ids.size() != modes.size()) co_return Result<void>();
  for (const std::string& id : ids)
    if (!hasMode(state(), id)) co_return Result<void>();
  // The rows are written one after another, each with its place as sort_order, and the state
  // follows only when all of them went through.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Built before the await: a braced list's array may not live in a coroutine's frame.
    Json order = Json::object();
    order["sort_order"] = static_cast<int>(i);
    auto query = backend::backendClient().from("pomodoro_modes").update(order).eq("id", ids[i]).select("id");
    Result<Json> written = co_await query.execRequiringRows();
    if (!written) co_return written.error();
  }
  update([&](PomodoroState& s) {
    std::vector<PomodoroMode> ordered;
    for (std::size_t i = 0; i < ids.size(); ++i) {
      for (const PomodoroMode& m : s.modes) {
        if (m.id != ids[i]) continue;
        ordered.push_back(m);
        ordered.back().sort_order = static_cast<int>(i);
        break;
      }
    }
    // A mode added or removed meanwhile keeps the list as it is.
    if (ordered.size() == s.modes.size()) s.modes = std::move(ordered);
  });
  co_return Result<void>();
}

void PomodoroStore::tick() {
  const PomodoroState& s = state();
  // Ticks on an idle timer do nothing, so the caller need not match its ticking to the timer's
  // state.
  if (!s.isRunning || s.timeLeft <= 0) return;
  // The time left comes from the end, so a tick that came late (a hidden window's timers
  // are slowed) still shows the right time; without an end, one second per tick.
  const long long left = s.endTimestamp ? secondsUntil(*s.endTimestamp) : s.timeLeft - 1;
  if (left > 0) {
    // Ticks can come more than once within a second; an unchanged value makes no update.
    if (left != s.timeLeft) update([left](PomodoroState& next) { next.timeLeft = left; });
    return;
  }
  const bool anyMode = !s.modes.empty();
  // Stopped first, so that the timer is at rest at 0 even when there is no mode for finishInterval
  // to move on to.
  update([](PomodoroState& next) {
    next.timeLeft = 0;
    stop(next);
  });
  if (anyMode) finishInterval();
  // One write after both steps, carrying the counted session and the next mode together.
  syncWithSupabase();
}

void PomodoroStore::startTimer() {
  const PomodoroMode* mode = findCurrentMode(state());
  if (!mode) return;
  // Read before the update, since mode points into the state that is about to change.
  const long long full = modeDurationSeconds(*mode);
  update([full](PomodoroState& s) {
    // Picks up where a pause left off: 300 seconds left give an end 300000 ms from now. Only a
    // timer at 0 starts from the full length.
    if (s.timeLeft <= 0) s.timeLeft = full;
    s.endTimestamp = now() + static_cast<double>(s.timeLeft) * 1000;
    s.isRunning = true;
  });
  syncWithSupabase();
}

void PomodoroStore::pauseTimer() {
  if (!state().isRunning) return;
  update([](PomodoroState& s) {
    // Read from the end before stop clears it, since timeLeft is only as fresh as the last tick.
    // With 90.4 seconds to go, 91 are kept.
    if (s.endTimestamp) s.timeLeft = secondsUntil(*s.endTimestamp);
    stop(s);
  });
  syncWithSupabase();
}

void PomodoroStore::resetTimer() {
  update([](PomodoroState& s) {
    stop(s);
    const PomodoroMode* mode = findCurrentMode(s);
    // Back to the current mode's full length; the number of completed sessions stays.
    s.timeLeft = mode ? modeDurationSeconds(*mode) : 0;
  });
  syncWithSupabase();
}

void PomodoroStore::switchMode(const std::string& id) {
  // An unknown id is ignored here, which is what allows the lookup below to be used without a
  // check.
  if (!hasMode(state(), id)) return;
  update([&](PomodoroState& s) {
    s.currentModeId = id;
    stop(s);
    s.timeLeft = modeDurationSeconds(*findCurrentMode(s));
  });
  syncWithSupabase();
}

void PomodoroStore::finishInterval() {
  // A copy of the ended mode, because the update moves the state on to the next one. The write is
  // left to the callers: tick and loadState both sync after this call.
  std::optional<PomodoroMode> finished;
  update([&](PomodoroState& s) {
    const std::vector<PomodoroMode>& modes = s.modes;
    std::optional<std::size_t> at;
    if (s.currentModeId) {
      for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i].id == *s.currentModeId) at = i;
    } else if (!modes.empty()) {
      at = 0;
    }
    // Each ended interval counts, whichever mode it belonged to.
    s.sessionsCompleted += 1;
    stop(s);
    if (!modes.empty()) {
      // Goes round the list: with three modes, index 2 is followed by 0, and a single mode follows
      // itself. If the current id is not in the list, the second mode is taken, or the only one.
      const std::size_t next = at ? (*at + 1) % modes.size() : (modes.size() > 1 ? 1 : 0);
      s.currentModeId = modes[next].id;
      s.timeLeft = modeDurationSeconds(modes[next]);
    }
    // The toast names the mode that ended, not the next one; without a known mode an older toast
    // is removed.
    if (at) {
      finished = modes[*at];
      s.sessionEndToast = SessionEndToast{modes[*at].name, now()};
    } else {
      s.sessionEndToast.reset();
    }
  });
  if (finished && !finished->name.empty()) {
    // After the new state is in place.
    std::string name = finished->name;
    dom::scheduler().queueMicrotask([name] { notifyPomodoroSessionEnd(name); });
  }
}

PomodoroStore& pomodoroStore() {
  // Lives until the program ends, which the coroutines above rely on: they use the store again
  // after each await.
  static PomodoroStore store;
  return store;
}

}  // namespace mirelo::tools::pomodoro
