/*
 * Turns a list of project records into carousel slides. ProjectCarousel puts the create slide
 * first when asked, then adds one slide per project, holding an action for opening it and a
 * function that builds its card later through projectCard. The card functions share one copy of
 * the props, so a card can be built after the render that described it. The only state kept here
 * is the index of the active slide; menu, busy flag and totals come in through the props, and
 * changes go back through their callbacks.
 */
#include "projects/project_carousel.hpp"

#include <cctype>

#include "platform/backend/storage.hpp"
#include "platform/carousel/carousel.hpp"
#include "common/text.hpp"
#include "platform/locale/locale.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"

namespace mirelo::projects {

using namespace ui;

namespace {

// Cards beyond this many on each side of the centre are out of sight: their slides stay empty.
constexpr int kMountedCards = 6;

// Presses and clicks on a card's own controls stay there.
Prop stopPress(const char* type) {
  return on(type, [](Event& e) { e.stopPropagation(); });
}

Element plusIcon() {
  return lineIcon({"M5 12h14", "M12 5v14"}, {.size = 48, .className = "dashboard-create-slot-icon"});
}

// One project's card: cover, hover panel with the facts, shared badges or the owner's menu.
Element projectCard(const ProjectCarouselProps& props, const ProjectRecord& project, const std::string& locale,
                    const std::function<void()>& openProject) {
  const auto& t = props.t;
  // While busy, the handlers below still run but call none of the props' actions.
  const bool busy = props.busy;
  const std::string& id = project.id;
  Children layers;
  // Trimmed first, so an address of nothing but spaces counts as no cover and gets the
  // placeholder.
  const std::string cover = project.cover_url ? std::string(trimSpace(*project.cover_url)) : std::string();
  // Vertical focus of the cover in percent. A missing value means the middle, 50, and the cast
  // cuts fractions: 30.9 becomes "30".
  const std::string position = std::to_string(static_cast<int>(project.cover_position.value_or(50)));
  if (!cover.empty()) {
    layers.push_back(div(
        {cls("project-card-cover-stack")},
        {img({src(backend::shownFileAddress(cover)), alt(project.title), cls("project-card-cover-img"),
              draggable(false), style("object-fit", "cover"), style("object-position", "center " + position + "%")})}));
  } else {
    layers.push_back(div({cls("project-card-cover-stack")},
                         {div({cls("project-card-cover-placeholder-dark"),
                               style("background", "linear-gradient(135deg, #f1f5f9 0%, #e2e8f0 100%)")})}));
  }

  // The facts under the title.
  auto count = props.projectWordCounts.find(id);
  // A project without an entry in the totals shows 0 words, so the card needs no special case
  // while the totals are not there.
  const long long words = count == props.projectWordCounts.end() ? 0 : count->second;
  const std::string genre = project.genre && !project.genre->empty() ? *project.genre : t("dashboard.no_genre");
  auto sep = [] { return span({cls("project-card-meta-sep"), aria("hidden", "true")}, {"·"}); };
  // Without a formatter the raw timestamp is shown.
  auto date = [&](const std::string& stamp) { return props.formatDate ? props.formatDate(stamp) : stamp; };
  Children copy;
  copy.push_back(h3({cls("project-card-title-text")}, {project.title}));
  if (project.description && !project.description->empty())
    copy.push_back(p({cls("project-card-desc-text")}, {*project.description}));
  copy.push_back(div({cls("project-card-meta")},
                     {div({cls("project-card-meta-row project-card-meta-row--top")},
                          {span({cls("project-card-meta-genre")}, {genre}), sep(),
                           span({cls("project-card-meta-words")},
                                {t("dashboard.card_words",
                                   Json{{"count", locale::formatNumber(static_cast<double>(words), locale)}})})}),
                      div({cls("project-card-meta-row project-card-meta-row--dates")},
                          {span({}, {span({cls("project-card-meta-k")}, {t("dashboard.card_created")}), " ",
                                     date(project.created_at)}),
                           sep(),
                           span({}, {span({cls("project-card-meta-k")}, {t("dashboard.card_edited")}), " ",
                                     date(project.updated_at.value_or(project.created_at))})})}));
  // The facts are moved into the panel here, so anything added to them must come before this
  // point.
  layers.push_back(div({cls("project-card-hover-overlay")}, {div({cls("project-card-hover-spacer")}),
                                                             div({cls("project-card-hover-copy")}, std::move(copy))}));

  // The isShared() half of the test matters for safety of access: the role is dereferenced below,
  // and a record without one would have nothing to read.
  if (props.mode == "shared" && project.isShared()) {
    Children chip;
    if (project.ownerAvatarUrl)
      chip.push_back(
          img({cls("dashboard-shared-owner-avatar"), src(*project.ownerAvatarUrl), alt(""), draggable(false)}));
    if (project.ownerUsername)
      chip.push_back(
          span({cls("dashboard-shared-owner-name"), title(*project.ownerUsername)}, {*project.ownerUsername}));
    Children badges;
    if (!chip.empty()) badges.push_back(div({cls("dashboard-shared-owner-chip")}, std::move(chip)));
    badges.push_back(
        span({cls("dashboard-shared-role-pill")},
             {t(isEditorRole(*project.membershipRole) ? "dashboard.role_editor" : "dashboard.role_reader")}));
    layers.push_back(div({cls("dashboard-shared-card-badges")}, std::move(badges)));
  }

  if (props.mode == "owned") {
    // The handlers run after this function has returned, so they capture copies and not references
    // to its locals.
    auto setMenu = props.setMenuOpenId;
    const bool open = props.menuOpenId == id;
    layers.push_back(
        button({type("button"), cls("menu-btn project-card-menu-btn-dark"), aria("label", "⋯"),
                aria("expanded", open ? "true" : "false"), when(busy, style("cursor", "not-allowed")),
                stopPress("pointerdown"), stopPress("mousedown"), onClick([setMenu, open, id, busy](Event& e) {
                  // Stopped before the busy test, because the click would otherwise reach the
                  // card, whose own handler opens the project.
                  e.stopPropagation();
                  if (busy || !setMenu) return;
                  // The same button closes an open menu and opens a closed one. As menuOpenId
                  // holds a single id, setting "b" while "a" is open also closes the menu of "a".
                  setMenu(open ? std::nullopt : std::optional<std::string>(id));
                })},
               {"⋯"}));
    if (open) {
      auto edit = props.openEditModal;
      auto askDelete = props.setDeleteProjectModal;
      layers.push_back(
          div({cls("menu-dropdown-container project-card-menu-dropdown-dark"), role("menu"), stopPress("pointerdown"),
               stopPress("mousedown"), stopPress("click")},
              {button({type("button"), role("menuitem"), cls("project-card-menu-item project-card-menu-edit"),
                       disabled(busy), onClick([edit, project, busy] {
                         // The handler holds its own copy of the record, so the form gets the
                         // project as it was when this card was built.
                         if (!busy && edit) edit(project);
                       })},
                      {t("dashboard.edit")}),
               button({type("button"), role("menuitem"), cls("project-card-menu-item project-card-menu-delete"),
                       disabled(busy), onClick([askDelete, id, busy](Event& e) {
                         e.preventDefault();
                         if (!busy && askDelete) askDelete(id);
                       })},
                      {t("common.delete")})}));
    }
  }

  return div({cls("dashboard-project-card project-card dashboard-project-card-surface"), tabIndex(-1),
              when(busy, style("cursor", "not-allowed")), onClick(openProject)},
             std::move(layers));
}

}  // namespace

// The length test comes first, so the loop may index six letters without a bounds check: "EDITOR"
// passes, "editors" stops at the length. The cast to unsigned char is needed because std::tolower
// is undefined for negative values, which letters outside ASCII can have as plain char.
bool isEditorRole(std::string_view role) {
  if (role.size() != 6) return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (std::tolower(static_cast<unsigned char>(role[i])) != "editor"[i]) return false;
  return true;
}

// The hook stands before the early return for loading, so that it is called in every render and
// hook order stays the same when loading ends.
Element ProjectCarousel(const ProjectCarouselProps& props) {
  auto active = useState(0);
  const auto& t = props.t;
  if (props.showLoading) return p({cls("dashboard-loading-text")}, {t("dashboard.loading_projects")});

  const bool busy = props.busy;
  const std::string locale(locale::localeFor(i18n::code(t.language())));
  std::vector<carousel::Slide> slides;
  int index = 0;

  if (props.showCreateSlot) {
    // The create slide's own position, 0 as the first slide; the key handler compares it with the
    // active index.
    const int mine = index++;
    auto open = props.openCreateModal;
    auto create = [open, busy] {
      if (!busy && open) open();
    };
    slides.push_back(
        {"create",
         div({cls("dashboard-swiper-create-slot"), role("button"), tabIndex(0),
              when(busy, style("cursor", "not-allowed")), onClick(create), onKeyDown([create, active, mine](Event& e) {
                // Enter and Space make the div act like a button. The default action is cancelled
                // even when the card is not the active one, so Space does not scroll the page, but
                // the form opens only from the active card.
                if (e.key() != "Enter" && e.key() != " ") return;
                e.preventDefault();
                if (*active == mine) create();
              })},
             {plusIcon(), span({cls("dashboard-create-label")}, {t("dashboard.create_story")})}),
         create});
  }

  // One copy for all the slides: their functions may run after the caller's props are gone, and
  // copying the whole project list into each would multiply it.
  auto shared = std::make_shared<const ProjectCarouselProps>(props);
  for (const ProjectRecord& project : props.projects) {
    // Raised before use, so the position in the project list is index - 1, less one more for the
    // create slide. With that slide the first project gives 2 - 1 - 1 = 0, without it 1 - 1 - 0 =
    // 0.
    index++;
    const std::string id = project.id;
    auto navigate = props.navigate;
    auto openProject = [navigate, id, busy] {
      if (!busy && navigate) navigate("/project/" + id);
    };

    // Made only when the slide is mounted: out-of-sight cards format nothing.
    const std::size_t at = static_cast<std::size_t>(index - 1 - (props.showCreateSlot ? 1 : 0));
    // The content starts as an empty element, and the last member builds the real card from the
    // shared props by position.
    slides.push_back({id, Element(), openProject, [shared, at, locale, openProject] {
                        return projectCard(*shared, shared->projects[at], locale, openProject);
                      }});
  }

  // The callback stores the active slide's index, which the create card's key handler depends on.
  return div({cls("dashboard-carousel-wrap" + std::string(busy ? " is-busy" : ""))},
             {carousel::carousel({std::move(slides), "dashboard-carousel", 300, 450, [active](int i) { active.set(i); },
                                  kMountedCards})});
}

}  // namespace mirelo::projects
