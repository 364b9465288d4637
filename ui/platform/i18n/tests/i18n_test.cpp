#include <gtest/gtest.h>

#include "platform/i18n/i18n.hpp"
#include "platform/store/tests/test_storage.hpp"

namespace mirelo::i18n {
namespace {

struct InterpolateCase {
  const char* name;
  const char* text;
  Json values;
  const char* expected;
};

class Interpolate : public ::testing::TestWithParam<InterpolateCase> {};

TEST_P(Interpolate, FillsPlaceholders) {
  EXPECT_EQ(interpolate(GetParam().text, GetParam().values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Interpolate,
    ::testing::Values(InterpolateCase{"text_value", "Error: {{message}}", Json{{"message", "boom"}}, "Error: boom"},
                      InterpolateCase{"spaces_in_braces", "Hi {{ name }}!", Json{{"name", "Ana"}}, "Hi Ana!"},
                      // No plural forms: the text is the same for every number.
                      InterpolateCase{"integer_no_plural", "{{count}} words", Json{{"count", 1}}, "1 words"},
                      InterpolateCase{"whole_double_as_integer", "{{n}}", Json{{"n", 3.0}}, "3"},
                      InterpolateCase{"fraction", "{{n}} cm", Json{{"n", 1.25}}, "1.25 cm"},
                      InterpolateCase{"null_value_gives_nothing", "Welcome back, {{username}}!",
                                      Json{{"username", nullptr}}, "Welcome back, !"},
                      InterpolateCase{"name_not_given_stays", "Welcome back, {{username}}!", Json{{"other", "x"}},
                                      "Welcome back, {{username}}!"},
                      InterpolateCase{"repeated_and_several", "{{current}}/{{goal}} ({{current}})",
                                      Json{{"current", 5}, {"goal", 10}}, "5/10 (5)"},
                      // Values are inserted as they are: no escaping, no second pass over inserted text.
                      InterpolateCase{"no_escaping_no_recursion", "<{{name}}>", Json{{"name", "<b>{{name}}</b>"}},
                                      "<<b>{{name}}</b>>"},
                      InterpolateCase{"unclosed_braces_kept", "a {{name b", Json{{"name", "x"}}, "a {{name b"},
                      InterpolateCase{"boolean", "{{n}}", Json{{"n", true}}, "true"}),
    [](const auto& info) { return std::string(info.param.name); });

// A small catalog: Spanish lacks some keys and one structured value.
const AreaSource kAreas[] = {
    {"common", R"({"en": {"delete": "Delete", "nested": {"deep": "Deep"}, "empty": ""},
                   "es": {"delete": "Eliminar", "nested": {}}})"},
    {"dashboard", R"({"en": {"hero_taglines": [{"title": "A", "subtitle": "a"}], "card_words": "{{count}} words"},
                      "es": {"card_words": "{{count}} palabras"}})"},
    {"broken", "not json"},
};

struct LookupCase {
  const char* name;
  Language language;
  const char* key;
  const char* expected;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, CurrentThenEnglishThenKey) {
  Catalog catalog(kAreas);
  EXPECT_EQ(catalog.text(GetParam().language, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(LookupCase{"spanish_found", Language::Es, "common.delete", "Eliminar"},
                      LookupCase{"english_found", Language::En, "common.delete", "Delete"},
                      LookupCase{"falls_back_to_english", Language::Es, "common.nested.deep", "Deep"},
                      LookupCase{"missing_everywhere_gives_key", Language::Es, "wiki.categories.xyz",
                                 "wiki.categories.xyz"},
                      LookupCase{"empty_text_counts_as_found", Language::Es, "common.empty", ""},
                      LookupCase{"object_is_not_a_text", Language::En, "common.nested", "common.nested"},
                      LookupCase{"path_through_a_text", Language::En, "common.delete.more", "common.delete.more"},
                      LookupCase{"broken_area_skipped", Language::En, "broken.x", "broken.x"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Catalog, StructuredValuesFallBackToEnglishOrKey) {
  Catalog catalog(kAreas);
  Json list = catalog.objects(Language::Es, "dashboard.hero_taglines");
  ASSERT_TRUE(list.is_array());
  EXPECT_EQ(list[0]["title"], "A");
  EXPECT_EQ(catalog.objects(Language::Es, "dashboard.card_words"), Json("{{count}} palabras"));
  EXPECT_EQ(catalog.objects(Language::Es, "dashboard.nothing"), Json("dashboard.nothing"));
}

struct StoredLanguageCase {
  const char* name;
  std::optional<std::string> stored;
  bool failReads;
  Language expected;
};

class StoredLanguage : public ::testing::TestWithParam<StoredLanguageCase> {};

TEST_P(StoredLanguage, OnlyExactCodesCount) {
  store::testing::TestStorage storage;
  if (GetParam().stored) storage.setItem("mirelo_language", *GetParam().stored);
  storage.failReads = GetParam().failReads;
  EXPECT_EQ(readStoredLanguage(storage), GetParam().expected);
  // A wrong value stays in storage as it is.
  storage.failReads = false;
  EXPECT_EQ(storage.getItem("mirelo_language"), GetParam().stored);
}

INSTANTIATE_TEST_SUITE_P(Cases, StoredLanguage,
                         ::testing::Values(StoredLanguageCase{"es", "es", false, Language::Es},
                                           StoredLanguageCase{"en", "en", false, Language::En},
                                           StoredLanguageCase{"fr", "fr", false, Language::En},
                                           StoredLanguageCase{"upper_case", "ES", false, Language::En},
                                           StoredLanguageCase{"region", "es-ES", false, Language::En},
                                           StoredLanguageCase{"nothing", std::nullopt, false, Language::En},
                                           StoredLanguageCase{"unreadable", "es", true, Language::En}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(I18n, ChangingLanguageTellsListenersAndRenewsTranslator) {
  Catalog catalog(kAreas);
  I18n i18n(catalog);
  Translator before = i18n.translator();
  EXPECT_EQ(before("common.delete"), "Delete");
  std::vector<Language> seen;
  auto sub = i18n.onLanguageChanged([&](Language l) { seen.push_back(l); });
  i18n.changeLanguage(Language::Es);
  i18n.changeLanguage(Language::Es);  // no change, no notification
  EXPECT_EQ(seen, std::vector<Language>{Language::Es});
  Translator after = i18n.translator();
  EXPECT_FALSE(before == after);
  EXPECT_TRUE(after == i18n.translator());
  EXPECT_EQ(after("common.delete"), "Eliminar");
  EXPECT_EQ(after("dashboard.card_words", {{"count", 1}}), "1 palabras");
}

TEST(I18n, StartUpReadsStoredLanguageIntoBuiltInCatalog) {
  store::testing::TestStorage storage;
  storage.setItem("mirelo_language", "es");
  initI18n(storage);
  EXPECT_EQ(t("common.delete"), "Eliminar");
  EXPECT_EQ(t("confirm_dialog.delete_comparator_character.message", {{"name", "Ana"}}),
            "¿Seguro que quieres eliminar a «Ana» del comparador?");
  i18n().changeLanguage(Language::En);
  EXPECT_EQ(t("confirm_dialog.delete_comparator_character.message", {{"name", "Ana"}}),
            "Are you sure you want to remove \"Ana\" from the comparator?");
}

}  // namespace
}  // namespace mirelo::i18n
