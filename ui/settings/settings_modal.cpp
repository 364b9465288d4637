#include "settings/settings_modal.hpp"

#include <algorithm>
#include <memory>

#include "manuscript/format.hpp"
#include "platform/async/future.hpp"
#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/router/hooks.hpp"
#include "platform/store/theme.hpp"
#include "settings/colors.hpp"
#include "settings/export_section.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"

namespace mirelo::settings {

using namespace ui;
using Json = nlohmann::json;
using theme::ThemeName;

// --- sections and their rules

std::string_view sectionCode(SettingsSectionId id) {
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

bool isProjectSection(SettingsSectionId id) {
  return id == SettingsSectionId::Exportar || id == SettingsSectionId::Stats || id == SettingsSectionId::Colaboradores;
}

std::string px(double v) { return std::to_string(static_cast<long long>(v)) + "px"; }

}  // namespace

bool sectionVisible(SettingsSectionId id, const SectionRules& r) {
  if (isProjectSection(id) && (!r.hasProject || r.readerProjectSettings)) return false;
  if (id == SettingsSectionId::Colaboradores && !r.ownsProject) return false;
  return true;
}

std::vector<SettingsSectionId> visibleSections(const SectionRules& r) {
  std::vector<SettingsSectionId> out;
  for (auto id : kSettingsSections)
    if (sectionVisible(id, r)) out.push_back(id);
  return out;
}

SettingsSectionId initialSection(const SectionRules& r) {
  if (r.readerProjectSettings) return SettingsSectionId::Temas;
  return r.hasProject ? SettingsSectionId::Exportar : SettingsSectionId::Preferencias;
}

SettingsSectionId fallbackSection(SettingsSectionId current, const SectionRules& r) {
  if (current == SettingsSectionId::Colaboradores && !r.ownsProject) return initialSection(r);
  if (isProjectSection(current) && r.readerProjectSettings) return SettingsSectionId::Temas;
  if (isProjectSection(current) && !r.hasProject) return SettingsSectionId::Preferencias;
  return current;
}

std::optional<std::string> projectIdFromPath(std::string_view path) {
  constexpr std::string_view prefix = "/project/";
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  rest = rest.substr(0, rest.find('/'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

manuscript::PartialManuscriptFormat canvasSettingsFromRow(const Json& row) {
  manuscript::PartialManuscriptFormat f;
  auto column = [&](const char* name) -> std::optional<double> {
    auto it = row.find(name);
    if (it == row.end()) return std::nullopt;
    return manuscript::readAsNumber(*it);
  };
  if (auto it = row.find("canvas_size"); it != row.end() && it->is_string()) {
    const std::string size = it->get<std::string>();
    if (size == "A4" || size == "A5" || size == "folio") f.pageSize = size;
  }
  if (auto v = column("line_height"); v && *v > 0) f.lineHeight = v;
  if (auto v = column("inner_margin"); v && *v >= 0) f.innerMargin = v;
  if (auto v = column("outer_margin"); v && *v >= 0) f.outerMargin = v;
  if (auto v = column("indent_value"); v && *v > 0) {
    f.indentValue = v;
    f.indentEnabled = true;
  } else {
    f.indentEnabled = false;
  }
  if (auto v = column("paragraph_spacing"); v && *v >= 0) f.espaciadoParrafos = v;
  if (auto it = row.find("font_family"); it != row.end() && it->is_string()) f.fontFamily = it->get<std::string>();
  if (auto v = column("font_size"); v && *v > 0) f.fontSize = v;
  return f;
}

PanelPosition clampPanelPosition(PanelPosition wanted, double panelWidth, double headerHeight, double windowWidth,
                                 double windowHeight) {
  const double keep = std::min(120.0, std::max(0.0, panelWidth));
  const double minX = keep - panelWidth;
  const double maxX = std::max(minX, windowWidth - keep);
  const double maxY = std::max(0.0, windowHeight - headerHeight);
  return {std::clamp(wanted.x, minX, maxX), std::clamp(wanted.y, 0.0, maxY)};
}

double toastDurationMs(bool success) { return success ? 3200 : 4800; }

// --- the dialog

namespace {

struct Toast {
  bool success = true;
  std::string text;
  bool operator==(const Toast&) const = default;
};

struct OwnerAnswer {
  std::string projectId;  // the project the answer is about
  std::optional<std::string> owner;
  bool operator==(const OwnerAnswer&) const = default;
};

struct DragState {
  bool active = false;
  double offsetX = 0, offsetY = 0;
  double panelWidth = 0, headerHeight = 0;
};

dom::Rect windowSize() {
  auto& d = dom::document();
  dom::PropValue w = d.property(dom::kWindow, "innerWidth"), h = d.property(dom::kWindow, "innerHeight");
  return {0, 0, w.type == dom::PropValue::Type::Number ? w.number : 0,
          h.type == dom::PropValue::Type::Number ? h.number : 0};
}

// True when `node` is a button or inside one, up to `stop`.
bool insideButton(dom::NodeId node, dom::NodeId stop) {
  auto& d = dom::document();
  for (dom::NodeId n = node; n != dom::kNoNode && n != stop; n = d.parent(n)) {
    dom::PropValue tag = d.property(n, "tagName");
    if (tag.type == dom::PropValue::Type::String && (tag.string == "BUTTON" || tag.string == "button")) return true;
    if (d.attribute(n, "role") == std::optional<std::string>("button") && n != stop) return true;
  }
  return false;
}

}  // namespace

Element SettingsModal(const SettingsModalProps& p) {
  auto t = i18n::useTranslation();
  const bool hasProject = p.projectId && !p.projectId->empty();
  const std::string projectId = hasProject ? *p.projectId : std::string();
  const std::string userId = p.currentUserId.value_or("");

  // --- state
  auto themeName = useState(theme::readStoredTheme(dom::localStorage()));
  auto owner = useState(OwnerAnswer{});
  auto position = useState(std::optional<PanelPosition>());
  auto dragging = useState(false);
  auto toast = useState(std::optional<Toast>());
  auto account = useState(AccountMetadata{});
  auto isExporting = useState(false);
  auto& drag = useRef(DragState{});
  auto& toastTimer = useRef<std::shared_ptr<async::Timeout>>();
  if (!toastTimer.current) toastTimer.current = std::make_shared<async::Timeout>();
  NodeRef& panelRef = useRef<dom::NodeId>();
  NodeRef& headerRef = useRef<dom::NodeId>();
  auto& previousSection = useRef(std::optional<SettingsSectionId>());
  auto badgeUpdate = useForceUpdate();

  const bool ownsProject = hasProject && !userId.empty() && owner->projectId == projectId &&
                           owner->owner == std::optional<std::string>(userId);
  const SectionRules rules{hasProject, p.readerProjectSettings, ownsProject};
  auto selected = useState(initialSection(rules));
  const SettingsSectionId current = fallbackSection(*selected, rules);

  // --- derived from the theme
  const ThemeName th = *themeName;
  const SettingsModalColors c = settingsModalColors(th);
  const bool accent = isAccentTheme(th);
  const bool dark = th == ThemeName::Dark || th == ThemeName::Navy;
  const bool patchnotesButtonPastel = theme::isAccent(th);
  const std::string themeAttr(panelThemeAttr(th));
  const bool badge = shell::callPort(shell::shellPorts().social.incomingBadge);

  // --- handlers
  auto timer = toastTimer.current;
  auto showToast = useEvent([toast, timer](bool success, const std::string& text) {
    toast.set(Toast{success, text});
    timer->start(dom::scheduler(), toastDurationMs(success), [toast] { toast.set(std::nullopt); });
  });
  auto readAccount = useEvent([account] {
    backend::backendClient().auth().getUser([account](Result<Json> r) {
      if (!r || !r.value().is_object()) return;
      const Json& user = r.value();
      Json meta = user.contains("user_metadata") && user["user_metadata"].is_object() ? user["user_metadata"] : Json::object();
      account.update([&](AccountMetadata& a) {
        a.username = meta.contains("username") && meta["username"].is_string() ? meta["username"].get<std::string>() : "";
        std::optional<std::string> avatar;
        if (meta.contains("avatar_url") && meta["avatar_url"].is_string()) avatar = meta["avatar_url"].get<std::string>();
        if (avatar != a.avatarUrl) a.avatarImgFailed = false;
        a.avatarUrl = avatar;
      });
    });
  });

  // --- effects
  // The fall-back of a hidden section is kept.
  useEffect([selected, current] { selected.set(current); }, deps(current));

  // Leaving and entering sections.
  useEffect(
      [current, readAccount, &previousSection] {
        const std::optional<SettingsSectionId> before = previousSection.current;
        previousSection.current = current;
        if (current == SettingsSectionId::Social) shell::callPort(shell::shellPorts().social.clearIncomingBadge);
        if (!before || current == SettingsSectionId::Usuario) readAccount();
      },
      deps(current));

  // Who owns the open project; a late answer for another project (or after closing) is dropped.
  useEffect(
      [projectId, owner]() -> Cleanup {
        owner.set(OwnerAnswer{});
        if (projectId.empty()) return nullptr;
        async::CancelFlag cancelled;
        backend::backendClient().from("projects").select("user_id").eq("id", projectId).maybeSingle().exec(
            [cancelled, projectId, owner](Result<Json> r) {
              if (cancelled.cancelled()) return;
              OwnerAnswer answer{projectId, std::nullopt};
              if (r && r.value().is_object() && r.value().contains("user_id") && r.value()["user_id"].is_string())
                answer.owner = r.value()["user_id"].get<std::string>();
              owner.set(answer);
            });
        return [cancelled] { cancelled.cancel(); };
      },
      deps(projectId));

  // The friend-request mark.
  useEffect(
      [badgeUpdate]() -> Cleanup {
        auto& social = shell::shellPorts().social;
        if (!social.subscribe) return nullptr;
        auto sub = std::make_shared<Subscription>(social.subscribe([badgeUpdate] { badgeUpdate(); }));
        return [sub] { sub->reset(); };
      },
      deps());

  // The toast's timer ends with the dialog.
  useEffect([timer] { return Cleanup([timer] { timer->cancel(); }); }, deps());

  // Moving the window: the pointer anywhere in the window moves the panel, clamped.
  useEventListener(dom::kWindow, "mousemove", [&drag, position](dom::Event& e) {
    if (!drag.current.active) return;
    dom::Rect win = windowSize();
    position.set(clampPanelPosition({e.number("clientX") - drag.current.offsetX, e.number("clientY") - drag.current.offsetY},
                                    drag.current.panelWidth, drag.current.headerHeight, win.width, win.height));
  });
  useEventListener(dom::kWindow, "mouseup", [&drag, dragging](dom::Event&) {
    if (!drag.current.active) return;
    drag.current.active = false;
    dragging.set(false);
  });
  // A smaller window (a preset chosen in the General section) clamps the panel again.
  useEventListener(dom::kWindow, "resize", [&panelRef, &headerRef, position](dom::Event&) {
    if (!*position) return;
    auto& d = dom::document();
    dom::Rect panel = d.boundingRect(panelRef.current), head = d.boundingRect(headerRef.current), win = windowSize();
    position.set(clampPanelPosition(**position, panel.width, head.height, win.width, win.height));
  });

  auto onHeaderMouseDown = [&drag, &panelRef, &headerRef, position, dragging](dom::Event& e) {
    if (e.number("button") != 0) return;
    if (insideButton(e.target(), headerRef.current)) return;
    auto& d = dom::document();
    dom::Rect panel = d.boundingRect(panelRef.current), head = d.boundingRect(headerRef.current);
    drag.current = DragState{true, e.number("clientX") - panel.x, e.number("clientY") - panel.y, panel.width, head.height};
    if (!*position) position.set(PanelPosition{panel.x, panel.y});
    dragging.set(true);
    e.preventDefault();
  };

  // --- view
  // Sidebar.
  Children navItems;
  for (SettingsSectionId id : visibleSections(rules)) {
    const bool isCurrent = id == current;
    const bool showBadge = id == SettingsSectionId::Social && badge;
    Children iconBox{icons::icon(sectionIcon(id), 18)};
    if (showBadge)
      iconBox.push_back(span({cls("settings-nav-badge"), title(t("settings.social.badge_tooltip")),
                              aria("label", t("settings.social.badge_tooltip"))},
                             {"!"}));
    navItems.push_back(button({type("button"), cls("settings-modal-nav-item"), when(isCurrent, aria("current", "page")),
                               attr("data-section", std::string(sectionCode(id))),
                               onClick([selected, id] { selected.set(id); })},
                              {span({cls("settings-nav-icon")}, std::move(iconBox)),
                               span({cls("settings-nav-label")}, {t(sectionLabelKey(id))})})
                           .keyed(std::string(sectionCode(id))));
  }

  // Content: the selected section, only while it is visible.
  Element content;
  if (sectionVisible(current, rules)) {
    shell::SettingsSectionContext ctx{userId, p.userEmail, hasProject ? p.projectId : std::nullopt,
                                      p.readerProjectSettings, std::string(theme::themeCode(th)),
                                      [showToast](bool ok, const std::string& text) { showToast(ok, text); }};
    auto foreign = [&](std::string_view id) -> Element {
      const shell::SettingsSection* s = shell::settingsSection(id);
      return s && s->render ? s->render(ctx) : Element();
    };
    switch (current) {
      case SettingsSectionId::Exportar: {
        ManuscriptExportSectionProps ep;
        ep.projectId = p.projectId;
        ep.canvasSettings = p.canvasSettings;
        ep.effectiveCanvasSettings =
            p.canvasSettings ? manuscript::overlay(manuscript::defaultManuscriptFormat, *p.canvasSettings)
                             : manuscript::defaultManuscriptFormat;
        ep.isExporting = *isExporting;
        ep.setIsExporting = [isExporting](bool v) { isExporting.set(v); };
        ep.isAccentTheme = accent;
        ep.onAfterCanvasProjectUpdate = p.onAfterCanvasProjectUpdate;
        content = component(ManuscriptExportSection, std::move(ep));
        break;
      }
      case SettingsSectionId::Temas:
        content = component(ThemesSection,
                            ThemesSectionProps{th, [themeName](ThemeName name) { themeName.set(name); }, dark});
        break;
      case SettingsSectionId::Preferencias:
        content = component(GeneralSection, GeneralSectionProps{accent, p.readerProjectSettings});
        break;
      case SettingsSectionId::Roadmap:
        content = component(RoadmapSection, RoadmapSectionProps{roadmapBlocks(t.objects("settings.roadmap_blocks")),
                                                                patchnotesSorted(t.objects("settings.patchnotes_data")), c,
                                                                dark, accent, themeAttr, patchnotesButtonPastel});
        break;
      case SettingsSectionId::Colaboradores: content = foreign("colaboradores"); break;
      case SettingsSectionId::Social: content = foreign("social"); break;
      default: break;
    }
  }

  Props panelProps{cls("settings-modal-panel"), ref(panelRef), role("dialog"), aria("modal", "true"),
                   aria("labelledby", "settings-modal-title"), style("background", c.panelBg),
                   style("border", "1px solid " + c.borderHairline), style("box-shadow", c.shadow), style("color", c.ink),
                   when(!themeAttr.empty(), attr("data-mirelo-theme", themeAttr))};
  if (*position) {
    panelProps.push_back(style("position", "fixed"));
    panelProps.push_back(style("left", px((*position)->x)));
    panelProps.push_back(style("top", px((*position)->y)));
    panelProps.push_back(style("margin", "0"));
  }

  Element panel = div(
      std::move(panelProps),
      {
          div({cls(*dragging ? "settings-modal-header settings-modal-header--dragging" : "settings-modal-header"),
               ref(headerRef), role("button"), tabIndex(0), style("border-bottom", "1px solid " + c.borderHairline),
               on("mousedown", onHeaderMouseDown)},
              {h2({id("settings-modal-title"), cls("settings-modal-title")}, {t("settings.title")}),
               button({type("button"), cls("settings-modal-close"), aria("label", t("settings.close_aria")),
                       onClick([onClose = p.onClose] {
                         if (onClose) onClose();
                       })},
                      {icons::icon(icons::close, 18)})}),
          div({cls("settings-modal-body")},
              {nav({cls("settings-modal-sidebar settings-modal-scroll"), style("border-right", "1px solid " + c.borderHairline),
                    aria("label", t("settings.title"))},
                   std::move(navItems)),
               div({cls("settings-modal-content settings-modal-scroll")}, {std::move(content)})}),
      });

  Children layers;
  if (!themeAttr.empty()) layers.push_back(h("style", {attr("data-settings-theme", themeAttr)}, {settingsThemeStyleRules(th)}));
  layers.push_back(div({cls("settings-modal-backdrop"), zIndex(99999), style("background", c.backdrop)}, {std::move(panel)}));

  Children out{portal(std::move(layers))};
  if (*toast) {
    const Toast& to = **toast;
    out.push_back(portal({div({cls(to.success ? "settings-toast settings-toast--success" : "settings-toast settings-toast--error"),
                               role("status"), aria("live", "polite"), zIndex(100000)},
                              {icons::icon(to.success ? icons::checkCircle : icons::alertCircle, 18),
                               span({cls("settings-toast-text")}, {to.text})})}));
  }
  return fragment(std::move(out));
}

// --- the loader

Element SettingsModalLoader(const shell::SettingsModalLoaderProps& props) {
  auto location = router::useLocation();
  const std::optional<std::string> projectId = projectIdFromPath(location.pathname);
  const std::string pid = projectId.value_or("");
  auto canvasSettings = useState(std::optional<manuscript::PartialManuscriptFormat>());
  auto& currentProject = useRef<std::shared_ptr<std::string>>();
  if (!currentProject.current) currentProject.current = std::make_shared<std::string>();
  auto latest = currentProject.current;
  *latest = pid;

  auto load = useEvent([pid, canvasSettings, latest] {
    if (pid.empty()) return;
    backend::backendClient().from("projects").select("*").eq("id", pid).maybeSingle().exec(
        [pid, canvasSettings, latest](Result<Json> r) {
          // An answer about a project that is no longer open would put its format on this one.
          if (*latest != pid) return;
          if (!r) {
            shell::page::consoleError("Error cargando configuraci\xC3\xB3n de canvas:", shell::formatErrorMessage(r.error()));
            return;
          }
          if (!r.value().is_object()) return;
          canvasSettings.set(canvasSettingsFromRow(r.value()));
        });
  });

  useEffect(
      [canvasSettings, load] {
        canvasSettings.set(std::nullopt);
        load();
      },
      deps(pid));

  SettingsModalProps mp;
  mp.onClose = props.onClose;
  mp.projectId = projectId;
  mp.currentUserId = props.currentUserId.empty() ? std::nullopt : std::optional(props.currentUserId);
  mp.canvasSettings = *canvasSettings;
  mp.userEmail = props.userEmail;
  mp.readerProjectSettings = props.readerProjectSettings;
  mp.onAfterCanvasProjectUpdate = [load] { load(); };
  return component(SettingsModal, std::move(mp));
}

}  // namespace mirelo::settings
