#include "shell/preferences.hpp"

#include <array>
#include <memory>

#include "platform/dom/env.hpp"

namespace mirelo::shell {

using store::Json;

MenuVisibility defaultMenuVisibility() {
  return {{"wiki", true},          {"esquema", true},  {"timeline", false}, {"heightComparator", true},
          {"nameGenerator", true}, {"pomodoro", true}, {"music", false}};
}

bool isLockedMenuItem(std::string_view key) { return key == "timeline" || key == "music"; }

bool menuVisible(const MenuVisibility& visibility, std::string_view key) {
  if (isLockedMenuItem(key)) return false;
  auto it = visibility.find(key);
  return it != visibility.end() && it->second;
}

namespace {

Json visibilityJson(const MenuVisibility& visibility) {
  Json out = Json::object();
  for (const auto& [k, v] : visibility) out[k] = v;
  return out;
}

store::Persistence<MenuPreferences> menuPersistence() {
  store::Persistence<MenuPreferences> p;
  p.key = kMenuPreferencesKey;
  p.version = kMenuPreferencesVersion;
  p.save = [](const MenuPreferences& s) {
    Json state = Json::object();
    state["visibility"] = visibilityJson(s.visibility);
    return state;
  };
  p.load = [](const Json& fields, const MenuPreferences& defaults) {
    MenuPreferences s = defaults;
    auto it = fields.find("visibility");
    if (it != fields.end() && it->is_object()) {
      // The stored map replaces the default one as a whole; only true/false values count.
      s.visibility.clear();
      for (auto e = it->begin(); e != it->end(); ++e)
        if (e->is_boolean()) s.visibility[e.key()] = e->get<bool>();
    }
    return s;
  };
  p.migrate = [](Json state, int version) -> std::optional<Json> {
    return migrateMenuPreferences(std::move(state), version);
  };
  return p;
}

store::Persistence<NotificationPreferences> notificationPersistence() {
  store::Persistence<NotificationPreferences> p;
  p.key = kNotificationPreferencesKey;
  p.version = kNotificationPreferencesVersion;
  p.save = [](const NotificationPreferences& s) {
    Json state = Json::object();
    state["notificationSoundsEnabled"] = s.notificationSoundsEnabled;
    return state;
  };
  p.load = [](const Json& fields, const NotificationPreferences& defaults) {
    NotificationPreferences s = defaults;
    s.notificationSoundsEnabled =
        store::jsonBool(fields, "notificationSoundsEnabled", defaults.notificationSoundsEnabled);
    return s;
  };
  // No migration: a record of another version is ignored and the defaults stay.
  return p;
}

std::unique_ptr<MenuPreferencesStore>& menuInstance() {
  static std::unique_ptr<MenuPreferencesStore> instance;
  return instance;
}
std::unique_ptr<NotificationPreferencesStore>& notificationInstance() {
  static std::unique_ptr<NotificationPreferencesStore> instance;
  return instance;
}

}  // namespace

Json migrateMenuPreferences(Json storedState, int storedVersion) {
  if (!storedState.is_object()) return storedState;
  Json map = visibilityJson(defaultMenuVisibility());
  auto stored = storedState.find("visibility");
  if (stored != storedState.end() && stored->is_object())
    for (auto it = stored->begin(); it != stored->end(); ++it) map[it.key()] = it.value();
  if (storedVersion < 3) map.erase("avatars");
  storedState["visibility"] = std::move(map);
  return storedState;
}

MenuPreferencesStore::MenuPreferencesStore(dom::Storage& storage)
    : store::PersistedStore<MenuPreferences>(MenuPreferences{}, menuPersistence(), storage) {}

void MenuPreferencesStore::toggle(std::string_view key) {
  if (isLockedMenuItem(key)) return;
  update([key](MenuPreferences& s) {
    auto it = s.visibility.find(key);
    bool now = it != s.visibility.end() && it->second;
    s.visibility[std::string(key)] = !now;
  });
}

void MenuPreferencesStore::reset() {
  update([](MenuPreferences& s) { s.visibility = defaultMenuVisibility(); });
}

NotificationPreferencesStore::NotificationPreferencesStore(dom::Storage& storage)
    : store::PersistedStore<NotificationPreferences>(NotificationPreferences{}, notificationPersistence(), storage) {}

void NotificationPreferencesStore::setNotificationSoundsEnabled(bool enabled) {
  update([enabled](NotificationPreferences& s) { s.notificationSoundsEnabled = enabled; });
}

MenuPreferencesStore& menuPreferencesStore() {
  auto& instance = menuInstance();
  if (!instance) instance = std::make_unique<MenuPreferencesStore>(dom::localStorage());
  return *instance;
}

NotificationPreferencesStore& notificationPreferencesStore() {
  auto& instance = notificationInstance();
  if (!instance) instance = std::make_unique<NotificationPreferencesStore>(dom::localStorage());
  return *instance;
}

void resetPreferenceStores() {
  menuInstance().reset();
  notificationInstance().reset();
}

}  // namespace mirelo::shell
