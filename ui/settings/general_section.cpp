/*
 * Draws the general settings: language, notification sound, window size and, unless hidden, which
 * menu entries are visible. Current values are read from the shared preference stores and the
 * translator, and each control writes its change straight back, so there is no save step and no
 * local draft. The language is also written to local storage. generalSettingsSection hands the
 * component to the dialog together with the flags it needs from the shared context.
 */
#include <array>

#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/store/use_store.hpp"
#include "settings/sections.hpp"
#include "shell/preferences.hpp"
#include "shell/window_preset.hpp"

namespace mirelo::settings {

using namespace ui;

namespace {

// `key` identifies the entry in the menu preferences and also keys its row; labelKey is the
// translation key of the visible name.
struct MenuEntry {
  std::string_view key, labelKey;
};
// The rows appear in this order. The array size is written out, so a new entry means raising the 7
// too; a size larger than the list would leave entries with empty keys.
constexpr std::array<MenuEntry, 7> kMenuEntries{{{"wiki", "nav.wiki"},
                                                 {"esquema", "nav.blueprint"},
                                                 {"timeline", "nav.timeline"},
                                                 {"heightComparator", "nav.more_height"},
                                                 {"nameGenerator", "nav.more_names"},
                                                 {"pomodoro", "nav.more_pomodoro"},
                                                 {"music", "nav.more_music"}}};

// Common frame of the cards: heading, description, then the given controls. titleId becomes the
// heading's id, which lets a select name itself through aria-labelledby, so the two strings must
// match.
Element card(bool accent, std::string titleId, std::string titleText, std::string desc, Children rest) {
  Children kids{h3({cls("settings-card-title"), id(std::move(titleId))}, {std::move(titleText)}),
                p({cls("settings-card-desc")}, {std::move(desc)})};
  for (auto& k : rest) kids.push_back(std::move(k));
  return div({cls(accent ? "settings-card settings-coral-surface" : "settings-card")}, std::move(kids));
}

}  // namespace

Element GeneralSection(const GeneralSectionProps& props) {
  auto t = i18n::useTranslation();
  // Each useStore call picks out the one value this section shows instead of taking the whole
  // preferences object.
  const bool sounds =
      store::useStore(shell::notificationPreferencesStore(),
                      [](const shell::NotificationPreferences& s) { return s.notificationSoundsEnabled; });
  const std::string preset = store::useStore(shell::windowPreferencesStore(),
                                             [](const shell::WindowPreferences& s) { return s.windowPreset; });
  const shell::MenuVisibility visibility =
      store::useStore(shell::menuPreferencesStore(), [](const shell::MenuPreferences& s) { return s.visibility; });
  const bool desktop = shell::isDesktopHost();
  // Any language other than English shows as "es", so the select always has a matching option.
  const std::string language = t.language() == i18n::Language::En ? "en" : "es";

  auto onLanguage = [](Event& e) {
    const std::string v = targetValue(e);
    // The value is checked against the two offered options before it is parsed; anything else
    // yields nullopt and changes neither the language nor the stored value.
    auto lang = v == "es" || v == "en" ? i18n::parseLanguage(v) : std::nullopt;
    if (!lang) return;
    i18n::i18n().changeLanguage(*lang);
    dom::localStorage().setItem("mirelo_language", v);  // a failure leaves the change for this run
  };
  auto onPreset = [](Event& e) {
    const std::string v = targetValue(e);
    // Stores the value only if it equals one of the known presets, so an unexpected string from
    // the event never reaches the preferences.
    for (auto known : shell::windowPresets)
      if (known == v) shell::windowPreferencesStore().setWindowPreset(v);
  };

  Children cards;
  cards.push_back(div({}, {h2({cls("settings-section-title")}, {t("settings.general")}),
                           p({cls("settings-section-desc")}, {t("settings.general_section_desc")})}));
  cards.push_back(card(props.isAccentTheme, "mirelo-language-title", t("settings.language_label"),
                       t("settings.language_desc"),
                       {select({id("mirelo-language-select"), cls("settings-field"),
                                aria("labelledby", "mirelo-language-title"), value(language), onChange(onLanguage)},
                               {option({attr("value", "es")}, {t("settings.lang_option_es")}),
                                option({attr("value", "en")}, {t("settings.lang_option_en")})})}));
  cards.push_back(
      card(props.isAccentTheme, "mirelo-notifications-title", t("settings.notifications_title"),
           t("settings.notifications_desc"),
           {label({cls("settings-row")}, {span({}, {t("settings.notifications_sound_label")}),
                                          input({type("checkbox"), checked(sounds), onChange([](Event& e) {
                                                   shell::notificationPreferencesStore().setNotificationSoundsEnabled(
                                                       targetChecked(e));
                                                 })})})}));
  Children presetOptions;
  for (auto pr : shell::windowPresets)
    presetOptions.push_back(option({attr("value", std::string(pr))}, {t(shell::windowPresetLabelKey(pr))}));
  Children windowCard;
  // Outside the desktop host the select still shows the stored preset but is disabled, and this
  // hint is placed above it.
  if (!desktop) windowCard.push_back(p({cls("settings-hint")}, {t("settings.window_size_web_hint")}));
  windowCard.push_back(
      select({id("mirelo-window-preset"), cls("settings-field"), aria("labelledby", "mirelo-window-title"),
              value(preset), disabled(!desktop), onChange(onPreset)},
             std::move(presetOptions)));
  cards.push_back(card(props.isAccentTheme, "mirelo-window-title", t("settings.window_size_title"),
                       t("settings.window_size_desc"), std::move(windowCard)));
  // The flag comes from readerProjectSettings in the shared context; when it is set, the whole
  // card is left out rather than disabled.
  if (!props.hideMenuVisibility) {
    Children rows;
    for (const auto& entry : kMenuEntries) {
      const bool locked = shell::isLockedMenuItem(entry.key);
      // A locked entry shows as unchecked whatever the preferences hold: with visibility true and
      // locked true, `on` is false. The stored value is not changed by this.
      const bool on = !locked && shell::menuVisible(visibility, entry.key);
      rows.push_back(
          label({cls(locked ? "settings-row settings-card settings-menu-row--locked" : "settings-row settings-card")},
                {span({}, {t(entry.labelKey)}), input({type("checkbox"), checked(on), disabled(locked),
                                                       onChange([key = std::string(entry.key), locked] {
                                                         // toggle() flips the stored value and does not read
                                                         // the checkbox, so one stray call would reverse the
                                                         // setting. Hence the check for locked entries here,
                                                         // besides the disabled input. The key is captured as
                                                         // a string of its own, so the handler can outlive
                                                         // this loop.
                                                         if (!locked) shell::menuPreferencesStore().toggle(key);
                                                       })})})
              .keyed(std::string(entry.key)));
    }
    cards.push_back(card(props.isAccentTheme, "mirelo-menu-title", t("settings.menu_visibility_title"),
                         t("settings.menu_visibility_desc"), {div({cls("settings-menu-grid")}, std::move(rows))}));
  }
  return section(
      {cls("settings-general"), style("display", "flex"), style("flex-direction", "column"), style("gap", "1rem")},
      std::move(cards));
}

// The two flags are passed by position: the accent theme first, then the one that hides the menu
// card. Their order must follow the fields of GeneralSectionProps.
OwnSection generalSettingsSection() {
  return {"preferencias", [](const OwnSectionContext& c) {
            return component(GeneralSection, GeneralSectionProps{c.shared.accentTheme, c.shared.readerProjectSettings});
          }};
}

}  // namespace mirelo::settings
