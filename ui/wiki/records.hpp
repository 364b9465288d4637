#pragma once
// The wiki's records and the pure rules around them: row mappers (older column names
// included), payload builders, search, the free notes' derived texts, the project id of the
// route and the per-device location cover cache.
//
// A record is a JSON object holding exactly the record's fields (texts as strings, or null
// where the record keeps the row's null), so one section machinery serves all eight.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dom/storage.hpp"

namespace mirelo::wiki {

using Json = nlohmann::json;
using WikiRecord = Json;

// A value that is a text holding something other than white space.
bool isNonBlank(const Json& value);
bool isNonBlank(std::string_view text);

// The text of a field ("" when missing, null or not a text).
std::string fieldText(const Json& record, const std::string& field);

// Lower case of every letter, as the web view lower-cases (not only ASCII).
std::string toLowerText(std::string_view text);

// Whether any of the fields contains the query, trimmed, both sides in lower case.
bool matchesSearch(const WikiRecord& record, const std::vector<std::string>& fields, std::string_view query);

// --- mappers (row to record)
WikiRecord toWikiPowerSystem(const Json& row);
WikiRecord toWikiFaction(const Json& row);
WikiRecord toWikiBestiaryEntry(const Json& row);
WikiRecord toWikiFloraEntry(const Json& row);
WikiRecord toWikiArtifact(const Json& row);
WikiRecord toWikiFreeNote(const Json& row);

// --- payload builders (form to written row)
// Optional texts trimmed, blank written as null; `name` trimmed.
Json bestiaryPayload(const std::string& projectId, const Json& userId, const Json& form);
Json floraPayload(const std::string& projectId, const Json& userId, const Json& form);
Json artifactPayload(const std::string& projectId, const Json& userId, const Json& form);
// The title trimmed, a blank one written as `untitled`; the content as typed ("" when missing).
Json freeNotePayload(const std::string& projectId, const Json& userId, const Json& form, const std::string& untitled);
// The client-id sections' payloads, id included.
Json characterPayload(const std::string& id, const std::string& projectId, const Json& userId, const Json& form,
                      const Json& imageUrl, double focus);
Json locationPayload(const std::string& id, const std::string& projectId, const Json& userId, const Json& form,
                     const Json& coverUrl, double focus);
Json powerSystemPayload(const std::string& id, const std::string& projectId, const Json& form);
Json factionPayload(const std::string& id, const std::string& projectId, const Json& userId, const Json& form);

// The first of the three that is a non-blank text, trimmed; "" when none is.
std::string resolveWikiProjectId(std::string_view projectId, std::string_view routeId, std::string_view routeProjectId);

// --- free notes
std::string entryTitle(const WikiRecord& note, const std::string& untitled);
// White-space runs as one space, the first 80 characters (never half a character), "…" when longer.
std::string freeNotePreview(std::string_view content);

// --- LocationCoverCache: location id to cover address, per device.
inline constexpr std::string_view kLocationCoverCacheKey = "wiki_location_cover_cache";
Json readLocationCoverCache(const dom::Storage& storage);
void writeLocationCoverCache(dom::Storage& storage, const Json& map);
Json readLocationCoverCache();
void writeLocationCoverCache(const Json& map);

}  // namespace mirelo::wiki
