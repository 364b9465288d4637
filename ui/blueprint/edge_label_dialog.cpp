/*
 * Draws a modal panel over a full-window backdrop for editing one relation, and keeps no draft of
 * its own: the text and both colours come in through the props, each input event goes straight out
 * through a callback, and the new value shows once the caller renders again with it. Save, cancel
 * and delete likewise only notify the caller, which has to stop rendering the dialog to close it.
 */
#include "blueprint/edge_label_dialog.hpp"

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/hooks.hpp"

namespace mirelo::blueprint {

using namespace ui;

Element EdgeLabelDialog(const EdgeLabelDialogProps& props) {
  auto t = i18n::useTranslation();
  // The effect below depends on the edge id alone, so it runs again for another edge but not when
  // typing brings a new value; otherwise each keystroke would reselect the text and the next one
  // would replace it.
  NodeRef& field = useRef<dom::NodeId>();
  // Opening focuses the field with its text selected.
  useEffect(
      [&field] {
        if (!field.current) return;
        dom::document().focus(field.current);
        // The end, 1 << 20 or 1,048,576, is far beyond the length of an ordinary label, which
        // saves asking the field for its length.
        dom::document().setSelection(field.current, 0, 1 << 20);
      },
      deps(props.edge.id));
  // Copies, because the handlers run after this function has returned, when the props reference
  // may no longer be valid. Calling an empty std::function throws, so the handlers test their copy
  // first.
  auto onSave = props.onSave, onCancel = props.onCancel, onDelete = props.onDeleteConnection;
  auto onChange = props.onChange, onCable = props.onCableColorChange, onBorder = props.onLabelBorderColorChange;
  // Builds one labelled colour input. `c` is a class prefix: "blueprint-edge-cable" also gives
  // "blueprint-edge-cable-input" for the input. `label` serves twice, as visible text and as
  // accessible name, so it is copied, while the tip and the current value are used once and can be
  // moved.
  auto colour = [](std::string label, std::string tip, std::string current, std::function<void(std::string)> f,
                   std::string c) {
    return ui::label({cls("blueprint-edge-label-color " + c)},
                     {span({}, {label}), input({type("color"), cls(c + "-input"), ui::title(std::move(tip)),
                                                aria("label", label), value(std::move(current)), style("width", "44px"),
                                                style("height", "36px"), onInput([f](Event& e) {
                                                  if (f) f(targetValue(e));
                                                })})});
  };
  // A click on the backdrop cancels. Clicks inside the panel would bubble up to the same handler,
  // so the panel stops their propagation; without that, using a field or button would also cancel.
  return portal({div({cls("blueprint-edge-label-modal"), role("dialog"), aria("modal", "true"),
                      aria("labelledby", "blueprint-edge-label-title"), style("position", "fixed"), style("inset", "0"),
                      style("display", "flex"), style("align-items", "center"), style("justify-content", "center"),
                      style("padding", "1.5rem"), style("background", "rgba(15, 23, 42, 0.55)"),
                      style("backdrop-filter", "blur(6px)"), zIndex(9999), onClick([onCancel] {
                        if (onCancel) onCancel();
                      })},
                     {div({cls("blueprint-edge-label-modal-panel"), style("max-width", "420px"), style("width", "100%"),
                           onClick([](Event& e) { e.stopPropagation(); })},
                          {h2({id("blueprint-edge-label-title")}, {t("wiki.blueprint.edge_edit_relation")}),
                           p({cls("blueprint-edge-label-intro")}, {t("wiki.blueprint.edge_intro")}),
                           ui::label({cls("blueprint-edge-label-field")},
                                     {span({}, {t("wiki.blueprint.edge_label_field")}),
                                      input({ref(field), type("text"), cls("blueprint-edge-label-input"),
                                             aria("label", t("wiki.blueprint.edge_label_field")),
                                             placeholder(t("wiki.blueprint.edge_placeholder")), value(props.value),
                                             onInput([onChange](Event& e) {
                                               if (onChange) onChange(targetValue(e));
                                             }),
                                             onKeyDown([onSave, onCancel](Event& e) {
                                               // These keys work only while the text field has the
                                               // focus, as the handler sits on that input;
                                               // preventDefault keeps the key's own default action
                                               // from running as well.
                                               if (e.key() == "Enter") {
                                                 e.preventDefault();
                                                 if (onSave) onSave();
                                               } else if (e.key() == "Escape") {
                                                 e.preventDefault();
                                                 if (onCancel) onCancel();
                                               }
                                             })})}),
                           div({cls("blueprint-edge-label-colors")},
                               {colour(t("wiki.blueprint.edge_cable_color"), t("wiki.blueprint.edge_cable_title"),
                                       props.cableColor, onCable, "blueprint-edge-cable"),
                                colour(t("wiki.blueprint.edge_border_color"), t("wiki.blueprint.edge_border_title"),
                                       props.labelBorderColor, onBorder, "blueprint-edge-border")}),
                           div({cls("blueprint-edge-label-actions")},
                               {button({type("button"), cls("blueprint-edge-label-delete"), onClick([onDelete] {
                                          if (onDelete) onDelete();
                                        })},
                                       {t("wiki.blueprint.edge_delete_connection")}),
                                span({cls("blueprint-edge-label-spacer")}),
                                button({type("button"), cls("blueprint-edge-label-cancel"), onClick([onCancel] {
                                          if (onCancel) onCancel();
                                        })},
                                       {t("wiki.common.cancel")}),
                                button({type("button"), cls("blueprint-edge-label-save"), onClick([onSave] {
                                          if (onSave) onSave();
                                        })},
                                       {t("wiki.common.save")})})})})});
}

}  // namespace mirelo::blueprint
