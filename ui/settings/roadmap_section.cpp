/*
 * Turns the translation catalog's roadmap and release-note JSON into plain structs and draws them:
 * roadmap blocks as cards, release notes as a timeline in an overlay behind a button.
 * roadmapSettingsSection gives the dialog a render callback that mounts RoadmapSettings, which
 * parses the catalog and passes the result to RoadmapSection. That component owns the open state
 * and mounts ReleaseNotesTimeline only while the overlay is open. Malformed JSON is skipped or
 * read as empty text during parsing, so the drawing code makes no checks of its own.
 */
#include <algorithm>
#include <memory>

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"

namespace mirelo::settings {

using namespace ui;
using Json = nlohmann::json;

namespace {
// A missing key and a non-string value both give an empty string, so a number under "version"
// reads as "" instead of making get throw.
std::string textOf(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
}  // namespace

// No version or date is compared: the result is the catalog's order reversed, so the catalog has
// to list the oldest note first. Entries 1.0, 1.1, 1.2 come out as 1.2, 1.1, 1.0.
std::vector<ReleaseNote> patchnotesSorted(const Json& value) {
  std::vector<ReleaseNote> out;
  if (!value.is_array()) return out;
  for (const Json& n : value) {
    // Only a non-object entry is dropped. An object that lacks fields still gives a note, with
    // empty strings and no changes.
    if (!n.is_object()) continue;
    ReleaseNote note{textOf(n, "version"), textOf(n, "date"), {}};
    if (auto it = n.find("changes"); it != n.end() && it->is_array())
      for (const Json& c : *it)
        if (c.is_object()) note.changes.push_back({textOf(c, "type"), textOf(c, "text")});
    out.push_back(std::move(note));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

// Blocks stay in catalog order, unlike the release notes. An object without an "items" array still
// gives a block with a heading and an empty list, and items that are not strings are left out.
std::vector<RoadmapBlock> roadmapBlocks(const Json& value) {
  std::vector<RoadmapBlock> out;
  if (!value.is_array()) return out;
  for (const Json& b : value) {
    if (!b.is_object()) continue;
    RoadmapBlock block{textOf(b, "id"), textOf(b, "phase"), {}};
    if (auto it = b.find("items"); it != b.end() && it->is_array())
      for (const Json& item : *it)
        if (item.is_string()) block.items.push_back(item.get<std::string>());
    out.push_back(std::move(block));
  }
  return out;
}

// Lower ranks are listed first. "improvement" has no line of its own and shares rank 3 with
// unknown types.
int changeRank(std::string_view type) {
  if (type == "feature") return 0;
  if (type == "deleted") return 1;
  if (type == "fix") return 2;
  return 3;
}

// The vector is taken by value, so the sort works on a copy and the caller's note keeps its order.
// The sort has to be the stable one: fix A, feature B, fix C must give B, A, C, with A still
// before C.
std::vector<ReleaseChange> changesByRank(std::vector<ReleaseChange> changes) {
  std::stable_sort(changes.begin(), changes.end(), [](const ReleaseChange& a, const ReleaseChange& b) {
    return changeRank(a.type) < changeRank(b.type);
  });
  return changes;
}

namespace {

// The pointers refer to string literals, so a look can be copied and returned freely. Ink and
// background come in pairs, one for light and one for dark themes.
struct BadgeLook {
  const char *key, *lightInk, *lightBg, *darkInk, *darkBg;
};
// The last line serves "fix" and also any unknown type, which therefore wears the fix badge
// although changeRank sorts it after the fixes.
BadgeLook badgeLook(std::string_view type) {
  if (type == "feature")
    return {"settings.changelog_badge_feature", "#1d4ed8", "#dbeafe", "#dbeafe", "rgba(37, 99, 235, 0.35)"};
  if (type == "deleted") return {"settings.changelog_badge_deleted", "#27272a", "#e4e4e7", "#e4e4e7", "#3f3f46"};
  if (type == "improvement")
    return {"settings.changelog_badge_improvement", "#047857", "#d1fae5", "#a7f3d0", "rgba(16, 185, 129, 0.28)"};
  return {"settings.changelog_badge_fix", "#3f3f46", "#f4f4f5", "#fafafa", "#52525b"};
}

}  // namespace

// Expects the notes newest first, as patchnotesSorted returns them: index 0 is drawn at full
// opacity and the later ones are dimmed.
Element ReleaseNotesTimeline(const ReleaseNotesTimelineProps& props) {
  auto t = i18n::useTranslation();
  const auto& c = props.c;
  Children blocks;
  const std::size_t n = props.patchnotesSorted.size();
  for (std::size_t i = 0; i < n; ++i) {
    const ReleaseNote& note = props.patchnotesSorted[i];
    // The last release drops its spacing and separator. With a single note, i == 0 and last both
    // hold, so it is fully opaque and has no line below.
    const bool last = i + 1 == n;
    Children changes;
    for (const ReleaseChange& ch : changesByRank(note.changes)) {
      const BadgeLook b = badgeLook(ch.type);
      changes.push_back(li({}, {span({cls("settings-badge"), style("color", props.isDark ? b.darkInk : b.lightInk),
                                      style("background", props.isDark ? b.darkBg : b.lightBg)},
                                     {t(b.key)}),
                                span({style("font-size", "0.9rem"), style("color", c.body)}, {ch.text})}));
    }
    // The bar's -1.35rem equals the margin under the release, so the line reaches across the gap
    // to the next one; change the two together. The version is also the element's key, so it
    // should be unique within the catalog.
    blocks.push_back(
        div({cls("settings-release"), attr("data-version", note.version),
             style("opacity", i == 0 ? "1" : (props.isDark ? "0.72" : "0.78")),
             style("margin-bottom", last ? "0" : "1.35rem"), style("padding-bottom", last ? "0" : "1.35rem"),
             style("border-bottom", last ? "none" : "1px solid " + c.borderHairline)},
            {span({cls("settings-release-bar"), aria("hidden", "true"), style("background", c.timeline),
                   style("bottom", last ? "0.35rem" : "-1.35rem")}),
             div({style("display", "flex"), style("align-items", "baseline"), style("gap", "0.6rem")},
                 {span({style("font-size", "1.125rem"), style("font-weight", "700"), style("color", c.ink)},
                       {note.version}),
                  span({style("font-size", "0.8rem"), style("color", c.muted)}, {note.date})}),
             ul({}, std::move(changes))})
            .keyed(note.version));
  }
  return div({cls("settings-release-timeline")}, std::move(blocks));
}

Element RoadmapSection(const RoadmapSectionProps& props) {
  auto t = i18n::useTranslation();
  const auto& c = props.c;
  auto open = useState(false);
  // The saved overflow sits in a shared holder, so the effect's cleanup can still read it when the
  // component itself is going away.
  auto& savedOverflow = useRef<std::shared_ptr<std::optional<std::string>>>();
  if (!savedOverflow.current) savedOverflow.current = std::make_shared<std::optional<std::string>>();

  // While the overlay is open the page does not scroll; leaving (or closing) gives it back.
  auto saved = savedOverflow.current;
  useEffect(
      [isOpen = *open, saved]() -> Cleanup {
        if (!isOpen) return nullptr;
        // The current value has to be read before it is overwritten; the other way round "hidden"
        // would be saved and the page would stay locked after closing.
        auto& d = dom::document();
        *saved = d.style(dom::kBody, "overflow");
        d.setStyle(dom::kBody, "overflow", "hidden");
        return [saved] {
          // With nothing saved, or an empty string, the property is removed so that style sheet
          // rules apply again; a value such as "scroll" is written back.
          auto& doc = dom::document();
          if (saved->value_or("").empty()) doc.removeStyle(dom::kBody, "overflow");
          else doc.setStyle(dom::kBody, "overflow", **saved);
        };
      },
      deps(*open));
  // Escape is taken only while the overlay is open; otherwise the event goes on untouched to
  // whoever else listens for it.
  useEventListener(dom::kWindow, "keydown", [open](Event& e) {
    if (*open && e.key() == "Escape") {
      e.stopPropagation();
      open.set(false);
    }
  });

  Children blocks;
  for (const RoadmapBlock& b : props.roadmapBlocks) {
    // Only the "in_dev" block gets the green dot, border and background; other ids share the plain
    // look.
    const bool live = b.id == "in_dev";
    Children items;
    for (const auto& item : b.items)
      items.push_back(li({style("color", c.muted)}, {icons::icon(icons::circle, 14), span({}, {item})}));
    Children heading;
    if (live)
      heading.push_back(span({cls("settings-roadmap-live-dot"), aria("hidden", "true"),
                              style("background", props.isDark ? "#22c55e" : "#16a34a")}));
    heading.push_back(span({}, {b.phase}));
    Props look{
        cls(live || !props.isAccentTheme ? "settings-roadmap-block" : "settings-roadmap-block settings-tinted-card"),
        attr("data-block", b.id)};
    if (live) {
      look.push_back(
          style("border", props.isDark ? "2px solid rgba(34, 197, 94, 0.55)" : "2px solid rgba(22, 163, 74, 0.7)"));
      look.push_back(style("background", props.isDark ? "rgba(34, 197, 94, 0.10)" : "#f0fdf4"));
      look.push_back(
          style("box-shadow", props.isDark ? "0 6px 22px rgba(0, 0, 0, 0.35)" : "0 6px 18px rgba(22, 163, 74, 0.12)"));
    } else {
      // Under an accent theme no inline background is set here, because it would override the one
      // from the settings-tinted-card class given above.
      look.push_back(style("border", "1px solid " + c.borderHairline));
      if (!props.isAccentTheme) look.push_back(style("background", c.card));
      look.push_back(style("box-shadow", "0 1px 2px rgba(0, 0, 0, 0.04)"));
    }
    blocks.push_back(
        div(std::move(look), {h4({style("color", c.ink)}, std::move(heading)), ul({}, std::move(items))}).keyed(b.id));
  }

  Children out{div({cls("settings-modal-scroll settings-roadmap"), style("display", "flex"),
                    style("flex-direction", "column"), style("gap", "1rem")},
                   {h2({cls("settings-section-title"), style("color", c.ink)}, {t("settings.roadmap_title")}),
                    p({cls("settings-section-desc"), style("color", c.muted)},
                      {t("settings.roadmap_intro_start"), strong({}, {t("settings.roadmap_intro_strong")}),
                       t("settings.roadmap_intro_end")}),
                    fragment(std::move(blocks)),
                    div({style("display", "flex"), style("justify-content", "center")},
                        {button({type("button"),
                                 cls(props.patchnotesButtonPastel ? "settings-btn settings-coral-btn"
                                                                  : "settings-btn settings-btn--outline"),
                                 onClick([open] { open.set(true); })},
                                {t("settings.patchnotes")})})})};

  // The overlay exists only while open, so closing it also unmounts the timeline.
  if (*open) {
    Props panel{cls("settings-modal-panel settings-patchnotes-panel"),
                role("dialog"),
                aria("modal", "true"),
                aria("labelledby", "mirelo-patchnotes-overlay-title"),
                style("background", c.panelBg),
                style("border", "1px solid " + c.border),
                style("box-shadow", c.shadow),
                style("color", c.ink),
                style("height", "auto"),
                on("mousedown", [](Event& e) { e.stopPropagation(); })};
    // The portal draws the overlay outside the dialog's panel, so it has to carry the theme
    // attribute itself.
    if (!props.panelThemeAttr.empty()) panel.push_back(attr("data-mirelo-theme", props.panelThemeAttr));
    // The z-index of 100050 puts the notes above the settings dialog (99999) and its toast
    // (100000).
    out.push_back(portal(
        {div({cls("settings-patchnotes-backdrop"), zIndex(100050),
              style("background", props.isDark ? "rgba(9, 9, 11, 0.82)" : "rgba(24, 24, 27, 0.5)"),
              on("mousedown",
                 [open](Event& e) {
                   // Only a press on the backdrop itself closes the overlay; one that began on a
                   // child has another target.
                   if (e.target() == e.currentTarget()) open.set(false);
                 })},
             {div(std::move(panel),
                  {div({cls("settings-patchnotes-header"), style("border-bottom", "1px solid " + c.borderHairline)},
                       {icons::icon(icons::scroll, 20),
                        h2({id("mirelo-patchnotes-overlay-title")}, {t("settings.patchnotes_title")}),
                        button({type("button"), cls("settings-modal-close"),
                                aria("label", t("settings.roadmap_patchnotes_close_aria")),
                                onClick([open] { open.set(false); })},
                               {icons::icon(icons::close, 18)})}),
                   div({cls("settings-patchnotes-body settings-modal-scroll")},
                       {component(ReleaseNotesTimeline,
                                  ReleaseNotesTimelineProps{props.patchnotesSorted, c, props.isDark})})})})}));
  }
  return fragment(std::move(out));
}

namespace {

// The catalog's plans and release notes in the dialog's theme.
Element RoadmapSettings(const theme::ThemeName& th) {
  auto t = i18n::useTranslation();
  const bool dark = th == theme::ThemeName::Dark || th == theme::ThemeName::Navy;
  // The two accent flags come from different tests: isAccentTheme decides on the tinted cards,
  // theme::isAccent on the button's class.
  return component(RoadmapSection,
                   RoadmapSectionProps{roadmapBlocks(t.objects("settings.roadmap_blocks")),
                                       patchnotesSorted(t.objects("settings.patchnotes_data")), settingsModalColors(th),
                                       dark, isAccentTheme(th), std::string(panelThemeAttr(th)), theme::isAccent(th)});
}

}  // namespace

// keepsState stays false, so switching sections unmounts this one: an open overlay is closed, and
// its cleanup gives page scrolling back.
OwnSection roadmapSettingsSection() {
  return {"roadmap", [](const OwnSectionContext& c) { return component(RoadmapSettings, c.theme); }};
}

}  // namespace mirelo::settings
