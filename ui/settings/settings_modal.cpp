/*
 * Draws the settings dialog: a movable panel with a sidebar, the selected section and a toast. The
 * loader takes the project from the URL and mounts SettingsModal, which combines project,
 * ownership and reader mode into SectionRules. Plain functions over those rules decide which
 * sections show, where the dialog opens and where a hidden selection falls back to. Each section
 * is found by its code, first among the dialog's own and then among those registered with the
 * shell, and is drawn with a shared context. Small hooks hold the owner lookup, the toast and the
 * dragging, and undo their effects when the dialog closes.
 */
#include "settings/settings_modal.hpp"

#include <algorithm>
#include <memory>

#include "platform/async/future.hpp"
#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/theme.hpp"
#include "settings/colors.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"

namespace mirelo::settings {

using namespace ui;
using Json = nlohmann::json;
using theme::ThemeName;

// --- sections and their rules

std::string_view sectionCode(SettingsSectionId id) {
  // These codes join the parts together: they are matched against OwnSection::id, passed to
  // shell::settingsSection and used as element keys, so a code changed here must change there too.
  // Leaving out a default label lets compilers warn when a new enumerator has no case.
  switch (id) {
    case SettingsSectionId::Exportar: return "exportar";
    case SettingsSectionId::Temas: return "temas";
    case SettingsSectionId::Preferencias: return "preferencias";
    case SettingsSectionId::Roadmap: return "roadmap";
    case SettingsSectionId::Stats: return "stats";
    case SettingsSectionId::Colaboradores: return "colaboradores";
    case SettingsSectionId::Usuario: return "usuario";
    case SettingsSectionId::Social: return "social";
    case SettingsSectionId::Contacto: return "contacto";
  }
  return "";
}

// Returns a translation key, not text; the sidebar passes it through t when it draws, so labels
// follow the language.
std::string_view sectionLabelKey(SettingsSectionId id) {
  switch (id) {
    case SettingsSectionId::Exportar: return "settings.export";
    case SettingsSectionId::Temas: return "settings.themes";
    case SettingsSectionId::Preferencias: return "settings.general";
    case SettingsSectionId::Roadmap: return "settings.roadmap";
    case SettingsSectionId::Stats: return "settings.stats";
    case SettingsSectionId::Colaboradores: return "settings.collaborators_tab";
    case SettingsSectionId::Usuario: return "settings.user_tab";
    case SettingsSectionId::Social: return "settings.social_tab";
    case SettingsSectionId::Contacto: return "settings.contact_tab";
  }
  return "";
}

namespace {

std::string_view sectionIcon(SettingsSectionId id) {
  switch (id) {
    case SettingsSectionId::Exportar: return icons::download;
    case SettingsSectionId::Temas: return icons::palette;
    case SettingsSectionId::Preferencias: return icons::gear;
    case SettingsSectionId::Roadmap: return icons::map;
    case SettingsSectionId::Stats: return icons::trophy;
    case SettingsSectionId::Colaboradores: return icons::users;
    case SettingsSectionId::Usuario: return icons::user;
    case SettingsSectionId::Social: return icons::userPlus;
    case SettingsSectionId::Contacto: return icons::envelope;
  }
  return icons::circle;
}

// The sections that make sense only with an open project. Both sectionVisible and fallbackSection
// rely on this list, so a new project section has to be added here.
bool isProjectSection(SettingsSectionId id) {
  return id == SettingsSectionId::Exportar || id == SettingsSectionId::Stats || id == SettingsSectionId::Colaboradores;
}

// The cast drops the fraction toward zero: 12.9 gives "12px" and -3.7 gives "-3px". Negative
// values do occur, as the panel may hang over the left edge.
std::string px(double v) { return std::to_string(static_cast<long long>(v)) + "px"; }

}  // namespace

// Collaborators must pass both tests. With a project open, reader mode off and another owner,
// export and stats show but collaborators does not.
bool sectionVisible(SettingsSectionId id, const SectionRules& r) {
  if (isProjectSection(id) && (!r.hasProject || r.readerProjectSettings)) return false;
  if (id == SettingsSectionId::Colaboradores && !r.ownsProject) return false;
  return true;
}

// The order comes from kSettingsSections alone, and the sidebar shows it unchanged.
std::vector<SettingsSectionId> visibleSections(const SectionRules& r) {
  std::vector<SettingsSectionId> out;
  for (auto id : kSettingsSections)
    if (sectionVisible(id, r)) out.push_back(id);
  return out;
}

// Reader mode is tested first because it hides the export section even when a project is open.
// Ownership plays no part, so the result does not depend on the owner lookup having finished.
SettingsSectionId initialSection(const SectionRules& r) {
  if (r.readerProjectSettings) return SettingsSectionId::Temas;
  return r.hasProject ? SettingsSectionId::Exportar : SettingsSectionId::Preferencias;
}

// Each result is itself visible under the same rules, so applying the function again changes
// nothing. Losing ownership while on collaborators leads to export if the project is still open,
// to themes in reader mode, and to general when no project is left.
SettingsSectionId fallbackSection(SettingsSectionId current, const SectionRules& r) {
  if (current == SettingsSectionId::Colaboradores && !r.ownsProject) return initialSection(r);
  if (isProjectSection(current) && r.readerProjectSettings) return SettingsSectionId::Temas;
  if (isProjectSection(current) && !r.hasProject) return SettingsSectionId::Preferencias;
  return current;
}

// "/project/abc/edit" gives "abc", while "/project/" and "/projects/abc" give nothing. The prefix
// includes its closing slash, which is what keeps the second of these from matching.
std::optional<std::string> projectIdFromPath(std::string_view path) {
  constexpr std::string_view prefix = "/project/";
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  // This substr would throw on a path shorter than the prefix; the test above has already ruled
  // that out.
  std::string_view rest = path.substr(prefix.size());
  // Without a further slash find returns npos, and substr then keeps the whole rest.
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Keeps up to 120 px of the width and the full header height inside the window. For a 600 px panel
// with a 50 px header in a 1000 by 800 window, x runs from -480 to 880 and y from 0 to 750, so a
// wanted (-700, 790) becomes (-480, 750).
PanelPosition clampPanelPosition(PanelPosition wanted, double panelWidth, double headerHeight, double windowWidth,
                                 double windowHeight) {
  const double keep = std::min(120.0, std::max(0.0, panelWidth));
  const double minX = keep - panelWidth;
  // std::clamp is undefined when its lower bound exceeds the upper one, hence the max here and
  // below. A 100 px panel in a 50 px window has minX 0 and would otherwise get a maxX of -50.
  const double maxX = std::max(minX, windowWidth - keep);
  const double maxY = std::max(0.0, windowHeight - headerHeight);
  return {std::clamp(wanted.x, minX, maxX), std::clamp(wanted.y, 0.0, maxY)};
}

// Failures stay up longer than successes, which leaves more time to read them.
double toastDurationMs(bool success) { return success ? 3200 : 4800; }

// --- the dialog

namespace {

struct Toast {
  bool success = true;
  std::string text;
  bool operator==(const Toast&) const = default;
};

// The project id travels with the answer, so a render that already has a new project can tell that
// the stored owner belongs to the previous one.
struct OwnerAnswer {
  std::string projectId;  // the project the answer is about
  std::optional<std::string> owner;
  bool operator==(const OwnerAnswer&) const = default;
};

// The offsets run from the panel's corner to the point where it was grabbed, so the panel keeps
// its place under the pointer while it moves.
struct DragState {
  bool active = false;
  double offsetX = 0, offsetY = 0;
};

// Only width and height carry information. A property that is not a number counts as 0, which the
// clamping copes with.
dom::Rect windowSize() {
  auto& d = dom::document();
  dom::PropValue w = d.property(dom::kWindow, "innerWidth"), h = d.property(dom::kWindow, "innerHeight");
  return {0, 0, w.type == dom::PropValue::Type::Number ? w.number : 0,
          h.type == dom::PropValue::Type::Number ? h.number : 0};
}

// The panel's corner for a wanted corner, clamped on the header's own box (inside the panel's
// border), so the header itself stays reachable.
PanelPosition clampByHeader(PanelPosition wanted, const dom::Rect& panel, const dom::Rect& head) {
  // The wanted corner is shifted to the header, clamped there and shifted back. With a 1 px
  // border, a wanted y of -10 puts the header at -9; it is clamped to 0 and the panel ends at -1,
  // its border just outside the window.
  const double dx = head.x - panel.x, dy = head.y - panel.y;
  const dom::Rect win = windowSize();
  PanelPosition h = clampPanelPosition({wanted.x + dx, wanted.y + dy}, head.width, head.height, win.width, win.height);
  return {h.x - dx, h.y - dy};
}

// True when `node` is a button or inside one, up to `stop`.
bool insideButton(dom::NodeId node, dom::NodeId stop) {
  auto& d = dom::document();
  // The walk must end before `stop`: the header passed in has role "button" itself, so including
  // it would make every press on it count as a button press and no drag could start.
  for (dom::NodeId n = node; n != dom::kNoNode && n != stop; n = d.parent(n)) {
    // tagName is upper case for HTML elements in HTML documents but keeps its own case in XML
    // ones, so both spellings are accepted.
    dom::PropValue tag = d.property(n, "tagName");
    if (tag.type == dom::PropValue::Type::String && (tag.string == "BUTTON" || tag.string == "button")) return true;
    if (d.attribute(n, "role") == std::optional<std::string>("button") && n != stop) return true;
  }
  return false;
}

// Who owns the open project; dropped once the dialog moved on (another project, or closed).
async::Future<void> readOwner(std::string projectId, async::CancelFlag cancelled, State<OwnerAnswer> owner) {
  // The parameters are taken by value because the coroutine resumes after its caller has returned,
  // when references could be dangling.
  auto read = backend::backendClient().from("projects").select("user_id").eq("id", projectId).maybeSingle().exec();
  Result<Json> r = co_await read;
  // The test has to follow the await, since the project may change or the dialog close while the
  // request runs.
  if (cancelled.cancelled()) co_return;
  // A failed request, a missing row and a user_id that is not a string all end as an answer
  // without an owner, which counts as not owning the project.
  OwnerAnswer answer{projectId, std::nullopt};
  if (r && r.value().is_object() && r.value().contains("user_id") && r.value()["user_id"].is_string())
    answer.owner = r.value()["user_id"].get<std::string>();
  owner.set(answer);
}

// The open project's owner as far as known: empty until the answer about this project came.
OwnerAnswer useProjectOwner(const std::string& projectId) {
  auto owner = useState(OwnerAnswer{});
  useEffect(
      [projectId, owner]() -> Cleanup {
        // Cleared before the new read starts, so the previous project's owner is not kept while
        // waiting; with no project it simply stays empty.
        owner.set(OwnerAnswer{});
        if (projectId.empty()) return nullptr;
        async::CancelFlag cancelled;
        readOwner(projectId, cancelled, owner);
        return [cancelled] { cancelled.cancel(); };
      },
      deps(projectId));
  return *owner;
}

// The toast: one at a time, each for its own time; its timer ends with the dialog.
struct ToastHook {
  std::optional<Toast> shown;
  Callback<void(bool, const std::string&)> show;
};
ToastHook useToast() {
  auto toast = useState(std::optional<Toast>());
  auto& toastTimer = useRef<std::shared_ptr<async::Timeout>>();
  // Created once and kept in the ref, so every render and the cleanup below work on the same
  // timer.
  if (!toastTimer.current) toastTimer.current = std::make_shared<async::Timeout>();
  auto timer = toastTimer.current;
  auto show = useEvent([toast, timer](bool success, const std::string& text) {
    toast.set(Toast{success, text});
    timer->start(dom::scheduler(), toastDurationMs(success), [toast] { toast.set(std::nullopt); });
  });
  // Empty deps mean the cleanup runs only when the dialog goes away; a timer still pending then
  // would set state on a component that is gone.
  useEffect([timer] { return Cleanup([timer] { timer->cancel(); }); }, deps());
  return {*toast, show};
}

// Moving the window by its header: the pointer anywhere in the window moves the panel, clamped,
// and a smaller window clamps it again.
struct PanelDrag {
  // SettingsModal attaches the two refs to the panel and its header. An empty position means the
  // panel has not been moved and stays where the style sheet puts it.
  NodeRef& panel;
  NodeRef& header;
  std::optional<PanelPosition> position;
  bool dragging = false;
  std::function<void(dom::Event&)> onHeaderMouseDown;
};
PanelDrag usePanelDrag() {
  auto position = useState(std::optional<PanelPosition>());
  auto dragging = useState(false);
  // The drag lives in a ref because the listeners need its current value at once, without waiting
  // for a render; the dragging state only drives the header's class.
  auto& drag = useRef(DragState{});
  NodeRef& panelRef = useRef<dom::NodeId>();
  NodeRef& headerRef = useRef<dom::NodeId>();
  useEventListener(dom::kWindow, "mousemove", [&drag, &panelRef, &headerRef, position](dom::Event& e) {
    if (!drag.current.active) return;
    auto& d = dom::document();
    // Grabbed at x 130 with its edge at 100, the panel has an offset of 30, so a pointer at 200
    // asks for a left edge of 170 before clamping.
    position.set(clampByHeader({e.number("clientX") - drag.current.offsetX, e.number("clientY") - drag.current.offsetY},
                               d.boundingRect(panelRef.current), d.boundingRect(headerRef.current)));
  });
  useEventListener(dom::kWindow, "mouseup", [&drag, dragging](dom::Event&) {
    // The window reports every release, including those that end no drag, and these must not touch
    // the state.
    if (!drag.current.active) return;
    drag.current.active = false;
    dragging.set(false);
  });
  // A smaller window (a preset chosen in the General section) clamps the panel again.
  useEventListener(dom::kWindow, "resize", [&panelRef, &headerRef, position](dom::Event&) {
    // A panel that was never moved is left to the style sheet, which places it for the new size.
    if (!*position) return;
    auto& d = dom::document();
    position.set(clampByHeader(**position, d.boundingRect(panelRef.current), d.boundingRect(headerRef.current)));
  });
  auto onHeaderMouseDown = [&drag, &panelRef, &headerRef, position, dragging](dom::Event& e) {
    if (e.number("button") != 0) return;
    // A press on the close button has to remain a click and not begin a drag.
    if (insideButton(e.target(), headerRef.current)) return;
    auto& d = dom::document();
    dom::Rect panel = d.boundingRect(panelRef.current);
    drag.current = DragState{true, e.number("clientX") - panel.x, e.number("clientY") - panel.y};
    // The first press pins the panel where it already stands, so the change to fixed positioning
    // causes no jump. Later drags start from the stored position.
    if (!*position) position.set(PanelPosition{panel.x, panel.y});
    dragging.set(true);
    // Stops the browser from selecting text while the header is dragged.
    e.preventDefault();
  };
  return {panelRef, headerRef, *position, *dragging, onHeaderMouseDown};
}

// The dialog's own sections, in sidebar order.
const std::vector<OwnSection>& ownSections() {
  // Built at the first call and constant from then on, so the pointers that ownSection returns
  // stay valid.
  static const std::vector<OwnSection> sections{themesSettingsSection(), generalSettingsSection(),
                                                roadmapSettingsSection(), accountSettingsSection(),
                                                contactSettingsSection()};
  return sections;
}

// Null means that the section is not one of the dialog's own; SettingsModal then asks the shell
// for it.
const OwnSection* ownSection(std::string_view code) {
  for (const OwnSection& s : ownSections())
    if (s.id == code) return &s;
  return nullptr;
}

// The defaulted comparison tells memo whether to draw again, so whatever affects the drawing has
// to be a field. The sidebar never reads `language`; it is here so that a language change makes
// the props differ.
struct SidebarProps {
  std::vector<SettingsSectionId> sections;
  SettingsSectionId current{};
  bool badge = false;
  i18n::Language language{};
  std::string border;
  Callback<void(SettingsSectionId)> select;
  bool operator==(const SidebarProps&) const = default;
};

Element SettingsSidebar(const SidebarProps& p) {
  auto t = i18n::useTranslation();
  Children navItems;
  for (SettingsSectionId id : p.sections) {
    const bool isCurrent = id == p.current;
    const bool showBadge = id == SettingsSectionId::Social && p.badge;
    Children iconBox{icons::icon(sectionIcon(id), 18)};
    if (showBadge)
      iconBox.push_back(span({cls("settings-nav-badge"), title(t("settings.social.badge_tooltip")),
                              aria("label", t("settings.social.badge_tooltip"))},
                             {"!"}));
    // The click handler outlives this render, so it captures a copy instead of reaching into `p`.
    auto select = p.select;
    navItems.push_back(
        button({type("button"), cls("settings-modal-nav-item"), when(isCurrent, aria("current", "page")),
                attr("data-section", std::string(sectionCode(id))), onClick([select, id] { select(id); })},
               {span({cls("settings-nav-icon")}, std::move(iconBox)),
                span({cls("settings-nav-label")}, {t(sectionLabelKey(id))})})
            .keyed(std::string(sectionCode(id))));
  }
  return nav({cls("settings-modal-sidebar settings-modal-scroll"), style("border-right", "1px solid " + p.border),
              aria("label", t("settings.title"))},
             std::move(navItems));
}

}  // namespace

Element SettingsModal(const SettingsModalProps& p) {
  auto t = i18n::useTranslation();
  // An empty id is treated like a missing one, so the code below can rely on this flag alone.
  const bool hasProject = p.projectId && !p.projectId->empty();
  const std::string projectId = hasProject ? *p.projectId : std::string();
  const std::string userId = p.currentUserId.value_or("");

  // --- the frame's state; each section holds its own
  // The stored theme is read once, at opening, not on every render.
  auto& openingTheme = useRef<std::optional<ThemeName>>();
  if (!openingTheme.current) openingTheme.current = theme::readStoredTheme(dom::localStorage());
  auto themeName = useState(*openingTheme.current);
  const OwnerAnswer owner = useProjectOwner(projectId);
  const ToastHook toast = useToast();
  const PanelDrag drag = usePanelDrag();
  auto badgeUpdate = useForceUpdate();

  // False until the owner's answer for this very project has arrived, so collaborators appears in
  // the sidebar only then. The id comparison rejects an answer left from the previous project, and
  // the userId test keeps a signed-out user from matching.
  const bool ownsProject = hasProject && !userId.empty() && owner.projectId == projectId &&
                           owner.owner == std::optional<std::string>(userId);
  const SectionRules rules{hasProject, p.readerProjectSettings, ownsProject};
  auto selected = useState(initialSection(rules));
  // The drawing uses `current` and not the raw selection, so a section that has just become hidden
  // is not drawn even in the render before the effect below stores its replacement.
  const SettingsSectionId current = fallbackSection(*selected, rules);

  // --- derived from the theme
  const ThemeName th = *themeName;
  const SettingsModalColors c = settingsModalColors(th);
  const bool accent = isAccentTheme(th);
  const std::string themeAttr(panelThemeAttr(th));
  // Read again on each render; the subscription below carries no value and only forces such a
  // render when the mark changes.
  const bool badge = shell::callPort(shell::shellPorts().social.incomingBadge);

  // --- switching
  // The fall-back of a hidden section is kept.
  useEffect([selected, current] { selected.set(current); }, deps(current));
  // Entering the social section clears its friend-request mark.
  useEffect(
      [current] {
        if (current == SettingsSectionId::Social) shell::callPort(shell::shellPorts().social.clearIncomingBadge);
      },
      deps(current));
  // The friend-request mark.
  useEffect(
      [badgeUpdate]() -> Cleanup {
        auto& social = shell::shellPorts().social;
        // The port may be unset, in which case there is nothing to listen to and nothing to clean
        // up.
        if (!social.subscribe) return nullptr;
        auto sub = std::make_shared<Subscription>(social.subscribe([badgeUpdate] { badgeUpdate(); }));
        return [sub] { sub->reset(); };
      },
      deps());

  // --- view
  // The dialog's theme rules, built again only when the theme changes.
  const std::string& themeRules = useMemo([th] { return settingsThemeStyleRules(th); }, deps(th));
  // Sidebar: drawn again only when its entries, the current one, the badge or the language change.
  auto selectSection = useEvent([selected](SettingsSectionId id) { selected.set(id); });
  Element sidebar = memo(SettingsSidebar, SidebarProps{visibleSections(rules), current, badge, t.language(),
                                                       c.borderHairline, selectSection});

  // Content: the selected section, only while it is visible; the dialog's own sections and other
  // areas' (through the seam) alike. Those that keep their state stay mounted in fixed places
  // after it.
  const bool visibleNow = sectionVisible(current, rules);
  // One context serves all sections in the loop below; only its `shown` flag changes from one to
  // the next.
  OwnSectionContext ctx{{userId, p.userEmail, hasProject ? p.projectId : std::nullopt, p.readerProjectSettings,
                         std::string(theme::themeCode(th)),
                         [show = toast.show](bool ok, const std::string& text) { show(ok, text); }, c, accent},
                        th,
                        [themeName](ThemeName name) { themeName.set(name); },
                        p.onClose};
  Element content;
  Children kept;
  for (SettingsSectionId id : kSettingsSections) {
    const std::string_view code = sectionCode(id);
    // Has to be set before the section is rendered, since a kept section that is hidden learns of
    // it only through this flag.
    ctx.shared.shown = visibleNow && id == current;
    const OwnSection* own = ownSection(code);
    // The dialog's own sections come first: the shell is not asked for a code they already cover.
    const shell::SettingsSection* other = own ? nullptr : shell::settingsSection(code);
    // A code without any section, or one registered without a render function, draws nothing.
    if (!own && !(other && other->render)) continue;
    const bool keepsState = own ? own->keepsState : other->keepsState;
    // Past this line a section without keepsState is the shown one, so `content` can only hold the
    // current section.
    if (!keepsState && !ctx.shared.shown) continue;
    Element drawn = own ? own->render(ctx) : other->render(ctx.shared);
    // The key ties the state to the section's code, so what was typed stays with its section even
    // if the set of kept ones changes.
    if (keepsState) kept.push_back(std::move(drawn).keyed(std::string(code)));
    else content = std::move(drawn);
  }
  // The first place is filled even when `content` is empty, as it is while a kept section is
  // showing, so the kept ones do not shift when the selection changes.
  Children contentArea{std::move(content)};
  for (Element& e : kept) contentArea.push_back(std::move(e));

  Props panelProps{cls("settings-modal-panel"),
                   ref(drag.panel),
                   role("dialog"),
                   aria("modal", "true"),
                   aria("labelledby", "settings-modal-title"),
                   style("background", c.panelBg),
                   style("border", "1px solid " + c.borderHairline),
                   style("box-shadow", c.shadow),
                   style("color", c.ink),
                   when(!themeAttr.empty(), attr("data-mirelo-theme", themeAttr))};
  // After the first drag, inline styles take over from the style sheet's placement. The margin is
  // zeroed because it would be added to left and top and move the panel away from the clamped
  // corner.
  if (drag.position) {
    panelProps.push_back(style("position", "fixed"));
    panelProps.push_back(style("left", px(drag.position->x)));
    panelProps.push_back(style("top", px(drag.position->y)));
    panelProps.push_back(style("margin", "0"));
  }

  Element panel = div(
      std::move(panelProps),
      {
          div({cls(drag.dragging ? "settings-modal-header settings-modal-header--dragging" : "settings-modal-header"),
               ref(drag.header), role("button"), tabIndex(0), style("border-bottom", "1px solid " + c.borderHairline),
               on("mousedown", drag.onHeaderMouseDown)},
              {h2({id("settings-modal-title"), cls("settings-modal-title")}, {t("settings.title")}),
               button({type("button"), cls("settings-modal-close"), aria("label", t("settings.close_aria")),
                       onClick([onClose = p.onClose] {
                         // Calling an empty std::function throws, so a dialog opened without a
                         // close handler has to be checked for here.
                         if (onClose) onClose();
                       })},
                      {icons::icon(icons::close, 18)})}),
          div({cls("settings-modal-body")},
              {std::move(sidebar), div({cls("settings-modal-content settings-modal-scroll")}, std::move(contentArea))}),
      });

  Children layers;
  // The rules are added only for themes that mark the panel with an attribute.
  if (!themeAttr.empty()) layers.push_back(h("style", {attr("data-settings-theme", themeAttr)}, {themeRules}));
  layers.push_back(
      div({cls("settings-modal-backdrop"), zIndex(99999), style("background", c.backdrop)}, {std::move(panel)}));

  Children out{portal(std::move(layers))};
  // The toast has its own portal outside the panel and a z-index one above the backdrop's 99999,
  // so the dialog does not cover it.
  if (toast.shown) {
    const Toast& to = *toast.shown;
    out.push_back(portal(
        {div({cls(to.success ? "settings-toast settings-toast--success" : "settings-toast settings-toast--error"),
              role("status"), aria("live", "polite"), zIndex(100000)},
             {icons::icon(to.success ? icons::checkCircle : icons::alertCircle, 18),
              span({cls("settings-toast-text")}, {to.text})})}));
  }
  return fragment(std::move(out));
}

// --- the loader

Element SettingsModalLoader(const shell::SettingsModalLoaderProps& props) {
  auto location = router::useLocation();
  // The project is derived from the path on each render and not handed over by the shell; a path
  // outside "/project/" opens the dialog without project sections.
  const std::optional<std::string> projectId = projectIdFromPath(location.pathname);
  SettingsModalProps mp;
  mp.onClose = props.onClose;
  mp.projectId = projectId;
  // An empty id becomes nullopt, so "nobody signed in" has a single form in the dialog's props.
  mp.currentUserId = props.currentUserId.empty() ? std::nullopt : std::optional(props.currentUserId);
  mp.userEmail = props.userEmail;
  mp.readerProjectSettings = props.readerProjectSettings;
  return component(SettingsModal, std::move(mp));
}

}  // namespace mirelo::settings
