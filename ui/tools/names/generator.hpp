#pragma once
// The name generator's engine: one random name for a category, a subcategory, a gender and an
// output language. No state, no backend, no device: only the word lists and a random source.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::tools::names {

struct LocalisedPair {
  std::string es;
  std::string en;
  bool operator==(const LocalisedPair&) const = default;
};
// `en` for "en", `es` for anything else.
const std::string& localisePair(const LocalisedPair& pair, std::string_view language);

inline const std::vector<std::string> nameCategories = {"fantasy", "realWorld"};
inline const std::vector<std::string> fantasySubcategories = {"people", "weapons",  "books",
                                                              "gods",   "kingdoms", "dungeons"};
inline const std::vector<std::string> realWorldCultures = {"spanish", "english",    "french",  "german",
                                                           "italian", "portuguese", "japanese"};
inline const std::vector<std::string> nameGenders = {"male", "female", "neutral"};

struct PeopleNames {
  std::vector<std::string> first;
  std::vector<LocalisedPair> last;
};
struct RealNames {
  std::vector<std::string> first;
  std::vector<std::string> last;
};

struct NameData {
  std::map<std::string, PeopleNames> fantasyPeopleNames;  // by gender
  std::vector<std::string> deityNames;
  std::vector<std::string> deityDomainsEn, deityDomainsEs;
  std::vector<std::string> deityRealmsEn, deityRealmsEs;
  std::vector<LocalisedPair> weaponKinds, weaponEpithets, namedBlades, weaponCompoundHeads, weaponCompoundTails;
  std::vector<LocalisedPair> bookKinds, bookTopics, bookArticles, bookAdjectives, bookConcepts;
  std::vector<std::string> bookPlaces;
  std::vector<LocalisedPair> dungeonKinds, dungeonFeatures, dungeonAdjectives;
  std::vector<std::string> kingdomPlaces;
  std::vector<LocalisedPair> kingdomAdjectives;
  std::map<std::string, std::map<std::string, RealNames>> realWorldNames;  // culture -> gender
};
// Parsed once from the compiled-in files.
const NameData& nameData();

// A uniform draw in [0, 1). Tests put a scripted source in place; nullptr restores the default.
double randomUnit();
void setRandomSource(std::function<double()> source);

template <typename T>
const T& pickRandom(const std::vector<T>& list) {
  std::size_t i = static_cast<std::size_t>(randomUnit() * static_cast<double>(list.size()));
  return list[i < list.size() ? i : list.size() - 1];
}

std::vector<std::string> subcategoriesOf(std::string_view category);
bool genderApplies(std::string_view category, std::string_view subcategory);
std::string normaliseSubcategory(std::string_view category, std::string_view subcategory);
// "en" when the tag, lower-cased, starts with "en"; "es" otherwise (also without a tag).
std::string nameOutputLanguage(std::optional<std::string_view> tag);
// Contracts "de el" and fixes doubled articles, whole words only, in any letter case.
std::string cleanSpanishName(std::string_view text);
// Runs of white space as one space, ends trimmed.
std::string collapseSpaces(std::string_view text);

std::string fantasyPersonName(std::string_view gender, std::string_view language);
std::string deityName(std::string_view language);
std::string weaponName(std::string_view language);
std::string bookTitle(std::string_view language);
std::string kingdomName(std::string_view language);
std::string dungeonName(std::string_view language);
std::string realWorldName(std::string_view culture, std::string_view gender);

std::string generateName(std::string_view category, std::string_view subcategory, std::string_view gender,
                         std::string_view language);

}  // namespace mirelo::tools::names
