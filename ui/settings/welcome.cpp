/*
 * Shows the welcome dialog and works out its colours. WelcomeModal reads the dark flag and the
 * stored accent theme, passes both to welcomeColors and puts the dialog into a portal. The
 * backdrop and both buttons end in the same close callback, and one button first stores that the
 * dialog should stay away. Whether it is open belongs to the caller, so the dialog disappears only
 * when the caller changes isOpen.
 */
#include "settings/welcome.hpp"

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme_hooks.hpp"

namespace mirelo::settings {

using namespace ui;

// Starts from a complete dark or light set and then lets an accent palette replace part of it.
// With dark and mint the result is mint's panel and buttons over the dark backdrop.
WelcomeColors welcomeColors(bool darkUi, std::optional<theme::ThemeName> accent) {
  // Both sets are filled by position in the order in which WelcomeColors declares its eleven
  // strings. Reordering those fields would still compile and silently swap colours.
  WelcomeColors c = darkUi ? WelcomeColors{"rgba(9, 9, 11, 0.78)",
                                           "#09090b",
                                           "#27272a",
                                           "#fafafa",
                                           "#a1a1aa",
                                           "0 24px 60px rgba(0, 0, 0, 0.5)",
                                           "#3f3f46",
                                           "#27272a",
                                           "#e4e4e7",
                                           "#fafafa",
                                           "#18181b"}
                           : WelcomeColors{"rgba(24, 24, 27, 0.45)",
                                           "#ffffff",
                                           "#e4e4e7",
                                           "#18181b",
                                           "#71717a",
                                           "0 24px 60px rgba(24, 24, 27, 0.16)",
                                           "#e4e4e7",
                                           "#ffffff",
                                           "#52525b",
                                           "#18181b",
                                           "#fafafa"};
  // No accent, or a theme that is not one, leaves the pointer null and the base set unchanged.
  const theme::ThemePalette* pal = accent && theme::isAccent(*accent) ? theme::paletteFor(*accent) : nullptr;
  // The backdrop and the shadow are left out on purpose of the replacement: they lie on the page
  // around the panel and follow its darkness. The inks become fixed dark ones, because the powder
  // panel is light even in a dark interface.
  if (pal) {
    c.panelBg = std::string(pal->powder);
    c.panelBorder = std::string(pal->light);
    c.title = "#18181b";
    c.body = "#52525b";
    c.closeBorder = std::string(pal->accent);
    c.closeBg = std::string(pal->button);
    c.closeInk = "#18181b";
    c.primaryBg = std::string(pal->accent);
    c.primaryInk = "#ffffff";
  }
  return c;
}

Element WelcomeModal(const shell::WelcomeModalProps& props) {
  auto t = i18n::useTranslation();
  // Called before the early return, so the hooks run in the same order whether the dialog is open
  // or closed.
  const bool dark = theme::useIsDarkUi();
  if (!props.isOpen) return {};
  // The accent is read from storage at each render of the open dialog. Nothing here subscribes to
  // it, so a change shows at the next render.
  const WelcomeColors c = welcomeColors(dark, theme::readStoredAccentTheme(dom::localStorage()));
  // Holds its own copy of the callback, so the handlers do not depend on props after the render.
  // An empty callback makes closing do nothing.
  auto close = [onClose = props.onClose] {
    if (onClose) onClose();
  };
  return portal({div(
      {cls("welcome-modal-layer"), role("dialog"), aria("modal", "true"), aria("labelledby", "welcome-modal-title"),
       zIndex(10000), style("position", "fixed"), style("inset", "0"), style("display", "flex"),
       style("align-items", "center"), style("justify-content", "center"), style("padding", "1.5rem"),
       style("background", c.backdrop), style("backdrop-filter", "blur(8px)"), onClick([close](Event& e) {
         // Only a click on the layer itself closes. The panel also stops its clicks from bubbling,
         // so a click on text or a button inside never arrives here.
         if (e.target() == e.currentTarget()) close();
       })},
      {div({cls("welcome-modal-panel"), style("width", "100%"), style("max-width", "420px"),
            style("border-radius", "18px"), style("padding", "1.75rem 1.85rem"), style("box-sizing", "border-box"),
            style("background", c.panelBg), style("border", "1px solid " + c.panelBorder),
            style("box-shadow", c.shadow), onClick([](Event& e) { e.stopPropagation(); })},
           {h2({id("welcome-modal-title"), style("margin", "0"), style("font-size", "1.2rem"),
                style("font-weight", "700"), style("color", c.title)},
               {t("welcome.title", {{"username", props.username}})}),
            p({style("margin", "0.6rem 0 0"), style("font-size", "0.9rem"), style("color", c.body)},
              {t("welcome.body")}),
            div({style("display", "flex"), style("flex-wrap", "wrap"), style("justify-content", "flex-end"),
                 style("gap", "0.6rem"), style("margin-top", "1.4rem")},
                {button({type("button"), cls("welcome-modal-btn-secondary"), style("border-color", c.closeBorder),
                         style("background", c.closeBg), style("color", c.closeInk), onClick([close] { close(); })},
                        {t("welcome.close")}),
                 button({type("button"), cls("welcome-modal-btn-primary"), style("background", c.primaryBg),
                         style("color", c.primaryInk), onClick([close] {
                           // The shell's sign-in handler compares this key with exactly "true"
                           // before it opens the dialog. It is written first, so the choice is
                           // stored by the time the caller reacts to the close.
                           dom::localStorage().setItem("hideWelcomeModal", "true");  // a failure still closes
                           close();
                         })},
                        {t("welcome.dont_show_again")})})})})});
}

}  // namespace mirelo::settings
