/*
 * Draws the pomodoro screen, its modes dialog and two top bar indicators, all fed by the one store
 * behind pomodoroStore(). Each component subscribes to a small slice with an equality operator or
 * to a single value, so a tick of the clock reaches only the parts that show the time left. Clicks
 * go the other way: they call the store, and its changed state comes back through the
 * subscriptions. The dialog keeps typed text in local drafts and writes it through coroutines that
 * mark the dialog busy, await the store, usually reload the modes, and then release it.
 */
#include "tools/pomodoro/pomodoro_view.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "common/text.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme_hooks.hpp"
#include "platform/store/use_store.hpp"
#include "shell/confirm_modal.hpp"
#include "shell/page.hpp"
#include "tools/common/backend_calls.hpp"
#include "tools/pomodoro/pomodoro_store.hpp"

namespace mirelo::tools::pomodoro {

using namespace ui;
using theme::ThemeName;

// Picks the colour to draw for a mode. An empty colour gives the theme's own accent, a colour from
// the grey column below is swapped for the theme's counterpart, and anything else comes back
// exactly as stored. For example "#52525B" under Sky becomes "#0284c7", while "#123456" stays
// "#123456" under every theme.
std::string themedRingColour(const std::string& modeColour, ThemeName theme) {
  std::string lower = modeColour;
  // Only the copy used for the lookup is lowercased, so "#71717A" matches its row. The cast to
  // unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (modeColour.empty()) {
    switch (theme) {
      case ThemeName::Coral: return "#e11d48";
      case ThemeName::Sky: return "#0284c7";
      case ThemeName::Mint: return "#059669";
      case ThemeName::Sun: return "#ca8a04";
      case ThemeName::Navy: return "#0ea5e9";
      default: return "#6366f1";
    }
  }
  // One row per replaceable grey, with its counterpart in each coloured theme. The grey must be
  // written in lowercase here, because it is compared with the lowercased input.
  struct Row {
    const char* grey;
    const char* coral;
    const char* sky;
    const char* mint;
    const char* sun;
    const char* navy;
  };
  static constexpr Row rows[] = {
      {"#52525b", "#e11d48", "#0284c7", "#059669", "#ca8a04", "#0ea5e9"},
      {"#64748b", "#fb7185", "#0ea5e9", "#10b981", "#eab308", "#38bdf8"},
      {"#71717a", "#db2777", "#0369a1", "#047857", "#b45309", "#0284c7"},
  };
  for (const Row& r : rows) {
    if (lower != r.grey) continue;
    switch (theme) {
      case ThemeName::Coral: return r.coral;
      case ThemeName::Sky: return r.sky;
      case ThemeName::Mint: return r.mint;
      case ThemeName::Sun: return r.sun;
      case ThemeName::Navy: return r.navy;
      // A theme without a column falls out of the switch. No later row has the same grey, so the
      // loop ends and the stored colour is returned unchanged.
      default: break;
    }
  }
  return modeColour;
}

// Gives the dash offset that hides the spent part of the ring. With 375 of 1500 seconds left the
// fraction is 0.25, so three quarters of the circumference is shifted away and a quarter stays
// drawn. A full length of zero, as when no mode is current, counts as fraction 0 and leaves the
// ring empty without dividing by zero.
double ringOffset(double timeLeft, double fullSeconds) {
  const double fraction = fullSeconds > 0 ? timeLeft / fullSeconds : 0;
  return kRingCircumference * (1 - fraction);
}

// Turns the text of a duration field into a number, reading digits until the first other
// character: "12.5" gives 12, " 7" gives 7, "-3" gives -3. No minute or second range is applied
// here, so callers can get negative or oversized values.
int parseDraftDuration(const std::string& text) {
  // parseInt(text, 10): leading blanks, a sign, then the digits.
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::size_t start = i;
  long long value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && value < 1'000'000'000)
    value = value * 10 + (text[i++] - '0');
  // No digit was read, as with "", "-" or "abc", so the field counts as 0.
  if (i == start) return 0;
  return static_cast<int>(negative ? -value : value);
}

namespace {

// Formats SVG lengths with two decimals, so 12.345678 becomes "12.35".
std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

Element icon(std::string_view pathData, int size = 20) { return lineIcon(pathData, {.size = size}); }
constexpr std::string_view kPlayIcon = "M7 4l13 8-13 8z";
constexpr std::string_view kPauseIcon = "M7 4h3v16H7z M14 4h3v16h-3z";
constexpr std::string_view kResetIcon = "M4 12a8 8 0 1 0 3-6.2 M4 4v5h5";
constexpr std::string_view kGearIcon =
    "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6z M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 "
    "0-1.8-.3 "
    "1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 "
    "1-2.8-2.8l.1-.1a1.7 "
    "1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 "
    "1 "
    "2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 "
    "1.8-.3l.1-.1"
    "a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z";
constexpr std::string_view kCloseIcon = "M6 6l12 12 M18 6L6 18";
constexpr std::string_view kTrashIcon = "M4 7h16 M10 11v6 M14 11v6 M6 7l1 13h10l1-13 M9 7V4h6v3";
constexpr std::string_view kUpIcon = "M6 15l6-6 6 6";
constexpr std::string_view kDownIcon = "M6 9l6 6 6-6";

// What the screen reads of the store: everything but the notice and the loading user.
struct ViewSlice {
  std::vector<PomodoroMode> modes;
  // True while either the modes or the timer state is loading; the selector in PomodoroView joins
  // the two flags.
  bool loading = false;
  std::optional<std::string> modesError;
  std::optional<std::string> currentModeId;
  bool isRunning = false;
  long long sessionsCompleted = 0;
  bool operator==(const ViewSlice&) const = default;
};

// The ring and the clock: the one part of the screen a tick changes, so a tick renders it alone.
struct ClockFaceProps {
  // Length of the current mode in seconds, or 0 when there is no current mode, which ringOffset
  // draws as an empty ring.
  double full = 0;
  std::string colour;
  bool loading = false;
  std::string modeName;
  bool operator==(const ClockFaceProps&) const = default;
};

// Reads timeLeft from the store itself instead of taking it as a prop, which is what lets the
// parent stay untouched during a countdown. The progress circle has a single dash as long as the
// circumference, and the offset slides it out of view as time runs down. The quarter turn back
// makes the arc start at the top. The radius in both circles has to agree with kRingCircumference,
// or the arc no longer matches the time.
Element ClockFace(const ClockFaceProps& props) {
  const long long timeLeft = store::useStore(pomodoroStore(), [](const PomodoroState& st) { return st.timeLeft; });
  // While loading, the stored time may belong to a state about to be replaced, so the digits are
  // masked with a placeholder.
  const std::string clock = props.loading ? std::string("--:--") : formatClock(static_cast<double>(timeLeft));
  return div(
      {cls("pomodoro-ring")},
      {svgEl(
           "svg",
           {attr("viewBox", "0 0 260 260"), attr("width", "100%"), attr("height", "100%"), attr("aria-hidden", "true")},
           {svgEl("circle", {cls("pomodoro-ring-track"), attr("cx", "130"), attr("cy", "130"), attr("r", "108"),
                             attr("fill", "none"), attr("stroke-width", "10")}),
            svgEl("circle",
                  {cls("pomodoro-ring-progress"), attr("cx", "130"), attr("cy", "130"), attr("r", "108"),
                   attr("fill", "none"), attr("stroke", props.colour), attr("stroke-width", "10"),
                   attr("stroke-linecap", "round"), attr("transform", "rotate(-90 130 130)"),
                   attr("stroke-dasharray", number(kRingCircumference)),
                   attr("stroke-dashoffset", number(ringOffset(static_cast<double>(timeLeft), props.full)))})}),
       div({cls("pomodoro-ring-center")}, {span({cls("pomodoro-clock"), role("timer")}, {clock}),
                                           span({cls("pomodoro-mode-name")}, {props.modeName})})});
}

// The view's one fetch: modes, then the state, for this user only.
async::Future<void> loadFor(std::string userId, async::CancelFlag cancelled) {
  co_await pomodoroStore().fetchModes(userId);
  // The flag is checked after the wait because the view may have gone or changed user meanwhile;
  // the state of the former user is then not requested. The second fetch is not awaited, since
  // nothing here depends on its end.
  if (!cancelled.cancelled()) pomodoroStore().fetchInitialState(userId);
}

}  // namespace

Element PomodoroView(const PomodoroViewProps& props) {
  auto t = i18n::useTranslation();
  const ThemeName themeName = theme::useThemeName();
  // The slice leaves out timeLeft on purpose. Adding it would make the slice differ on each tick
  // and render the whole screen, pills and controls included, every time.
  const ViewSlice s = store::useStore(pomodoroStore(), [](const PomodoroState& st) {
    return ViewSlice{st.modes,      st.modesLoading || st.stateLoading,
                     st.modesError, st.currentModeId,
                     st.isRunning,  st.sessionsCompleted};
  });
  auto settingsOpen = useState(false);

  // --- effects: every visit reloads modes and timer
  useEffect(
      [userId = props.userId]() -> Cleanup {
        // Without a user there is nothing to load and nothing to cancel. Otherwise the cleanup
        // cancels the flag given to loadFor, which looks at it between its two fetches.
        if (userId.empty()) return nullptr;
        async::CancelFlag cancelled;
        loadFor(userId, cancelled);
        return [cancelled] { cancelled.cancel(); };
      },
      deps(props.userId));

  // --- derived
  const PomodoroMode* current = nullptr;
  // Points into s.modes, which lives only as long as this render, so handlers must copy what they
  // need, as the pills do with the id. It stays null when no mode is chosen or the chosen id is
  // not in the list; the screen then uses the theme's accent, an empty ring and a dash for the
  // name.
  for (const PomodoroMode& m : s.modes)
    if (s.currentModeId && m.id == *s.currentModeId) current = &m;
  const double full = current ? modeDurationSeconds(*current) : 0;
  const std::string colour = themedRingColour(current ? current->color : std::string(), themeName);

  // --- handlers
  auto onPlay = [loading = s.loading, running = s.isRunning] {
    // The play button is not disabled during a load as the reset button and the pills are, so this
    // check is what keeps a click from starting the timer on a state that is still arriving.
    if (loading) return;
    if (running) {
      pomodoroStore().pauseTimer();
      return;
    }
    // Asked only on a click that starts the timer, not on a pause or when the screen opens. The
    // call does not wait for the answer, so the countdown starts right away.
    askNotificationPermission();
    pomodoroStore().startTimer();
  };

  // --- view
  Children column;
  if (s.modesError) column.push_back(p({cls("pomodoro-error"), role("alert")}, {*s.modesError}));

  Children pills;
  // The loading text appears only when there is nothing to show yet. On a later reload the known
  // pills stay visible and are merely disabled, so the row does not blink on each visit.
  if (s.loading && s.modes.empty()) {
    pills.push_back(span({cls("pomodoro-mode-loading")}, {t("pomodoro.settings_loading")}));
  } else {
    for (const PomodoroMode& m : s.modes) {
      const bool selected = current && current->id == m.id;
      const std::string pill = themedRingColour(m.color, themeName);
      pills.push_back(button({type("button"), role("tab"), aria("selected", selected ? "true" : "false"),
                              classes({{"pomodoro-mode-pill", true}, {"pomodoro-mode-pill--active", selected}}),
                              style("border-color", pill), when(selected, style("background-color", pill)),
                              when(!selected, style("color", pill)), disabled(s.loading),
                              onClick([id = m.id] { pomodoroStore().switchMode(id); })},
                             {m.name})
                          .keyed(m.id));
    }
  }
  column.push_back(
      div({cls("pomodoro-mode-tablist"), role("tablist"), aria("label", t("pomodoro.modes_aria"))}, std::move(pills)));

  // The props hold only values that compare by content, so a render of this view with the same
  // mode, colour and loading flag can skip the clock. The escaped bytes are an em dash in UTF-8,
  // shown when no mode is current.
  column.push_back(
      memo(ClockFace, ClockFaceProps{full, colour, s.loading, current ? current->name : std::string("\xE2\x80\x94")}));

  column.push_back(div({cls("pomodoro-controls")},
                       {button({type("button"), cls("pomodoro-play-btn"),
                                aria("label", t(s.isRunning ? "pomodoro.pause" : "pomodoro.play")),
                                style("background-color", colour), onClick(onPlay)},
                               {icon(s.isRunning ? kPauseIcon : kPlayIcon, 24)}),
                        button({type("button"), cls("pomodoro-reset-btn"), aria("label", t("pomodoro.reset")),
                                disabled(s.loading), onClick([] { pomodoroStore().resetTimer(); })},
                               {icon(kResetIcon)})}));

  column.push_back(
      button({type("button"), cls("pomodoro-open-config-btn"), onClick([settingsOpen] { settingsOpen.set(true); })},
             {icon(kGearIcon, 16), span({}, {t("pomodoro.settings_open")})}));
  column.push_back(
      p({cls("pomodoro-sessions")}, {t("pomodoro.sessions_completed", Json{{"count", s.sessionsCompleted}})}));

  // The dialog is part of the tree even when closed and gets its visibility as a prop. Its local
  // state, such as a half-typed new mode, therefore outlasts closing and reopening.
  return div({cls("pomodoro-view-root")},
             {div({cls("pomodoro-column")}, std::move(column)),
              memo(PomodoroSettingsModal, PomodoroSettingsModalProps{props.userId, *settingsOpen,
                                                                     [settingsOpen] { settingsOpen.set(false); }})});
}

// --- the modes dialog

namespace {

// Text of the editors for one mode. The durations stay strings so that a half-typed value such as
// "" can sit in the field; parseDraftDuration reads them when the draft is sent.
struct ModeDraft {
  std::string name;
  std::string duration_minutes;
  std::string duration_seconds;
  std::string color;
  bool operator==(const ModeDraft&) const = default;
};

ModeDraft toModeDraft(const PomodoroMode& m) {
  return {m.name, std::to_string(m.duration_minutes), std::to_string(m.duration_seconds), m.color};
}
ModeDraft freshDraft() { return {"", "25", "0", "#e11d48"}; }

// The mode waiting for confirmation. Id and name are copies, so the question keeps its wording
// even if the list of modes changes underneath it.
struct PendingDelete {
  std::string id;
  std::string name;
  bool operator==(const PendingDelete&) const = default;
};

// Leaves out the time and the running flag, so a countdown in progress does not render the dialog
// or disturb typing.
struct ModesSlice {
  std::vector<PomodoroMode> modes;
  bool modesLoading = false;
  bool operator==(const ModesSlice&) const = default;
};

// The dialog's state its writes change. Each write frees `busy` once it has answered and, when it
// stored something, once the modes were read again.
struct ModalHandles {
  // Empty when idle; otherwise "reorder", "new" or the id of the mode being saved or deleted. The
  // dialog only tests whether it is empty, and each coroutine below must clear it on every path or
  // the controls stay disabled.
  State<std::string> busy;
  State<std::map<std::string, ModeDraft>> drafts;
  State<ModeDraft> newDraft;
  State<std::optional<PendingDelete>> pendingDelete;
};

// Sends the new order and then frees the dialog, whether or not the store accepted it. A refusal
// is only logged. Unlike the other writes it does not fetch the modes afterwards.
async::Future<void> reorderModes(std::vector<std::string> ids, ModalHandles h) {
  auto writing = pomodoroStore().reorderModes(std::move(ids));
  const Result<void> r = co_await writing;
  if (!r) shell::page::consoleError("[pomodoro] PomodoroSettingsModal reorder failed", r.error().message);
  h.busy.set("");
}

async::Future<void> saveMode(std::string id, ModePatch patch, std::string userId, ModalHandles h) {
  auto writing = pomodoroStore().updateMode(id, patch);
  const Result<void> r = co_await writing;
  if (!r) {
    shell::page::consoleError("[pomodoro] PomodoroSettingsModal handleSave failed", r.error().message);
    // On a refusal the modes are not reloaded, so the typed draft stays in the card and can be
    // sent again.
    co_return h.busy.set("");
  }
  // Busy is held until the reload has finished, which keeps a second edit from starting on the old
  // list. If the reload changes the modes, the dialog's effect rebuilds the drafts from them.
  co_await pomodoroStore().fetchModes(userId);
  h.busy.set("");
}

// Deletes the mode, then reloads the list and drops its draft if that worked. A refusal is logged
// and leaves list and draft alone. Both outcomes end by freeing the dialog and closing the
// confirmation.
async::Future<void> deleteMode(std::string id, std::string userId, ModalHandles h) {
  auto deleting = pomodoroStore().deleteMode(id);
  const Result<void> r = co_await deleting;
  if (!r) {
    shell::page::consoleError("[pomodoro] PomodoroSettingsModal handleDelete failed", r.error().message);
  } else {
    co_await pomodoroStore().fetchModes(userId);
    h.drafts.update([&](std::map<std::string, ModeDraft>& m) { m.erase(id); });
  }
  h.busy.set("");
  h.pendingDelete.set(std::nullopt);
}

// There are three outcomes. An error keeps the typed draft and returns early; a success without a
// mode is logged but goes on like a normal one; a success with a mode reloads the list and resets
// the box to the 25 minute default.
async::Future<void> addMode(ModeInput input, std::string userId, ModalHandles h) {
  auto adding = pomodoroStore().addMode(std::move(input));
  const Result<std::optional<PomodoroMode>> r = co_await adding;
  if (!r) {
    shell::page::consoleError("[pomodoro] PomodoroSettingsModal handleAdd failed", r.error().message);
    co_return h.busy.set("");
  }
  if (!r.value()) shell::page::consoleError("[pomodoro] PomodoroSettingsModal handleAdd: addMode returned null");
  co_await pomodoroStore().fetchModes(userId);
  h.newDraft.set(freshDraft());
  h.busy.set("");
}

}  // namespace

Element PomodoroSettingsModal(const PomodoroSettingsModalProps& props) {
  auto t = i18n::useTranslation();
  const ModesSlice slice = store::useStore(pomodoroStore(), [](const PomodoroState& s) {
    return ModesSlice{s.modes, s.modesLoading};
  });
  auto drafts = useState(std::map<std::string, ModeDraft>());
  auto newDraft = useState(freshDraft());
  auto busy = useState(std::string());
  auto pendingDelete = useState(std::optional<PendingDelete>());

  // Drafts follow the store each time the dialog opens and whenever its modes change.
  useEffect(
      [drafts, open = props.isOpen, modes = slice.modes] {
        // Nothing is copied while the dialog is closed; opening it runs the effect again because
        // isOpen is a dependency. The whole map is replaced, so drafts of removed modes disappear
        // and unsaved text in any card gives way to the stored values.
        if (!open) return;
        std::map<std::string, ModeDraft> next;
        for (const PomodoroMode& m : modes) next[m.id] = toModeDraft(m);
        drafts.set(std::move(next));
      },
      deps(props.isOpen, slice.modes));

  // Must stay below the hooks, so that open and closed renders call the same hooks in the same
  // order.
  if (!props.isOpen) return {};

  const std::string userId = props.userId;
  const bool isBusy = !busy->empty();
  // Copies of the state handles, passed by value because the coroutines go on after this render
  // has returned.
  const ModalHandles handles{busy, drafts, newDraft, pendingDelete};

  // --- handlers
  auto move = [busy, handles, modes = slice.modes](std::size_t index, int direction) {
    if (!busy->empty()) return;
    // The index is unsigned, so -1 is added with wraparound: from 1 it gives 0, and from 0 it
    // gives the largest size_t. The single upper bound check below therefore rejects a move past
    // either end.
    const std::size_t other = index + direction;
    if (other >= modes.size()) return;
    // The store gets the complete list of ids in the new order, not just the pair. With a, b, c,
    // moving index 1 by 1 sends a, c, b.
    std::vector<std::string> ids;
    for (const PomodoroMode& m : modes) ids.push_back(m.id);
    std::swap(ids[index], ids[other]);
    // Busy is set before the coroutine starts. The other way round, a write that finished at once
    // would clear it first and this line would then lock the dialog for good.
    busy.set("reorder");
    reorderModes(ids, handles);
  };
  auto save = [busy, drafts, userId, handles](const std::string& id) {
    auto it = drafts->find(id);
    if (it == drafts->end()) return;
    // Copied out of the map so the patch is built from one snapshot. The patch carries all four
    // fields, changed or not.
    const ModeDraft d = it->second;
    busy.set(id);
    saveMode(id,
             ModePatch{d.name, static_cast<double>(parseDraftDuration(d.duration_minutes)),
                       static_cast<double>(parseDraftDuration(d.duration_seconds)), d.color},
             userId, handles);
  };
  auto confirmDelete = [busy, pendingDelete, userId, handles] {
    if (!*pendingDelete) return;
    const std::string id = (*pendingDelete)->id;
    // The confirmation stays open during the delete; deleteMode closes it once the store has
    // answered and any reload is done.
    busy.set(id);
    deleteMode(id, userId, handles);
  };
  auto add = [busy, newDraft, userId, handles, t] {
    const ModeDraft d = *newDraft;
    // A name that is empty or only blanks, no-break spaces included, is replaced by a translated
    // default, so a new mode is not sent without a name.
    std::string name = trimText(d.name, SpaceSet::AsciiAndNoBreak);
    if (name.empty()) name = t("pomodoro.settings_new_mode_name");
    busy.set("new");
    addMode(ModeInput{name, parseDraftDuration(d.duration_minutes), parseDraftDuration(d.duration_seconds), d.color},
            userId, handles);
  };
  // The pointer to member says which text of the draft an input edits, so one function makes the
  // handlers of all four inputs. The id is captured by value because the handler runs long after
  // the loop that created it.
  auto editDraft = [drafts](const std::string& id, std::string ModeDraft::*field) {
    return [drafts, id, field](Event& e) {
      std::string v = targetValue(e);
      drafts.update([&](std::map<std::string, ModeDraft>& m) { m[id].*field = v; });
    };
  };
  auto editNew = [newDraft](std::string ModeDraft::*field) {
    return [newDraft, field](Event& e) {
      std::string v = targetValue(e);
      newDraft.update([&](ModeDraft& d) { d.*field = v; });
    };
  };

  // --- view
  auto fields = [&](const ModeDraft& d, auto edit) {
    // Shared by the mode cards and the box for a new mode; edit takes a pointer to a draft field
    // and returns the handler for it. The min and max attributes guide the browser's number
    // control but do not stop other values from being typed.
    return Children{
        input({type("text"), cls("pomodoro-field pomodoro-field-name"), placeholder(t("pomodoro.settings_name")),
               aria("label", t("pomodoro.settings_name")), value(d.name), disabled(isBusy),
               onInput(edit(&ModeDraft::name))}),
        input({type("number"), cls("pomodoro-field pomodoro-field-number"), attr("min", "0"), attr("max", "240"),
               aria("label", t("pomodoro.settings_minutes")), title(t("pomodoro.settings_minutes")),
               value(d.duration_minutes), disabled(isBusy), onInput(edit(&ModeDraft::duration_minutes))}),
        input({type("number"), cls("pomodoro-field pomodoro-field-number"), attr("min", "0"), attr("max", "59"),
               aria("label", t("pomodoro.settings_seconds")), title(t("pomodoro.settings_seconds")),
               value(d.duration_seconds), disabled(isBusy), onInput(edit(&ModeDraft::duration_seconds))}),
        input({type("color"), cls("pomodoro-field pomodoro-field-color"), aria("label", t("pomodoro.settings_color")),
               title(t("pomodoro.settings_color")), value(d.color), disabled(isBusy),
               onInput(edit(&ModeDraft::color))}),
    };
  };

  Children body;
  // Only the cards give way to the loading text; the box for a new mode below is built in both
  // cases.
  if (slice.modesLoading) {
    body.push_back(p({cls("pomodoro-settings-loading")}, {t("pomodoro.settings_loading")}));
  } else {
    for (std::size_t i = 0; i < slice.modes.size(); ++i) {
      const PomodoroMode& m = slice.modes[i];
      auto found = drafts->find(m.id);
      // A mode can be drawn before the effect has filled its draft, as on the first render after
      // opening. The stored values stand in until then.
      const ModeDraft d = found != drafts->end() ? found->second : toModeDraft(m);
      Children row{div({cls("pomodoro-reorder-arrows")},
                       {button({type("button"), cls("pomodoro-arrow-btn"), aria("label", t("pomodoro.move_up")),
                                disabled(isBusy || i == 0), onClick([move, i] { move(i, -1); })},
                               {icon(kUpIcon, 14)}),
                        button({type("button"), cls("pomodoro-arrow-btn"), aria("label", t("pomodoro.move_down")),
                                disabled(isBusy || i + 1 == slice.modes.size()), onClick([move, i] { move(i, 1); })},
                               {icon(kDownIcon, 14)})})};
      // The reference captures are fine because fields calls this lambda before it returns, and
      // editDraft copies the id into the handler that is kept.
      Children editors = fields(d, [&](std::string ModeDraft::*f) { return editDraft(m.id, f); });
      row.push_back(div({cls("pomodoro-mode-card-fields")}, std::move(editors)));
      // Delete is disabled for the last remaining mode, so the dialog does not let the user empty
      // the list. Its click only records the mode in pendingDelete; the write waits for
      // confirmDelete.
      row.push_back(
          div({cls("pomodoro-mode-card-actions")},
              {button({type("button"), cls("pomodoro-delete-mode-btn"), disabled(isBusy || slice.modes.size() <= 1),
                       onClick([pendingDelete, id = m.id, name = m.name] {
                         pendingDelete.set(PendingDelete{id, name});
                       })},
                      {icon(kTrashIcon, 14), span({}, {t("pomodoro.settings_delete")})}),
               button({type("button"), cls("pomodoro-save-mode-btn"), disabled(isBusy),
                       onClick([save, id = m.id] { save(id); })},
                      {t("pomodoro.settings_save")})}));
      // The key ties a card to its mode, so after a reorder the card moves along with its inputs
      // instead of being refilled by position.
      body.push_back(div({cls("pomodoro-mode-card")}, std::move(row)).keyed(m.id));
    }
  }
  Children newBox{h3({cls("pomodoro-add-heading")}, {t("pomodoro.settings_add_section")})};
  Children newFields = fields(*newDraft, editNew);
  newBox.push_back(div({cls("pomodoro-mode-card-fields")}, std::move(newFields)));
  newBox.push_back(button({type("button"), cls("pomodoro-add-mode-btn"), disabled(isBusy), onClick(add)},
                          {t("pomodoro.settings_add")}));
  body.push_back(div({cls("pomodoro-new-mode-box")}, std::move(newBox)));

  // A mode without a name is called by the generic field label, so the question does not contain a
  // gap.
  const std::string pendingName =
      *pendingDelete ? ((*pendingDelete)->name.empty() ? t("pomodoro.settings_name") : (*pendingDelete)->name)
                     : std::string();
  auto onClose = props.onClose;
  // Both layers sit in one portal, and their order depends on the z-index: the confirmation at
  // 26000 has to stay above the dialog at 25000, or it would open hidden behind it.
  return portal({
      div({cls("pomodoro-settings-backdrop"), role("dialog"), aria("modal", "true"),
           aria("labelledby", "pomodoro-settings-title"), zIndex(25000), onMouseDown([onClose](Event& e) {
             // Presses inside the dialog bubble up to this handler with another target, so only a
             // press on the backdrop itself closes. Using mouse down also means that a text
             // selection begun in a field and released outside does not close it.
             if (e.target() == e.currentTarget() && onClose) onClose();
           })},
          {div({cls("pomodoro-settings-modal")},
               {div({cls("pomodoro-settings-header")},
                    {h2({id("pomodoro-settings-title"), cls("pomodoro-settings-heading")},
                        {t("pomodoro.settings_title")}),
                     button({type("button"), cls("pomodoro-settings-close"), aria("label", t("common.cancel")),
                             onClick([onClose] {
                               if (onClose) onClose();
                             })},
                            {icon(kCloseIcon, 18)})}),
                div({cls("pomodoro-settings-body")}, std::move(body))})}),
      shell::confirmModal(shell::ConfirmModalProps{
          static_cast<bool>(*pendingDelete), t("pomodoro.delete_mode_title"),
          t("pomodoro.delete_mode_message", Json{{"name", pendingName}}), t("pomodoro.settings_delete"), std::nullopt,
          true, 26000, confirmDelete, [pendingDelete] { pendingDelete.set(std::nullopt); }}),
  });
}

// --- the top bar's indicators

Element PomodoroSessionEndBadge(const PomodoroSessionEndBadgeProps& props) {
  auto t = i18n::useTranslation();
  const auto toast = store::useStore(pomodoroStore(), [](const PomodoroState& s) { return s.sessionEndToast; });
  if (!toast) return {};
  const std::string tooltip = t("pomodoro.badge_completed_title", Json{{"name", toast->modeName}});
  // In the navigation the badge is a plain mark, hidden from screen readers and without a click
  // handler. Any other placement gives a labelled button that dismisses the notice.
  if (props.placement == "nav-icon")
    return span({cls("pomodoro-session-badge pomodoro-session-badge--nav"), aria("hidden", "true"), title(tooltip)},
                {"!"});
  return button({type("button"), cls("pomodoro-session-badge pomodoro-session-badge--brand"), title(tooltip),
                 aria("label", t("pomodoro.badge_completed_aria")), onClick([](Event& e) {
                   // Keeps the click from also triggering handlers on the elements around the
                   // badge.
                   e.stopPropagation();
                   pomodoroStore().dismissSessionEndToast();
                 })},
                {"!"});
}

namespace {
// What the countdown needs from the store. While hidden, every field keeps its default, so
// successive slices are equal whatever the timer does.
struct CountdownSlice {
  bool shown = false;
  long long timeLeft = 0;
  bool isRunning = false;
  bool operator==(const CountdownSlice&) const = default;
};
}  // namespace

Element TopBarPomodoroCountdown(const TopBarPomodoroCountdownProps& props) {
  // The tab the countdown answers for, read by its store subscription: on the pomodoro tab a
  // tick changes nothing here and renders nothing.
  auto& tab = useRef<std::shared_ptr<std::string>>();
  // The selector captures this shared string instead of the tab's value. The string is created
  // once and rewritten on every render, so a selector kept from an earlier render still sees the
  // current tab.
  if (!tab.current) tab.current = std::make_shared<std::string>();
  *tab.current = props.activeTab;
  const CountdownSlice s = store::useStore(pomodoroStore(), [tab = tab.current](const PomodoroState& st) {
    const PomodoroMode* mode = findCurrentMode(st);
    const long long full = mode ? modeDurationSeconds(*mode) : 0;
    // Shown away from the pomodoro tab when a mode with a length is current and the timer runs or
    // has been started. With a full length of 1500, paused at 1500 is hidden, paused at 1499 is
    // shown, and running at 1500 is shown.
    const bool shown = *tab != "pomodoro" && full > 0 && (st.isRunning || st.timeLeft < full);
    return shown ? CountdownSlice{true, st.timeLeft, st.isRunning} : CountdownSlice{};
  });
  if (!s.shown) return {};
  const std::string clock = formatClock(static_cast<double>(s.timeLeft));
  // Hidden from screen readers, since the text changes with every second of the countdown.
  return span({classes({{"pomodoro-topbar-countdown", true}, {"pomodoro-topbar-countdown--running", s.isRunning}}),
               aria("hidden", "true"), title(clock)},
              {"[" + clock + "]"});
}

}  // namespace mirelo::tools::pomodoro
