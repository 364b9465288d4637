/*
 * Draws a frame on the board and the modal that asks what to do when a frame is deleted. A title
 * edit works on a draft kept apart from the node data: commit trims it and writes it back through
 * the canvas api, while cancel resets it to the current title. The dialog holds no state of its
 * own. It takes its colours from the stored accent theme, or else from the dark or light mode, and
 * passes each choice to a callback in its props.
 */
#include "blueprint/group_node.hpp"

#include "common/text.hpp"
#include "blueprint/model.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/store/theme.hpp"
#include "platform/store/theme_hooks.hpp"

namespace mirelo::blueprint {

using namespace ui;

Element GroupNode(const canvas::NodeProps& p) {
  auto t = i18n::useTranslation();
  auto api = canvas::useGraphCanvas();
  int count = canvas::useChildCount(p.id);
  auto editing = useState(false);
  auto draft = useState(std::string());
  NodeRef& field = useRef<dom::NodeId>();

  // Reading a missing key or a non-text label out of const JSON would throw, so each check guards
  // the next and anything unsuitable counts as an empty title.
  std::string stored = p.data.is_object() && p.data.contains("label") && p.data["label"].is_string()
                           ? p.data["label"].get<std::string>()
                           : std::string();
  // A blank label shows the translated default without storing it; "  Act 1 " shows as "Act 1".
  std::string title = trimText(stored, SpaceSet::AsciiAndNoBreak).empty() ? t("wiki.blueprint.group_default_name")
                                                                          : trimText(stored, SpaceSet::AsciiAndNoBreak);

  // The field follows every change of the stored title.
  useEffect([draft, title] { draft.set(title); }, deps(title));
  // Depends on the editing flag alone, so typing redraws the field without selecting its text
  // again. The selection end, 1 << 20, lies far past any ordinary title and so covers all of it.
  useEffect(
      [&field, editing] {
        if (*editing && field.current) {
          dom::document().focus(field.current);
          dom::document().setSelection(field.current, 0, 1 << 20);
        }
      },
      deps(*editing));

  // A read-only board never opens the field: nothing typed there could be kept.
  const bool ro = p.readOnly;
  // Propagation stops before the read-only check, so the event goes no further up even when no
  // edit starts. The draft is refilled first, so the field opens with the title on show, the
  // default name included.
  auto startEditing = [editing, draft, title, ro](Event& e) {
    e.stopPropagation();
    if (ro) return;
    draft.set(title);
    editing.set(true);
  };
  // Enter and blur both end here, and a field that goes away after Enter or Escape may still raise
  // a blur; a call that finds editing off writes nothing. An emptied field stores the default name
  // as the label.
  auto commit = [api, editing, draft, id = p.id, fallback = t("wiki.blueprint.group_default_name")] {
    if (!*editing) return;
    editing.set(false);
    std::string text = trimText(*draft, SpaceSet::AsciiAndNoBreak);
    api.updateNodeData(id, {{"label", text.empty() ? fallback : text}});
  };
  auto cancel = [editing, draft, title] {
    draft.set(title);
    editing.set(false);
  };

  Element heading;
  // If the board turns read-only during an edit, the heading goes back to plain text even though
  // the editing flag is still set.
  if (*editing && !ro) {
    heading = input({ref(field), cls("blueprint-group-title-input graph-nodrag"),
                     aria("label", t("wiki.blueprint.group_title_aria")), value(*draft),
                     onInput([draft](Event& e) { draft.set(targetValue(e)); }), onKeyDown([commit, cancel](Event& e) {
                       if (e.key() == "Enter") {
                         e.preventDefault();
                         commit();
                       } else if (e.key() == "Escape") {
                         e.preventDefault();
                         cancel();
                       }
                     }),
                     onBlur(commit), onPointerDown([](Event& e) { e.stopPropagation(); })});
  } else {
    heading = span({cls("blueprint-group-title"), ui::title(title)}, {title});
  }
  std::string pill = t("wiki.blueprint.group_has_contents", {{"count", count}});
  // The header gives up its drag handle while the field is open; the body keeps its own. The class
  // must match kFrameDragHandle in frames.hpp.
  return div({cls(std::string("blueprint-group-node") + (count > 0 ? " blueprint-group-node--filled" : ""))},
             {
                 component(canvas::GraphResizer, canvas::GraphResizerProps{true, 200, 120}),
                 div({cls(*editing && !ro ? "blueprint-group-header" : "blueprint-group-header group-drag-handle"),
                      onDoubleClick(startEditing)},
                     {heading, count > 0 ? span({cls("blueprint-group-count"), ui::title(pill)}, {pill}) : Element(),
                      ro ? Element()
                         : button({type("button"), cls("blueprint-group-edit graph-nodrag"),
                                   aria("label", t("wiki.blueprint.group_edit_title")),
                                   ui::title(t("wiki.blueprint.group_edit_title")), onClick(startEditing)},
                                  {"✎"})}),
                 div({cls("blueprint-group-body group-drag-handle")}),
             });
}

// No button closes the dialog by itself: it stays up until the owner passes isOpen as false.
Element GroupDeleteDialog(const GroupDeleteDialogProps& p) {
  // This hook comes before the early return, so an open and a closed dialog call the same hooks.
  const bool dark = theme::useIsDarkUi();
  if (!p.isOpen) return {};
  std::optional<theme::ThemeName> accent = theme::readStoredAccentTheme(dom::localStorage());
  const theme::ThemePalette* palette = accent ? theme::paletteFor(*accent) : nullptr;
  std::string panelBg, panelBorder, text, muted, firstBg, firstBorder, secondBg, secondBorder, buttonText, dangerBg;
  // An accent palette wins over dark mode and brings dark text with it; the backdrop further down
  // still follows dark mode.
  if (palette) {
    panelBg = palette->powder;
    panelBorder = "1px solid " + std::string(palette->light);
    text = "#18181b";
    muted = "#52525b";
    // The first colours belong to cancel and the second to keep; their borders differ only under
    // an accent palette.
    firstBg = secondBg = palette->button;
    firstBorder = "1px solid " + std::string(palette->accent);
    secondBorder = "1px solid #d4d4d8";
    buttonText = "#18181b";
    dangerBg = palette->strong;
  } else if (dark) {
    panelBg = "#09090b";
    panelBorder = "1px solid #27272a";
    text = "#fafafa";
    muted = "#a1a1aa";
    firstBg = secondBg = "#27272a";
    firstBorder = secondBorder = "1px solid #3f3f46";
    buttonText = "#e4e4e7";
    dangerBg = "#dc2626";
  } else {
    panelBg = "#ffffff";
    panelBorder = "1px solid #e4e4e7";
    text = "#18181b";
    muted = "#71717a";
    firstBg = secondBg = "#ffffff";
    firstBorder = secondBorder = "1px solid #e4e4e7";
    buttonText = "#3f3f46";
    dangerBg = "#dc2626";
  }
  // Copies, so that the click handlers do not depend on the props reference after this call.
  auto cancel = p.onCancel, keep = p.onKeepContents, all = p.onDeleteAll;
  // Calling an empty std::function throws, so a callback left unset makes its button do nothing.
  auto btn = [&](std::string label, std::string bg, std::string border, std::string color, std::function<void()> f,
                 std::string c) {
    return button({type("button"), cls("blueprint-group-delete-btn " + c), style("background", bg),
                   style("border", border), style("color", color), style("border-radius", "8px"),
                   style("padding", "0.5rem 0.9rem"), style("font-weight", "600"), onClick([f] {
                     if (f) f();
                   })},
                  {std::move(label)});
  };
  // A click on the backdrop bubbles to the layer and cancels, while the panel stops its own clicks
  // from getting there. The panel is positioned and comes after the backdrop, so it is painted on
  // top of it.
  return portal({div(
      {cls("blueprint-group-delete-layer"), role("dialog"), aria("modal", "true"),
       aria("labelledby", "blueprint-group-delete-title"), style("position", "fixed"), style("inset", "0"),
       style("display", "flex"), style("align-items", "center"), style("justify-content", "center"),
       style("padding", "1.5rem"), zIndex(10000), onClick([cancel] {
         if (cancel) cancel();
       })},
      {div({cls("blueprint-group-delete-backdrop"), style("position", "absolute"), style("inset", "0"),
            style("background", dark ? "rgba(9, 9, 11, 0.78)" : "rgba(24, 24, 27, 0.45)"),
            style("backdrop-filter", "blur(8px)")}),
       div({cls("blueprint-group-delete-panel"), style("position", "relative"), style("width", "100%"),
            style("max-width", "420px"), style("border-radius", "16px"), style("padding", "1.5rem 1.75rem"),
            style("background", panelBg), style("border", panelBorder), style("color", text),
            onClick([](Event& e) { e.stopPropagation(); })},
           {h2({id("blueprint-group-delete-title"), style("font-size", "1.1rem"), style("font-weight", "700"),
                style("margin", "0 0 0.5rem 0")},
               {p.title}),
            ui::p({style("margin", "0 0 1.25rem 0"), style("color", muted), style("font-size", "0.9rem")}, {p.message}),
            div({style("display", "flex"), style("justify-content", "flex-end"), style("gap", "0.5rem"),
                 style("flex-wrap", "wrap")},
                {btn(p.cancelLabel, firstBg, firstBorder, buttonText, cancel, "blueprint-group-delete-cancel"),
                 btn(p.keepContentsLabel, secondBg, secondBorder, buttonText, keep, "blueprint-group-delete-keep"),
                 btn(p.deleteAllLabel, dangerBg, "1px solid transparent", "#ffffff", all,
                     "blueprint-group-delete-all")})})})});
}

}  // namespace mirelo::blueprint
