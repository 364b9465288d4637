// The settings dialog's frame: the loader's project, which sections show and where the
// dialog starts and falls back, the ownership check, moving the window, toasts and the colours.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"
#include "settings/colors.hpp"
#include "settings/settings_modal.hpp"
#include "shell/ports.hpp"
#include "tests/backend_fixture.hpp"

namespace mirelo::settings {
namespace {

using namespace ui;
using S = SettingsSectionId;

// --- the loader

TEST(ProjectIdFromPath, TakesTheSegmentAfterProject) {
  // Each path pins one edge. The id ends at the next slash, so /project/p1/wiki gives p1; an empty
  // segment gives no id; and "project" must be the whole first segment, so /projects/p1 and
  // /x/project/p1 give none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/", std::nullopt},         {"/project/p1", "p1"},          {"/project/p1/wiki", "p1"},
      {"/project/", std::nullopt}, {"/projects/p1", std::nullopt}, {"/x/project/p1", std::nullopt}};
  for (const auto& [path, id] : cases) EXPECT_EQ(projectIdFromPath(path), id) << path;
}

// --- sections

std::string codes(const std::vector<S>& ids) {
  // Joins the codes with single spaces and none at either end, the form SettingsDialog::sidebar()
  // also builds, so the expected lists read alike in both kinds of test. An empty list gives an
  // empty string.
  std::string out;
  for (S id : ids) out += (out.empty() ? "" : " ") + std::string(sectionCode(id));
  return out;
}

// The codes are compared as one string, so the order of the sections is checked as well as their
// presence.
TEST(SettingsSections, VisibleAndInitialPerRole) {
  struct Case {
    const char* who;
    // Going by the case labels, the three flags are an open project, view-only access and
    // ownership, in that order.
    SectionRules rules;
    const char* visible;
    S initial;
  };
  // exportar and stats need a project that is not view-only, and colaboradores needs ownership on
  // top. The start is exportar where it shows. A viewer starts on temas, but without a project the
  // start is preferencias, although both see the same list.
  const Case cases[] = {
      {"no project", {false, false, false}, "temas preferencias roadmap usuario social contacto", S::Preferencias},
      {"owner",
       {true, false, true},
       "exportar temas preferencias roadmap stats colaboradores usuario social contacto",
       S::Exportar},
      {"editor",
       {true, false, false},
       "exportar temas preferencias roadmap stats usuario social contacto",
       S::Exportar},
      {"viewer", {true, true, false}, "temas preferencias roadmap usuario social contacto", S::Temas},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(codes(visibleSections(c.rules)), c.visible) << c.who;
    EXPECT_EQ(initialSection(c.rules), c.initial) << c.who;
  }
}

// A selected section that is still visible is kept. A hidden one gives way to the section that
// initialSection picks for the same rules.
TEST(SettingsSections, HiddenSectionsFallBack) {
  struct Case {
    const char* what;
    S selected;
    SectionRules rules;
    S expected;
  };
  // The selection Colaboradores appears with four sets of rules and ends in four places: Exportar
  // for an editor, Temas for a viewer, Preferencias without a project, and itself for the owner.
  const Case cases[] = {
      {"sent out while stats shows", S::Stats, {false, false, false}, S::Preferencias},
      {"sent out while exportar shows", S::Exportar, {false, false, false}, S::Preferencias},
      {"made a viewer while stats shows", S::Stats, {true, true, false}, S::Temas},
      {"collaborators without ownership", S::Colaboradores, {true, false, false}, S::Exportar},
      {"collaborators as a viewer", S::Colaboradores, {true, true, false}, S::Temas},
      {"collaborators without a project", S::Colaboradores, {false, false, false}, S::Preferencias},
      {"owner keeps collaborators", S::Colaboradores, {true, false, true}, S::Colaboradores},
      {"account stays", S::Usuario, {false, false, false}, S::Usuario},
  };
  for (const auto& c : cases) EXPECT_EQ(fallbackSection(c.selected, c.rules), c.expected) << c.what;
}

// --- the drag clamp

TEST(ClampPanelPosition, KeepsTheHeaderReachable) {
  // A 750 x 600 panel with a 60 px header in a 1280 x 800 window.
  struct Case {
    const char* what;
    PanelPosition wanted;
    double width;
    PanelPosition expected;
  };
  // At least 120 px of the panel stays inside the window sideways, so a 750 px panel may go left
  // to 120 - 750 = -630 and right to 1280 - 120 = 1160. Downwards the whole header stays, 800 - 60
  // = 740. A panel narrower than 120 px is kept whole, which gives 0 and 1280 - 90 = 1190.
  const Case cases[] = {
      {"inside", {100, 100}, 750, {100, 100}},
      {"far left", {-5000, 100}, 750, {120 - 750, 100}},
      {"far right", {5000, 100}, 750, {1280 - 120, 100}},
      {"far up", {100, -5000}, 750, {100, 0}},
      {"far down", {100, 5000}, 750, {100, 800 - 60}},
      {"narrow panel stays whole", {-5000, 100}, 90, {0, 100}},
      {"narrow panel at the right", {5000, 100}, 90, {1280 - 90, 100}},
  };
  // The height of the panel is not an argument: only its width and the header's height limit the
  // position.
  for (const auto& c : cases) EXPECT_EQ(clampPanelPosition(c.wanted, c.width, 60, 1280, 800), c.expected) << c.what;
  // A window lower than the header keeps the header at the top.
  EXPECT_EQ(clampPanelPosition({0, 300}, 750, 60, 1280, 40).y, 0);
}

// --- colours and the injected rules

TEST(SettingsModalColors, PerTheme) {
  using theme::ThemeName;
  struct Case {
    ThemeName theme;
    const char *ink, *border, *panelBg, *backdrop, *shadow, *timeline;
  };
  // The light and accent themes share one ink and one backdrop and differ in border, panel, shadow
  // and timeline. Dark and navy each bring their own backdrop. Values are compared as text, so the
  // letter case of a hex colour matters.
  const Case cases[] = {
      {ThemeName::Light, "#18181b", "#e4e4e7", "#ffffff", "rgba(24, 24, 27, 0.52)",
       "0 25px 50px -12px rgba(24, 24, 27, 0.1)", "linear-gradient(180deg, #3f3f46 0%, #a1a1aa 100%)"},
      {ThemeName::Dark, "#fafafa", "#3f3f46", "#09090b", "rgba(9, 9, 11, 0.88)",
       "0 25px 50px -12px rgba(0, 0, 0, 0.55)", "linear-gradient(180deg, #71717a 0%, #52525b 100%)"},
      {ThemeName::Navy, "#f8fafc", "rgba(51, 65, 85, 0.85)", "#020617", "rgba(2, 6, 23, 0.92)",
       "0 25px 50px -12px rgba(0, 0, 0, 0.55)", "linear-gradient(180deg, #1e40af 0%, #1c4f7a 100%)"},
      {ThemeName::Coral, "#18181b", "#F28C8C", "#FFE5EC", "rgba(24, 24, 27, 0.52)",
       "0 25px 50px -12px rgba(214, 69, 80, 0.18)", "linear-gradient(180deg, #D64550 0%, #F28C8C 100%)"},
      {ThemeName::Sky, "#18181b", "#7dd3fc", "#e0f2fe", "rgba(24, 24, 27, 0.52)",
       "0 25px 50px -12px rgba(2, 132, 199, 0.14)", "linear-gradient(180deg, #0284c7 0%, #7dd3fc 100%)"},
      {ThemeName::Mint, "#18181b", "#6ee7b7", "#ecfdf5", "rgba(24, 24, 27, 0.52)",
       "0 25px 50px -12px rgba(5, 150, 105, 0.14)", "linear-gradient(180deg, #059669 0%, #6ee7b7 100%)"},
      {ThemeName::Sun, "#18181b", "#fcd34d", "#fffbeb", "rgba(24, 24, 27, 0.52)",
       "0 25px 50px -12px rgba(202, 138, 4, 0.14)", "linear-gradient(180deg, #ca8a04 0%, #fcd34d 100%)"},
  };
  for (const auto& c : cases) {
    SettingsModalColors k = settingsModalColors(c.theme);
    const std::string name(theme::themeCode(c.theme));
    EXPECT_EQ(k.ink, c.ink) << name;
    EXPECT_EQ(k.border, c.border) << name;
    EXPECT_EQ(k.panelBg, c.panelBg) << name;
    EXPECT_EQ(k.backdrop, c.backdrop) << name;
    EXPECT_EQ(k.shadow, c.shadow) << name;
    EXPECT_EQ(k.timeline, c.timeline) << name;
    // The overload that takes a stored code must agree with the one that takes the enum, for each
    // theme in the table.
    EXPECT_EQ(settingsModalColors(name), k) << name;
  }
  // An unknown code gives the light colours instead of failing.
  EXPECT_EQ(settingsModalColors("not-a-theme"), settingsModalColors(theme::ThemeName::Light));
}

TEST(SettingsThemeStyleRules, ScopedToTheThemeAndBuiltFromItsPalette) {
  using theme::ThemeName;
  // Light and dark inject nothing, so the checks below cover only themes that produce rules.
  EXPECT_EQ(settingsThemeStyleRules(ThemeName::Light), "");
  EXPECT_EQ(settingsThemeStyleRules(ThemeName::Dark), "");
  struct Case {
    ThemeName theme;
    // Pieces that must occur somewhere in the generated text. They are substrings, so declarations
    // outside them can change without breaking the test.
    std::vector<std::string> holds;
  };
  // The pieces tie rules to palette values. Coral's accent #D64550, for example, has to come back
  // as the background of the current item and as the border of the danger button.
  const Case cases[] = {
      {ThemeName::Coral,
       {".settings-modal-panel[data-mirelo-theme=\"coral\"] .settings-modal-nav-item{background:#FFB3C6 "
        "!important;color:#18181b",
        "[aria-current=\"page\"]{background:#D64550 !important;color:#ffffff !important;box-shadow:0 1px 2px rgba(214, "
        "69, 80, 0.25)",
        ".settings-modal-close{background:#ffffff !important;border-color:#F28C8C !important;color:#64748b",
        ".settings-coral-danger{background:#FB6F92 !important;border-color:#D64550 !important;color:#18181b "
        "!important;}",
        "linear-gradient(135deg, #FFE5EC 0%, #ffffff 50%, #FFE5EC 100%)",
        ".settings-coral-surface{background:rgba(255, 255, 255, 0.45)"}},
      {ThemeName::Navy,
       {".settings-modal-panel[data-mirelo-theme=\"navy\"] .settings-modal-nav-item{background:#14365a "
        "!important;color:#cbd5e1",
        ".settings-modal-close{background:rgba(15, 23, 42, 0.65) !important;border-color:rgba(56, 189, 248, 0.22) "
        "!important;color:#bae6fd",
        ".settings-modal-close:hover{background:#1c4f7a",
        "linear-gradient(135deg, #0a1628 0%, #1c4f7a 38%, #14365a 100%)",
        ".settings-coral-surface{background:rgba(148, 163, 184, 0.07)",
        // White fields with dark ink, not the dark chrome's light text; dark pill buttons keep theirs.
        "select, .settings-modal-panel[data-mirelo-theme=\"navy\"] textarea{background:#ffffff "
        "!important;border-color:#1c4f7a "
        "!important;color:#18181b !important;}",
        ".bg-zinc-900:not(button)"}},
      // Near-black ink where white would read under 3:1: sun's amber, the bright strong buttons.
      {ThemeName::Sun,
       {"[data-mirelo-theme=\"sun\"] .settings-coral-btn{background:#fef3c7 !important;border-color:#ca8a04",
        "[aria-current=\"page\"]{background:#ca8a04 !important;color:#18181b !important;",
        ".settings-coral-danger{background:#eab308 !important;border-color:#ca8a04 !important;color:#18181b "
        "!important;}"}},
      {ThemeName::Mint,
       {".settings-coral-danger{background:#10b981 !important;border-color:#059669 !important;color:#18181b "
        "!important;}"}},
  };
  for (const auto& c : cases) {
    const std::string css = settingsThemeStyleRules(c.theme);
    for (const auto& piece : c.holds) EXPECT_NE(css.find(piece), std::string::npos) << piece;
    // Every selector of every rule is scoped to the panel of this theme.
    const std::string scope =
        ".settings-modal-panel[data-mirelo-theme=\"" + std::string(theme::themeCode(c.theme)) + "\"] ";
    // Walks the text one rule per line, which works only while the generator ends each rule with a
    // newline and puts none inside a rule. The last line may lack its newline.
    for (std::size_t at = 0; at < css.size();) {
      std::size_t end = css.find('\n', at);
      if (end == std::string::npos) end = css.size();
      // The text before the first brace is the selector list of the rule.
      const std::string selectors = css.substr(at, css.find('{', at) - at);
      // Each selector in the list is checked by itself, because a scope on the first one does not
      // carry over to those after the comma. An unscoped one would restyle elements outside the
      // panel.
      for (std::size_t s = 0; s < selectors.size();) {
        std::size_t comma = selectors.find(", ", s);
        if (comma == std::string::npos) comma = selectors.size();
        // Compares in place from s, so the scope must be the very start of the selector and not
        // merely occur in it.
        EXPECT_EQ(selectors.compare(s, scope.size(), scope), 0) << selectors.substr(s, comma - s);
        s = comma + 2;
      }
      at = end + 1;
    }
  }
}

// A failure stays 1.6 seconds longer than a success. ToastReplacesAndKeepsItsOwnTime builds its
// waiting times on these two values.
TEST(Toast, LastsBySuccess) {
  EXPECT_EQ(toastDurationMs(true), 3200);
  EXPECT_EQ(toastDurationMs(false), 4800);
}

// --- the dialog on the scripted backend

Element FakeSocial(const shell::SettingsSectionContext& c) {
  // Stands in for the social section with one button per toast outcome and a line that repeats the
  // theme it was given. The handlers copy showToast, so they hold no reference into the context
  // after the render.
  return div({}, {button({type("button"), onClick([show = c.showToast] { show(true, "saved"); })}, {"ok toast"}),
                  button({type("button"), onClick([show = c.showToast] { show(false, "failed"); })}, {"bad toast"}),
                  span({}, {"social theme " + c.theme})});
}

// A section that keeps its state while the dialog is open: counts its mounts and its clicks.
int keeperMounts = 0;
// The hooks run before the check of shown, so a hidden section still goes through them and keeps
// its click count. Returning early above them would break the fixed order of hook calls.
Element FakeKeeper(const shell::SettingsSectionContext& c) {
  auto clicks = useState(0);
  // Empty deps run the effect once per mount, so a section that was dropped and built again would
  // raise the count to 2.
  useEffect([] { ++keeperMounts; }, deps());
  if (!c.shown) return Element();
  return button({type("button"), onClick([clicks] { clicks.set(*clicks + 1); })}, {"kept " + std::to_string(*clicks)});
}

// Mounts the real dialog over a scripted backend, a memory root element and a fake social section.
// Tests call show(), answer the ownership request when they need it, and read the result back
// through sidebar() and currentSection().
class SettingsDialog : public shell::testing::BackendScreenTest {
 protected:
  // The ports are reset before the fake section is registered, since a reset afterwards would drop
  // it. The window is 1280 x 800, the size the clamp cases use, so the drag limits come out the
  // same.
  void SetUp() override {
    BackendScreenTest::SetUp();
    shell::resetShellPorts();
    theme::setRootElement(&root);
    shell::registerArea("social").settingsSection(
        {"social", [](const shell::SettingsSectionContext& c) { return component(FakeSocial, c); }});
    auto& d = screen.dom();
    d.setProperty(dom::kWindow, "innerWidth", 1280.0);
    d.setProperty(dom::kWindow, "innerHeight", 800.0);
  }
  // The root element is a member of the fixture, so the global pointer to it is cleared before the
  // fixture is destroyed.
  void TearDown() override {
    BackendScreenTest::TearDown();
    shell::resetShellPorts();
    theme::setRootElement(nullptr);
  }
  // The signed-in user is always "u1", so answerOwner("u1") makes that user the owner and another
  // id does not. The close callback only counts, so the dialog stays rendered after a close.
  SettingsModalProps props(std::optional<std::string> project, bool reader = false) {
    SettingsModalProps p;
    p.onClose = [this] { ++closed; };
    p.projectId = std::move(project);
    p.currentUserId = "u1";
    p.readerProjectSettings = reader;
    return p;
  }
  // A second call renders new props into the same screen, which is how the tests move an open
  // dialog to another project or out of one.
  void show(SettingsModalProps p) {
    screen.render(component(SettingsModal, std::move(p)));
    settle();
  }
  // Section codes of the navigation items in document order. An item without the attribute shows
  // as "?" and so fails the comparison visibly.
  std::string sidebar() {
    std::string out;
    for (dom::NodeId n : screen.allByClass("settings-modal-nav-item"))
      out += (out.empty() ? "" : " ") + screen.attribute(n, "data-section").value_or("?");
    return out;
  }
  // Code of the first item marked aria-current="page", or an empty string when none is marked.
  std::string currentSection() {
    for (dom::NodeId n : screen.allByClass("settings-modal-nav-item"))
      if (screen.attribute(n, "aria-current") == std::optional<std::string>("page"))
        return screen.attribute(n, "data-section").value_or("?");
    return "";
  }
  // Takes the pending ownership request and answers it with a row for this owner, or with null for
  // an empty name. It needs a dialog shown with a project, because otherwise no such request is
  // waiting.
  void answerOwner(const std::string& owner) {
    auto r = takeRequest("/rest/v1/projects");
    reply(r, 200, owner.empty() ? "null" : R"({"user_id":")" + owner + R"("})");
    settle();
  }

  theme::MemoryRootElement root;
  // Number of onClose calls so far.
  int closed = 0;
};

// Until the answer arrives the owner sees an editor's list. The collaborators entry is added by
// the reply, not assumed and then removed.
TEST_F(SettingsDialog, OwnerSeesCollaboratorsOnceTheCheckAnswers) {
  show(props("p1"));
  EXPECT_EQ(sidebar(), "exportar temas preferencias roadmap stats usuario social contacto");
  EXPECT_EQ(currentSection(), "exportar");
  answerOwner("u1");
  EXPECT_EQ(sidebar(), "exportar temas preferencias roadmap stats colaboradores usuario social contacto");
}

// The request for p1 is held back while the dialog moves to p2. Its reply names u1 as owner, so
// applying it would show collaborators for a project it says nothing about. The answer for p2 then
// has to leave them hidden too.
TEST_F(SettingsDialog, LateOwnershipAnswerIsDropped) {
  show(props("p1"));
  auto late = takeRequest("/rest/v1/projects");
  show(props("p2"));
  reply(late, 200, R"({"user_id":"u1"})");
  settle();
  EXPECT_EQ(sidebar().find("colaboradores"), std::string::npos);
  answerOwner("someone-else");
  EXPECT_EQ(sidebar().find("colaboradores"), std::string::npos);
}

// The selection made by the click is stats, which vanishes with the project, so the dialog itself
// has to apply the fallback on the new props.
TEST_F(SettingsDialog, SentOutOfTheProjectWhileStatsShows) {
  show(props("p1"));
  answerOwner("u1");
  screen.click(screen.byText("Statistics & Achievements"));
  EXPECT_EQ(currentSection(), "stats");
  show(props(std::nullopt));
  EXPECT_EQ(currentSection(), "preferencias");
  EXPECT_EQ(sidebar(), "temas preferencias roadmap usuario social contacto");
}

// The ownership request is left unanswered: the reader flag alone decides the start and the list.
TEST_F(SettingsDialog, ViewerStartsOnThemes) {
  show(props("p1", true));
  EXPECT_EQ(currentSection(), "temas");
  EXPECT_EQ(sidebar(), "temas preferencias roadmap usuario social contacto");
}

TEST_F(SettingsDialog, DragIsClampedAndTheCloseButtonNeverDrags) {
  show(props(std::nullopt));
  dom::NodeId panel = screen.byClass("settings-modal-panel");
  dom::NodeId head = screen.byClass("settings-modal-header");
  // The rectangles are set by hand, so the pointer positions below can be worked out from a panel
  // at 265, 100.
  screen.dom().setRect(panel, {265, 100, 750, 576});
  screen.dom().setRect(head, {265, 100, 750, 60});

  // A press on x closes without starting a drag.
  screen.pointer(screen.byRole("button", "Close settings"), "mousedown", 1000, 120);
  screen.pointer(screen.byRole("button", "Close settings"), "mousemove", 100, 100);
  screen.click(screen.byRole("button", "Close settings"));
  EXPECT_EQ(closed, 1);
  // No inline left means that the press on the button never gave the panel a dragged position.
  EXPECT_EQ(screen.style(panel, "left"), "");

  struct Case {
    const char* edge;
    double x, y;
    const char *left, *top;
  };
  // The press at 275, 110 is 10 px in from the panel's corner on both axes, and that offset is
  // kept. A move to y 300 gives top 290 and x 500 gives left 490, while the far values stop at
  // -630, 1160, 0 and 740.
  const Case cases[] = {
      {"left", -9000, 300, "-630px", "290px"},
      {"right", 9000, 300, "1160px", "290px"},
      {"top", 500, -9000, "490px", "0px"},
      {"bottom", 500, 9000, "490px", "740px"},
  };
  for (const auto& c : cases) {
    screen.pointer(head, "mousedown", 275, 110);
    screen.pointer(head, "mousemove", c.x, c.y);
    screen.pointer(head, "mouseup", c.x, c.y);
    EXPECT_EQ(screen.style(panel, "left"), c.left) << c.edge;
    EXPECT_EQ(screen.style(panel, "top"), c.top) << c.edge;
    screen.dom().setRect(panel, {265, 100, 750, 576});  // the next drag starts where the panel was
  }
  // After the release the mouse no longer moves it.
  screen.pointer(head, "mousemove", 10, 10);
  EXPECT_EQ(screen.style(panel, "top"), "740px");

  // A smaller window clamps again.
  screen.dom().setRect(panel, {490, 740, 750, 576});
  screen.dom().setRect(head, {490, 740, 750, 60});
  screen.dom().setProperty(dom::kWindow, "innerHeight", 600.0);
  screen.fire(dom::kWindow, {.type = "resize"});
  settle();
  EXPECT_EQ(screen.style(panel, "top"), "540px");
}

// The first toast would end at 4800 ms. The second starts at 3000 and ends at 6200, so it must
// still show at 6100 and be gone at 6300. A timer left over from the first would clear it too
// early.
TEST_F(SettingsDialog, ToastReplacesAndKeepsItsOwnTime) {
  show(props(std::nullopt));
  screen.click(screen.byText("Social"));
  screen.click(screen.byRole("button", "bad toast"));
  EXPECT_EQ(screen.text(screen.byRole("status")), "failed");
  screen.advance(3000);
  screen.click(screen.byRole("button", "ok toast"));
  EXPECT_EQ(screen.text(screen.byRole("status")), "saved");
  screen.advance(3100);  // past the first toast's time, within the second's
  EXPECT_EQ(screen.text(screen.byRole("status")), "saved");
  screen.advance(200);
  EXPECT_EQ(screen.byRole("status"), dom::kNoNode);
}

// The badge follows the port's answer, and opening the social section clears it through the other
// port exactly once. The stored theme must reach the panel's attribute, its inline colours and the
// section's context alike.
TEST_F(SettingsDialog, ThemeRulesAndSocialBadge) {
  bool badge = true;
  int cleared = 0;
  shell::shellPorts().social.incomingBadge = [&] { return badge; };
  shell::shellPorts().social.clearIncomingBadge = [&] { ++cleared; };
  // Stored before the dialog renders, so the first render already reads navy.
  screen.storage().setItem("mirelo_theme", "navy");
  show(props(std::nullopt));
  dom::NodeId panel = screen.byClass("settings-modal-panel");
  EXPECT_EQ(screen.attribute(panel, "data-mirelo-theme"), std::optional<std::string>("navy"));
  EXPECT_EQ(screen.dom().style(panel, "background"), "#020617");
  EXPECT_NE(screen.byClass("settings-nav-badge"), dom::kNoNode);
  EXPECT_EQ(screen.attribute(screen.byClass("settings-nav-badge"), "title"),
            std::optional<std::string>("Pending friend request"));
  screen.click(screen.byText("Social"));
  EXPECT_EQ(cleared, 1);
  EXPECT_NE(screen.byText("social theme navy"), dom::kNoNode);
}

// The click count lives in the section's own state, so seeing "kept 1" after a visit to Themes
// shows that the component was hidden and not rebuilt.
TEST_F(SettingsDialog, ASectionThatKeepsItsStateStaysMountedWhileHidden) {
  // The counter is global, so it starts again from zero here.
  keeperMounts = 0;
  shell::SettingsSection keeper{"stats",
                                [](const shell::SettingsSectionContext& c) { return component(FakeKeeper, c); }};
  keeper.keepsState = true;
  shell::registerArea("statistics").settingsSection(keeper);
  // A project is needed because stats does not show without one.
  show(props("p1"));
  EXPECT_EQ(keeperMounts, 1) << "mounted at opening";
  EXPECT_EQ(screen.byText("kept 0"), dom::kNoNode) << "hidden while another section shows";
  screen.click(screen.byText("Statistics & Achievements"));
  screen.click(screen.byText("kept 0"));
  screen.click(screen.byText("Themes"));
  EXPECT_EQ(screen.byText("kept 1"), dom::kNoNode);
  screen.click(screen.byText("Statistics & Achievements"));
  EXPECT_NE(screen.byText("kept 1"), dom::kNoNode);
  EXPECT_EQ(keeperMounts, 1);
  // Out of the project the section is not visible and is told so.
  show(props(std::nullopt));
  EXPECT_EQ(screen.byText("kept 1"), dom::kNoNode);
  EXPECT_EQ(currentSection(), "preferencias");
}

// The stored text starts with a real theme code, so a check by prefix would accept it. Its quote
// and brackets would end the attribute selector and open a rule of their own if it were pasted
// into the style text.
TEST_F(SettingsDialog, StoredThemeThatIsNotAThemeNeverReachesTheRules) {
  screen.storage().setItem("mirelo_theme", "coral\"]{} body{display:none");
  show(props(std::nullopt));
  EXPECT_EQ(screen.attribute(screen.byClass("settings-modal-panel"), "data-mirelo-theme"), std::nullopt);
}

}  // namespace
}  // namespace mirelo::settings
