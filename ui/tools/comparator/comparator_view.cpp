/*
 * Draws the height comparator: a form and character list in the sidebar, and a chart where
 * silhouettes stand on a common ground line. Characters come from the shared store, while zoom,
 * drag offsets, visibility and form text are local to the view and are never saved. Each render
 * picks the visible characters, derives one scale from their heights, the zoom, the measured area
 * and the largest offset, and places everything from it. Form and delete actions call the store,
 * whose update then brings the changed list back into the next render.
 */
#include "tools/comparator/comparator_view.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "common/text.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme_hooks.hpp"
#include "platform/store/use_store.hpp"
#include "shell/confirm_modal.hpp"
#include "tools/common/backend_calls.hpp"
#include "tools/comparator/comparator_store.hpp"
#include "tools/comparator/silhouettes.hpp"

namespace mirelo::tools::comparator {

using namespace ui;
using theme::ThemeName;

// The colours are positional, so their order has to follow the fields of ChartColours. Themes
// without a case of their own take the default set.
ChartColours chartColours(ThemeName theme) {
  switch (theme) {
    case ThemeName::Dark: return {"#09090b", "#52525b", "#27272a", "#71717a", "#a1a1aa", "#e4e4e7", "#a1a1aa"};
    case ThemeName::Navy: return {"#0f172a", "#475569", "#1e293b", "#64748b", "#94a3b8", "#e2e8f0", "#94a3b8"};
    case ThemeName::Coral:
      return {"#fff8fa",
              "rgba(214, 69, 80, 0.38)",
              "rgba(242, 140, 140, 0.28)",
              "rgba(214, 69, 80, 0.5)",
              "#52525b",
              "#18181b",
              "#52525b"};
    case ThemeName::Sky:
      return {"#f0f9ff",
              "rgba(2, 132, 199, 0.38)",
              "rgba(125, 211, 252, 0.28)",
              "rgba(2, 132, 199, 0.5)",
              "#52525b",
              "#18181b",
              "#52525b"};
    case ThemeName::Mint:
      return {"#f0fdf4",
              "rgba(5, 150, 105, 0.38)",
              "rgba(167, 243, 208, 0.28)",
              "rgba(5, 150, 105, 0.5)",
              "#52525b",
              "#18181b",
              "#52525b"};
    case ThemeName::Sun:
      return {"#fffbeb",
              "rgba(202, 138, 4, 0.38)",
              "rgba(253, 230, 138, 0.28)",
              "rgba(202, 138, 4, 0.5)",
              "#52525b",
              "#18181b",
              "#52525b"};
    default: return {"#f8fafc", "#94a3b8", "#e2e8f0", "#94a3b8", "#64748b", "#0f172a", "#475569"};
  }
}

namespace {

constexpr const char* kDefaultColour = "#7c3aed";
constexpr const char* kFont = "Inter, system-ui, sans-serif";

// Formats SVG numbers: whole values print without decimals and others with two, so 12 gives "12"
// and 12.5 gives "12.50".
std::string num(double v) {
  char buffer[32];
  if (std::floor(v) == v && std::abs(v) < 1e12) std::snprintf(buffer, sizeof buffer, "%.0f", v);
  else std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}
// A height as the writer reads it: 170, 170.5.
std::string heightText(double cm) {
  // %g keeps six significant digits and drops trailing zeros, so 170.1234 reads 170.123.
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%g", cm);
  return buffer;
}

Element icon(std::string_view pathData) { return lineIcon(pathData, {.size = 14}); }
constexpr std::string_view kPencilIcon = "M4 20h4L19 9l-4-4L4 16z M14 6l4 4";
constexpr std::string_view kTrashIcon = "M4 7h16 M10 11v6 M14 11v6 M6 7l1 13h10l1-13 M9 7V4h6v3";

// The height stays text so that a half-typed number survives a render; it is parsed only on
// submit. An empty editingId means the form adds a character, a set one that it changes that
// character. The defaults are also what a reset returns to.
struct FormState {
  std::string name;
  std::string height = "170";
  std::string color = kDefaultColour;
  std::string gender = "male";
  std::optional<std::string> editingId;
  bool operator==(const FormState&) const = default;
};

// What was true when the figure was pressed. The move handler works out each new offset from these
// starting values and the current pointer, so repeated moves add up no error.
struct Drag {
  std::string id;
  std::size_t column = 0;
  double startX = 0;
  double startOffset = 0;
  double halfWidth = 12;
};

// The field's text as a number; an empty field reads 0.
double readNumber(const std::string& text) {
  // The whole text has to be a number: "170.5" reads 170.5, while "170cm" gives NaN.
  const std::string s = trimText(text, SpaceSet::AsciiAndNoBreak);
  if (s.empty()) return 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size() ? v : std::nan("");
}

// Undoes the two body styles set when a figure is pressed. Both ways a drag can end, releasing the
// button and leaving the screen, have to call it, or the page would keep the grabbing cursor and
// refuse text selection.
void releaseBody() {
  dom::document().removeStyle(dom::kBody, "user-select");
  dom::document().removeStyle(dom::kBody, "cursor");
}

// Passed by value into the coroutine, which goes on after the submit handler has returned and its
// locals are gone.
struct SaveHandles {
  State<FormState> formState;
  State<std::string> saveError;
  State<bool> saving;
};

// A stored character empties the form; a failure keeps it (nothing typed is lost) and says why.
async::Future<void> finishSave(async::Future<Result<void>> write, SaveHandles h, i18n::Translator t) {
  const Result<void> r = co_await write;
  // Lowered before the outcome is looked at, so the submit button works again after a failure too.
  h.saving.set(false);
  if (r) co_return h.formState.set(FormState{});
  h.saveError.set(t("height_comparator.save_failed", Json{{"message", r.error().message}}));
}

}  // namespace

Element SilhouetteFigure(const SilhouetteFigureProps& props) {
  // Without a variant there is nothing to draw, and an empty element is returned before the
  // pointer is used.
  if (!props.variant) return {};
  const ViewBoxSize box = viewBoxSize(props.variant->viewBox);
  const double height = props.heightPx;
  // The width follows the view box's proportions: a 40 by 100 box drawn 200 px high is 80 px wide.
  // A box without height gives width 0 instead of a division by zero.
  const double width = box.height > 0 ? height * box.width / box.height : 0;
  // "xMidYMax meet" keeps the proportions and rests the shape on the bottom edge, so the feet stay
  // on the ground line. The stroke is 0.7% of the box width in view box units, but at least 0.6: a
  // width of 100 gives 0.7, while 50 would give 0.35 and is raised to 0.6.
  return svgEl("svg",
               {cls("silhouette"), attr("aria-hidden", "true"), attr("width", num(width)), attr("height", num(height)),
                attr("viewBox", props.variant->viewBox), attr("preserveAspectRatio", "xMidYMax meet")},
               {svgEl("path", {attr("d", props.variant->path), attr("fill", props.color), attr("fill-opacity", "0.3"),
                               attr("stroke", props.color), attr("stroke-width", num(std::max(0.6, box.width * 0.007))),
                               attr("stroke-linejoin", "round"), attr("stroke-linecap", "round")})});
}

Element HeightComparatorView(const HeightComparatorViewProps& props) {
  auto t = i18n::useTranslation();
  const ThemeName themeName = theme::useThemeName();
  // The selector returns the whole state, and data is a copy of it. The pointers collected in
  // shown point into this copy, so they hold for this render only and must not be captured by
  // handlers.
  const HeightComparatorState data =
      store::useStore(heightComparatorStore(), [](const HeightComparatorState& s) { return s; });

  // --- state
  auto formState = useState(FormState{});
  auto saveError = useState(std::string());
  auto saving = useState(false);
  auto pendingDelete = useState(std::optional<ComparatorCharacter>());
  auto zoom = useState(1.0);
  // Offsets and visibility are keyed by character id, not by position, so they stay with their
  // character when the list changes.
  auto offsets = useState(std::map<std::string, double>());
  auto hidden = useState(std::map<std::string, bool>());
  auto& chartArea = useRef<dom::NodeId>();
  auto& drag = useRef<std::shared_ptr<std::optional<Drag>>>();
  // The drag sits behind a shared pointer created once, so handlers from different renders all see
  // the same one. Changing it redraws nothing by itself; the figure moves because the handler
  // updates offsets.
  if (!drag.current) drag.current = std::make_shared<std::optional<Drag>>();
  const dom::Rect area = useElementSize(chartArea);

  // --- effects
  useEffect(
      [projectId = props.projectId] {
        // Runs again when the project changes. The returned future is not awaited, because the
        // result reaches the view through the store.
        if (!projectId.empty()) heightComparatorStore().fetchCharacters(projectId);
      },
      deps(props.projectId));
  // Leaving the screen ends a drag and gives the page its selection and cursor back.
  useEffect(
      [held = drag.current] {
        return Cleanup([held] {
          // The body styles are removed only if a drag is under way, so leaving at rest does not
          // disturb styles set elsewhere.
          if (held->has_value()) releaseBody();
          held->reset();
        });
      },
      deps());

  // --- derived: the chart
  std::vector<const ComparatorCharacter*> shown;
  // A character missing from the map counts as visible, so a newly added one appears on the chart
  // without any entry.
  for (const ComparatorCharacter& c : data.characters) {
    auto it = hidden->find(c.id);
    if (it == hidden->end() || !it->second) shown.push_back(&c);
  }
  std::vector<double> shownHeights;
  double maxOffset = 0;
  // Only visible characters count towards the scale. maxOffset starts at 0, so figures moved to
  // the left leave it alone and only moves to the right raise it.
  for (const ComparatorCharacter* c : shown) {
    shownHeights.push_back(c->height);
    auto it = offsets->find(c->id);
    if (it != offsets->end()) maxOffset = std::max(maxOffset, it->second);
  }
  const ChartScale scale = chartScale(shownHeights, *zoom, area.width, area.height, maxOffset);
  const ChartColours colours = chartColours(themeName);

  // Listens on the window, not on the figure, so the drag goes on when the pointer runs ahead of
  // it. The captured width is that of the current render, as the chart's width can change during a
  // drag.
  useEventListener(dom::kWindow, "mousemove", [held = drag.current, offsets, width = scale.width](Event& e) {
    if (!held->has_value()) return;
    const Drag& d = **held;
    const double offset = dragOffset(d.column, d.startOffset, d.startX, e.clientX(), d.halfWidth, width);
    offsets.update([&](std::map<std::string, double>& m) { m[d.id] = offset; });
  });
  useEventListener(dom::kWindow, "mouseup", [held = drag.current](Event&) {
    // A mouse release anywhere on the page arrives here; without a drag the body styles are left
    // alone.
    if (!held->has_value()) return;
    held->reset();
    releaseBody();
  });

  // --- handlers
  const std::string userId = props.session ? props.session->userId() : std::string();
  // Clearing editingId along with the fields is what turns the form from editing back to adding.
  auto resetForm = [formState, saveError] {
    formState.set(FormState{});
    saveError.set("");
  };
  auto submitForm = [formState, saveError, saving, projectId = props.projectId, userId, t](Event& e) {
    // Comes before every early return, because the browser would otherwise submit the form itself
    // and load a new page.
    e.preventDefault();
    const FormState f = *formState;
    const std::string name = trimText(f.name, SpaceSet::AsciiAndNoBreak);
    // The saving flag stops a second submit while the first write is still running, which could
    // otherwise insert the same character twice.
    if (projectId.empty() || name.empty() || *saving) return;
    // The bounded number goes to both the add and the update, so the stored height can differ from
    // the text typed.
    const double height = clampHeightCm(readNumber(f.height));
    saveError.set("");
    saving.set(true);
    const SaveHandles h{formState, saveError, saving};
    // The patch carries no project or user id, so an edit leaves the character's project and owner
    // as they are.
    if (f.editingId) {
      finishSave(heightComparatorStore().updateCharacter(*f.editingId, CharacterPatch{name, height, f.color, f.gender}),
                 h, t);
    } else {
      finishSave(
          heightComparatorStore().addCharacter(CharacterInput{projectId, userId, name, height, f.color, f.gender}), h,
          t);
    }
  };
  auto edit = [formState, saveError](const ComparatorCharacter& c) {
    FormState f;
    f.name = c.name;
    // A stored height of 0 stands for a value that was not a number, so the form opens with 170
    // instead.
    f.height = heightText(std::isfinite(c.height) && c.height != 0 ? c.height : 170);
    f.color = c.color.empty() ? kDefaultColour : c.color;
    // Any gender other than "female" becomes "male", so the select has a matching option; the list
    // row below chooses its text by the same rule.
    f.gender = c.gender == "female" ? "female" : "male";
    f.editingId = c.id;
    formState.set(f);
    saveError.set("");
  };
  // Builds the input handler for one text field, chosen by member pointer:
  // setField(&FormState::name) writes only name. The update works on the current form state, so
  // the other fields keep what was typed in them.
  auto setField = [formState](std::string FormState::*field) {
    return [formState, field](Event& e) {
      std::string v = targetValue(e);
      formState.update([&](FormState& f) { f.*field = v; });
    };
  };
  auto wheelZoom = [zoom](Event& e) {
    // Keeps the wheel from scrolling the chart area while it zooms. A positive deltaY, the wheel
    // turned down, zooms out by 0.05, half the step of the buttons.
    e.preventDefault();
    zoom.set(stepZoom(*zoom, e.number("deltaY") > 0 ? -0.05 : 0.05));
  };

  // --- view: the chart drawing
  Children drawing;
  // SVG paints in document order, so the background comes first, then the rules, the ground line
  // and the figures on top.
  drawing.push_back(svgEl("rect", {attr("x", "0"), attr("y", "0"), attr("width", num(scale.width)),
                                   attr("height", num(scale.height)), attr("fill", colours.background)}));
  const double rulesRight = scale.width - kRulesRightPad;
  // One rule for each 10 cm, with every fifth one heavier and labelled. A range of 120 gives 13
  // rules, with labels at 0, 50 and 100.
  for (int cm = 0; cm <= scale.range; cm += 10) {
    const double y = scale.y(cm);
    const bool major = cm % 50 == 0;
    drawing.push_back(svgEl("line", {attr("x1", num(kRulesLeft)), attr("x2", num(rulesRight)), attr("y1", num(y)),
                                     attr("y2", num(y)), attr("stroke", major ? colours.majorRule : colours.minorRule),
                                     attr("stroke-width", major ? "1.1" : "0.7")}));
    // The 4 px added to y lower the text's baseline, so the label sits roughly centred on its
    // rule.
    if (major)
      drawing.push_back(svgEl("text",
                              {attr("x", "8"), attr("y", num(y + 4)), attr("font-size", "11"),
                               attr("font-family", kFont), attr("fill", colours.scaleLabel)},
                              {std::to_string(cm) + " cm"}));
  }
  drawing.push_back(
      svgEl("line", {attr("x1", num(kRulesLeft)), attr("x2", num(rulesRight)), attr("y1", num(scale.ground)),
                     attr("y2", num(scale.ground)), attr("stroke", colours.ground), attr("stroke-width", "1.3")}));
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const ComparatorCharacter& c = *shown[i];
    const double h = clampHeightCm(c.height);
    // The height's share of the range, in pixels: 180 cm in a range of 240 on a 480 px plot gives
    // 360. The figure's top is placed this far above the ground line.
    const double f = h / scale.range * scale.plotHeight;
    const FittedSilhouette figure = fitSilhouette(c.gender, h, f);
    auto off = offsets->find(c.id);
    const double offset = off != offsets->end() ? off->second : 0;
    // The column is the position among the visible characters, so hiding one moves the later ones
    // a column to the left, while each keeps its own dragged offset.
    const double x = columnCentre(i) + offset;
    const std::string colour = c.color.empty() ? kDefaultColour : c.color;
    // Half the figure's width, but at least 12 px: a 60 px figure gives 30, while a 16 px one
    // would give 8 and is raised to 12. It is handed to dragOffset on each move.
    const double halfWidth = std::max(12.0, figure.width / 2);
    // If the name had to be shortened to fit, the full one is added as an SVG title, which
    // browsers show on hover.
    const std::string label = fitChartLabel(c.name, kLabelWidth, 12);
    // Captures copies of the id and the numbers, since the press comes after this render's data
    // has gone. The current offset becomes the drag's start, so a figure moved before does not
    // jump back to its column.
    auto onPress = [held = drag.current, id = c.id, i, offset, halfWidth](Event& e) {
      // Stops the browser's own text selection from starting with the press; the body styles then
      // hold for the whole drag.
      e.preventDefault();
      dom::document().setStyle(dom::kBody, "user-select", "none");
      dom::document().setStyle(dom::kBody, "cursor", "grabbing");
      *held = Drag{id, i, e.clientX(), offset, halfWidth};
    };
    // Keyed by character id, so an element stays with its character when hiding or deleting
    // another shifts the columns.
    drawing.push_back(
        svgEl(
            "g", {cls("height-comparator-figure"), style("cursor", "grab"), onMouseDown(onPress)},
            {svgEl("svg",
                   {attr("x", num(x - figure.width / 2)), attr("y", num(scale.ground - f)),
                    attr("width", num(figure.width)), attr("height", num(figure.height)), attr("overflow", "visible")},
                   {component(SilhouetteFigure, SilhouetteFigureProps{figure.variant, colour, figure.height})}),
             svgEl("text",
                   {attr("x", num(x)), attr("y", num(scale.ground + 16)), attr("text-anchor", "middle"),
                    attr("font-size", "12"), attr("font-weight", "600"), attr("font-family", kFont),
                    attr("fill", colours.name)},
                   {text(label), label != c.name ? svgEl("title", {}, {c.name}) : Element()}),
             svgEl("text",
                   {attr("x", num(x)), attr("y", num(scale.ground + 28)), attr("text-anchor", "middle"),
                    attr("font-size", "11"), attr("font-family", kFont), attr("fill", colours.height)},
                   {heightText(h) + " cm"})})
            .keyed(c.id));
  }

  // --- view: the sidebar
  const FormState& f = *formState;
  Children formRows{
      label({cls("height-comparator-field")},
            {span({}, {t("height_comparator.form_name")}),
             input({type("text"), placeholder(t("height_comparator.form_name_placeholder")), value(f.name),
                    onInput(setField(&FormState::name))})}),
      label({cls("height-comparator-field")},
            {span({}, {t("height_comparator.form_height_cm")}),
             input({type("number"), attr("min", "60"), attr("max", "600"), attr("step", "any"), value(f.height),
                    onInput(setField(&FormState::height))})}),
      div({cls("height-comparator-field-row")},
          {label({cls("height-comparator-field")},
                 {span({}, {t("height_comparator.form_color")}),
                  input({type("color"), value(f.color), onInput(setField(&FormState::color))})}),
           label({cls("height-comparator-field")},
                 {span({}, {t("height_comparator.form_silhouette")}),
                  select({value(f.gender), onChange(setField(&FormState::gender))},
                         {option({attr("value", "male"), prop("selected", f.gender == "male")},
                                 {t("height_comparator.silhouette_male")}),
                          option({attr("value", "female"), prop("selected", f.gender == "female")},
                                 {t("height_comparator.silhouette_female")})})})}),
  };
  // The alert role makes screen readers announce the message when it appears.
  if (!saveError->empty()) formRows.push_back(p({cls("height-comparator-save-error"), role("alert")}, {*saveError}));
  // Disabled by the same flag that submitForm checks, so the button shows what the handler would
  // refuse.
  Children formButtons{button({type("submit"), cls("height-comparator-submit"), disabled(*saving)},
                              {t(f.editingId ? "height_comparator.save_changes" : "height_comparator.add_character")})};
  // Only an edit can be cancelled. The button has type "button", because the default type would
  // submit the form.
  if (f.editingId)
    formButtons.push_back(
        button({type("button"), cls("height-comparator-cancel"), onClick(resetForm)}, {t("common.cancel")}));
  formRows.push_back(div({cls("height-comparator-form-buttons")}, std::move(formButtons)));

  Children rows;
  // Lists every character, not only the visible ones; otherwise a hidden one would have no
  // checkbox to bring it back. The height is bounded as in the chart, so both show the same
  // number.
  for (std::size_t i = 0; i < data.characters.size(); ++i) {
    const ComparatorCharacter& c = data.characters[i];
    auto hiddenIt = hidden->find(c.id);
    const bool isShown = hiddenIt == hidden->end() || !hiddenIt->second;
    const std::string colour = c.color.empty() ? kDefaultColour : c.color;
    rows.push_back(
        div({classes({{"height-comparator-row", true}, {"height-comparator-row--alt", i % 2 == 1}})},
            {input({type("checkbox"), cls("height-comparator-show"), checked(isShown),
                    title(t("height_comparator.show_on_board")), aria("label", t("height_comparator.show_on_board")),
                    onChange([hidden, id = c.id](Event& e) {
                      // The map records what is hidden, so the checkbox value is stored inverted:
                      // unticking stores true.
                      const bool on = targetChecked(e);
                      hidden.update([&](std::map<std::string, bool>& m) { m[id] = !on; });
                    })}),
             div({cls("height-comparator-row-text")},
                 {p({cls("height-comparator-row-name"), title(c.name)}, {c.name}),
                  p({cls("height-comparator-row-meta")},
                    {heightText(clampHeightCm(c.height)) + " cm \xC2\xB7 " +
                     t(c.gender == "female" ? "height_comparator.silhouette_female"
                                            : "height_comparator.silhouette_male")})}),
             span({cls("height-comparator-dot"), style("background-color", colour), aria("hidden", "true")}),
             button({type("button"), cls("height-comparator-edit"), onClick([edit, c] { edit(c); })},
                    {icon(kPencilIcon), span({}, {t("dashboard.edit")})}),
             button({type("button"), cls("height-comparator-delete"),
                     onClick([pendingDelete, c] { pendingDelete.set(c); })},
                    {icon(kTrashIcon), span({}, {t("common.delete")})})})
            .keyed(c.id));
  }
  // Waits for the load to end, so the empty message does not flash up while the first rows are on
  // their way.
  if (!data.isLoading && data.characters.empty())
    rows.push_back(p({cls("height-comparator-empty")}, {t("height_comparator.empty")}));

  // Rounding matters here: 1.15 * 100 comes out just below 115 in binary, and a plain cast would
  // show 114%.
  const std::string zoomText = std::to_string(static_cast<int>(std::lround(*zoom * 100))) + "%";
  return div(
      {cls("height-comparator-view")},
      {
          aside(
              {cls("height-comparator-sidebar")},
              {h2({cls("height-comparator-title")}, {t("height_comparator.title")}),
               p({cls("height-comparator-subtitle")}, {t("height_comparator.subtitle")}),
               // The app holds the height to 60..600 itself: the browser's own checks would refuse to submit.
               form({cls("height-comparator-form"), attr("novalidate", ""), onSubmit(submitForm)}, std::move(formRows)),
               h3({cls("height-comparator-count")},
                  {t("height_comparator.characters_count", Json{{"count", data.characters.size()}})}),
               div({cls("height-comparator-list")}, std::move(rows))}),
          section({cls("height-comparator-chart-wrap")},
                  {div({cls("height-comparator-zoom-bar")},
                       {button({type("button"), cls("height-comparator-zoom-btn"),
                                aria("label", t("height_comparator.zoom_out")),
                                onClick([zoom] { zoom.set(stepZoom(*zoom, -0.1)); })},
                               {"-"}),
                        span({cls("height-comparator-zoom-value")}, {zoomText}),
                        button({type("button"), cls("height-comparator-zoom-btn"),
                                aria("label", t("height_comparator.zoom_in")),
                                onClick([zoom] { zoom.set(stepZoom(*zoom, 0.1)); })},
                               {"+"}),
                        button({type("button"), cls("height-comparator-zoom-btn"),
                                aria("label", t("height_comparator.zoom_reset")), onClick([zoom] { zoom.set(1.0); })},
                               {"100%"})}),
                   div({cls("height-comparator-chart-scroll"), ref(chartArea), onWheel(wheelZoom)},
                       {svgEl("svg",
                              {cls("height-comparator-chart"), role("img"),
                               aria("label", t("height_comparator.chart_label")), attr("width", num(scale.width)),
                               attr("height", num(scale.height)),
                               attr("viewBox", "0 0 " + num(scale.width) + " " + num(scale.height))},
                              std::move(drawing))})}),
          shell::confirmModal(shell::ConfirmModalProps{
              static_cast<bool>(*pendingDelete), t("confirm_dialog.delete_comparator_character.title"),
              t("confirm_dialog.delete_comparator_character.message",
                Json{{"name", *pendingDelete ? (*pendingDelete)->name : ""}}),
              t("common.delete"), t("common.cancel"), true, 9999,
              [pendingDelete, hidden] {
                // Does nothing when no character is waiting for deletion, since the id below is
                // read from that value.
                if (!*pendingDelete) return;
                // The id is copied because pendingDelete is cleared at the end. The dialog closes
                // without waiting for the server, and the row leaves the list only when the
                // store's delete succeeds.
                const std::string id = (*pendingDelete)->id;
                heightComparatorStore().deleteCharacter(id);
                hidden.update([&](std::map<std::string, bool>& m) { m.erase(id); });
                pendingDelete.set(std::nullopt);
              },
              [pendingDelete] { pendingDelete.set(std::nullopt); }}),
      });
}

}  // namespace mirelo::tools::comparator
