/*
 * Draws the wiki tab: a rail of icon buttons and, beside it, the one section that is open. The
 * project id comes from the route and the read-only flag from the workspace; both pass through
 * WikiScreen and WikiBody into the section. The open slug is the only state held here, and a click
 * on the rail replaces it. Keys on the project and on the slug decide when that state and the
 * section's own are thrown away.
 */
#include "wiki/wiki_screen.hpp"

#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/router/hooks.hpp"
#include "wiki/section.hpp"

namespace mirelo::wiki {

using namespace ui;

namespace {

// The slug serves as the open state's value, the end of the label's translation key and the
// element key, so it has to be unique in the rail.
struct RailEntry {
  const char* slug;
  Element (*section)(const SectionProps&);
  std::string_view icon;
};

// A person, a map pin, sparkles, two people, a bug, a leaf, a sword, a page of text.
const RailEntry kRail[] = {
    {"personajes", CharactersSection, "M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2 M12 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8z"},
    {"localizaciones", LocationsSection,
     "M12 22s7-6.5 7-12a7 7 0 0 0-14 0c0 5.5 7 12 7 12z M12 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5z"},
    {"poder", PowerSystemsSection,
     "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z M19 15l.8 2.2L22 18l-2.2.8L19 21l-.8-2.2L16 "
     "18l2.2-.8z"},
    {"facciones", FactionsSection,
     "M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2 M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8z M22 21v-2a4 4 0 0 0-3-3.87 M16 "
     "3.13a4 4 0 0 1 0 7.75"},
    {"bestiario", BestiarySection,
     "M8 2l1.9 1.9 M16 2l-1.9 1.9 M9 7.1V6a3 3 0 0 1 6 0v1.1 M12 20c-3.3 0-6-2.7-6-6v-3a4 4 0 0 1 4-4h4a4 4 0 0 1 4 "
     "4v3c0 3.3-2.7 6-6 6z M12 20v-9 M6 13H2 M22 13h-4 M3 21l3-2 M21 21l-3-2 M3 5l3 2 M21 5l-3 2"},
    {"flora", FloraSection,
     "M11 20A7 7 0 0 1 9.8 6.1C15.5 5 17 4.5 19 2c1 2 2 4.2 2 8 0 5.5-4.8 10-10 10z M2 21c0-3 1.9-5.4 5.2-6"},
    {"objetos_legendarios", ArtifactsSection, "M14.5 17.5L3 6V3h3l11.5 11.5 M13 19l6-6 M16 16l4 4 M19 21l2-2"},
    {"notas", FreeNotesSection,
     "M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z M14 2v6h6 M16 13H8 M16 17H8 M10 9H8"},
};

Element railIcon(std::string_view path) { return lineIcon(path); }

struct WikiBodyProps {
  std::string projectId;
  bool readOnly = false;
  bool operator==(const WikiBodyProps&) const = default;
};

// Created afresh for each project: the open section starts at "personajes".
Element WikiBody(const WikiBodyProps& props) {
  auto t = i18n::useTranslation();
  auto open = useState(std::string("personajes"));

  Children buttons;
  // Starts at the first entry, so there is a section to show even if no slug matches the open one.
  const RailEntry* current = &kRail[0];
  for (const auto& entry : kRail) {
    const bool active = *open == entry.slug;
    if (active) current = &entry;
    // For flora the key is "wiki.categories.flora". The button shows only an icon, so this text is
    // both its tooltip and its accessible name.
    const std::string label = t(std::string("wiki.categories.") + entry.slug);
    Children inner;
    if (active) inner.push_back(span({cls("wiki-rail-marker"), attr("aria-hidden", "true")}));
    inner.push_back(railIcon(entry.icon));
    buttons.push_back(button({type("button"), classes({{"wiki-rail-btn", true}, {"wiki-rail-btn--active", active}}),
                              title(label), aria("label", label), attr("aria-pressed", active ? "true" : "false"),
                              onClick([open, slug = std::string(entry.slug)] { open.set(slug); })},
                             std::move(inner))
                          .keyed(entry.slug));
  }
  // The section is keyed by its slug: switching destroys the old one with its unsaved form.
  Element section = component(current->section, SectionProps{props.projectId, props.readOnly}).keyed(current->slug);
  return div({cls("wiki-view-root")},
             {aside({cls("wiki-category-rail"), aria("label", t("wiki.common.sections"))}, std::move(buttons)),
              div({cls("wiki-content")}, {std::move(section)})});
}

}  // namespace

Element WikiScreen(const shell::WikiScreenProps& props) {
  auto params = router::useParams();
  // "id" wins when the route has both parameters. With neither, the project id is empty and the
  // sections get an empty string.
  std::string projectId =
      params.count("id") ? params.at("id") : (params.count("projectId") ? params.at("projectId") : "");
  // A change from p1 to p2 changes the key from "project:p1" to "project:p2", which is what
  // replaces the body and its open section.
  return component(WikiBody, WikiBodyProps{projectId, props.readOnly}).keyed("project:" + projectId);
}

// Has to run before the workspace can show the wiki tab. Only the read-only flag is taken from the
// context, since WikiScreen reads the project from the route.
void installWikiArea() {
  shell::registerArea("wiki").workspaceTab(shell::WorkspaceTab::Wiki, [](const shell::WorkspaceContext& c) {
    return component(WikiScreen, shell::WikiScreenProps{c.readOnly});
  });
}

}  // namespace mirelo::wiki
