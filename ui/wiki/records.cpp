/*
 * Converts wiki entries between three shapes: rows from the backend, flat records that the views
 * show and edit, and payloads that are written back. The mappers turn missing texts into "", so a
 * view can print a field without checking it; the payload builders go the other way and turn blank
 * optional texts into null. Search and note titles read records through fieldText, and case
 * folding and previews walk the text by code point, not by byte. The location cover cache is one
 * JSON object under one storage key, read and written whole.
 */
#include "wiki/records.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/dom/env.hpp"

namespace mirelo::wiki {

namespace {

// Covers each stride-th code point from first to last; adding delta gives the lower case. A run of
// first 0x100, last 0x12E, stride 2 and delta 1 would map 0x102 to 0x103 and leave 0x101 alone.
struct CaseRun {
  char32_t first, last;
  int stride, delta;
};
constexpr CaseRun kLowerRuns[] = {
#include "wiki/lower_case_table.inc"
};

char32_t lowerOf(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  // The runs are sorted by their first code point.
  const CaseRun* end = std::end(kLowerRuns);
  // Finds the first run that starts after cp, so the run just before it is the only one that can
  // hold cp.
  const CaseRun* it =
      std::upper_bound(std::begin(kLowerRuns), end, cp, [](char32_t c, const CaseRun& r) { return c < r.first; });
  // Here cp lies before the first run, and stepping back would leave the table.
  if (it == std::begin(kLowerRuns)) return cp;
  --it;
  // Past the end of the run, or between two of its strides, the code point has no lower case of
  // its own.
  if (cp > it->last || (cp - it->first) % it->stride != 0) return cp;
  return static_cast<char32_t>(static_cast<std::int64_t>(cp) + it->delta);
}

// A field that is missing or not a text also ends as null, since fieldText reads it as "". " fire
// " gives "fire".
Json textOrNull(const Json& form, const std::string& field) {
  std::string v = trimText(fieldText(form, field), SpaceSet::Script);
  return v.empty() ? Json(nullptr) : Json(v);
}

// The first of the columns holding a non-null text; "" when none does.
std::string firstText(const Json& row, std::initializer_list<const char*> columns) {
  for (const char* c : columns) {
    auto it = row.find(c);
    // An empty text counts as found: with name "" and scientific_name "Lupus" the answer for those
    // two columns is "", not "Lupus".
    if (it != row.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

// The id keeps its JSON type, so a numeric id stays a number; only a missing or null one becomes
// "".
Json idOf(const Json& row) {
  auto it = row.find("id");
  if (it == row.end() || it->is_null()) return Json("");
  return *it;
}

// Unlike the texts, a missing user stays null and does not become "".
Json userOf(const Json& row) {
  auto it = row.find("user_id");
  return it == row.end() ? Json(nullptr) : *it;
}

// id, project_id, user_id and the texts, each missing text "".
WikiRecord serverRecord(const Json& row,
                        std::initializer_list<std::pair<const char*, std::initializer_list<const char*>>> texts) {
  // Each entry of `texts` pairs a record field with the columns to try, in order of preference.
  // Columns of the row that are not listed do not reach the record.
  WikiRecord r = Json::object();
  r["id"] = idOf(row);
  r["project_id"] = Json(firstText(row, {"project_id"}));
  r["user_id"] = userOf(row);
  for (const auto& [field, columns] : texts) r[field] = firstText(row, columns);
  return r;
}

Json basePayload(const std::string& projectId, const Json& userId) {
  return Json{{"project_id", projectId}, {"user_id", userId}};
}

}  // namespace

// Decodes whole code points because white space outside ASCII takes several bytes. Stops at the
// first character that is not a space; an empty text is blank.
bool isNonBlank(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const utf8::CodePoint d = utf8::decode(text, i);
    if (!isScriptSpace(d.value)) return true;
    i += d.length;
  }
  return false;
}

bool isNonBlank(const Json& value) {
  return value.is_string() && isNonBlank(std::string_view(value.get_ref<const std::string&>()));
}

// A null record, such as an empty selection, also answers "", so callers can read fields before
// anything is selected.
std::string fieldText(const Json& record, const std::string& field) {
  if (!record.is_object()) return {};
  auto it = record.find(field);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// The result can differ in byte length from the input, so offsets found in it do not apply to the
// original text.
std::string toLowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const utf8::CodePoint d = utf8::decode(text, i);
    if (d.value < 0x80) {
      out += static_cast<char>(d.value >= 'A' && d.value <= 'Z' ? d.value + 32 : d.value);
    } else if (d.value == 0x130) {
      utf8::append(out, U'i');  // capital I with dot above lower-cases to i and a combining dot
      utf8::append(out, 0x307);
    } else if (!d.valid) {
      // A byte that does not decode is copied as it stands, so broken input is neither lost nor
      // replaced.
      out += text[i];
    } else {
      utf8::append(out, lowerOf(d.value));
    }
    i += d.length;
  }
  return out;
}

bool matchesSearch(const WikiRecord& record, const std::vector<std::string>& fields, std::string_view query) {
  const std::string q = toLowerText(trimText(query, SpaceSet::Script));
  // A blank query matches every record, which makes an empty search box show the whole list.
  if (q.empty()) return true;
  for (const auto& f : fields)
    if (toLowerText(fieldText(record, f)).find(q) != std::string::npos) return true;
  return false;
}

// This record carries no project_id or user_id, unlike those of the other mappers here. Each text
// comes from the column of the same name.
WikiRecord toWikiPowerSystem(const Json& row) {
  WikiRecord r = Json::object();
  r["id"] = idOf(row);
  for (const char* f : {"name",
                        "type",
                        "description",
                        "rules",
                        "limitations",
                        "origin",
                        "access_rules",
                        "catalyst",
                        "capabilities",
                        "cost",
                        "visual_manifestation",
                        "sensory_immersion",
                        "physical_mark",
                        "classification",
                        "fuel",
                        "power_scale",
                        "dangers_of_abuse",
                        "social_status",
                        "economic_impact",
                        "warfare_impact"})
    r[f] = firstText(row, {f});
  return r;
}

WikiRecord toWikiFaction(const Json& row) {
  WikiRecord r = Json::object();
  r["id"] = idOf(row);
  r["project_id"] = Json(firstText(row, {"project_id"}));
  r["user_id"] = userOf(row);
  for (const char* f :
       {"name", "aliases", "sigil_colors", "motto", "public_objective", "hidden_agenda", "core_values", "hierarchy",
        "entry_requirements", "resources_assets", "uniform_fashion", "headquarters", "unique_customs"})
    r[f] = firstText(row, {f});
  return r;
}

// Fields with two columns fall back to the second one: a row whose anatomy is null and whose
// anatomy_senses is "keen" gives a record with anatomy "keen".
WikiRecord toWikiBestiaryEntry(const Json& row) {
  return serverRecord(row, {{"name", {"name", "scientific_name"}},
                            {"common_names", {"common_names"}},
                            {"anatomy", {"anatomy", "anatomy_senses"}},
                            {"habitat", {"habitat", "habitat_behavior"}},
                            {"strengths_weaknesses", {"strengths_weaknesses"}},
                            {"drops", {"drops", "resources_drop"}}});
}

WikiRecord toWikiFloraEntry(const Json& row) {
  return serverRecord(row, {{"name", {"name"}},
                            {"appearance", {"appearance", "appearance_compact"}},
                            {"properties", {"properties"}},
                            {"rarity", {"rarity", "rarity_cultivation"}},
                            {"preparation", {"preparation"}}});
}

WikiRecord toWikiArtifact(const Json& row) {
  return serverRecord(row, {{"name", {"name"}},
                            {"aliases", {"aliases", "nicknames"}},
                            {"origin", {"origin", "origin_forger"}},
                            {"visual_description", {"visual_description"}},
                            {"powers", {"powers", "powers_blessings"}},
                            {"curse_price", {"curse_price", "price_curse"}},
                            {"current_owner", {"current_owner"}}});
}

WikiRecord toWikiFreeNote(const Json& row) {
  return serverRecord(row, {{"title", {"title"}}, {"content", {"content"}}, {"created_at", {"created_at"}}});
}

// Writes only the record's own field names; the fallback columns that toWikiBestiaryEntry also
// reads are not written. The payload holds no id, and the same is true of the flora, artifact and
// free note payloads.
Json bestiaryPayload(const std::string& projectId, const Json& userId, const Json& form) {
  Json p = basePayload(projectId, userId);
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f : {"common_names", "anatomy", "habitat", "strengths_weaknesses", "drops"})
    p[f] = textOrNull(form, f);
  return p;
}

Json floraPayload(const std::string& projectId, const Json& userId, const Json& form) {
  Json p = basePayload(projectId, userId);
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f : {"appearance", "properties", "rarity", "preparation"}) p[f] = textOrNull(form, f);
  return p;
}

Json artifactPayload(const std::string& projectId, const Json& userId, const Json& form) {
  Json p = basePayload(projectId, userId);
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f : {"aliases", "origin", "visual_description", "powers", "curse_price", "current_owner"})
    p[f] = textOrNull(form, f);
  return p;
}

Json freeNotePayload(const std::string& projectId, const Json& userId, const Json& form, const std::string& untitled) {
  Json p = basePayload(projectId, userId);
  std::string title = trimText(fieldText(form, "title"), SpaceSet::Script);
  p["title"] = title.empty() ? untitled : title;
  // The content is not trimmed, so leading indentation and blank lines of a note survive a save.
  p["content"] = fieldText(form, "content");
  return p;
}

Json characterPayload(const std::string& id, const std::string& projectId, const Json& userId, const Json& form,
                      const Json& imageUrl, double focus) {
  Json p = basePayload(projectId, userId);
  p["id"] = id;
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f : {"role", "personality", "motivations"}) p[f] = textOrNull(form, f);
  // Written as given: null clears the stored picture, so a caller that wants to keep it must pass
  // the present address.
  p["image_url"] = imageUrl;
  p["image_pos_x"] = focus;
  for (const char* f : {"epithets", "age", "lineage", "appearance", "need", "flaw", "ghost", "bond", "voice",
                        "skill_or_magic", "belonging", "arc_start", "arc_catalyst", "arc_end"})
    p[f] = textOrNull(form, f);
  return p;
}

Json locationPayload(const std::string& id, const std::string& projectId, const Json& userId, const Json& form,
                     const Json& coverUrl, double focus) {
  Json p = basePayload(projectId, userId);
  p["id"] = id;
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f : {"type", "description", "history_culture"}) p[f] = textOrNull(form, f);
  // A location's picture lives in cover_url; each save sets image_url to null whatever it held.
  p["image_url"] = nullptr;
  p["cover_url"] = coverUrl;
  p["image_pos_y"] = focus;
  for (const char* f : {"vibe", "narrative_function", "etymology", "landmarks", "climate", "sensory_details",
                        "historical_scar", "laws_taboos", "population_power", "hazards", "secrets", "economy"})
    p[f] = textOrNull(form, f);
  return p;
}

// Does not start from basePayload because no user_id is written for a power system.
Json powerSystemPayload(const std::string& id, const std::string& projectId, const Json& form) {
  Json p = Json{{"id", id}, {"project_id", projectId}};
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f :
       {"type", "description", "rules", "limitations", "origin", "access_rules", "catalyst", "capabilities", "cost",
        "visual_manifestation", "sensory_immersion", "physical_mark", "classification", "fuel", "power_scale",
        "dangers_of_abuse", "social_status", "economic_impact", "warfare_impact"})
    p[f] = textOrNull(form, f);
  return p;
}

Json factionPayload(const std::string& id, const std::string& projectId, const Json& userId, const Json& form) {
  Json p = basePayload(projectId, userId);
  p["id"] = id;
  p["name"] = trimText(fieldText(form, "name"), SpaceSet::Script);
  for (const char* f :
       {"aliases", "sigil_colors", "motto", "public_objective", "hidden_agenda", "core_values", "hierarchy",
        "entry_requirements", "resources_assets", "uniform_fashion", "headquarters", "unique_customs"})
    p[f] = textOrNull(form, f);
  return p;
}

// The order of the arguments is the order of preference: "  ", " 42 " and "7" give "42".
std::string resolveWikiProjectId(std::string_view projectId, std::string_view routeId,
                                 std::string_view routeProjectId) {
  for (std::string_view candidate : {projectId, routeId, routeProjectId}) {
    std::string t = trimText(candidate, SpaceSet::Script);
    if (!t.empty()) return t;
  }
  return {};
}

std::string entryTitle(const WikiRecord& note, const std::string& untitled) {
  std::string t = trimText(fieldText(note, "title"), SpaceSet::Script);
  return t.empty() ? untitled : t;
}

// Works in two passes: the first collapses the white space, the second cuts the result. `stored`
// counts the characters of the content before collapsing, and that count decides on the ellipsis:
// "a", 90 spaces and "b" give "a b…".
std::string freeNotePreview(std::string_view content) {
  constexpr std::size_t kLimit = 80;
  std::string collapsed;
  bool inSpace = false;
  std::size_t stored = 0;
  for (std::size_t i = 0; i < content.size();) {
    const utf8::CodePoint d = utf8::decode(content, i);
    ++stored;
    if (isScriptSpace(d.value)) {
      if (!inSpace) collapsed += ' ';
      inSpace = true;
    } else {
      collapsed.append(content.substr(i, d.length));
      inSpace = false;
    }
    i += d.length;
  }
  std::string out;
  std::size_t count = 0;
  // The limit counts code points, so 80 characters of three bytes each give 240 bytes of output.
  for (std::size_t i = 0; i < collapsed.size() && count < kLimit; ++count) {
    const utf8::CodePoint d = utf8::decode(collapsed, i);
    out.append(collapsed.substr(i, d.length));
    i += d.length;
  }
  if (stored > kLimit) out += "…";
  return out;
}

Json readLocationCoverCache(const dom::Storage& storage) {
  auto raw = storage.getItem(kLocationCoverCacheKey);
  if (!raw || raw->empty()) return Json::object();
  // With exceptions switched off, broken JSON gives a discarded value. That is not an object, so
  // it ends as an empty map like a missing entry does.
  Json parsed = Json::parse(*raw, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// The replace handler swaps invalid UTF-8 for a replacement character, where the default handler
// would throw. The outcome of the write is ignored, so a failed write is not reported to the
// caller.
void writeLocationCoverCache(dom::Storage& storage, const Json& map) {
  (void)storage.setItem(kLocationCoverCacheKey, map.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// These two bind the cache to the device's local storage; the overloads above work on whatever
// storage they are given.
Json readLocationCoverCache() { return readLocationCoverCache(dom::localStorage()); }
void writeLocationCoverCache(const Json& map) { writeLocationCoverCache(dom::localStorage(), map); }

}  // namespace mirelo::wiki
