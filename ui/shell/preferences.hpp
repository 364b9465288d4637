#pragma once
// Two small persisted preferences of the interface: which tabs the menu shows and whether
// in-app notifications make a sound. The General section of the settings dialog edits both.
#include <map>
#include <string>
#include <string_view>

#include "platform/dom/storage.hpp"
#include "platform/store/persist.hpp"

namespace mirelo::shell {

// One boolean per menu entry the user may hide. A key missing from a stored map stays
// missing and counts as off.
using MenuVisibility = std::map<std::string, bool, std::less<>>;

MenuVisibility defaultMenuVisibility();
// Keys that cannot be toggled and never show in the menu.
bool isLockedMenuItem(std::string_view key);
bool menuVisible(const MenuVisibility& visibility, std::string_view key);

struct MenuPreferences {
  MenuVisibility visibility = defaultMenuVisibility();
  bool operator==(const MenuPreferences&) const = default;
};

inline constexpr const char* kMenuPreferencesKey = "mirelo-menu-preferences";
inline constexpr int kMenuPreferencesVersion = 3;

// A stored state of an older version as version 3: the defaults overlaid with the stored map,
// without the former "avatars" entry. A state that is not an object is left as it is.
store::Json migrateMenuPreferences(store::Json storedState, int storedVersion);

class MenuPreferencesStore : public store::PersistedStore<MenuPreferences> {
 public:
  explicit MenuPreferencesStore(dom::Storage& storage);
  void toggle(std::string_view key);
  void toggleWiki() { toggle("wiki"); }
  void toggleEsquema() { toggle("esquema"); }
  void toggleTimeline() { toggle("timeline"); }
  void toggleHeightComparator() { toggle("heightComparator"); }
  void toggleNameGenerator() { toggle("nameGenerator"); }
  void togglePomodoro() { toggle("pomodoro"); }
  void toggleMusic() { toggle("music"); }
  void reset();
};

struct NotificationPreferences {
  bool notificationSoundsEnabled = true;
  bool operator==(const NotificationPreferences&) const = default;
};

inline constexpr const char* kNotificationPreferencesKey = "mirelo-notification-preferences";
inline constexpr int kNotificationPreferencesVersion = 1;

class NotificationPreferencesStore : public store::PersistedStore<NotificationPreferences> {
 public:
  explicit NotificationPreferencesStore(dom::Storage& storage);
  void setNotificationSoundsEnabled(bool enabled);
};

// The run's stores, made from local storage at their first use (start-up makes them before
// the first screen).
MenuPreferencesStore& menuPreferencesStore();
NotificationPreferencesStore& notificationPreferencesStore();
// Forgets the run's stores so the next use reads local storage again (tests).
void resetPreferenceStores();

}  // namespace mirelo::shell
