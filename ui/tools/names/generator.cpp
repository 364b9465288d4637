/*
 * Makes up random names for people, gods, weapons, books, dungeons and kingdoms in English or
 * Spanish. The word lists are parsed from embedded JSON once, on first use, and shared by the
 * builders. generateName is the way in: it settles the subcategory, calls one builder, and tidies
 * the result. A builder draws one number to choose a phrase pattern, then fills it from the lists;
 * the person names have a single pattern and skip that draw. The replaceable random source is the
 * other shared state.
 */
#include "tools/names/generator.hpp"

#include <algorithm>
#include <random>

#include <nlohmann/json.hpp>

#include "tools/names/name_data.hpp"

namespace mirelo::tools::names {

using Json = nlohmann::json;

// Anything but exactly "en" gives Spanish, so a tag such as "en-GB" has to go through
// nameOutputLanguage first.
const std::string& localisePair(const LocalisedPair& pair, std::string_view language) {
  return language == "en" ? pair.en : pair.es;
}

namespace {

std::vector<std::string> strings(const Json& list) {
  std::vector<std::string> out;
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

std::vector<LocalisedPair> pairs(const Json& list) {
  std::vector<LocalisedPair> out;
  if (!list.is_array()) return out;
  for (const Json& item : list)
    if (item.is_object()) out.push_back({item.value("es", std::string()), item.value("en", std::string())});
  return out;
}

Json file(std::string_view name) {
  // With exceptions off, malformed JSON comes back as a discarded value; it fails the is_object
  // test in load, and that part of the data stays empty.
  for (const DataFile& f : nameDataFiles())
    if (f.name == name) return Json::parse(f.json.begin(), f.json.end(), nullptr, false);
  return Json::object();
}

NameData load() {
  NameData d;
  const Json fantasy = file("fantasy");
  const Json real = file("real_world");
  if (fantasy.is_object()) {
    for (const std::string& gender : nameGenders) {
      // operator[] on a const Json requires the key to exist, so each key read this way must stay
      // in the fantasy data; value() takes a default instead.
      const Json people = fantasy["fantasyPeopleNames"].value(gender, Json::object());
      d.fantasyPeopleNames[gender] =
          PeopleNames{strings(people.value("first", Json())), pairs(people.value("last", Json()))};
    }
    d.deityNames = strings(fantasy["deityNames"]);
    d.deityDomainsEn = strings(fantasy["deityDomains"]["en"]);
    d.deityDomainsEs = strings(fantasy["deityDomains"]["es"]);
    d.deityRealmsEn = strings(fantasy["deityRealms"]["en"]);
    d.deityRealmsEs = strings(fantasy["deityRealms"]["es"]);
    d.weaponKinds = pairs(fantasy["weaponKinds"]);
    d.weaponEpithets = pairs(fantasy["weaponEpithets"]);
    d.namedBlades = pairs(fantasy["namedBlades"]);
    d.weaponCompoundHeads = pairs(fantasy["weaponCompoundHeads"]);
    d.weaponCompoundTails = pairs(fantasy["weaponCompoundTails"]);
    d.bookKinds = pairs(fantasy["bookKinds"]);
    d.bookTopics = pairs(fantasy["bookTopics"]);
    d.bookArticles = pairs(fantasy["bookArticles"]);
    d.bookAdjectives = pairs(fantasy["bookAdjectives"]);
    d.bookPlaces = strings(fantasy["bookPlaces"]);
    d.bookConcepts = pairs(fantasy["bookConcepts"]);
    d.dungeonKinds = pairs(fantasy["dungeonKinds"]);
    d.dungeonFeatures = pairs(fantasy["dungeonFeatures"]);
    d.dungeonAdjectives = pairs(fantasy["dungeonAdjectives"]);
    d.kingdomPlaces = strings(fantasy["kingdomPlaces"]);
    d.kingdomAdjectives = pairs(fantasy["kingdomAdjectives"]);
  }
  if (real.is_object()) {
    for (const std::string& culture : realWorldCultures) {
      const Json genders = real.value(culture, Json::object());
      for (const std::string& gender : nameGenders) {
        const Json lists = genders.value(gender, Json::object());
        // An entry is made even when the culture or gender is missing from the data, so a lookup
        // finds empty lists rather than another culture's names.
        d.realWorldNames[culture][gender] =
            RealNames{strings(lists.value("first", Json())), strings(lists.value("last", Json()))};
      }
    }
  }
  return d;
}

// Holds the replacement generator; while it is empty, randomUnit uses defaultRandom.
std::function<double()>& randomSource() {
  static std::function<double()> source;
  return source;
}

double defaultRandom() {
  static std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(engine);
}

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool wordChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Every whole-word occurrence of `pattern` (lower case, ASCII) in any case becomes `replacement`.
std::string replaceWords(std::string_view text, std::string_view pattern, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The length test comes first and guards the indexing after it. The neighbours must not be
    // word characters, so "de el" isn't found inside "de ella".
    bool match = i + pattern.size() <= text.size() && (i == 0 || !wordChar(text[i - 1])) &&
                 (i + pattern.size() == text.size() || !wordChar(text[i + pattern.size()]));
    for (std::size_t k = 0; match && k < pattern.size(); ++k) match = lowerAscii(text[i + k]) == pattern[k];
    if (match) {
      out += replacement;
      i += pattern.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

// The static empty string lets this return a reference even when the list is empty.
const std::string& pickText(const std::vector<std::string>& list) {
  static const std::string empty;
  return list.empty() ? empty : pickRandom(list);
}
std::string pick(const std::vector<LocalisedPair>& list, std::string_view language) {
  return list.empty() ? std::string() : localisePair(pickRandom(list), language);
}

// A leading article, for the English form that puts the feature before the noun.
std::string withoutLeadingArticle(std::string text) {
  // The space in each article keeps a word like "theatre" whole. At most one article is removed,
  // and only in lower case.
  for (std::string_view article : {"the ", "a "})
    if (text.rfind(article, 0) == 0) return text.substr(article.size());
  return text;
}

}  // namespace

const NameData& nameData() {
  static const NameData data = load();
  return data;
}

double randomUnit() {
  double r = randomSource() ? randomSource()() : defaultRandom();
  // Written as a negated test so that NaN, which fails the comparison, also becomes 0. A value of
  // 1 or more becomes the largest double below 1, so callers can count on 0 <= r < 1.
  if (!(r >= 0)) r = 0;
  if (r >= 1) r = std::nextafter(1.0, 0.0);
  return r;
}

void setRandomSource(std::function<double()> source) { randomSource() = std::move(source); }

std::vector<std::string> subcategoriesOf(std::string_view category) {
  return category == "fantasy" ? fantasySubcategories : realWorldCultures;
}

bool genderApplies(std::string_view category, std::string_view subcategory) {
  return category == "realWorld" || (category == "fantasy" && subcategory == "people");
}

// An unknown subcategory, or one left over from the other category, becomes the first in the list,
// which must not be empty.
std::string normaliseSubcategory(std::string_view category, std::string_view subcategory) {
  std::vector<std::string> list = subcategoriesOf(category);
  return std::find(list.begin(), list.end(), subcategory) != list.end() ? std::string(subcategory) : list.front();
}

// Only the first two letters count, in either case: "EN-us" gives "en", while "fr", a one-letter
// tag or no tag gives "es".
std::string nameOutputLanguage(std::optional<std::string_view> tag) {
  if (!tag || tag->size() < 2) return "es";
  return lowerAscii((*tag)[0]) == 'e' && lowerAscii((*tag)[1]) == 'n' ? "en" : "es";
}

std::string collapseSpaces(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  for (char c : text) {
    if (asciiSpace(c)) {
      // A space is owed only once text has been written, and is added just before the next
      // character, so leading and trailing runs vanish: "  The   Fallen " gives "The Fallen".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

std::string cleanSpanishName(std::string_view text) {
  // Whitespace is collapsed first because the patterns hold single spaces. Each replacement ends
  // in a space, so "Reino de el Norte" becomes "Reino del  Norte" and needs the second collapse.
  std::string s = collapseSpaces(text);
  s = replaceWords(s, "de el", "del ");
  s = replaceWords(s, "a el", "al ");
  s = replaceWords(s, "de la la", "de la ");
  s = replaceWords(s, "del el", "del ");
  s = replaceWords(s, "del la", "de la ");
  return collapseSpaces(s);
}

std::string fantasyPersonName(std::string_view gender, std::string_view language) {
  const auto& people = nameData().fantasyPeopleNames;
  auto it = people.find(std::string(gender));
  const PeopleNames& lists = it != people.end() ? it->second : people.at("neutral");
  // The first name is picked in its own statement because C++ leaves the order of evaluation
  // within a + expression open. The builders below do the same to keep several picks in a fixed
  // order.
  std::string first = pickText(lists.first);
  return first + " " + pick(lists.last, language);
}

std::string realWorldName(std::string_view culture, std::string_view gender) {
  const auto& cultures = nameData().realWorldNames;
  auto c = cultures.find(std::string(culture));
  // Culture and gender fall back separately, so an unknown gender still keeps the requested
  // culture.
  const auto& genders = c != cultures.end() ? c->second : cultures.at("spanish");
  auto g = genders.find(std::string(gender));
  const RealNames& lists = g != genders.end() ? g->second : genders.at("neutral");
  std::string first = pickText(lists.first);
  return first + " " + pickText(lists.last);
}

std::string deityName(std::string_view language) {
  const NameData& d = nameData();
  const bool en = language == "en";
  const auto& domains = en ? d.deityDomainsEn : d.deityDomainsEs;
  // One draw chooses the pattern through rising thresholds, and each share is the gap to the one
  // before: 25% plain names, 20% gods, 20% goddesses, 15% guardians, 10% titles and 10% bearers.
  const double r = randomUnit();
  if (r < 0.25) return pickText(d.deityNames);
  if (r < 0.45) return (en ? "God of " : "Dios del ") + pickText(domains);
  if (r < 0.65) return (en ? "Goddess of " : "Diosa de la ") + pickText(domains);
  if (r < 0.8) return (en ? "Guardian of " : "Guardi\xC3\xA1n de ") + pickText(en ? d.deityRealmsEn : d.deityRealmsEs);
  if (r < 0.9) {
    static const std::vector<std::string> english = {"Eternal", "Fallen", "Veiled", "Unseen"};
    // The second word is split because a hex escape takes every hex digit that follows: written
    // together, the d of "do" would join \xAD.
    static const std::vector<std::string> spanish = {"Eterno",
                                                     "Ca\xC3\xAD"
                                                     "do",
                                                     "Velado", "Oculto"};
    return en ? "The " + pickText(english) + " One" : "El " + pickText(spanish);
  }
  return (en ? "Bearer of " : "Portador del ") + pickText(domains);
}

std::string weaponName(std::string_view language) {
  const NameData& d = nameData();
  const double r = randomUnit();
  auto compound = [&] {
    std::string head = pick(d.weaponCompoundHeads, language);
    // Joined with no separator, so any space or hyphen has to come from the lists.
    return head + pick(d.weaponCompoundTails, language);
  };
  auto quoted = [&] {
    std::string kind = pick(d.weaponKinds, language);
    return kind + " \"" + pick(d.namedBlades, language) + "\"";
  };
  // The languages divide the same draw differently: English into 25, 20, 20, 20 and 15%, Spanish,
  // which has no form with a leading article, into 30, 25, 25 and 20%.
  if (language == "en") {
    if (r < 0.25) {
      std::string kind = pick(d.weaponKinds, language);
      return kind + " of " + pick(d.weaponEpithets, language);
    }
    if (r < 0.45) {
      std::string kind = pick(d.weaponKinds, language);
      return "The " + kind + " of " + pick(d.weaponEpithets, language);
    }
    if (r < 0.65) return pick(d.namedBlades, language);
    if (r < 0.85) return quoted();
    return compound();
  }
  if (r < 0.3) {
    std::string kind = pick(d.weaponKinds, language);
    return kind + " de " + pick(d.weaponEpithets, language);
  }
  if (r < 0.55) return pick(d.namedBlades, language);
  if (r < 0.8) return quoted();
  return compound();
}

std::string bookTitle(std::string_view language) {
  const NameData& d = nameData();
  const bool en = language == "en";
  const double r = randomUnit();
  // Shares are 22% kind and topic, 43% the long form with article, adjective and place, and 35%
  // kind and concept.
  if (r < 0.22) {
    std::string kind = pick(d.bookKinds, language);
    return kind + (en ? " of " : " de ") + pick(d.bookTopics, language);
  }
  if (r < 0.65) {
    std::string article = pick(d.bookArticles, language);
    if (en) {
      std::string adjective = pick(d.bookAdjectives, language);
      std::string kind = pick(d.bookKinds, language);
      return article + " " + adjective + " " + kind + " of " + pickText(d.bookPlaces);
    }
    std::string kind = pick(d.bookKinds, language);
    std::string adjective = pick(d.bookAdjectives, language);
    return article + " " + kind + " " + adjective + " de " + pickText(d.bookPlaces);
  }
  std::string kind = pick(d.bookKinds, language);
  // Spanish puts "del" before every concept; one that starts with "la" gives "del la", which
  // cleanSpanishName turns into "de la".
  return kind + (en ? " of " : " del ") + pick(d.bookConcepts, language);
}

std::string dungeonName(std::string_view language) {
  const NameData& d = nameData();
  const double r = randomUnit();
  if (language == "en") {
    if (r < 0.3) {
      std::string kind = pick(d.dungeonKinds, language);
      return kind + " of " + pick(d.dungeonFeatures, language);
    }
    if (r < 0.55) {
      // "The the Fallen Crypt" is no name: the feature's own article gives way to "The".
      std::string feature = withoutLeadingArticle(pick(d.dungeonFeatures, language));
      return "The " + feature + " " + pick(d.dungeonKinds, language);
    }
    if (r < 0.75) {
      std::string adjective = pick(d.dungeonAdjectives, language);
      return adjective + " " + pick(d.dungeonKinds, language);
    }
    std::string adjective = pick(d.dungeonAdjectives, language);
    std::string kind = pick(d.dungeonKinds, language);
    return "The " + adjective + " " + kind + " of " + pick(d.dungeonFeatures, language);
  }
  // Each Spanish form opens with the kind, so it is picked before the split; the adjective waits
  // until a form needs it. Shares are 40, 30 and 30%.
  std::string kind = pick(d.dungeonKinds, language);
  if (r < 0.4) return kind + " de " + pick(d.dungeonFeatures, language);
  std::string adjective = pick(d.dungeonAdjectives, language);
  if (r < 0.7) return kind + " " + adjective;
  return kind + " " + adjective + " de " + pick(d.dungeonFeatures, language);
}

std::string kingdomName(std::string_view language) {
  const NameData& d = nameData();
  const bool en = language == "en";
  const double r = randomUnit();
  if (r < 0.33) return (en ? "Kingdom of " : "Reino de ") + pickText(d.kingdomPlaces);
  // The adjective form takes 33% of the draws, like the plain one above; the last form gets the
  // remaining 34%.
  if (r < 0.66) {
    std::string adjective = pick(d.kingdomAdjectives, language);
    return en ? "The " + adjective + " Realms of " + pickText(d.kingdomPlaces)
              : "Reinos " + adjective + " de " + pickText(d.kingdomPlaces);
  }
  return (en ? "The Realm of " : "El Reino de ") + pickText(d.kingdomPlaces);
}

std::string generateName(std::string_view category, std::string_view subcategory, std::string_view gender,
                         std::string_view language) {
  // Settled before the gender rule and the dispatch, as both compare it with known names.
  const std::string sub = normaliseSubcategory(category, subcategory);
  const std::string_view personGender = genderApplies(category, sub) ? gender : std::string_view("neutral");
  std::string name;
  if (category == "fantasy") {
    if (sub == "people") name = fantasyPersonName(personGender, language);
    else if (sub == "weapons") name = weaponName(language);
    else if (sub == "books") name = bookTitle(language);
    else if (sub == "gods") name = deityName(language);
    else if (sub == "kingdoms") name = kingdomName(language);
    else name = dungeonName(language);
  } else {
    name = realWorldName(sub, gender);
  }
  // Both paths trim the space left behind when a list was empty. The language should be "en" or
  // "es": another tag gets Spanish words without the contractions.
  return language == "es" ? cleanSpanishName(name) : collapseSpaces(name);
}

}  // namespace mirelo::tools::names
