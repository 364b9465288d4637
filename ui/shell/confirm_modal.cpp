#include "shell/confirm_modal.hpp"

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/hooks.hpp"
#include "platform/store/theme.hpp"
#include "platform/store/theme_hooks.hpp"

namespace mirelo::shell {

using namespace ui;

Element ConfirmModal(const ConfirmModalProps& props) {
  auto t = i18n::useTranslation();
  const bool dark = theme::useIsDarkUi();
  if (!props.isOpen) return {};

  // The palette decides every colour it has; the backdrop and shadows follow the dark flag.
  std::optional<theme::ThemeName> accent = theme::readStoredAccentTheme(dom::localStorage());
  const theme::ThemePalette* palette = accent ? theme::paletteFor(*accent) : nullptr;
  const bool danger = props.danger;

  std::string backdrop = dark ? "rgba(9, 9, 11, 0.78)" : "rgba(24, 24, 27, 0.45)";
  std::string cardShadow = dark ? "0 24px 60px rgba(0, 0, 0, 0.5)" : "0 24px 60px rgba(24, 24, 27, 0.14)";
  std::string confirmShadow = dark && !danger ? "0 1px 2px rgba(0,0,0,0.2)" : "none";
  std::string cardBg, cardBorder, text, messageText, cancelBorder, cancelBg, cancelText, confirmBg, confirmText;
  if (palette) {
    cardBg = palette->powder;
    cardBorder = "1px solid " + std::string(palette->light);
    text = "#18181b";
    messageText = "#52525b";
    cancelBorder = "1px solid " + std::string(palette->accent);
    cancelBg = palette->button;
    cancelText = "#18181b";
    confirmBg = danger ? palette->strong : palette->accent;
    confirmText = "#ffffff";
  } else if (dark) {
    cardBg = "#09090b";
    cardBorder = "1px solid #27272a";
    text = "#fafafa";
    messageText = "#a1a1aa";
    cancelBorder = "1px solid #3f3f46";
    cancelBg = "#27272a";
    cancelText = "#e4e4e7";
    confirmBg = danger ? "#dc2626" : "#fafafa";
    confirmText = danger ? "#ffffff" : "#18181b";
  } else {
    cardBg = "#ffffff";
    cardBorder = "1px solid #e4e4e7";
    text = "#18181b";
    messageText = "#71717a";
    cancelBorder = "1px solid #e4e4e7";
    cancelBg = "#ffffff";
    cancelText = "#52525b";
    confirmBg = danger ? "#dc2626" : "#18181b";
    confirmText = danger ? "#ffffff" : "#fafafa";
  }

  auto onCancel = props.onCancel;
  auto onConfirm = props.onConfirm;
  const std::string confirmLabel = props.confirmLabel ? *props.confirmLabel : t("common.confirm");
  const std::string cancelLabel = props.cancelLabel ? *props.cancelLabel : t("common.cancel");

  return portal({div(
      {cls("confirm-modal-layer"), role("dialog"), aria("modal", "true"), aria("labelledby", "confirm-modal-title"),
       style("position", "fixed"), style("inset", "0"), style("display", "flex"), style("align-items", "center"),
       style("justify-content", "center"), style("padding", "1.5rem"), zIndex(props.zIndex), onClick([onCancel] {
         if (onCancel) onCancel();
       })},
      {
          div({cls("confirm-modal-backdrop"), style("position", "absolute"), style("inset", "0"),
               style("background", backdrop), style("backdrop-filter", "blur(8px)")}),
          div({cls("confirm-modal-card"), style("position", "relative"), style("width", "100%"),
               style("max-width", "400px"), style("border-radius", "16px"), style("padding", "1.5rem 1.75rem"),
               style("border", cardBorder), style("background", cardBg), style("box-shadow", cardShadow),
               style("color", text), onClick([](Event& e) { e.stopPropagation(); })},
              {
                  h2({id("confirm-modal-title"), style("font-size", "1.1rem"), style("font-weight", "700"),
                      style("margin", "0 0 0.5rem 0")},
                     {props.title}),
                  p({cls("confirm-modal-message"), style("font-size", "0.9rem"), style("line-height", "1.5"),
                     style("margin", "0 0 1.25rem 0"), style("color", messageText)},
                    {props.message}),
                  div({style("display", "flex"), style("justify-content", "flex-end"), style("gap", "0.75rem")},
                      {
                          button(
                              {type("button"), cls("confirm-modal-btn-cancel"), style("border", cancelBorder),
                               style("background", cancelBg), style("color", cancelText), onClick([onCancel](Event& e) {
                                 e.preventDefault();
                                 e.stopPropagation();
                                 if (onCancel) onCancel();
                               })},
                              {cancelLabel}),
                          button({type("button"), cls("confirm-modal-btn-ok"), style("border", "none"),
                                  style("background", confirmBg), style("color", confirmText),
                                  style("box-shadow", confirmShadow), onClick([onConfirm](Event& e) {
                                    e.preventDefault();
                                    e.stopPropagation();
                                    if (onConfirm) onConfirm();
                                  })},
                                 {confirmLabel}),
                      }),
              }),
      })});
}

}  // namespace mirelo::shell
