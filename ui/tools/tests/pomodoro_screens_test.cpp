// The pomodoro screen, its modes dialog and the top bar's indicators; how often a tick renders.
#include <gtest/gtest.h>

#include <memory>

#include "platform/render/ui.hpp"
#include "platform/router/router.hpp"
#include "platform/store/theme.hpp"
#include "shell/app_shell.hpp"
#include "shell/ports.hpp"
#include "shell/preferences.hpp"
#include "tools/install.hpp"
#include "tools/pomodoro/pomodoro_view.hpp"
#include "tools/tests/pomodoro_fixture.hpp"

namespace mirelo::tools::pomodoro {
namespace {

using namespace ui;
using nlohmann::json;
using testing::kThreeModes;
using theme::ThemeName;

// A grey or empty mode colour gives way to the theme's own in the tinted themes, while Light and
// Dark keep the grey and paint an empty colour #6366f1. The match ignores letter case, as #64748B
// shows, and a real colour such as #e11d48 passes through unchanged. Navy tells the two cases
// apart: a grey becomes #38bdf8, an empty colour #0ea5e9.
TEST(PomodoroRing, ThemedColourAndOffset) {
  struct Case {
    const char* colour;
    ThemeName theme;
    const char* expected;
  } cases[] = {
      {"#64748b", ThemeName::Navy, "#38bdf8"},  {"#64748B", ThemeName::Navy, "#38bdf8"},
      {"#64748b", ThemeName::Light, "#64748b"}, {"#52525b", ThemeName::Coral, "#e11d48"},
      {"#71717a", ThemeName::Sun, "#b45309"},   {"#71717a", ThemeName::Dark, "#71717a"},
      {"#e11d48", ThemeName::Sky, "#e11d48"},   {"", ThemeName::Mint, "#059669"},
      {"", ThemeName::Light, "#6366f1"},        {"", ThemeName::Dark, "#6366f1"},
      {"", ThemeName::Navy, "#0ea5e9"},         {"#52525b", ThemeName::Mint, "#059669"},
  };
  for (const Case& c : cases) EXPECT_EQ(themedRingColour(c.colour, c.theme), c.expected) << c.colour;
  EXPECT_NEAR(kRingCircumference, 678.58, 0.01);
  // The offset is the part of the ring left undrawn: 1 - 375/1500 = 0.75 of the circumference,
  // about 508.94.
  EXPECT_NEAR(ringOffset(375, 1500), kRingCircumference * 0.75, 1e-9) << "a quarter of the circle left";
  EXPECT_NEAR(ringOffset(1500, 1500), 0, 1e-9);
  // A total of zero must not be divided by; the ring is then simply empty.
  EXPECT_NEAR(ringOffset(10, 0), kRingCircumference, 1e-9);
  // The draft parser reads leading digits after spaces and falls back to 0. It does not clamp, so
  // 500 stays 500 here and is cut to 240 only when the card is saved.
  EXPECT_EQ(parseDraftDuration("500"), 500);
  EXPECT_EQ(parseDraftDuration(" 12abc"), 12);
  EXPECT_EQ(parseDraftDuration("abc"), 0);
  EXPECT_EQ(parseDraftDuration(""), 0);
}

class PomodoroScreen : public testing::PomodoroTest {
 protected:
  // Puts two modes and a timer straight into the store, with no request to answer. m1 lasts 1500
  // s, so timeLeft 1500 with running false means a timer that was not started; any smaller value
  // means one that was.
  void setModes(long long timeLeft, bool running, std::optional<std::string> current = "m1") {
    store().update([&](PomodoroState& s) {
      s.modes = {PomodoroMode{"m1", "Escritura", 25, 0, "#e11d48", 0}, PomodoroMode{"m2", "Pausa", 5, 0, "#64748b", 1}};
      s.currentModeId = current;
      s.timeLeft = timeLeft;
      s.isRunning = running;
    });
    settle();
  }
};

// The countdown is hidden on the pomodoro tab, for a timer that stands stopped at its full length,
// and when the current mode is absent or not in the list. A paused timer with time used still
// shows, only without the running class: 375 s reads [06:15].
TEST_F(PomodoroScreen, CountdownShowsOnlyWhenStartedAndAwayFromTheTab) {
  struct Case {
    const char* tab;
    long long timeLeft;
    bool running;
    std::optional<std::string> current;
    std::optional<std::string> text;
    bool pulsing;
  } cases[] = {
      {"canvas", 1500, false, "m1", std::nullopt, false}, {"canvas", 1499, true, "m1", "[24:59]", true},
      {"canvas", 1500, true, "m1", "[25:00]", true},      {"canvas", 375, false, "m1", "[06:15]", false},
      {"pomodoro", 375, true, "m1", std::nullopt, false}, {"wiki", 100, true, std::nullopt, std::nullopt, false},
      {"wiki", 100, true, "gone", std::nullopt, false},
  };
  for (const Case& c : cases) {
    setModes(c.timeLeft, c.running, c.current);
    screen.render(component(TopBarPomodoroCountdown, TopBarPomodoroCountdownProps{c.tab}));
    dom::NodeId node = screen.byClass("pomodoro-topbar-countdown");
    ASSERT_EQ(node != dom::kNoNode, c.text.has_value()) << c.tab << " " << c.timeLeft;
    if (c.text) {
      EXPECT_EQ(screen.text(node), *c.text);
      EXPECT_EQ(screen.hasClass(node, "pomodoro-topbar-countdown--running"), c.pulsing);
      EXPECT_EQ(screen.attribute(node, "aria-hidden"), "true");
    }
    // Each case mounts anew, so a countdown left from the case before cannot satisfy the next
    // lookup.
    screen.unmount();
  }
}

// Both badges read the same sessionEndToast in the store. The brand one is a button that clears
// it; the nav icon's is decoration, hidden from assistive technology.
TEST_F(PomodoroScreen, BadgeShowsTheFinishedModeAndTheBrandOneDismisses) {
  setModes(0, true);
  screen.render(fragment({component(PomodoroSessionEndBadge, PomodoroSessionEndBadgeProps{"brand"}),
                          component(PomodoroSessionEndBadge, PomodoroSessionEndBadgeProps{"nav-icon"})}));
  // Zero seconds left is not enough for a badge: only finishInterval sets the notice.
  EXPECT_EQ(screen.byClass("pomodoro-session-badge"), dom::kNoNode);
  store().finishInterval();
  settle();
  auto badges = screen.allByClass("pomodoro-session-badge");
  ASSERT_EQ(badges.size(), 2u);
  // The title names the mode that ended, although finishInterval has by now made m2 the current
  // one.
  EXPECT_EQ(screen.attribute(badges[0], "title"), "Interval finished: Escritura");
  EXPECT_EQ(screen.attribute(badges[1], "aria-hidden"), "true");
  dom::NodeId brand = screen.byRole("button", "Pomodoro interval completed");
  ASSERT_NE(brand, dom::kNoNode);
  screen.click(brand);
  EXPECT_FALSE(state().sessionEndToast);
  // Clearing the shared notice removes the nav icon's badge along with the clicked one.
  EXPECT_TRUE(screen.allByClass("pomodoro-session-badge").empty());
}

// Follows one mount through its two reads, first the modes and then the state, and checks what the
// controls allow at each stage before the timer is started for real.
TEST_F(PomodoroScreen, LoadsOnMountAndWaitsWhileLoading) {
  screen.render(component(PomodoroView, PomodoroViewProps{"u1"}));
  EXPECT_EQ(screen.text(screen.byRole("timer")), "--:--");
  EXPECT_NE(screen.byText("Loading…"), dom::kNoNode);
  screen.click(screen.byRole("button", "Start"));
  EXPECT_FALSE(state().isRunning) << "Play does nothing while loading";
  reply(*new auto(takeRequest("pomodoro_modes")), 200, kThreeModes);
  settle();
  // Modes are there, the state is not yet: pills and Reset stay disabled.
  auto pills = screen.allByRole("tab");
  ASSERT_EQ(pills.size(), 3u);
  // With the modes alone, a switch or reset would act on a timer whose stored row has not arrived.
  EXPECT_TRUE(screen.dom().property(pills[0], "disabled").boolean);
  EXPECT_TRUE(screen.dom().property(screen.byRole("button", "Reset"), "disabled").boolean);
  reply(
      *new auto(takeRequest("pomodoro_state")), 200,
      R"([{"user_id":"u1","current_mode_id":"m2","time_left":75,"is_running":false,"sessions_completed":4,"end_timestamp":null}])");
  settle();
  EXPECT_EQ(screen.text(screen.byRole("timer")), "01:15");
  EXPECT_EQ(screen.attribute(screen.allByRole("tab")[1], "aria-selected"), "true");
  EXPECT_NE(screen.byText("Sessions completed: 4"), dom::kNoNode);
  EXPECT_NE(screen.byText("Descanso corto"), dom::kNoNode);
  dom::NodeId progress = screen.byClass("pomodoro-ring-progress");
  EXPECT_EQ(screen.attribute(progress, "stroke"), "#fb7185");
  // 75/300 leaves 0.75 of 678.58 undrawn, written to the attribute with two decimals.
  EXPECT_EQ(screen.attribute(progress, "stroke-dashoffset"), "508.94") << "75 of 300 s left: a quarter drawn";

  // "default" means the user has not answered yet, the one state in which pressing Start asks for
  // permission.
  notifications.state = "default";
  screen.click(screen.byRole("button", "Start"));
  EXPECT_EQ(notifications.requests, 1) << "permission asked before starting";
  EXPECT_TRUE(state().isRunning);
  EXPECT_NE(screen.byRole("button", "Pause"), dom::kNoNode);
  // Starting writes the row. It is answered here so that the write is not still in flight when the
  // mode is switched.
  answerWrite();
  screen.click(screen.byRole("tab", "Descanso largo"));
  EXPECT_EQ(state().currentModeId, "m3");
  // Choosing another mode stops a running timer; it does not carry on with the new length.
  EXPECT_FALSE(state().isRunning);
}

// The alert shows the message field of the backend's error body as it came.
TEST_F(PomodoroScreen, AFailedLoadShowsItsErrorInRed) {
  screen.render(component(PomodoroView, PomodoroViewProps{"u1"}));
  reply(*new auto(takeRequest("pomodoro_modes")), 500, R"({"message":"relation missing"})");
  settle();
  dom::NodeId error = screen.byRole("alert");
  ASSERT_NE(error, dom::kNoNode);
  EXPECT_EQ(screen.text(error), "relation missing");
  EXPECT_TRUE(screen.hasClass(error, "pomodoro-error"));
}

class ModesDialog : public PomodoroScreen {
 protected:
  // The view starts its own load on mounting and load() asks again for the same user. The store
  // joins equal loads in flight, so load() finds one request of each kind to answer. The row
  // leaves m1 stopped at its full 1500 s.
  void open() {
    screen.render(component(PomodoroView, PomodoroViewProps{"u1"}));
    load(
        R"({"user_id":"u1","current_mode_id":"m1","time_left":1500,"is_running":false,"sessions_completed":0,"end_timestamp":null})");
    screen.click(screen.byRole("button", "Mode settings"));
  }
  // Answers kNoNode while the dialog is closed, which the tests use to check that it went away.
  dom::NodeId dialog() { return screen.byRole("dialog", "Pomodoro modes"); }
  // Answers the modes read the dialog makes after each action.
  void answerRefetch(const char* modes = kThreeModes) {
    reply(*new auto(takeRequest("pomodoro_modes")), 200, modes);
    settle();
  }
};

// The node with the dialog role is the backdrop itself, and the panel lies inside it. A press on
// the backdrop closes, as does Cancel; one that begins in the panel must not, even though it
// happens within the dialog node.
TEST_F(ModesDialog, OpensOverTheScreenAndClosesFromTheBackdropOnly) {
  open();
  ASSERT_NE(dialog(), dom::kNoNode);
  EXPECT_EQ(screen.style(dialog(), "z-index"), "25000");
  EXPECT_EQ(screen.allByClass("pomodoro-mode-card").size(), 3u);
  screen.pointer(screen.byClass("pomodoro-settings-modal"), "mousedown", 10, 10);
  EXPECT_NE(dialog(), dom::kNoNode) << "a press inside the panel keeps it";
  screen.pointer(dialog(), "mousedown", 1, 1);
  EXPECT_EQ(dialog(), dom::kNoNode);
  screen.click(screen.byRole("button", "Mode settings"));
  screen.click(screen.byRole("button", "Cancel"));
  EXPECT_EQ(dialog(), dom::kNoNode);
}

TEST_F(ModesDialog, ArrowsAtTheEndsAndDeleteOfTheLastAreDisabled) {
  open();
  auto ups = screen.allByRole("button", "Move up");
  auto downs = screen.allByRole("button", "Move down");
  ASSERT_EQ(ups.size(), 3u);
  EXPECT_TRUE(screen.dom().property(ups[0], "disabled").boolean);
  EXPECT_FALSE(screen.dom().property(ups[1], "disabled").boolean);
  EXPECT_TRUE(screen.dom().property(downs[2], "disabled").boolean);

  // Moving the first card down asks for the order m2, m1, m3.
  screen.click(downs[0]);
  EXPECT_TRUE(screen.dom().property(screen.allByClass("pomodoro-save-mode-btn")[0], "disabled").boolean)
      << "busy while reordering";
  // A reorder writes every mode in its new order, even m3, whose place did not change. Each answer
  // echoes the id, because an empty list would count as a refused write.
  for (const char* id : {"m2", "m1", "m3"}) {
    auto write = takeRequest("pomodoro_modes");
    EXPECT_NE(write.request.url.find(std::string("id=eq.") + id), std::string::npos);
    reply(write, 200, std::string(R"([{"id":")") + id + "\"}]");
  }
  settle();
  EXPECT_EQ(state().modes[0].id, "m2");
  EXPECT_FALSE(screen.dom().property(screen.allByClass("pomodoro-save-mode-btn")[0], "disabled").boolean);

  // Shrinks the list in the store directly, leaving a single Delete button to look up. The last
  // mode may not be deleted, as the timer needs one to run.
  store().update([](PomodoroState& s) { s.modes.resize(1); });
  settle();
  EXPECT_TRUE(screen.dom().property(screen.byRole("button", "Delete"), "disabled").boolean);
}

// Saving sends the whole card in one patch: an empty name becomes "Modo" and 500 minutes become
// 240. The inputs must then show what was stored, not what was typed.
TEST_F(ModesDialog, SaveClampsAndRefillsTheCards) {
  open();
  auto names = screen.allByClass("pomodoro-field-name");
  screen.changeValue(names[0], "");
  screen.changeValue(screen.allByRole("spinbutton", "Min")[0], "500");
  screen.click(screen.allByClass("pomodoro-save-mode-btn")[0]);
  auto patch = takeRequest("pomodoro_modes");
  EXPECT_EQ(json::parse(patch.request.body),
            (json{{"name", "Modo"}, {"duration_minutes", 240}, {"duration_seconds", 0}, {"color", "#e11d48"}}));
  reply(patch, 200, R"([{"id":"m1"}])");
  settle();
  // m1 is current and stopped, so its new length also changes the time left, and the timer row is
  // written besides the mode.
  answerWrite();  // the current mode's new length
  answerRefetch(
      R"([{"id":"m1","name":"Modo","duration_minutes":240,"duration_seconds":0,"color":"#e11d48","sort_order":0}])");
  // The drafts are filled again from the modes just read, replacing the empty name and the 500.
  EXPECT_EQ(screen.value(screen.allByClass("pomodoro-field-name")[0]), "Modo");
  EXPECT_EQ(screen.value(screen.allByRole("spinbutton", "Min")[0]), "240");

  // A refused save is logged; the dialog stays usable.
  screen.click(screen.allByClass("pomodoro-save-mode-btn")[0]);
  reply(*new auto(takeRequest("pomodoro_modes")), 403, R"({"message":"denied"})");
  settle();
  EXPECT_EQ(logs.back(), "error: [pomodoro] PomodoroSettingsModal handleSave failed denied");
  EXPECT_NE(dialog(), dom::kNoNode);
  // The busy state must end on failure too, or the buttons would stay disabled for good.
  EXPECT_FALSE(screen.dom().property(screen.allByClass("pomodoro-save-mode-btn")[0], "disabled").boolean);
}

TEST_F(ModesDialog, AddWithoutANameTakesTheCatalogsAndDeleteAsksFirst) {
  open();
  // The new-mode box comes after the cards, so its inputs are the last of each kind.
  screen.changeValue(screen.allByRole("spinbutton", "Min").back(), "0");
  screen.changeValue(screen.allByRole("spinbutton", "Sec").back(), "0");
  screen.click(screen.byClass("pomodoro-add-mode-btn"));
  // Adding first asks the auth service who the user is and inserts only after that answer.
  reply(*new auto(takeRequest("/auth/v1/user")), 200, R"({"id":"u1"})");
  auto insert = takeRequest("pomodoro_modes");
  json row = json::parse(insert.request.body);
  EXPECT_EQ(row["name"], "New mode");
  EXPECT_EQ(row["duration_minutes"], 0);
  // A length of 0:00 is raised to one second, the shortest a mode may have.
  EXPECT_EQ(row["duration_seconds"], 1);
  reply(
      insert, 201,
      R"([{"id":"m4","name":"New mode","duration_minutes":0,"duration_seconds":1,"color":"#e11d48","sort_order":3}])");
  // This answer lists the original three modes without m4, so the second Delete below still
  // belongs to m2.
  answerRefetch();
  EXPECT_EQ(screen.value(screen.allByRole("spinbutton", "Min").back()), "25") << "the new-mode box starts again";

  screen.click(screen.allByRole("button", "Delete")[1]);
  dom::NodeId question = screen.byText("Are you sure you want to delete «Descanso corto»? This cannot be undone.");
  ASSERT_NE(question, dom::kNoNode);
  // The click only opens the question; nothing is sent before it is confirmed.
  EXPECT_EQ(count("pomodoro_modes"), 0u);
  // The question must lie above the modes dialog, whose layer is 25000.
  EXPECT_EQ(screen.style(screen.byClass("confirm-modal-layer"), "z-index"), "26000");
  screen.click(screen.byClass("confirm-modal-btn-ok"));
  auto del = takeRequest("pomodoro_modes");
  EXPECT_EQ(del.request.method, "DELETE");
  reply(del, 200, R"([{"id":"m2"}])");
  settle();
  // Deleting m2 writes the timer row even though m1 is current, since a deletion always stops and
  // resets the timer.
  answerWrite();
  answerRefetch(
      R"([{"id":"m1","name":"Escritura","duration_minutes":25,"duration_seconds":0,"color":"#e11d48","sort_order":0}])");
  EXPECT_EQ(screen.byClass("confirm-modal-layer"), dom::kNoNode);
  EXPECT_EQ(screen.allByClass("pomodoro-mode-card").size(), 1u);
}

// The whole interface: a tick renders the pomodoro screen's clock on its tab and the countdown
// elsewhere, nothing else.
class TickRenders : public testing::PomodoroTest {
 protected:
  // Ports and preferences outlive a single test, so they are reset before the tools area is
  // installed and again in TearDown.
  void SetUp() override {
    PomodoroTest::SetUp();
    shell::resetShellPorts();
    shell::resetPreferenceStores();
    theme::setRootElement(&root);
    installToolsArea();
  }
  void TearDown() override {
    PomodoroTest::TearDown();
    shell::resetShellPorts();
    shell::resetPreferenceStores();
    // The theme holds a pointer to this fixture's root, which must be cleared before the fixture
    // is destroyed.
    theme::setRootElement(nullptr);
  }
  theme::MemoryRootElement root;
  // The application gets a bare pointer to the history, so the fixture owns it and keeps it alive
  // through TearDown.
  std::unique_ptr<router::MemoryHistory> history;
};

TEST_F(TickRenders, OncePerTickForTheScreenAndTheCountdownOnly) {
  history = std::make_unique<router::MemoryHistory>("/");
  screen.storage().setItem("hideWelcomeModal", "true");
  installClient();
  screen.render(component(shell::AppRoot, shell::AppRootProps{history.get()}));
  settle();
  reply(*new auto(takeRequest("pomodoro_modes")), 200, kThreeModes);
  reply(*new auto(takeRequest("pomodoro_state")), 200, "[]");
  settle();
  // The backend had no timer row, so the store creates one.
  answerWrite();
  // Going back and forward again leaves the history at /project/p1.
  history->push("/project/p1");
  history->go(-1);
  history->go(1);
  settle();
  // Opening the tab mounts the view, which reads modes and state again although the shell has
  // loaded them already.
  screen.click(screen.byRole("button", "Pomodoro timer"));
  reply(*new auto(takeRequest("pomodoro_modes")), 200, kThreeModes);
  reply(
      *new auto(takeRequest("pomodoro_state")), 200,
      R"([{"user_id":"u1","current_mode_id":"m1","time_left":1500,"is_running":false,"sessions_completed":0,"end_timestamp":null}])");
  settle();
  screen.click(screen.byRole("button", "Start"));
  answerWrite();
  screen.advance(1000);  // past the first tick, which may fall within the same second

  // Runs ten seconds and answers how many renders they took. The check on timeLeft matters: a
  // stopped clock would also render little, and must not pass for an efficient one.
  auto measure = [&](const char* what) {
    const long long before = state().timeLeft;
    const std::size_t renders = screen.root().renderCount();
    // Steps of one second give ten separate ticks; a single jump of ten seconds could be caught up
    // by one.
    for (int i = 0; i < 10; ++i) screen.advance(1000);
    EXPECT_EQ(state().timeLeft, before - 10) << what;
    return screen.root().renderCount() - renders;
  };
  EXPECT_EQ(measure("on the pomodoro tab"), 10u) << "the screen's clock alone, once per tick";
  EXPECT_EQ(screen.text(screen.byRole("timer")), formatClock(static_cast<double>(state().timeLeft)));

  // The renders caused by the click itself are not counted, as measure reads its starting count
  // afterwards.
  screen.click(screen.byRole("button", "Canvas"));
  EXPECT_EQ(measure("on another tab"), 10u) << "the countdown alone";
  EXPECT_EQ(screen.text(screen.byClass("pomodoro-topbar-countdown")),
            "[" + formatClock(static_cast<double>(state().timeLeft)) + "]");
}

}  // namespace
}  // namespace mirelo::tools::pomodoro
