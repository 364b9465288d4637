#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/persist.hpp"
#include "platform/store/tests/test_storage.hpp"

namespace mirelo::store {
namespace {

// A store shaped like the menu preferences: a map replaced as a whole, with a migration that
// overlays the defaults and drops an obsolete key.
struct Menu {
  std::map<std::string, bool> visibility;
  bool operator==(const Menu&) const = default;
};

Menu menuDefaults() { return Menu{{{"wiki", true}, {"esquema", true}, {"pomodoro", true}, {"music", false}}}; }

Json menuSave(const Menu& m) {
  Json v = Json::object();
  for (const auto& [k, on] : m.visibility) v[k] = on;
  return Json{{"visibility", v}};
}

Menu menuLoad(const Json& fields, const Menu& defaults) {
  auto it = fields.find("visibility");
  if (it == fields.end() || !it->is_object()) return defaults;
  Menu m;
  for (auto e = it->begin(); e != it->end(); ++e)
    if (e->is_boolean()) m.visibility[e.key()] = e->get<bool>();
  return m;
}

std::optional<Json> menuMigrate(Json stored, int from) {
  if (!stored.is_object()) return stored;
  Json next = menuSave(menuDefaults())["visibility"];
  if (stored.contains("visibility") && stored["visibility"].is_object())
    for (auto e = stored["visibility"].begin(); e != stored["visibility"].end(); ++e) next[e.key()] = e.value();
  if (from < 3) next.erase("avatars");
  stored["visibility"] = next;
  return stored;
}

Persistence<Menu> menuPersistence(bool withMigration) {
  Persistence<Menu> p{"mirelo-menu-preferences", 3, menuSave, menuLoad, {}};
  if (withMigration) p.migrate = menuMigrate;
  return p;
}

struct HydrateCase {
  const char* name;
  std::optional<std::string> stored;
  bool withMigration;
  std::map<std::string, bool> expected;
  std::optional<std::string> writtenBack;  // the record right after hydration
};

class PersistHydrate : public ::testing::TestWithParam<HydrateCase> {};

TEST_P(PersistHydrate, ReadsRecordWhenMade) {
  const HydrateCase& c = GetParam();
  testing::TestStorage storage;
  if (c.stored) storage.setItem("mirelo-menu-preferences", *c.stored);
  storage.writes = 0;
  PersistedStore<Menu> store(menuDefaults(), menuPersistence(c.withMigration), storage);
  EXPECT_EQ(store.state().visibility, c.expected);
  if (c.writtenBack) {
    EXPECT_EQ(storage.writes, 1);
    EXPECT_EQ(parseJson(*storage.getItem("mirelo-menu-preferences")), parseJson(*c.writtenBack));
  } else {
    EXPECT_EQ(storage.writes, 0);
  }
}

const std::map<std::string, bool> kDefaultMap{{"wiki", true}, {"esquema", true}, {"pomodoro", true}, {"music", false}};

INSTANTIATE_TEST_SUITE_P(
    Cases, PersistHydrate,
    ::testing::Values(
        HydrateCase{"nothing_stored", std::nullopt, true, kDefaultMap, std::nullopt},
        HydrateCase{"not_json", "{oops", true, kDefaultMap, std::nullopt},
        HydrateCase{"json_not_object", "[1,2]", true, kDefaultMap, std::nullopt},
        HydrateCase{"state_not_object", R"({"state":"x","version":3})", true, kDefaultMap, std::nullopt},
        // Own version: the stored map replaces the default map whole; a missing key stays missing.
        HydrateCase{"own_version_replaces_map",
                    R"({"state":{"visibility":{"wiki":false,"esquema":true}},"version":3})",
                    true,
                    {{"wiki", false}, {"esquema", true}},
                    std::nullopt},
        // A version that is not a number counts as the own version.
        HydrateCase{"version_not_number",
                    R"({"state":{"visibility":{"wiki":false}},"version":"3"})",
                    true,
                    {{"wiki", false}},
                    std::nullopt},
        HydrateCase{
            "version_missing", R"({"state":{"visibility":{"music":true}}})", true, {{"music", true}}, std::nullopt},
        // Older version: migrated, obsolete key dropped, written back with the current version.
        HydrateCase{
            "old_version_migrates",
            R"({"state":{"visibility":{"avatars":true,"wiki":false}},"version":2})",
            true,
            {{"wiki", false}, {"esquema", true}, {"pomodoro", true}, {"music", false}},
            R"({"state":{"visibility":{"wiki":false,"esquema":true,"pomodoro":true,"music":false}},"version":3})"},
        // Another version without a migration: ignored, nothing written.
        HydrateCase{"old_version_without_migration", R"({"state":{"visibility":{"wiki":false}},"version":1})", false,
                    kDefaultMap, std::nullopt},
        // Wrong field types fall back to the defaults instead of failing.
        HydrateCase{"wrong_field_type", R"({"state":{"visibility":7},"version":3})", true, kDefaultMap, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PersistedStore, WritesAfterEveryChange) {
  testing::TestStorage storage;
  PersistedStore<Menu> store(menuDefaults(), menuPersistence(true), storage);
  store.update([](Menu& m) { m.visibility["wiki"] = false; });
  EXPECT_EQ(
      parseJson(*storage.getItem("mirelo-menu-preferences")),
      parseJson(R"({"state":{"visibility":{"wiki":false,"esquema":true,"pomodoro":true,"music":false}},"version":3})"));
  store.update([](Menu& m) { m.visibility.erase("music"); });
  EXPECT_EQ(storage.writes, 2);
  PersistedStore<Menu> reopened(menuDefaults(), menuPersistence(true), storage);
  EXPECT_EQ(reopened.state(), store.state());
}

TEST(PersistedStore, FailedWritesAndReadsKeepWorkingInMemory) {
  testing::TestStorage storage;
  storage.setItem("mirelo-menu-preferences", R"({"state":{"visibility":{"wiki":false}},"version":3})");
  storage.failReads = true;
  storage.failWrites = true;
  PersistedStore<Menu> store(menuDefaults(), menuPersistence(true), storage);
  EXPECT_EQ(store.state(), menuDefaults());
  store.update([](Menu& m) { m.visibility["wiki"] = false; });
  EXPECT_FALSE(store.state().visibility.at("wiki"));
}

TEST(Store, SelectorsFireOnlyWhenTheirSliceChanges) {
  struct S {
    int a = 0;
    int b = 0;
  };
  Store<S> store;
  std::vector<int> seenA, seenB;
  auto subA = store.subscribeSelected([](const S& s) { return s.a; }, [&](int a) { seenA.push_back(a); });
  auto subB = store.subscribeSelected([](const S& s) { return s.b; }, [&](int b) { seenB.push_back(b); });
  store.update([](S& s) { s.a = 1; });
  store.update([](S& s) { s.a = 1; });
  store.update([](S& s) { s.b = 5; });
  subA.reset();
  store.update([](S& s) { s.a = 2; });
  EXPECT_EQ(seenA, std::vector<int>{1});
  EXPECT_EQ(seenB, std::vector<int>{5});
}

TEST(Store, ListenerMayUnsubscribeOthersDuringNotify) {
  Store<int> store(0);
  int calls = 0;
  Subscription second;
  auto first = store.subscribe([&](const int&, const int&) { second.reset(); });
  second = store.subscribe([&](const int&, const int&) { ++calls; });
  store.setState(1);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace mirelo::store
