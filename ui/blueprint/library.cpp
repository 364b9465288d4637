/*
 * Loads a project's wiki entries and chapters, lists them in the board's sidebar and hands a
 * chosen one over as the pending node. The category table ties the steps together: its order fixes
 * the fetch rounds, its ids key the lists and the open flags, and its kinds decide how a row
 * becomes an entry. A new project, a new catalog key or a window focus starts another load, and a
 * load that has been overtaken drops its result. The collapsed and open flags are kept in local
 * storage and written at each change.
 */
#include "blueprint/library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/text.hpp"
#include "blueprint/document.hpp"
#include "platform/backend/client.hpp"
#include "common/utf8.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/render/icon.hpp"
#include "shell/page.hpp"
#include "shell/ports.hpp"

namespace mirelo::blueprint {

using namespace ui;

namespace {

constexpr const char* kCoverCacheKey = "wiki_location_cover_cache";
// Counted in characters, not bytes.
constexpr std::size_t kPreviewLimit = 140;

// Answers a reference into the row, or to one shared null when the key is missing or the row is no
// object. Nothing is copied, so the row must outlive the use of the answer.
const Json& field(const Json& row, const char* key) {
  static const Json none;
  if (!row.is_object()) return none;
  auto it = row.find(key);
  return it == row.end() ? none : *it;
}

// A value "as text": texts as they are, numbers and booleans written out, nothing else.
std::string asText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // Integers are dumped rather than passed through a double, which would round ids beyond 2^53.
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_boolean()) return v.dump();
  // Fifteen digits hide binary rounding: 0.1 + 0.2 comes out as "0.3", and 2.0 as "2".
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (!std::isfinite(d)) return "";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    return buf;
  }
  return "";
}

// A number, or a text that is one; nullopt otherwise (missing, null, blank, not finite).
std::optional<double> toFiniteNumber(const Json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  std::string s = trimText(v.get<std::string>(), SpaceSet::AsciiAndNoBreak);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  // The whole text must be consumed, so "12px" is refused while "1e3" gives 1000. strtod also
  // accepts "inf" and "nan", which the finite check turns away.
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// A percentage held to 0..100, with the middle as the fallback: 130 gives 100, -5 gives 0, the
// text "40" gives 40, and a missing or unreadable value gives 50.
double offset(const Json& row, const char* column) {
  auto n = toFiniteNumber(field(row, column));
  return n ? std::clamp(*n, 0.0, 100.0) : 50.0;
}

// The title column counts only when the name is missing or blank, as it is for notes, whose query
// asks for no name.
std::string entryTitle(const Json& row) {
  std::string name = trimText(asText(field(row, "name")), SpaceSet::AsciiAndNoBreak);
  return name.empty() ? trimText(asText(field(row, "title")), SpaceSet::AsciiAndNoBreak) : name;
}

BlueprintLibraryEntry wikiEntry(const LibraryCategorySpec& spec, const Json& row) {
  BlueprintLibraryEntry e;
  e.wikiId = asText(field(row, "id"));
  e.kind = spec.kind;
  e.title = entryTitle(row);
  // An empty column name means the category has no subtitle. The test reads the first character,
  // so the pointer must never be null.
  if (*spec.subtitleColumn) e.subtitle = firstNonEmptyText({field(row, spec.subtitleColumn)});
  // Only the character and location queries fetch all columns; the other wiki kinds do not ask for
  // picture columns and so end up without an address.
  e.imageUrl = libraryImageUrl(spec.kind, row);
  const std::string kind = spec.kind;
  if (kind == "character") e.imagePositionYPercent = characterImageOffset(row);
  if (kind == "location") e.imagePositionYPercent = locationImageOffset(row);
  return e;
}

BlueprintLibraryEntry chapterEntry(const Json& row) {
  BlueprintLibraryEntry e;
  e.wikiId = asText(field(row, "id"));
  e.kind = "chapter";
  e.title = trimText(asText(field(row, "title")), SpaceSet::AsciiAndNoBreak);
  // The stored index counts from zero and the label from one: 0 shows as "#1", 2.5 as "#3.5".
  // Without a usable index the subtitle stays empty.
  if (auto n = toFiniteNumber(field(row, "order_index"))) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "#%.15g", *n + 1);
    e.subtitle = buf;
  }
  // Set even when the content is not text (then empty), so a chapter's JSON has a previewText key
  // in either case.
  e.previewText = libraryPreviewText(field(row, "content"));
  return e;
}

std::string errorMessage(const Result<Json>& r) { return r ? std::string() : r.error().message; }

// A failed read becomes an empty category, so one table's error does not take the others down.
// Location failures are the ones that leave no console warning.
std::vector<BlueprintLibraryEntry> entriesOf(const LibraryCategorySpec& spec, const Result<Json>& answer) {
  std::vector<BlueprintLibraryEntry> out;
  const bool location = std::string(spec.kind) == "location";
  if (!answer) {
    if (!location) shell::page::consoleWarn("fetchWikiLibrary:", std::string(spec.kind) + " " + errorMessage(answer));
    return out;
  }
  if (!answer.value().is_array()) return out;
  out.reserve(answer.value().size());
  for (const Json& row : answer.value()) {
    // Skipped rows make the list shorter than the answer, so a position in it is not a row number.
    if (!row.is_object()) continue;
    out.push_back(std::string(spec.kind) == "chapter" ? chapterEntry(row) : wikiEntry(spec, row));
  }
  return out;
}

// Parsing runs with exceptions off: damaged text yields a discarded value, which is no object and
// so ends as an empty cache. Callers can look up ids without checking the type.
Json readCoverCache() {
  auto raw = dom::localStorage().getItem(kCoverCacheKey);
  if (!raw || raw->empty()) return Json::object();
  Json parsed = Json::parse(*raw, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// Locations without a picture of their own take the cover this device remembers for them.
std::vector<BlueprintLibraryEntry> locationEntries(const LibraryCategorySpec& spec, const Result<Json>& answer,
                                                   const Json& cache) {
  // With a failed answer or an empty cache there is nothing to fill in, and the copy of the rows
  // below is spared.
  if (!answer || !answer.value().is_array() || cache.empty()) return entriesOf(spec, answer);
  Json rows = answer.value();
  for (Json& row : rows) {
    // Uses the same test that later picks the picture, so a blank address counts as no picture and
    // may be replaced.
    if (!row.is_object() || libraryImageUrl("location", row)) continue;
    // Cache keys are texts, so a numeric id of 12 is looked up as "12".
    std::string id = asText(field(row, "id"));
    auto it = cache.find(id);
    if (it != cache.end() && it->is_string() && !trimText(it->get<std::string>(), SpaceSet::AsciiAndNoBreak).empty())
      row["cover_url"] = *it;
  }
  return entriesOf(spec, Result<Json>(std::move(rows)));
}

// Follows JavaScript's idea of true: null, 0, NaN and the empty text are false, while empty
// objects and arrays are true, and so is the text "false".
bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0 && !std::isnan(v.get<double>());
  if (v.is_string()) return !v.get<std::string>().empty();
  return v.is_object() || v.is_array();
}

}  // namespace

Json BlueprintLibraryEntry::toJson() const {
  Json j = {{"wikiId", wikiId}, {"kind", kind}, {"title", title}, {"subtitle", subtitle}};
  // Wiki entries carry an explicit null when they have no picture, and chapters have no such key
  // at all. The two fields below are left out when unset.
  if (kind != "chapter") j["imageUrl"] = imageUrl ? Json(*imageUrl) : Json(nullptr);
  if (imagePositionYPercent) j["imagePositionYPercent"] = *imagePositionYPercent;
  if (previewText) j["previewText"] = *previewText;
  return j;
}

// Built once and shared by reference. Characters and locations must stay at positions 0 and 1,
// because fetchBlueprintLibrary addresses them by number and starts its second round at 2.
const std::vector<LibraryCategorySpec>& blueprintLibraryCategories() {
  static const std::vector<LibraryCategorySpec> specs = {
      {"personajes", "character", "wiki_characters", "*", "role"},
      {"localizaciones", "location", "wiki_locations", "*", "type"},
      {"poder", "power", "power_systems", "id,name,type", "type"},
      {"facciones", "faction", "wiki_factions", "id,name,motto", "motto"},
      {"bestiario", "bestiary", "wiki_bestiary", "id,name,habitat", "habitat"},
      {"flora", "flora", "wiki_flora", "id,name,rarity", "rarity"},
      {"objetos_legendarios", "artifact", "wiki_artifacts", "id,name,origin", "origin"},
      {"notas", "note", "wiki_free_notes", "id,title", ""},
      {"chapters", "chapter", "chapters", "id,title,order_index,content", ""},
  };
  return specs;
}

// Rows ordered by creation, or by id if that query fails for whatever reason, such as a table
// without the column. When both fail, the caller sees the second error.
async::Future<Result<Json>> fetchLibraryRows(std::string table, std::string projectId) {
  // The captured references point at parameters kept in the coroutine's frame, so they still hold
  // for the second query after the wait.
  auto query = [&](const char* column) {
    return backendClient()
        .from(table)
        .select("*")
        .eq("project_id", projectId)
        .order(column, backend::OrderOptions{})
        .exec();
  };
  auto byCreation = query("created_at");
  Result<Json> answer = co_await byCreation;
  if (answer) co_return std::move(answer);
  auto byId = query("id");
  co_return co_await byId;
}

// Takes the project id by value: a reference could dangle once the coroutine suspends. A failed
// read still leaves its category in the result, only empty.
async::Future<std::vector<LibraryCategory>> fetchBlueprintLibrary(std::string projectId) {
  // The answers are read where they are held (settled, then value(): no copies of the chapters'
  // HTML); the categories fill in place.
  const auto& specs = blueprintLibraryCategories();
  std::vector<LibraryCategory> categories;
  // One category for each spec, in the same order, so an index into one fits the other.
  for (const auto& s : specs) categories.push_back(LibraryCategory{s.categoryId, {}});

  // Round one: characters and locations together.
  auto characters = fetchLibraryRows("wiki_characters", projectId);
  auto locations = fetchLibraryRows("wiki_locations", projectId);
  co_await async::settled(characters);
  co_await async::settled(locations);
  categories[0].entries = entriesOf(specs[0], characters.value());
  // Both round-one reads are settled by now; the cover cache is read here once for all locations.
  categories[1].entries = locationEntries(specs[1], locations.value(), readCoverCache());

  // Round two: the other sections and the chapters together.
  std::vector<async::Future<Result<Json>>> reads;
  // Reads are pushed in spec order, so the answer for spec i sits at i - 2: spec 2 is reads[0].
  for (std::size_t i = 2; i < specs.size(); ++i) {
    const LibraryCategorySpec& s = specs[i];
    const bool chapters = std::string(s.kind) == "chapter";
    reads.push_back(backendClient()
                        .from(s.table)
                        .select(s.columns)
                        .eq("project_id", projectId)
                        .order(chapters ? "order_index" : "created_at", backend::OrderOptions{})
                        .exec());
  }
  // Answers are taken in spec order, whichever arrives first; a slow one only delays the handling
  // of those after it.
  for (std::size_t i = 2; i < specs.size(); ++i) {
    auto& read = reads[i - 2];
    co_await async::settled(read);
    categories[i].entries = entriesOf(specs[i], read.value());
    read = {};  // the answer is no longer needed
  }
  co_return std::move(categories);
}

// Locations prefer cover_url and other kinds image_url; a blank or non-text first choice falls
// through to the second. This order is why locationEntries writes its remembered cover into
// cover_url.
std::optional<std::string> libraryImageUrl(const std::string& kind, const Json& row) {
  const char* order[2] = {"image_url", "cover_url"};
  if (kind == "location") std::swap(order[0], order[1]);
  for (const char* column : order) {
    const Json& v = field(row, column);
    if (!v.is_string()) continue;
    std::string s = trimText(v.get<std::string>(), SpaceSet::AsciiAndNoBreak);
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

double characterImageOffset(const Json& row) { return offset(row, "image_pos_x"); }
double locationImageOffset(const Json& row) { return offset(row, "image_pos_y"); }

namespace {

// The preview of `plain` (the whole text of a chapter, or enough of its start).
std::string previewOf(const std::string& plain) {
  // A text of exactly 140 characters is kept whole; one of 141 is cut to 140, trimmed, and given
  // three dots.
  if (utf8::characterCount(plain) <= kPreviewLimit) return plain;
  return trimText(utf8::firstCharacters(plain, kPreviewLimit), SpaceSet::AsciiAndNoBreak) + "...";
}

// A prefix may end inside a style or script block whose closing tag lies further on, so its text
// cannot be relied on. Lowercasing finds "<STYLE" too, and the unsigned char keeps tolower within
// its allowed range.
bool holdsBlockWithContent(std::string_view html) {
  std::string l(html);
  std::transform(l.begin(), l.end(), l.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return l.find("<style") != std::string::npos || l.find("<script") != std::string::npos;
}

}  // namespace

std::string libraryPreviewText(const Json& html) {
  if (!html.is_string()) return "";
  const std::string& full = html.get_ref<const std::string&>();
  // A long chapter's first 140 characters come from its start: convert a growing prefix, cut
  // before any unfinished tag, until its text runs well past the preview (so a tag, entity or
  // white space cut at the prefix's end cannot reach the preview).
  for (std::size_t size = 4096; size < full.size() / 2; size *= 2) {
    // Prefixes stop short of half the text, where converting all of it costs little more. At 8192
    // bytes or fewer none is tried; at 10,000 bytes only the one of 4096 is.
    std::string_view prefix(full.data(), size);
    // If no '>' follows the last '<', the tag was cut in two: "Hi <em" is shortened to "Hi ".
    std::size_t open = prefix.rfind('<');
    if (open != std::string_view::npos && prefix.find('>', open) == std::string_view::npos)
      prefix = prefix.substr(0, open);
    if (holdsBlockWithContent(prefix)) break;
    std::string plain = htmlToPlainText(prefix);
    // Requires 200 characters, so a UTF-8 character split at the cut also falls behind the 140
    // shown. With less text, as in markup-heavy chapters, the prefix doubles.
    if (utf8::characterCount(plain) >= kPreviewLimit + 60) return previewOf(plain);
  }
  return previewOf(htmlToPlainText(full));
}

// Values that are not texts are passed over, numbers included; the winner comes back trimmed.
std::string firstNonEmptyText(const std::vector<Json>& texts) {
  for (const Json& v : texts) {
    if (!v.is_string()) continue;
    std::string s = trimText(v.get<std::string>(), SpaceSet::AsciiAndNoBreak);
    if (!s.empty()) return s;
  }
  return "";
}

// ---- sidebar state

bool BlueprintSidebarState::isOpen(const std::string& categoryId) const {
  // A category with no recorded flag counts as open.
  auto it = openSections.find(categoryId);
  return it == openSections.end() || it->second;
}

BlueprintSidebarState defaultSidebarState() {
  BlueprintSidebarState s;
  for (const auto& spec : blueprintLibraryCategories()) s.openSections[spec.categoryId] = true;
  return s;
}

// Starts from the defaults and overlays what is stored, so missing or damaged data leaves the
// sidebar expanded with its sections open, and a category absent from the stored flags opens too.
BlueprintSidebarState readBlueprintSidebarState(const dom::Storage& storage) {
  BlueprintSidebarState s = defaultSidebarState();
  auto raw = storage.getItem(kSidebarStateKey);
  if (!raw) return s;
  Json stored = Json::parse(*raw, nullptr, false);
  if (!stored.is_object()) return s;
  auto collapsed = stored.find("collapsed");
  // Only a real boolean true collapses the sidebar, whereas the section flags below go through
  // truthy, so a stored 1 opens a section.
  s.collapsed = collapsed != stored.end() && collapsed->is_boolean() && collapsed->get<bool>();
  auto open = stored.find("openSections");
  if (open != stored.end() && open->is_object())
    for (auto it = open->begin(); it != open->end(); ++it) s.openSections[it.key()] = truthy(it.value());
  return s;
}

BlueprintSidebarState readBlueprintSidebarState() { return readBlueprintSidebarState(dom::localStorage()); }

void writeBlueprintSidebarState(const BlueprintSidebarState& state) {
  Json open = Json::object();
  for (const auto& [id, isOpen] : state.openSections) open[id] = isOpen;
  // Replacing invalid UTF-8 keeps dump from throwing on an odd section id. The result of the write
  // is ignored: if it fails, the flags still hold for this session but are not remembered.
  Json j = {{"collapsed", state.collapsed}, {"openSections", open}};
  (void)dom::localStorage().setItem(kSidebarStateKey, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ---- the sidebar

namespace {

using Entries = std::shared_ptr<const std::vector<BlueprintLibraryEntry>>;

constexpr const char* kBookIcon =
    "M4 19.5A2.5 2.5 0 0 1 6.5 17H20V3H6.5A2.5 2.5 0 0 0 4 5.5zM4 19.5A2.5 2.5 0 0 0 6.5 22H20v-5";
constexpr const char* kOpenBookIcon =
    "M2 5h7a3 3 0 0 1 3 3v12a2.5 2.5 0 0 0-2.5-2.5H2zM22 5h-7a3 3 0 0 0-3 3v12a2.5 2.5 0 0 1 2.5-2.5H22z";

Element icon(const char* path, int size, const char* colour) {
  return lineIcon(path, {.size = size, .stroke = colour, .noShrink = true});
}

// Chapters have a label key of their own; other ids are appended, so "flora" reads
// "wiki.categories.flora".
std::string sectionLabel(const i18n::Translator& t, const std::string& categoryId) {
  return categoryId == "chapters" ? t("wiki.library.chapters") : t("wiki.categories." + categoryId);
}

struct LibrarySectionProps {
  std::string categoryId;
  Entries entries;
  bool open = true;
  bool readOnly = false;
  std::function<void(const std::string&)> toggle;
  std::function<void(const BlueprintLibraryEntry&)> choose;
  // The handlers act only on what is compared here, so a section redraws only when its own
  // entries, its open flag or the read-only mark change.
  bool operator==(const LibrarySectionProps& o) const {
    // Lists are compared by pointer, not content. A load makes new ones, so it redraws the
    // sections even when the rows are unchanged.
    return categoryId == o.categoryId && entries == o.entries && open == o.open && readOnly == o.readOnly;
  }
};

// A row is plain markup (its look and its section's icon come from the stylesheet); the rows'
// container answers clicks and keys for all of them, so a long section builds quickly.
Element LibraryRow(const BlueprintLibraryEntry& entry, std::size_t index, const std::string& iconClass,
                   const std::string& tooltip, const std::string& unnamed, bool readOnly) {
  // The data-index attribute is the row's only link to its entry: the container's handler reads it
  // back to find what was chosen.
  return div({cls("wiki-library-row"), role("button"), tabIndex(0), title(tooltip),
              attr("data-index", std::to_string(index)), when(readOnly, attr("aria-disabled", "true"))},
             {span({cls(iconClass), aria("hidden", "true")}),
              span({cls("blueprint-wiki-entry-title")}, {text(entry.title.empty() ? unnamed : entry.title)}),
              span({cls("blueprint-wiki-entry-plus"), aria("hidden", "true")}, {text("+")})});
}

Element LibrarySection(const LibrarySectionProps& p) {
  auto t = i18n::useTranslation();
  const std::string label = sectionLabel(t, p.categoryId);
  // A category without a list counts as zero and shows the empty-section text.
  const std::size_t count = p.entries ? p.entries->size() : 0;
  Children body;
  body.push_back(
      button({type("button"),
              classes({{"blueprint-wiki-section-toggle", true}, {"blueprint-wiki-section-toggle--open", p.open}}),
              attr("aria-expanded", p.open ? "true" : "false"), when(p.open, style("background", "#f1f5f9")),
              onClick([toggle = p.toggle, id = p.categoryId] {
                if (toggle) toggle(id);
              })},
             {span({cls("blueprint-wiki-section-label")}, {text(label)}),
              span({cls("blueprint-wiki-section-count")}, {text(std::to_string(count))})}));
  if (p.open) {
    if (count == 0) {
      body.push_back(div({cls("blueprint-wiki-section-empty")}, {text(t("wiki.library.empty_section"))}));
    } else {
      // The entry under the event's target, unless the board is read-only.
      auto chosen = [entries = p.entries, readOnly = p.readOnly, choose = p.choose](Event& e) -> bool {
        // Climbs from the clicked element to its row, so the icon, title and plus sign all work,
        // while a click between rows does nothing. The captured list is the one the rows were
        // drawn from, and an index outside it is ignored.
        if (readOnly || !choose) return false;
        dom::Dom& d = dom::document();
        dom::NodeId row = d.closest(e.target(), ".wiki-library-row");
        if (row == dom::kNoNode) return false;
        auto index = d.attribute(row, "data-index");
        if (!index) return false;
        std::size_t i = std::strtoul(index->c_str(), nullptr, 10);
        if (i >= entries->size()) return false;
        choose((*entries)[i]);
        return true;
      };
      const std::string iconClass = "blueprint-wiki-entry-icon blueprint-wiki-entry-icon--" + p.categoryId;
      const std::string tooltip = t("wiki.library.place_on_canvas");
      const std::string unnamed = t("wiki.common.unnamed");
      Children rows;
      rows.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        const auto& e = (*p.entries)[i];
        // Keyed by id, a row keeps its identity when the order changes. An entry without an id
        // falls back to its position, as in "#3".
        rows.push_back(LibraryRow(e, i, iconClass, tooltip, unnamed, p.readOnly)
                           .keyed(e.wikiId.empty() ? "#" + std::to_string(i) : e.wikiId));
      }
      body.push_back(
          div({classes({{"blueprint-wiki-section-rows", true}, {"blueprint-wiki-section-rows--read-only", p.readOnly}}),
               onClick([chosen](Event& e) { chosen(e); }), onKeyDown([chosen](Event& e) {
                 // Rows are divs with a button role and have no keyboard activation of their own,
                 // so Enter and space are handled here. The default is prevented on a read-only
                 // board too, although nothing is chosen there.
                 if (e.key() != "Enter" && e.key() != " ") return;
                 // Space would scroll the list.
                 if (dom::document().closest(e.target(), ".wiki-library-row") != dom::kNoNode) e.preventDefault();
                 chosen(e);
               })},
              std::move(rows)));
    }
  }
  return div({cls("blueprint-wiki-section"), attr("data-category", p.categoryId)}, std::move(body));
}

using Lists = std::map<std::string, Entries>;

// Loads the library and shows it, unless the project changed or the sidebar went meanwhile.
async::Future<void> showLibrary(std::string projectId, std::shared_ptr<bool> current, State<Lists> lists,
                                State<bool> loading) {
  auto load = fetchBlueprintLibrary(projectId);
  co_await async::settled(load);
  // Tested after the wait, because the effect's cleanup may have cleared the flag in the meantime;
  // an overtaken load then touches neither the lists nor the loading mark.
  if (!*current) co_return;
  Lists next;
  for (const auto& c : load.value())
    next[c.categoryId] = std::make_shared<const std::vector<BlueprintLibraryEntry>>(c.entries);
  // The lists go in before the loading mark comes off, so the note does not give way to the old
  // lists.
  lists.set(std::move(next));
  loading.set(false);
}

}  // namespace

Element BlueprintLibrarySidebar(const LibrarySidebarProps& p) {
  auto t = i18n::useTranslation();
  const std::string catalogKey = shell::useProjectsCatalogKey();
  auto state = useState(readBlueprintSidebarState());
  auto lists = useState(Lists());
  auto loading = useState(false);
  // The number itself means nothing; a change of it makes the effect below load again, so edits
  // made elsewhere show up on return to the window.
  auto focusCount = useState(0);

  // --- effects
  useEventListener(dom::kWindow, "focus", [focusCount](Event&) { focusCount.set(*focusCount + 1); });

  // Cleanup clears the flag shared with the running load, so a slow answer for one project cannot
  // overwrite the next one's lists. An empty project id clears the lists and needs no cleanup.
  // During a reload the loading note takes the place of the sections.
  useEffect(
      [projectId = p.projectId, lists, loading]() -> Cleanup {
        if (projectId.empty()) {
          lists.set(Lists());
          loading.set(false);
          return nullptr;
        }
        auto current = std::make_shared<bool>(true);
        loading.set(true);
        showLibrary(projectId, current, lists, loading);
        return Cleanup([current] { *current = false; });
      },
      deps(p.projectId, catalogKey, *focusCount));

  // --- handlers
  auto change = [state](std::function<void(BlueprintSidebarState&)> f) {
    // One changed copy goes both to the state and to storage, so the two stay in step.
    BlueprintSidebarState next = *state;
    f(next);
    state.set(next);
    writeBlueprintSidebarState(next);
  };
  auto toggleSection = [change](const std::string& id) {
    // Asks isOpen rather than the map: an unrecorded section counts as open and must close at the
    // first click, whereas indexing the map would create it as false and flip it to open.
    change([id](BlueprintSidebarState& s) { s.openSections[id] = !s.isOpen(id); });
  };
  // Places nothing itself: it hands over the entry's id, kind and JSON as the pending node.
  auto choose = [setPending = p.setPendingNode, readOnly = p.readOnly](const BlueprintLibraryEntry& e) {
    if (readOnly || !setPending) return;
    setPending(PendingNode{e.wikiId, e.kind, e.toJson()});
  };

  // --- view
  const bool collapsed = state->collapsed;
  Children header;
  if (!collapsed)
    header.push_back(
        div({cls("blueprint-sidebar-section-title"), style("display", "flex"), style("align-items", "center"),
             style("gap", "6px"), style("flex", "1"), style("min-width", "0"), style("text-transform", "uppercase"),
             style("font-size", "0.72rem"), style("font-weight", "700"), style("letter-spacing", "0.06em")},
            {icon(kOpenBookIcon, 16, "currentColor"), span({}, {text(t("wiki.library.chapters"))})}));
  const std::string collapseLabel = collapsed ? t("wiki.library.show") : t("wiki.library.hide");
  header.push_back(button({type("button"), cls("blueprint-wiki-collapse-btn"), title(collapseLabel),
                           aria("label", collapseLabel), attr("aria-expanded", collapsed ? "false" : "true"),
                           onClick([change] { change([](BlueprintSidebarState& s) { s.collapsed = !s.collapsed; }); })},
                          {icon(collapsed ? "M9 6l6 6-6 6" : "M15 6l-6 6 6 6", 16, "currentColor")}));

  Children parts;
  parts.push_back(div({cls("blueprint-wiki-sidebar-header"), style("display", "flex"), style("align-items", "center"),
                       style("justify-content", collapsed ? "center" : "space-between"), style("gap", "6px")},
                      std::move(header)));
  if (!collapsed) {
    Children body;
    // An id with no list yet gets an empty pointer, drawn as a section of zero entries. The key
    // ties the memoised section to its category.
    auto sectionOf = [&](const std::string& id) {
      auto it = lists->find(id);
      return memo(LibrarySection, LibrarySectionProps{id, it == lists->end() ? Entries() : it->second,
                                                      state->isOpen(id), p.readOnly, toggleSection, choose})
          .keyed(id);
    };
    // The missing project is checked first, so that note wins over the loading one.
    if (p.projectId.empty()) {
      body.push_back(div({cls("blueprint-wiki-sidebar-note")}, {text(t("wiki.library.no_project"))}));
    } else if (*loading) {
      body.push_back(div({cls("blueprint-wiki-sidebar-note")}, {text(t("wiki.library.loading"))}));
    } else {
      body.push_back(sectionOf("chapters"));
      Children wiki;
      wiki.push_back(div({cls("blueprint-sidebar-section-title"), style("display", "flex"),
                          style("align-items", "center"), style("gap", "6px"), style("text-transform", "uppercase")},
                         {icon(kBookIcon, 16, "currentColor"), span({}, {text(t("wiki.library.title"))})}));
      for (const auto& spec : blueprintLibraryCategories())
        if (std::string(spec.categoryId) != "chapters") wiki.push_back(sectionOf(spec.categoryId));
      body.push_back(div({cls("blueprint-wiki-sidebar-wiki-block")}, std::move(wiki)));
    }
    // The zero minimum height lets this flex item shrink below its content; without it the body
    // would grow with its sections instead of scrolling.
    parts.push_back(div(
        {cls("blueprint-wiki-sidebar-body"), style("flex", "1"), style("min-height", "0"), style("overflow-y", "auto")},
        std::move(body)));
  }
  return aside({classes({{"blueprint-wiki-sidebar", true}, {"blueprint-wiki-sidebar--collapsed", collapsed}}),
                aria("label", t("wiki.library.title")), style("width", collapsed ? "44px" : "250px"),
                style("flex-shrink", "0"), style("display", "flex"), style("flex-direction", "column"),
                style("transition", "width 0.2s ease"), style("border-right", "1px solid #e2e8f0"),
                style("background", "#ffffff"), style("overflow", "hidden"), style("min-height", "0")},
               std::move(parts));
}

// Registers a factory that wraps the sidebar as a component, so its hooks belong to that component
// and not to whoever calls the factory.
void installBlueprintLibrary() {
  setLibrarySidebar([](const LibrarySidebarProps& props) { return component(BlueprintLibrarySidebar, props); });
}

}  // namespace mirelo::blueprint
