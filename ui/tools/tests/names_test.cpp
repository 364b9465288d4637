// The name generator's engine and word lists, the history and the copy.
#include <gtest/gtest.h>

#include <deque>
#include <set>

#include "platform/dom/page_services.hpp"
#include "platform/testing/screen.hpp"
#include "tools/names/generator.hpp"
#include "tools/names/history.hpp"

namespace mirelo::tools::names {
namespace {

// The blank after each article makes this a whole-word test, so "elfos" does not count. Only
// lower-case articles match, which is how the lists write them.
bool startsWithArticle(const std::string& s) {
  for (const char* a : {"el ", "la ", "los ", "las "})
    if (s.rfind(a, 0) == 0) return true;
  return false;
}
// The length is compared first because s.size() - tail.size() is unsigned and would wrap round for
// a word shorter than the tail.
bool endsWith(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
// Both halves must match in the same entry, so a Spanish word paired with the wrong translation is
// not found.
bool containsPair(const std::vector<LocalisedPair>& list, const char* es, const char* en) {
  return std::find(list.begin(), list.end(), LocalisedPair{es, en}) != list.end();
}
bool contains(const std::vector<std::string>& list, const char* word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}
// Comparing each pair of entries is quadratic but needs only ==, so it serves both strings and
// LocalisedPair without an ordering or a hash. An empty list counts as distinct.
template <typename T>
bool distinct(const std::vector<T>& list) {
  for (std::size_t i = 0; i < list.size(); ++i)
    for (std::size_t k = i + 1; k < list.size(); ++k)
      if (list[i] == list[k]) return false;
  return true;
}

TEST(NameLists, PairListsHaveTheirSizesShownRowsAndMarks) {
  const NameData& d = nameData();
  // The mark gives the grammatical form of the Spanish half. It matters because the words are
  // joined into phrases: "Cripta" needs "Maldita", "Tomo" needs "Olvidado", and "Reinos" needs
  // "Plateados".
  enum Mark { None, WithArticle, WithoutArticle, MasculineSingular, FeminineSingular, MasculinePlural };
  struct Case {
    const char* name;
    // This is a reference into nameData(), so the table copies no lists and the checks read the
    // same data as the generator.
    const std::vector<LocalisedPair>& list;
    std::size_t size;
    Mark mark;
    std::vector<std::pair<const char*, const char*>> shown;
  } cases[] = {
      {"male last",
       d.fantasyPeopleNames.at("male").last,
       20,
       None,
       {{"Sombranoche", "Nightshade"}, {"Lunargento", "Moonsilver"}, {"Faucedraco", "Dragonfang"}}},
      {"female last",
       d.fantasyPeopleNames.at("female").last,
       20,
       None,
       {{"Lunallena", "Fullmoon"}, {"Brisamar", "Seabreeze"}, {"Estrellacaída", "Starfall"}}},
      {"neutral last",
       d.fantasyPeopleNames.at("neutral").last,
       20,
       None,
       {{"Equinoccio", "Equinox"}, {"Claroscuro", "Twilight"}, {"Umbral", "Umbral"}}},
      {"weaponKinds",
       d.weaponKinds,
       15,
       None,
       {{"Espada", "Sword"}, {"Martillo de Guerra", "Warhammer"}, {"Tridente", "Trident"}}},
      {"weaponEpithets",
       d.weaponEpithets,
       15,
       WithArticle,
       {{"el Alba", "Dawn"},
        {"la Luna Roja", "the Red Moon"},
        {"los Cien Truenos", "a Hundred Thunders"},
        {"el Fin del Mundo", "the End of the World"}}},
      {"namedBlades",
       d.namedBlades,
       15,
       None,
       {{"Filo Estelar", "Starblade"}, {"Rompejuramentos", "Oathbreaker"}, {"Lágrima Lunar", "Moontear"}}},
      {"weaponCompoundHeads",
       d.weaponCompoundHeads,
       8,
       None,
       {{"Rompe", "God-"}, {"Traga", "Soul-"}, {"Devora", "Void-"}}},
      {"weaponCompoundTails",
       d.weaponCompoundTails,
       7,
       None,
       {{"dioses", "slayer"}, {"almas", "reaver"}, {"reyes", "king"}}},
      {"bookKinds", d.bookKinds, 17, None, {{"Tomo", "Tome"}, {"Grimorio", "Grimoire"}, {"Anales", "Annals"}}},
      {"bookTopics",
       d.bookTopics,
       25,
       WithArticle,
       {{"el Trueno", "Thunder"}, {"las Estrellas", "the Stars"}, {"los Dioses", "the Gods"}}},
      {"bookArticles", d.bookArticles, 2, None, {{"El", "The"}, {"La", "The"}}},
      {"bookAdjectives",
       d.bookAdjectives,
       19,
       MasculineSingular,
       {{"Olvidado", "Forgotten"}, {"Prohibido", "Forbidden"}, {"Desatado", "Unbound"}}},
      {"bookConcepts",
       d.bookConcepts,
       20,
       WithoutArticle,
       {{"Vacío", "the Void"}, {"Silencio", "Silence"}, {"Pesadillas", "Nightmares"}}},
      {"dungeonKinds",
       d.dungeonKinds,
       17,
       None,
       {{"Cripta", "Crypt"}, {"Ciudad Sumergida", "Sunken City"}, {"Fosa", "Pit"}}},
      {"dungeonFeatures",
       d.dungeonFeatures,
       19,
       WithArticle,
       {{"la Sangre", "Blood"}, {"el Lamento", "Lament"}, {"los Caídos", "the Fallen"}}},
      {"dungeonAdjectives",
       d.dungeonAdjectives,
       13,
       FeminineSingular,
       {{"Maldita", "Cursed"}, {"Profanada", "Defiled"}, {"Sumergida", "Sunken"}}},
      {"kingdomAdjectives",
       d.kingdomAdjectives,
       10,
       MasculinePlural,
       {{"Plateados", "Silver"}, {"Dorados", "Golden"}, {"Radiantes", "Radiant"}}},
  };
  // Each list is checked as a whole for size, repeats, empty halves and form, while the shown rows
  // are only samples. A new word therefore needs its size raised here and an ending that fits the
  // list's mark.
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.size(), c.size) << c.name;
    EXPECT_TRUE(distinct(c.list)) << c.name;
    for (auto [es, en] : c.shown) EXPECT_TRUE(containsPair(c.list, es, en)) << c.name << ": " << es;
    for (const LocalisedPair& p : c.list) {
      EXPECT_FALSE(p.es.empty() || p.en.empty()) << c.name;
      switch (c.mark) {
        // Topics carry their article and concepts do not, yet both end in the same contraction:
        // "el Trueno" gives "Tomo del Trueno" and "Vacío" gives "Tomo del Vacío". An entry with
        // the wrong form would break the phrase built from it.
        case WithArticle: EXPECT_TRUE(startsWithArticle(p.es)) << c.name << ": " << p.es; break;
        case WithoutArticle: EXPECT_FALSE(startsWithArticle(p.es)) << c.name << ": " << p.es; break;
        case MasculineSingular: EXPECT_TRUE(endsWith(p.es, "o")) << c.name << ": " << p.es; break;
        case FeminineSingular: EXPECT_TRUE(endsWith(p.es, "a")) << c.name << ": " << p.es; break;
        case MasculinePlural:
          // Two endings are allowed because adjectives such as "Radiantes" form their plural in
          // "es", while "Plateados" ends in "os".
          EXPECT_TRUE((endsWith(p.es, "os") || endsWith(p.es, "es")) && !endsWith(p.es, "as"))
              << c.name << ": " << p.es;
          break;
        case None: break;
      }
      if (c.mark == WithArticle || c.mark == WithoutArticle) EXPECT_EQ(p.es.find("  "), std::string::npos);
    }
  }
}

// The sizes matter beyond this test: the scripted draws further down aim at an index within a list
// of a given length, so a changed size here means changing the matching draws there too.
TEST(NameLists, PlainAndParallelListsHaveTheirSizesAndShownRows) {
  const NameData& d = nameData();
  struct Case {
    const char* name;
    const std::vector<std::string>& list;
    std::size_t size;
    std::vector<const char*> shown;
  } cases[] = {
      {"male first", d.fantasyPeopleNames.at("male").first, 30, {"Aldric", "Cassian", "Theron", "Zarek"}},
      {"female first", d.fantasyPeopleNames.at("female").first, 28, {"Seraphina", "Morwen", "Elara", "Zyra"}},
      {"neutral first", d.fantasyPeopleNames.at("neutral").first, 26, {"Aeon", "Ember", "Vesper", "Nox"}},
      {"deityNames", d.deityNames, 20, {"Aethel", "Voros", "Kael'thazar", "Zyrael"}},
      {"deityDomains en", d.deityDomainsEn, 15, {"Thunder", "the Void", "Dreams"}},
      {"deityDomains es", d.deityDomainsEs, 15, {"Trueno", "Vacío", "Sueños"}},
      {"deityRealms en", d.deityRealmsEn, 8, {"the Threshold"}},
      {"deityRealms es", d.deityRealmsEs, 8, {"el Umbral"}},
      {"bookPlaces", d.bookPlaces, 20, {"Eldoria", "Ashfen", "Kael'thar", "Frostmere"}},
      {"kingdomPlaces", d.kingdomPlaces, 20, {"Alabaster", "Valshara", "Ravenfall", "Ashenvale"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.list.size(), c.size) << c.name;
    EXPECT_TRUE(distinct(c.list)) << c.name;
    for (const char* word : c.shown) EXPECT_TRUE(contains(c.list, word)) << c.name << ": " << word;
  }
  // Parallel lists: a domain stands at the same place in both languages; Spanish without article.
  EXPECT_EQ(d.deityDomainsEn[0], "Thunder");
  EXPECT_EQ(d.deityDomainsEs[0], "Trueno");
  // An article here would be doubled in phrases such as "Dios del Trueno", which get theirs from
  // the template.
  for (const std::string& es : d.deityDomainsEs) EXPECT_FALSE(startsWithArticle(es)) << es;
  const std::vector<std::string> seven = {"Ashfen", "Starfall", "Eldoria", "Umbrafell", "Nocthyr", "Velkyn", "Drakmor"};
  // Only the first realm is translated, "the Threshold" and "el Umbral". The other seven are
  // proper names and must be identical and in the same order, so that one index means the same
  // realm in both languages.
  EXPECT_EQ(std::vector<std::string>(d.deityRealmsEn.begin() + 1, d.deityRealmsEn.end()), seven);
  EXPECT_EQ(std::vector<std::string>(d.deityRealmsEs.begin() + 1, d.deityRealmsEs.end()), seven);
}

TEST(NameLists, RealWorldNamesPerCultureAndGender) {
  const auto& names = nameData().realWorldNames;
  struct Case {
    const char* culture;
    // The first three lists are samples of first names for their gender; the samples in last must
    // appear in both the male and the female surnames.
    std::vector<const char*> male, female, neutral, last;
  } cases[] = {
      {"spanish", {"Guillermo", "Óscar"}, {"Alicia", "Rocío"}, {"Ariel", "Cielo"}, {"Castro", "Ortega"}},
      {"english", {"Ethan", "Mason"}, {"Emily", "Harper"}, {"Dakota", "Rowan"}, {"Anderson", "Clark"}},
      {"french", {"Bastien", "Étienne"}, {"Adèle", "Maëlle"}, {"Alix", "Céleste"}, {"Mercier", "Lefebvre"}},
      {"german", {"Alexander", "Heinrich"}, {"Amelie", "Franziska"}, {"Arne", "Mika"}, {"Krüger", "Schulz"}},
      {"italian", {"Antonio", "Salvatore"}, {"Alessia", "Caterina"}, {"Ari", "Andrea"}, {"Ricci", "De Luca"}},
      {"portuguese", {"André", "Gonçalo"}, {"Adriana", "Flávia"}, {"Ari", "Kauê"}, {"Teixeira", "Fernandes"}},
      {"japanese", {"Akira", "Daichi"}, {"Aiko", "Haruka"}, {"Aoi", "Makoto"}, {"Abe", "Endo"}},
  };
  ASSERT_EQ(names.size(), 7u);
  for (const Case& c : cases) {
    // at() throws on an unknown key, so a misspelt or missing culture fails the test instead of
    // passing as an empty list.
    const auto& culture = names.at(c.culture);
    for (const char* gender : {"male", "female", "neutral"}) {
      EXPECT_EQ(culture.at(gender).first.size(), 20u) << c.culture << " " << gender;
      EXPECT_EQ(culture.at(gender).last.size(), 20u) << c.culture << " " << gender;
      EXPECT_TRUE(distinct(culture.at(gender).first) && distinct(culture.at(gender).last))
          << c.culture << " " << gender;
    }
    for (const char* n : c.male) EXPECT_TRUE(contains(culture.at("male").first, n)) << n;
    for (const char* n : c.female) EXPECT_TRUE(contains(culture.at("female").first, n)) << n;
    for (const char* n : c.neutral) EXPECT_TRUE(contains(culture.at("neutral").first, n)) << n;
    for (const char* n : c.last) {
      EXPECT_TRUE(contains(culture.at("male").last, n)) << n;
      EXPECT_TRUE(contains(culture.at("female").last, n)) << n;
    }
    const auto& male = culture.at("male").last;
    const auto& female = culture.at("female").last;
    // The surnames are compared position by position, each difference adding 1, so a reordered
    // list would count as different even with the same names.
    std::size_t differing = 0;
    for (std::size_t i = 0; i < male.size(); ++i) differing += male[i] != female[i];
    // Male and female surnames are the same list except in Spanish, where exactly one position
    // differs. The neutral surnames must differ from the male ones in each culture.
    EXPECT_EQ(differing, std::string(c.culture) == "spanish" ? 1u : 0u) << c.culture;
    EXPECT_NE(culture.at("neutral").last, male) << c.culture;
  }
}

// Matching ignores case but writes the contraction in lower case, so "DE EL" becomes "del" while
// the words around it keep theirs. A doubled article shrinks to one, "del la" is undone to "de
// la", and runs of blanks and tabs collapse to one space. "elfos" and "Ciudadde" stay because only
// whole words count. The last row shows that a replacement must not swallow the start of the next
// match.
TEST(CleanSpanishName, ContractsAndFixesArticlesOnWholeWords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Tomo de el Trueno", "Tomo del Trueno"},
      {"Guardián de el Umbral", "Guardián del Umbral"},
      {"Espada de el Fin del Mundo", "Espada del Fin del Mundo"},
      {"Hacha de la Luna Roja", "Hacha de la Luna Roja"},
      {"Tomo De El Trueno", "Tomo del Trueno"},
      {"TOMO DE EL TRUENO", "TOMO del TRUENO"},
      {"Crónica de elfos", "Crónica de elfos"},
      {"Viaje a el Norte", "Viaje al Norte"},
      {"Libro de la la Noche", "Libro de la Noche"},
      {"Portador del el Vacío", "Portador del Vacío"},
      {"Tomo del la Luna", "Tomo de la Luna"},
      {"  Cripta   de  el\tLamento  ", "Cripta del Lamento"},
      {"Ciudadde el Eco", "Ciudadde el Eco"},
      {"de el de el", "del del"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanSpanishName(c.in), c.out) << c.in;
}

TEST(NameEngine, OutputLanguageCategoriesAndFallbacks) {
  // Only the English tags lead to English, whatever their case or region. Other languages, a
  // missing tag and the one-letter "e" fall back to Spanish, so a short tag must not be read past
  // its end.
  struct Lang {
    std::optional<std::string_view> tag;
    const char* out;
  } langs[] = {{"en-US", "en"}, {"EN", "en"},         {"en", "en"}, {"es", "es"},
               {"fr", "es"},    {std::nullopt, "es"}, {"e", "es"}};
  for (const Lang& l : langs) EXPECT_EQ(nameOutputLanguage(l.tag), l.out) << (l.tag ? *l.tag : "none");
  // A subcategory that does not belong to the category is replaced by that category's default,
  // "people" or "spanish"; one that does belong passes unchanged.
  EXPECT_EQ(normaliseSubcategory("fantasy", "spanish"), "people");
  EXPECT_EQ(normaliseSubcategory("realWorld", "dungeons"), "spanish");
  EXPECT_EQ(normaliseSubcategory("fantasy", "gods"), "gods");
  // Gender counts for real-world names whatever the subcategory, but in fantasy only for people.
  EXPECT_TRUE(genderApplies("realWorld", "anything"));
  EXPECT_TRUE(genderApplies("fantasy", "people"));
  EXPECT_FALSE(genderApplies("fantasy", "weapons"));
  EXPECT_EQ(subcategoriesOf("fantasy").size(), 6u);
  // An unknown category is treated like the real-world one instead of yielding an empty list.
  EXPECT_EQ(subcategoriesOf("other"), realWorldCultures);
}

// Scripted draws: each pickRandom and each template choice takes the next value.
class ScriptedDraws : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads the queue through this, so values assigned to draws later are seen without
    // setting the source again.
    setRandomSource([this] {
      // Running dry is reported as a failure, and 0.0 is returned because front() on an empty
      // deque is undefined. The generator can then finish and the test can show which name went
      // wrong.
      if (draws.empty()) {
        ADD_FAILURE() << "no draw left";
        return 0.0;
      }
      double r = draws.front();
      draws.pop_front();
      return r;
    });
  }
  void TearDown() override {
    // Leftover values mean that the code drew less often than scripted, which the generated name
    // alone might not reveal.
    EXPECT_TRUE(draws.empty()) << draws.size() << " draws left";
    // The source points into this fixture, so it has to be replaced before the fixture is
    // destroyed; later tests would otherwise call into a dead object.
    setRandomSource(nullptr);
  }
  // The draw that picks index i of a list of n.
  static double at(std::size_t i, std::size_t n) { return (static_cast<double>(i) + 0.5) / static_cast<double>(n); }
  // Values are consumed from the front, so they must stand in the order in which the generator
  // asks for them.
  std::deque<double> draws;
};

// Each row fixes the draws for one name and compares the exact text, so the test pins the wording,
// the template limits and the order of the draws together. Words are looked up by value, so
// reordering a list does not break their rows; rows that use index 0 or 1 directly do depend on
// the order.
TEST_F(ScriptedDraws, EveryTemplate) {
  const NameData& d = nameData();
  // For a missing item this gives the list's size, and at() then yields a draw above 1, outside
  // the range of a random source. The list tests above check that most of these words exist.
  auto index = [](const auto& list, const auto& item) {
    return static_cast<std::size_t>(std::find(list.begin(), list.end(), item) - list.begin());
  };
  // The index found in the Spanish list also serves the English rows, because the two domain lists
  // are parallel.
  const std::size_t trueno = index(d.deityDomainsEs, "Trueno");
  const std::size_t threshold = 0;
  const std::size_t espada = index(d.weaponKinds, LocalisedPair{"Espada", "Sword"});
  const std::size_t finDelMundo = index(d.weaponEpithets, LocalisedPair{"el Fin del Mundo", "the End of the World"});
  const std::size_t filo = index(d.namedBlades, LocalisedPair{"Filo Estelar", "Starblade"});
  const std::size_t tomo = index(d.bookKinds, LocalisedPair{"Tomo", "Tome"});
  const std::size_t elTrueno = index(d.bookTopics, LocalisedPair{"el Trueno", "Thunder"});
  const std::size_t olvidado = index(d.bookAdjectives, LocalisedPair{"Olvidado", "Forgotten"});
  const std::size_t eldoria = index(d.bookPlaces, "Eldoria");
  const std::size_t vacio = index(d.bookConcepts, LocalisedPair{"Vacío", "the Void"});
  const std::size_t cripta = index(d.dungeonKinds, LocalisedPair{"Cripta", "Crypt"});
  const std::size_t caidos = index(d.dungeonFeatures, LocalisedPair{"los Caídos", "the Fallen"});
  const std::size_t maldita = index(d.dungeonAdjectives, LocalisedPair{"Maldita", "Cursed"});
  const std::size_t alabaster = index(d.kingdomPlaces, "Alabaster");
  const std::size_t plateados = index(d.kingdomAdjectives, LocalisedPair{"Plateados", "Silver"});
  const std::size_t aldric = index(d.fantasyPeopleNames.at("male").first, "Aldric");
  const std::size_t nightshade =
      index(d.fantasyPeopleNames.at("male").last, LocalisedPair{"Sombranoche", "Nightshade"});
  const std::size_t aoi = index(d.realWorldNames.at("japanese").at("female").first, "Aiko");
  const std::size_t abe = index(d.realWorldNames.at("japanese").at("female").last, "Abe");

  struct Case {
    const char* category;
    const char* sub;
    const char* gender;
    const char* lang;
    // For the template categories the first value picks the template and the others pick words;
    // people and real-world names have no template, so both values pick words. Word order decides
    // draw order: the English "The Forgotten Tome of Eldoria" draws article, adjective, kind,
    // place, while "El Tomo Olvidado de Eldoria" draws the kind before the adjective. The
    // languages also divide the range differently: the weapon rows show five English templates and
    // four Spanish ones.
    std::vector<double> draws;
    // Traced for Spanish weapons: 0.1 picks the kind-and-epithet template, the next two draws give
    // "Espada" and "el Fin del Mundo", and the joined "de el" is contracted to "Espada del Fin del
    // Mundo". For compounds the hyphen is part of the English head, so "God-" and "slayer" join as
    // they are, as do "Rompe" and "dioses".
    std::string out;
  } cases[] = {
      {"fantasy", "gods", "male", "en", {0.1, at(0, 20)}, d.deityNames[0]},
      {"fantasy", "gods", "male", "en", {0.44, at(trueno, 15)}, "God of Thunder"},
      {"fantasy", "gods", "male", "es", {0.44, at(trueno, 15)}, "Dios del Trueno"},
      {"fantasy", "gods", "male", "es", {0.5, at(trueno, 15)}, "Diosa de la Trueno"},
      {"fantasy", "gods", "male", "es", {0.7, at(threshold, 8)}, "Guardián del Umbral"},
      {"fantasy", "gods", "male", "en", {0.7, at(threshold, 8)}, "Guardian of the Threshold"},
      {"fantasy", "gods", "male", "en", {0.85, at(1, 4)}, "The Fallen One"},
      {"fantasy", "gods", "male", "es", {0.85, at(1, 4)}, "El Caído"},
      {"fantasy", "gods", "male", "en", {0.95, at(trueno, 15)}, "Bearer of Thunder"},
      {"fantasy", "gods", "male", "es", {0.95, at(trueno, 15)}, "Portador del Trueno"},
      {"fantasy",
       "weapons",
       "female",
       "en",
       {0.1, at(espada, 15), at(finDelMundo, 15)},
       "Sword of the End of the World"},
      {"fantasy",
       "weapons",
       "female",
       "en",
       {0.3, at(espada, 15), at(finDelMundo, 15)},
       "The Sword of the End of the World"},
      {"fantasy", "weapons", "female", "en", {0.5, at(filo, 15)}, "Starblade"},
      {"fantasy", "weapons", "female", "en", {0.7, at(espada, 15), at(filo, 15)}, "Sword \"Starblade\""},
      {"fantasy", "weapons", "female", "en", {0.9, at(0, 8), at(0, 7)}, "God-slayer"},
      {"fantasy", "weapons", "female", "es", {0.1, at(espada, 15), at(finDelMundo, 15)}, "Espada del Fin del Mundo"},
      {"fantasy", "weapons", "female", "es", {0.4, at(filo, 15)}, "Filo Estelar"},
      {"fantasy", "weapons", "female", "es", {0.6, at(espada, 15), at(filo, 15)}, "Espada \"Filo Estelar\""},
      {"fantasy", "weapons", "female", "es", {0.9, at(0, 8), at(0, 7)}, "Rompedioses"},
      {"fantasy", "books", "male", "es", {0.1, at(tomo, 17), at(elTrueno, 25)}, "Tomo del Trueno"},
      {"fantasy", "books", "male", "en", {0.1, at(tomo, 17), at(elTrueno, 25)}, "Tome of Thunder"},
      {"fantasy",
       "books",
       "male",
       "en",
       {0.5, at(0, 2), at(olvidado, 19), at(tomo, 17), at(eldoria, 20)},
       "The Forgotten Tome of Eldoria"},
      {"fantasy",
       "books",
       "male",
       "es",
       {0.5, at(0, 2), at(tomo, 17), at(olvidado, 19), at(eldoria, 20)},
       "El Tomo Olvidado de Eldoria"},
      {"fantasy", "books", "male", "en", {0.9, at(tomo, 17), at(vacio, 20)}, "Tome of the Void"},
      {"fantasy", "books", "male", "es", {0.9, at(tomo, 17), at(vacio, 20)}, "Tomo del Vacío"},
      {"fantasy", "dungeons", "male", "en", {0.1, at(cripta, 17), at(caidos, 19)}, "Crypt of the Fallen"},
      {"fantasy", "dungeons", "male", "en", {0.4, at(caidos, 19), at(cripta, 17)}, "The Fallen Crypt"},
      {"fantasy", "dungeons", "male", "en", {0.6, at(maldita, 13), at(cripta, 17)}, "Cursed Crypt"},
      {"fantasy",
       "dungeons",
       "male",
       "en",
       {0.9, at(maldita, 13), at(cripta, 17), at(caidos, 19)},
       "The Cursed Crypt of the Fallen"},
      {"fantasy", "dungeons", "male", "es", {0.1, at(cripta, 17), at(caidos, 19)}, "Cripta de los Caídos"},
      {"fantasy", "dungeons", "male", "es", {0.5, at(cripta, 17), at(maldita, 13)}, "Cripta Maldita"},
      {"fantasy",
       "dungeons",
       "male",
       "es",
       {0.9, at(cripta, 17), at(maldita, 13), at(caidos, 19)},
       "Cripta Maldita de los Caídos"},
      {"fantasy", "kingdoms", "male", "en", {0.1, at(alabaster, 20)}, "Kingdom of Alabaster"},
      {"fantasy", "kingdoms", "male", "es", {0.1, at(alabaster, 20)}, "Reino de Alabaster"},
      {"fantasy",
       "kingdoms",
       "male",
       "en",
       {0.5, at(plateados, 10), at(alabaster, 20)},
       "The Silver Realms of Alabaster"},
      {"fantasy",
       "kingdoms",
       "male",
       "es",
       {0.5, at(plateados, 10), at(alabaster, 20)},
       "Reinos Plateados de Alabaster"},
      {"fantasy", "kingdoms", "male", "en", {0.9, at(alabaster, 20)}, "The Realm of Alabaster"},
      {"fantasy", "kingdoms", "male", "es", {0.9, at(alabaster, 20)}, "El Reino de Alabaster"},
      {"fantasy", "people", "male", "en", {at(aldric, 30), at(nightshade, 20)}, "Aldric Nightshade"},
      {"fantasy", "people", "male", "es", {at(aldric, 30), at(nightshade, 20)}, "Aldric Sombranoche"},
      {"fantasy", "spanish", "male", "es", {at(aldric, 30), at(nightshade, 20)}, "Aldric Sombranoche"},
      {"realWorld", "japanese", "female", "es", {at(aoi, 20), at(abe, 20)}, "Aiko Abe"},
      {"realWorld",
       "dungeons",
       "male",
       "en",
       {at(0, 20), at(0, 20)},
       nameData().realWorldNames.at("spanish").at("male").first[0] + " " +
           nameData().realWorldNames.at("spanish").at("male").last[0]},
  };
  for (const Case& c : cases) {
    // The queue is refilled for each row, so a row always starts with exactly its own draws.
    draws.assign(c.draws.begin(), c.draws.end());
    EXPECT_EQ(generateName(c.category, c.sub, c.gender, c.lang), c.out)
        << c.category << "/" << c.sub << " " << c.lang << " " << c.draws[0];
    EXPECT_TRUE(draws.empty()) << c.out;
    // After a failed row, leftovers are dropped here so that TearDown does not report them a
    // second time.
    draws.clear();
  }
  // Weapons use no gender: the neutral lists are never read for them, and people of a
  // gender that does not apply fall to the neutral lists.
  draws = {at(0, 26), at(0, 20)};
  // An unknown gender reads the neutral lists, hence 26 as the length for the first name. The
  // surname is a localised pair, and "en" selects its English half.
  EXPECT_EQ(fantasyPersonName("other", "en"),
            d.fantasyPeopleNames.at("neutral").first[0] + " " + d.fantasyPeopleNames.at("neutral").last[0].en);
  draws = {at(0, 20), at(0, 20)};
  // Both fallbacks apply at once: an unknown culture becomes "spanish" and an unknown gender
  // becomes "neutral".
  EXPECT_EQ(realWorldName("klingon", "nobody"), d.realWorldNames.at("spanish").at("neutral").first[0] + " " +
                                                    d.realWorldNames.at("spanish").at("neutral").last[0]);
}

// This samples each combination 20 times with undictated draws, so it can catch an index or
// template range that the scripted rows miss, but it does not prove that each entry is reached.
TEST(NameEngine, NeverEmptyWithTheRealSource) {
  for (const std::string& category : nameCategories)
    for (const std::string& sub : subcategoriesOf(category))
      for (const std::string& gender : nameGenders)
        for (const char* lang : {"en", "es"})
          for (int i = 0; i < 20; ++i) EXPECT_FALSE(generateName(category, sub, gender, lang).empty());
}

class NameHistory : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each one starts with its own screen and
  // storage.
  testkit::Screen screen;
};

TEST_F(NameHistory, RepeatsMoveToTheTopAndTwentyAreKept) {
  NameHistoryStore history(screen.storage());
  // Names are trimmed before they are stored, which is why the plain "Aldric" below counts as a
  // repeat and moves up instead of being added again. The blank entry in between is ignored.
  history.addToHistory("  Aldric  ");
  history.addToHistory("Zyra");
  history.addToHistory("   ");
  history.addToHistory("Aldric");
  EXPECT_EQ(history.state().history, (std::vector<std::string>{"Aldric", "Zyra"}));
  // With the two names already present this makes 23 entries for 20 places. The newest stand
  // first, so "Zyra", "Aldric" and "name 0" drop off the end and "name 1" is the last one kept.
  for (int i = 0; i < 21; ++i) history.addToHistory("name " + std::to_string(i));
  ASSERT_EQ(history.state().history.size(), 20u);
  EXPECT_EQ(history.state().history.front(), "name 20");
  EXPECT_EQ(history.state().history.back(), "name 1");
  // The stored text is compared exactly, including the wrapper with state and version, because the
  // next start reads this same shape back.
  EXPECT_EQ(*screen.storage().getItem(kNameHistoryKey),
            store::dumpJson(store::Json{{"state", {{"history", history.state().history}}}, {"version", 0}}));
  history.clearHistory();
  EXPECT_TRUE(history.state().history.empty());
}

TEST_F(NameHistory, StoredHistoryIsReadAndAnotherVersionIgnored) {
  // Unreadable text, another version or a history that is not an array gives an empty history
  // without throwing. Inside a valid array only the entries that are not strings are skipped, so
  // "B", 3, "A" keeps its two names in order.
  struct Case {
    const char* stored;
    std::vector<std::string> history;
  } cases[] = {
      {R"({"state":{"history":["B","A"]},"version":0})", {"B", "A"}},
      {R"({"state":{"history":["B","A"]},"version":1})", {}},
      {R"({"state":{"history":"oops"},"version":0})", {}},
      {R"(not json)", {}},
      {R"({"state":{"history":["B",3,"A"]},"version":0})", {"B", "A"}},
  };
  for (const Case& c : cases) {
    screen.storage().setItem(kNameHistoryKey, c.stored);
    // The store reads the storage when it is built, so the text has to be in place first and each
    // case needs a new store.
    NameHistoryStore history(screen.storage());
    EXPECT_EQ(history.state().history, c.history) << c.stored;
  }
}

TEST_F(NameHistory, WithoutUsableStorageTheHistoryLivesInMemory) {
  // Writes are made to fail before the store exists, so none of its saves can succeed. The failure
  // must stay inside the store: adding still works and the order is still newest first.
  screen.storage().setFailWrites(true);
  NameHistoryStore history(screen.storage());
  history.addToHistory("Aldric");
  history.addToHistory("Zyra");
  EXPECT_EQ(history.state().history, (std::vector<std::string>{"Zyra", "Aldric"}));
  EXPECT_FALSE(screen.storage().getItem(kNameHistoryKey));
}

TEST_F(NameHistory, CopyTextFallsBackToTheCopyCommand) {
  dom::MemoryClipboard clipboard;
  // The clipboard is registered by address and must outlive the copies made through it.
  dom::setClipboard(&clipboard);
  struct Case {
    bool write, exec;
    bool copied;
    // The first row expects 0 calls because a successful write must not be followed by the copy
    // command. In the other two the command runs exactly once, and its result becomes the result
    // of the copy.
    int execCalls;
  } cases[] = {{true, true, true, 0}, {false, true, true, 1}, {false, false, false, 1}};
  for (const Case& c : cases) {
    clipboard.writeWorks = c.write;
    clipboard.execWorks = c.exec;
    // The counter adds up across calls, so it is reset for each case.
    clipboard.execCalls = 0;
    auto copied = copyText("Aldric");
    // The copy finishes asynchronously; flushing runs the pending work so that the result can be
    // read on the next lines.
    screen.flush();
    ASSERT_TRUE(copied.settled());
    EXPECT_EQ(copied.value(), c.copied);
    EXPECT_EQ(clipboard.execCalls, c.execCalls);
    EXPECT_TRUE(screen.allByRole("textbox").empty()) << "the text area is gone again";
  }
  // The registered object is a local of this test, so it is unregistered before it goes out of
  // scope.
  dom::setClipboard(nullptr);
}

}  // namespace
}  // namespace mirelo::tools::names
