// The wiki's pure rules: mappers with current and older columns, payload builders, search,
// the free notes' texts, the route's project id, pictures' paths and types, UUIDs, the cache.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/core/uuid.hpp"
#include "platform/dom/memory_storage.hpp"
#include "wiki/pictures.hpp"
#include "wiki/records.hpp"

namespace mirelo::wiki {
namespace {

// Holding the mapper as a function pointer lets one loop run different mappers; `name` identifies
// the failing case in the message.
struct MapperCase {
  const char* name;
  WikiRecord (*mapper)(const Json&);
  Json row;
  Json expected;  // the fields checked
};

// Older rows store the same facts under other columns, for instance anatomy_senses for anatomy. A
// current column wins when it has a value, so b1 stays "Wyrm" despite its scientific_name, while
// the null name of b2 falls back to "Draco". Texts found in neither layout become "", but a
// missing user_id becomes null.
TEST(WikiMappers, CurrentAndOlderColumns) {
  const MapperCase cases[] = {
      {"bestiary current",
       toWikiBestiaryEntry,
       {{"id", "b1"},
        {"project_id", "p"},
        {"user_id", "u"},
        {"name", "Wyrm"},
        {"anatomy", "scales"},
        {"scientific_name", "old"}},
       {{"id", "b1"}, {"user_id", "u"}, {"name", "Wyrm"}, {"anatomy", "scales"}, {"habitat", ""}, {"drops", ""}}},
      {"bestiary older layout",
       toWikiBestiaryEntry,
       {{"id", "b2"},
        {"scientific_name", "Draco"},
        {"anatomy_senses", "eyes"},
        {"habitat_behavior", "caves"},
        {"resources_drop", "teeth"},
        {"name", nullptr}},
       {{"name", "Draco"},
        {"anatomy", "eyes"},
        {"habitat", "caves"},
        {"drops", "teeth"},
        {"user_id", nullptr},
        {"common_names", ""}}},
      {"flora older layout",
       toWikiFloraEntry,
       {{"id", "f1"}, {"name", "Moss"}, {"appearance_compact", "green"}, {"rarity_cultivation", "common"}},
       {{"name", "Moss"}, {"appearance", "green"}, {"rarity", "common"}, {"preparation", ""}}},
      {"artifact older layout",
       toWikiArtifact,
       {{"id", "a1"},
        {"name", "Blade"},
        {"nicknames", "Bane"},
        {"origin_forger", "Elves"},
        {"powers_blessings", "fire"},
        {"price_curse", "blood"}},
       {{"aliases", "Bane"}, {"origin", "Elves"}, {"powers", "fire"}, {"curse_price", "blood"}, {"current_owner", ""}}},
      {"artifact current wins over older",
       toWikiArtifact,
       {{"id", "a2"}, {"name", "Ring"}, {"aliases", "One"}, {"nicknames", "Old"}},
       {{"aliases", "One"}}},
      {"free note",
       toWikiFreeNote,
       {{"id", "n1"}, {"title", nullptr}, {"content", "x"}, {"created_at", "2026-01-01"}},
       {{"title", ""}, {"content", "x"}, {"created_at", "2026-01-01"}, {"user_id", nullptr}}},
      {"faction nulls to empty",
       toWikiFaction,
       {{"id", "f"}, {"project_id", "p"}, {"name", "Guild"}, {"motto", nullptr}},
       {{"name", "Guild"}, {"motto", ""}, {"user_id", nullptr}, {"unique_customs", ""}}},
      {"power system nulls to empty",
       toWikiPowerSystem,
       {{"id", "s"}, {"name", "Weave"}, {"fuel", nullptr}},
       {{"name", "Weave"}, {"fuel", ""}, {"warfare_impact", ""}}},
  };
  for (const auto& c : cases) {
    WikiRecord r = c.mapper(c.row);
    // The "<missing>" default separates an absent field from a null one: expecting user_id to be
    // null fails if the mapper leaves the key out.
    for (auto& [k, v] : c.expected.items()) EXPECT_EQ(r.value(k, Json("<missing>")), v) << c.name << " " << k;
  }
  // The row has a project_id, but this mapper doesn't carry it over, unlike a plain copy of the
  // row.
  EXPECT_FALSE(toWikiPowerSystem({{"id", "s"}, {"project_id", "p"}}).contains("project_id"));
}

// Form texts are trimmed and blank ones become null. Columns the form doesn't mention are still
// sent as null, as strengths_weaknesses and drops show, and comparing the whole object also
// catches extra keys.
TEST(WikiPayloads, TrimBlankToNullAndNoteContentUntouched) {
  Json form = {{"name", "  Wyrm  "}, {"common_names", "   "}, {"anatomy", " big "}, {"habitat", nullptr}};
  Json p = bestiaryPayload("p1", "u1", form);
  EXPECT_EQ(p, (Json{{"project_id", "p1"},
                     {"user_id", "u1"},
                     {"name", "Wyrm"},
                     {"common_names", nullptr},
                     {"anatomy", "big"},
                     {"habitat", nullptr},
                     {"strengths_weaknesses", nullptr},
                     {"drops", nullptr}}));
  EXPECT_EQ(floraPayload("p", nullptr, {{"name", "x"}})["user_id"], nullptr);
  // Trimming covers tabs and line breaks as well as spaces.
  EXPECT_EQ(artifactPayload("p", "u", {{"name", "x"}, {"origin", "\tforge\n"}})["origin"], "forge");

  // A blank title takes the untitled text passed in, so the builder itself is independent of the
  // language. Content keeps its outer spaces and line breaks, and missing content becomes ""
  // rather than null.
  struct NoteCase {
    Json form;
    std::string untitled;
    Json title, content;
  } notes[] = {
      {{{"title", "  "}, {"content", "  keep  \n"}}, "Untitled", "Untitled", "  keep  \n"},
      {{{"title", ""}}, "Sin título", "Sin título", ""},
      {{{"title", " Plan "}, {"content", ""}}, "Untitled", "Plan", ""},
  };
  for (const auto& c : notes) {
    Json p2 = freeNotePayload("p", "u", c.form, c.untitled);
    EXPECT_EQ(p2["title"], c.title);
    EXPECT_EQ(p2["content"], c.content);
  }
  Json power = powerSystemPayload("id1", "p", {{"name", " Weave "}, {"fuel", " "}});
  // The key must be absent here, not null, since power systems record no user.
  EXPECT_FALSE(power.contains("user_id"));
  EXPECT_EQ(power["fuel"], nullptr);
  // A location's picture goes to cover_url with its focus in image_pos_y, and image_url is written
  // as null. The character below has its focus in image_pos_x.
  Json loc = locationPayload("id2", "p", "u", {{"name", "Town"}}, "http://c", 30);
  EXPECT_EQ(loc["image_url"], nullptr);
  EXPECT_EQ(loc["cover_url"], "http://c");
  EXPECT_EQ(loc["image_pos_y"], 30);
  Json ch = characterPayload("id3", "p", "u", {{"name", "Ana"}}, nullptr, 70);
  EXPECT_EQ(ch["image_pos_x"], 70);
  // Checks that the key exists before reading it, because a null must really be sent for a cleared
  // portrait to be stored.
  EXPECT_TRUE(ch.contains("image_url") && ch["image_url"].is_null());
}

// The arguments are in order of precedence: the first that isn't blank wins and is returned
// trimmed, so " r2 " gives "r2". If all are blank the result is "".
TEST(WikiProjectId, FirstNonBlankTrimmed) {
  struct Case {
    const char *a, *b, *c, *expected;
  } cases[] = {
      {"p1", "r", "q", "p1"},
      {"  ", " r2 ", "q", "r2"},
      {"", "", " q3", "q3"},
      {"", " ", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(resolveWikiProjectId(c.a, c.b, c.c), c.expected);
}

// Matching ignores case, also outside ASCII, but not accents: "ángel" finds "Ángel" and "angel"
// doesn't. A blank query matches everything, null or missing fields match nothing, and one
// matching field of the list is enough.
TEST(WikiSearch, TrimCaseAccentsAndMissingFields) {
  WikiRecord r = {{"name", "Ángel Ñúñez"}, {"common_names", nullptr}, {"aliases", "ΣΟΦΙΑ"}};
  struct Case {
    const char* query;
    std::vector<std::string> fields;
    bool match;
  } cases[] = {
      {"", {"name"}, true},           {"   ", {"name"}, true},
      {"  ángel ", {"name"}, true},   {"ÁNGEL", {"name"}, true},
      {"ñúñ", {"name"}, true},        {"angel", {"name"}, false},
      {"x", {"common_names"}, false}, {"σοφ", {"aliases"}, true},
      {"ñ", {"missing"}, false},      {"ÑÚÑEZ", {"common_names", "name"}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesSearch(r, c.fields, c.query), c.match) << c.query;
  // Lower-casing can lengthen a text: İ becomes an i followed by a combining dot.
  EXPECT_EQ(toLowerText("ÀÉÎÕÜ ÇĞİ Ж"), "àéîõü çği̇ ж");
}

TEST(WikiFreeNotes, TitleAndPreview) {
  EXPECT_EQ(entryTitle({{"title", "  Plan  "}}, "Untitled"), "Plan");
  EXPECT_EQ(entryTitle({{"title", " \n "}}, "Untitled"), "Untitled");
  EXPECT_EQ(entryTitle(Json::object(), "Sin título"), "Sin título");

  // These sit around the limit of 80 characters: 79 and 80 pass unchanged, and 81 is cut to 80
  // plus an ellipsis. Runs of white space shrink to one space before that, so three line breaks
  // give " ".
  const std::string a79(79, 'a'), a80(80, 'a'), a81(81, 'a');
  struct Case {
    std::string content, preview;
  } cases[] = {
      {a79, a79},
      {a80, a80},
      {a81, a80 + "…"},
      {"one\n\ntwo \t three", "one two three"},
      {"\n\n\n", " "},
      {std::string(79, 'x') + "ññ", std::string(79, 'x') + "ñ…"},  // never half a character
      {std::string(100, 'b'), std::string(80, 'b') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(freeNotePreview(c.content), c.preview) << c.content;
}

// The non-breaking space counts as blank too, and a number is never text, so 5 is not a non-blank
// value.
TEST(WikiBlank, OnlyTextWithSomethingButSpaces) {
  EXPECT_FALSE(isNonBlank(Json(nullptr)));
  EXPECT_FALSE(isNonBlank(Json(" \n\t\u00a0")));
  EXPECT_TRUE(isNonBlank(Json(" a ")));
  EXPECT_FALSE(isNonBlank(Json(5)));
}

// The time is an argument, which makes the path predictable here. It is part of the file name, so
// two uploads for one entry at different times get different paths.
TEST(WikiPictures, PathOfAStoredPicture) {
  EXPECT_EQ(wikiPicturePath("characters", "p1", "e1", "main", 1700000000123LL, "jpg"),
            "characters/p1/e1-main-1700000000123.jpg");
  EXPECT_EQ(wikiPicturePath("locations", "p", "e", "cover", 5, "webp"), "locations/p/e-cover-5.webp");
}

TEST(WikiUuid, VersionFourShapeAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string u = randomUuidV4();
    ASSERT_EQ(u.size(), 36u);
    // The hyphens split the text into groups of 8, 4, 4, 4 and 12 digits.
    for (int k : {8, 13, 18, 23}) EXPECT_EQ(u[k], '-');
    // Position 14 holds the version digit. Position 19 starts with the variant bits 10, which
    // leaves only 8, 9, a or b.
    EXPECT_EQ(u[14], '4');
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
    for (char ch : u) EXPECT_TRUE(ch == '-' || std::isxdigit(static_cast<unsigned char>(ch)) && !std::isupper(ch));
    seen.insert(u);
  }
  EXPECT_EQ(seen.size(), 200u);
}

// Storage that is empty, unparsable or holds JSON other than an object reads as an empty object,
// so callers can index the result without checks.
TEST(WikiCoverCache, ReadsTolerateBadContentAndWritesWhole) {
  dom::MemoryStorage storage;
  EXPECT_EQ(readLocationCoverCache(storage), Json::object());
  for (const char* bad : {"", "not json", "[1,2]", "\"text\""}) {
    storage.setItem(kLocationCoverCacheKey, bad);
    EXPECT_EQ(readLocationCoverCache(storage), Json::object()) << bad;
  }
  writeLocationCoverCache(storage, {{"l1", "http://a"}});
  // Spelling the key out pins its value: changing the constant would orphan caches that are
  // already stored.
  EXPECT_EQ(*storage.getItem("wiki_location_cover_cache"), R"({"l1":"http://a"})");
  EXPECT_EQ(readLocationCoverCache(storage)["l1"], "http://a");
}

}  // namespace
}  // namespace mirelo::wiki
