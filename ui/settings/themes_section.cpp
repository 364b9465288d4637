/*
 * Draws the theme picker of the settings dialog and applies the theme a card stands for.
 * ThemesSection builds one button per theme from cardLook and themeIcon, with the colours
 * depending on the card's own theme, on whether it is the current one and on whether the
 * surrounding interface is dark. A click goes to chooseTheme, which updates the caller's state,
 * the stored code and the root element. themesSettingsSection wraps the component for the dialog
 * and derives the dark flag from the current theme.
 */
#include <array>

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "settings/icons.hpp"
#include "settings/sections.hpp"

namespace mirelo::settings {

using namespace ui;
using theme::ThemeName;

// Three places have to agree on the theme: the caller's state, the storage read at the next start
// and the root element. An empty callback is skipped, and the other two steps still run.
void chooseTheme(ThemeName name, const std::function<void(ThemeName)>& setTheme) {
  if (setTheme) setTheme(name);
  dom::localStorage().setItem(theme::kThemeStorageKey, theme::themeCode(name));  // failures ignored
  theme::applyTheme(theme::rootElement(), name);
}

namespace {

// Translucent tint for the current card of an accent theme in a dark interface. The default branch
// is sun's colour, so call this only for accent themes.
std::string_view accentCurrentDark(ThemeName t) {
  switch (t) {
    case ThemeName::Coral: return "rgba(214, 69, 80, 0.18)";
    case ThemeName::Sky: return "rgba(2, 132, 199, 0.15)";
    case ThemeName::Mint: return "rgba(5, 150, 105, 0.15)";
    default: return "rgba(202, 138, 4, 0.15)";
  }
}

// The switch has no default, so a compiler can warn when a theme is added without an icon. The
// circle covers values outside the enum.
std::string_view themeIcon(ThemeName t) {
  switch (t) {
    case ThemeName::Light: return icons::sun;
    case ThemeName::Dark: return icons::moon;
    case ThemeName::Navy: return icons::anchor;
    case ThemeName::Coral: return icons::cherry;
    case ThemeName::Sky: return icons::droplets;
    case ThemeName::Mint: return icons::leaf;
    case ThemeName::Sun: return icons::sparkles;
  }
  return icons::circle;
}

// Owned strings, because some colours are literals and others are copied out of a palette.
struct CardLook {
  std::string background, border, ink, iconColor;
};

CardLook cardLook(ThemeName t, bool current, bool darkUi) {
  switch (t) {
    case ThemeName::Light: return {"#ffffff", current ? "#2563eb" : "#d4d4d8", "#18181b", "#f59e0b"};
    case ThemeName::Dark:
      // The current dark card is made lighter so that it stands out. In a dark interface it goes
      // from #18181b to #52525b with a near-white border; in a light one it goes to #27272a.
      return {current ? (darkUi ? "#52525b" : "#27272a") : "#18181b",
              current ? (darkUi ? "#e4e4e7" : "#a1a1aa") : (darkUi ? "#52525b" : "#3f3f46"), "#fafafa",
              current ? "#ffffff" : "#d4d4d8"};
    case ThemeName::Navy:
      return {"linear-gradient(160deg, #082f49 0%, #0c2744 45%, #020617 100%)", "#38bdf8", "#f8fafc", "#7dd3fc"};
    default: {
      // The pointer is used without a check, which holds while only coral, sky, mint and sun reach
      // this branch. A new theme without a palette needs a case of its own above.
      const theme::ThemePalette& p = *theme::paletteFor(t);
      // Coral in a light interface has the powder background either way, and only the border
      // changes, from #e4e4e7 to the accent. In a dark interface the current card also swaps
      // powder for the translucent tint.
      return {current && darkUi ? std::string(accentCurrentDark(t)) : std::string(p.powder),
              current ? std::string(p.accent) : (darkUi ? std::string(p.light) : "#e4e4e7"), "#3f3f46",
              std::string(p.accent)};
    }
  }
}

}  // namespace

Element ThemesSection(const ThemesSectionProps& props) {
  auto t = i18n::useTranslation();
  // This array sets the order of the cards. A theme missing from it cannot be picked here.
  constexpr std::array<ThemeName, 7> order{ThemeName::Light, ThemeName::Dark, ThemeName::Navy, ThemeName::Coral,
                                           ThemeName::Sky,   ThemeName::Mint, ThemeName::Sun};
  Children cards;
  for (ThemeName name : order) {
    const bool current = name == props.theme;
    const CardLook look = cardLook(name, current, props.isDarkUi);
    const std::string code(theme::themeCode(name));
    cards.push_back(
        button(
            {type("button"), cls(current ? "settings-theme-card settings-theme-card--active" : "settings-theme-card"),
             attr("data-theme-card", code), aria("pressed", current ? "true" : "false"),
             style("background", look.background), style("border-color", look.border), style("color", look.ink),
             onClick([name, setTheme = props.setTheme] { chooseTheme(name, setTheme); })},
            {span({style("color", look.iconColor), style("display", "inline-flex")},
                  {icons::icon(themeIcon(name), 40)}),
             span({}, {t("settings.theme_" + code)})})
            .keyed(code));
  }
  // The last card is a plain div with no click handler, so it chooses nothing. Its key "custom"
  // must stay different from the theme codes used as keys above.
  cards.push_back(div({cls("settings-theme-card settings-theme-card--disabled"), aria("disabled", "true"),
                       style("background", props.isDarkUi ? "#18181b" : "#fafafa"),
                       style("border-color", props.isDarkUi ? "#3f3f46" : "#e4e4e7"),
                       style("color", props.isDarkUi ? "#a1a1aa" : "#52525b")},
                      {span({cls("settings-theme-soon")}, {t("settings.theme_coming_soon")}),
                       icons::icon(icons::palette, 40), span({}, {t("settings.theme_custom")})})
                      .keyed("custom"));
  return section({cls("settings-themes")}, {h2({cls("settings-section-title")}, {t("settings.themes_appearance")}),
                                            p({cls("settings-section-desc")}, {t("settings.themes_desc")}),
                                            div({cls("settings-modal-scroll"), style("margin-top", "1rem")},
                                                {div({cls("settings-theme-grid")}, std::move(cards))})});
}

OwnSection themesSettingsSection() {
  return {"temas", [](const OwnSectionContext& c) {
            // Navy counts as dark, while the accent themes count as light.
            const bool dark = c.theme == ThemeName::Dark || c.theme == ThemeName::Navy;
            return component(ThemesSection, ThemesSectionProps{c.theme, c.setTheme, dark});
          }};
}

}  // namespace mirelo::settings
