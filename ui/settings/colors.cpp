/*
 * Turns a theme into the settings dialog's colours, in two forms: a set of colour strings for
 * sections that style themselves, and a block of CSS that repaints the dialog's shared classes.
 * Light, dark and navy use mostly written-out colours, while the other themes are derived from
 * their palette. Overloads taking a theme code parse it, fall back to light and forward to the
 * enum versions. The functions keep no state, so results depend on the theme and its palette
 * alone, and the CSS applies where the panel carries the matching data-mirelo-theme value.
 */
#include "settings/colors.hpp"

#include <cmath>
#include <string>

namespace mirelo::settings {

using theme::ThemeName;

namespace {

// Reached only from the palette branch of settingsModalColors, so the default case stands for sun;
// light, dark and navy write their shadows out in full.
std::string_view accentShadowTint(ThemeName t) {
  switch (t) {
    case ThemeName::Coral: return "rgba(214, 69, 80, 0.18)";
    case ThemeName::Sky: return "rgba(2, 132, 199, 0.14)";
    case ThemeName::Mint: return "rgba(5, 150, 105, 0.14)";
    default: return "rgba(202, 138, 4, 0.14)";
  }
}

// White on a fill, or near-black where white would read under 3:1 (sun's amber, the bright pinks,
// blues and greens of the accent themes' strong buttons).
std::string inkOn(std::string_view fill) {
  // Takes the two hex digits at `at` and undoes the sRGB curve, giving linear light from 0 to 1.
  // The digits must be valid hexadecimal, because std::stoi throws when it finds no number.
  auto channel = [&](std::size_t at) {
    const double v = std::stoi(std::string(fill.substr(at, 2)), nullptr, 16) / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // Must come before the first channel() call, which reads offsets 1, 3 and 5 of a #rrggbb string.
  // Other notations, such as rgba(...) or #fff, get white ink without being measured.
  if (fill.size() != 7 || fill[0] != '#') return "#ffffff";
  const double luminance = 0.2126 * channel(1) + 0.7152 * channel(3) + 0.0722 * channel(5);
  // 1.05 / (luminance + 0.05) is the contrast of white against the fill, so dark ink starts once
  // luminance passes 0.30. For #808080 each channel is about 0.216, the contrast is about 3.9 and
  // the ink stays white; for #ffffff the contrast is 1 and the ink turns dark.
  return 1.05 / (luminance + 0.05) < 3.0 ? "#18181b" : "#ffffff";
}

std::string gradient(std::string_view from, std::string_view to) {
  return "linear-gradient(180deg, " + std::string(from) + " 0%, " + std::string(to) + " 100%)";
}

}  // namespace

// The values are matched to the fields of shell::SettingsColors by position, so each branch must
// list them in the same order, and a field added or moved there has to be followed in all four
// branches. Since most of them are plain strings, a swapped pair would still compile.
SettingsModalColors settingsModalColors(ThemeName t) {
  switch (t) {
    case ThemeName::Light:
      return {"#18181b",
              "#71717a",
              "#374151",
              "#e4e4e7",
              "#e5e7eb",
              "#fafafa",
              "#ffffff",
              "rgba(24, 24, 27, 0.52)",
              "0 25px 50px -12px rgba(24, 24, 27, 0.1)",
              "linear-gradient(180deg, #3f3f46 0%, #a1a1aa 100%)"};
    case ThemeName::Dark:
      return {"#fafafa",
              "#a1a1aa",
              "#d4d4d8",
              "#3f3f46",
              "#27272a",
              "#18181b",
              "#09090b",
              "rgba(9, 9, 11, 0.88)",
              "0 25px 50px -12px rgba(0, 0, 0, 0.55)",
              "linear-gradient(180deg, #71717a 0%, #52525b 100%)"};
    case ThemeName::Navy:
      return {"#f8fafc",
              "#94a3b8",
              "#cbd5e1",
              "rgba(51, 65, 85, 0.85)",
              "rgba(30, 41, 59, 0.9)",
              "#0c2744",
              "#020617",
              "rgba(2, 6, 23, 0.92)",
              "0 25px 50px -12px rgba(0, 0, 0, 0.55)",
              gradient(theme::navyAccent, theme::navyLight)};
    default: {
      // The dereference relies on paletteFor having a palette for each theme without a case of its
      // own above. A new theme needs either a palette or its own case.
      const theme::ThemePalette& p = *theme::paletteFor(t);
      return {"#18181b",
              "#52525b",
              "#3f3f46",
              std::string(p.light),
              std::string(p.light),
              "#ffffff",
              std::string(p.powder),
              "rgba(24, 24, 27, 0.52)",
              "0 25px 50px -12px " + std::string(accentShadowTint(t)),
              gradient(p.accent, p.light)};
    }
  }
}

SettingsModalColors settingsModalColors(std::string_view themeCode) {
  return settingsModalColors(theme::parseTheme(themeCode).value_or(ThemeName::Light));
}

// Defined by exclusion: a theme added to ThemeName counts as an accent theme at once, and
// panelThemeAttr then gives it an attribute value.
bool isAccentTheme(ThemeName t) { return t != ThemeName::Light && t != ThemeName::Dark; }
bool isAccentTheme(std::string_view themeCode) {
  // An unknown code becomes light and therefore answers false, in step with settingsModalColors,
  // which gives the light colours for the same code.
  return isAccentTheme(theme::parseTheme(themeCode).value_or(ThemeName::Light));
}

std::string_view panelThemeAttr(ThemeName t) { return isAccentTheme(t) ? theme::themeCode(t) : std::string_view(); }

std::string settingsThemeStyleRules(ThemeName t) {
  const theme::ThemePalette* pal = theme::paletteFor(t);
  // A theme without a palette gets no rules, so the dialog keeps its ordinary styles.
  if (!pal) return {};
  const std::string accent(pal->accent), light(pal->light), powder(pal->powder), buttonBg(pal->button),
      strong(pal->strong), shadow(pal->navItemShadow);
  // A palette may leave navMutedInk empty; buttons and navigation items then use near-black text.
  const std::string ink = pal->navMutedInk.empty() ? "#18181b" : std::string(pal->navMutedInk);
  const bool darkChrome = pal->modalChrome == "dark";
  // The trailing space is the CSS descendant combinator: the rules reach elements inside the
  // panel, not the panel itself. The code must match what panelThemeAttr returns, or no rule
  // applies.
  const std::string scope = ".settings-modal-panel[data-mirelo-theme=\"" + std::string(theme::themeCode(t)) + "\"] ";
  std::string css;
  // Each selector of a list is scoped: an unscoped one would repaint the page under the dialog.
  auto rule = [&](std::string_view selectors, std::string_view body) {
    // Splits on each comma, so a selector must not hold one of its own, as :is(a, b) would. For
    // "a, b" (size 4) the first round takes "a" and moves `at` to 2; the second finds no comma,
    // uses 4 as the end, trims " b" to "b" and moves `at` to 5, which ends the loop.
    for (std::size_t at = 0; at <= selectors.size();) {
      std::size_t comma = selectors.find(',', at);
      if (comma == std::string_view::npos) comma = selectors.size();
      std::string_view one = selectors.substr(at, comma - at);
      while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
      // `at` is 0 only for the first selector, so the separator goes between selectors and never
      // in front of the list.
      if (at > 0) css += ", ";
      css += scope;
      css += one;
      at = comma + 1;
    }
    css += "{";
    css += body;
    css += "}\n";
  };
  const std::string outline = "outline:2px solid " + accent + " !important;outline-offset:2px !important;";
  rule(".settings-coral-btn",
       "background:" + buttonBg + " !important;border-color:" + accent + " !important;color:" + ink + " !important;");
  // Disabled buttons are left out, so they show no hover change.
  rule(".settings-coral-btn:hover:not(:disabled)", "background:" + light + " !important;");
  rule(".settings-coral-btn:focus-visible", outline);
  rule(".settings-modal-nav-item", "background:" + buttonBg + " !important;color:" + ink + " !important;");
  rule(".settings-modal-nav-item:hover", "background:" + light + " !important;");
  rule(".settings-modal-nav-item:focus-visible", outline);
  // Has to stay after the :hover rule. Both selectors have the same specificity and both are
  // !important, so the later one wins and the current item keeps its accent fill and matching ink
  // under the pointer.
  rule(".settings-modal-nav-item[aria-current=\"page\"]",
       "background:" + accent + " !important;color:" + inkOn(accent) + " !important;box-shadow:0 1px 2px " + shadow +
           " !important;");
  // Both branches style the same four selectors: the close button, its hover state, the tinted
  // card and the coral surface. A selector added to one branch usually needs a counterpart in the
  // other, or it stays unpainted in that chrome.
  if (darkChrome) {
    rule(".settings-modal-close",
         "background:rgba(15, 23, 42, 0.65) !important;border-color:rgba(56, 189, 248, 0.22) !important;color:#bae6fd "
         "!important;");
    rule(".settings-modal-close:hover",
         "background:" + light +
             " !important;border-color:rgba(56, 189, 248, 0.4) !important;color:#f8fafc !important;");
    rule(".settings-tinted-card", "background-color:transparent !important;background-image:linear-gradient(135deg, " +
                                      powder + " 0%, " + light + " 38%, " + buttonBg +
                                      " 100%) !important;box-shadow:0 1px 3px " + shadow + " !important;");
    rule(".settings-coral-surface",
         "background:rgba(148, 163, 184, 0.07) !important;border-color:" + light + " !important;");
  } else {
    rule(".settings-modal-close",
         "background:#ffffff !important;border-color:" + light + " !important;color:#64748b !important;");
    rule(".settings-modal-close:hover",
         "background:" + powder + " !important;border-color:" + buttonBg + " !important;color:#0f172a !important;");
    rule(".settings-tinted-card", "background-color:transparent !important;background-image:linear-gradient(135deg, " +
                                      powder + " 0%, #ffffff 50%, " + powder +
                                      " 100%) !important;box-shadow:0 1px 3px " + shadow + " !important;");
    rule(".settings-coral-surface",
         "background:rgba(255, 255, 255, 0.45) !important;border-color:" + light + " !important;");
  }
  // Surfaces only: a dark pill button keeps its own colours and ink.
  rule(
      ".bg-white:not(button), .settings-surface, .bg-zinc-900:not(button), .bg-zinc-950:not(button), "
      ".bg-zinc-800:not(button)",
      "background:" + powder + " !important;");
  // White fields carry dark ink in every chrome: the dark chrome's light text would vanish on them.
  rule("input:not([type=\"checkbox\"]):not([type=\"file\"]), select, textarea",
       "background:#ffffff !important;border-color:" + light + " !important;color:#18181b !important;");
  // The ink is computed from the fill, since `strong` differs per palette and may be too light for
  // white text.
  rule(".settings-coral-danger", "background:" + strong + " !important;border-color:" + accent +
                                     " !important;color:" + inkOn(strong) + " !important;");
  rule(".settings-coral-danger:hover:not(:disabled)", "background:" + accent + " !important;");
  return css;
}

}  // namespace mirelo::settings
