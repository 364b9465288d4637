#include "blueprint/library.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "blueprint/document.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/use_translation.hpp"
#include "projects/project_store.hpp"
#include "shell/page.hpp"

namespace mirelo::blueprint {

using namespace ui;

namespace {

constexpr const char* kCoverCacheKey = "wiki_location_cover_cache";
constexpr std::size_t kPreviewLimit = 140;

async::Future<Result<Json>> run(backend::QueryBuilder query) {
  async::Promise<Result<Json>> done;
  query.exec([done](Result<Json> r) { done.resolve(std::move(r)); });
  return done.future();
}

const Json& field(const Json& row, const char* key) {
  static const Json none;
  if (!row.is_object()) return none;
  auto it = row.find(key);
  return it == row.end() ? none : *it;
}

// A value "as text": texts as they are, numbers and booleans written out, nothing else.
std::string asText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned() || v.is_boolean()) return v.dump();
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
  std::string s = trimText(v.get<std::string>());
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

double offset(const Json& row, const char* column) {
  auto n = toFiniteNumber(field(row, column));
  return n ? std::clamp(*n, 0.0, 100.0) : 50.0;
}

std::string entryTitle(const Json& row) {
  std::string name = trimText(asText(field(row, "name")));
  return name.empty() ? trimText(asText(field(row, "title"))) : name;
}

BlueprintLibraryEntry wikiEntry(const LibraryCategorySpec& spec, const Json& row) {
  BlueprintLibraryEntry e;
  e.wikiId = asText(field(row, "id"));
  e.kind = spec.kind;
  e.title = entryTitle(row);
  if (*spec.subtitleColumn) e.subtitle = firstNonEmptyText({field(row, spec.subtitleColumn)});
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
  e.title = trimText(asText(field(row, "title")));
  if (auto n = toFiniteNumber(field(row, "order_index"))) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "#%.15g", *n + 1);
    e.subtitle = buf;
  }
  e.previewText = libraryPreviewText(field(row, "content"));
  return e;
}

std::string errorMessage(const Result<Json>& r) { return r ? std::string() : r.error().message; }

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
    if (!row.is_object()) continue;
    out.push_back(std::string(spec.kind) == "chapter" ? chapterEntry(row) : wikiEntry(spec, row));
  }
  return out;
}

Json readCoverCache() {
  auto raw = dom::localStorage().getItem(kCoverCacheKey);
  if (!raw || raw->empty()) return Json::object();
  Json parsed = Json::parse(*raw, nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// Locations without a picture of their own take the cover this device remembers for them.
Result<Json> withCachedCovers(Result<Json> answer, const Json& cache) {
  if (!answer || !answer.value().is_array() || cache.empty()) return answer;
  Json rows = answer.value();
  for (Json& row : rows) {
    if (!row.is_object() || libraryImageUrl("location", row)) continue;
    std::string id = asText(field(row, "id"));
    auto it = cache.find(id);
    if (it != cache.end() && it->is_string() && !trimText(it->get<std::string>()).empty()) row["cover_url"] = *it;
  }
  return rows;
}

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0 && !std::isnan(v.get<double>());
  if (v.is_string()) return !v.get<std::string>().empty();
  return v.is_object() || v.is_array();
}

}  // namespace

Json BlueprintLibraryEntry::toJson() const {
  Json j = {{"wikiId", wikiId}, {"kind", kind}, {"title", title}, {"subtitle", subtitle}};
  if (kind != "chapter") j["imageUrl"] = imageUrl ? Json(*imageUrl) : Json(nullptr);
  if (imagePositionYPercent) j["imagePositionYPercent"] = *imagePositionYPercent;
  if (previewText) j["previewText"] = *previewText;
  return j;
}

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

async::Future<Result<Json>> fetchLibraryRows(const std::string& table, const std::string& projectId) {
  async::Promise<Result<Json>> done;
  backend::OrderOptions ascending;
  auto query = [table, projectId, ascending](const char* column) {
    return run(backendClient().from(table).select("*").eq("project_id", projectId).order(column, ascending));
  };
  query("created_at").then([done, query](const Result<Json>& answer) {
    if (answer) return done.resolve(answer);
    query("id").then([done](const Result<Json>& again) { done.resolve(again); });
  });
  return done.future();
}

async::Future<std::vector<LibraryCategory>> fetchBlueprintLibrary(std::string projectId) {
  const auto& specs = blueprintLibraryCategories();
  // Round one: characters and locations together.
  auto charactersRead = fetchLibraryRows("wiki_characters", projectId);
  auto locationsRead = fetchLibraryRows("wiki_locations", projectId);
  Result<Json> characters = co_await charactersRead;
  Result<Json> locationsAnswer = co_await locationsRead;
  Json cache = readCoverCache();
  Result<Json> locations = withCachedCovers(std::move(locationsAnswer), cache);

  // Round two: the other six sections and the chapters together.
  std::vector<async::Future<Result<Json>>> reads;
  for (std::size_t i = 2; i < specs.size(); ++i) {
    const LibraryCategorySpec& s = specs[i];
    const bool chapters = std::string(s.kind) == "chapter";
    backend::OrderOptions ascending;
    reads.push_back(run(backendClient()
                            .from(s.table)
                            .select(s.columns)
                            .eq("project_id", projectId)
                            .order(chapters ? "order_index" : "created_at", ascending)));
  }
  std::vector<LibraryCategory> out;
  out.reserve(specs.size());
  out.push_back(LibraryCategory{specs[0].categoryId, entriesOf(specs[0], characters)});
  out.push_back(LibraryCategory{specs[1].categoryId, entriesOf(specs[1], locations)});
  for (std::size_t i = 2; i < specs.size(); ++i) {
    Result<Json> answer = co_await reads[i - 2];
    out.push_back(LibraryCategory{specs[i].categoryId, entriesOf(specs[i], answer)});
  }
  co_return out;
}

std::optional<std::string> libraryImageUrl(const std::string& kind, const Json& row) {
  const char* order[2] = {"image_url", "cover_url"};
  if (kind == "location") std::swap(order[0], order[1]);
  for (const char* column : order) {
    const Json& v = field(row, column);
    if (!v.is_string()) continue;
    std::string s = trimText(v.get<std::string>());
    if (!s.empty()) return s;
  }
  return std::nullopt;
}

double characterImageOffset(const Json& row) { return offset(row, "image_pos_x"); }
double locationImageOffset(const Json& row) { return offset(row, "image_pos_y"); }

std::string libraryPreviewText(const Json& html) {
  if (!html.is_string()) return "";
  std::string plain = htmlToPlainText(html.get<std::string>());
  if (characterCount(plain) <= kPreviewLimit) return plain;
  return trimText(firstCharacters(plain, kPreviewLimit)) + "...";
}

std::string firstNonEmptyText(const std::vector<Json>& texts) {
  for (const Json& v : texts) {
    if (!v.is_string()) continue;
    std::string s = trimText(v.get<std::string>());
    if (!s.empty()) return s;
  }
  return "";
}

// ---- sidebar state

bool BlueprintSidebarState::isOpen(const std::string& categoryId) const {
  auto it = openSections.find(categoryId);
  return it == openSections.end() || it->second;
}

BlueprintSidebarState defaultSidebarState() {
  BlueprintSidebarState s;
  for (const auto& spec : blueprintLibraryCategories()) s.openSections[spec.categoryId] = true;
  return s;
}

BlueprintSidebarState readBlueprintSidebarState(const dom::Storage& storage) {
  BlueprintSidebarState s = defaultSidebarState();
  auto raw = storage.getItem(kSidebarStateKey);
  if (!raw) return s;
  Json stored = Json::parse(*raw, nullptr, false);
  if (!stored.is_object()) return s;
  auto collapsed = stored.find("collapsed");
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
  Json j = {{"collapsed", state.collapsed}, {"openSections", open}};
  (void)dom::localStorage().setItem(kSidebarStateKey, j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// ---- the sidebar

namespace {

using Entries = std::shared_ptr<const std::vector<BlueprintLibraryEntry>>;

// Person, map pin, sparkles, two people, bug, leaf, sword, page of text; chapters an open book
// with text.
const char* sectionIcon(const std::string& categoryId) {
  static const std::pair<const char*, const char*> icons[] = {
      {"personajes", "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4 21a8 8 0 0 1 16 0"},
      {"localizaciones", "M12 21s-7-6.2-7-11a7 7 0 0 1 14 0c0 4.8-7 11-7 11zM12 12.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5"},
      {"poder", "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8zM19 16l.8 2.2L22 19l-2.2.8L19 22l-.8-2.2L16 19l2.2-.8z"},
      {"facciones", "M9 11a3.5 3.5 0 1 0 0-7 3.5 3.5 0 0 0 0 7zM2 20a7 7 0 0 1 14 0M16 4.5a3.5 3.5 0 0 1 0 6.5M18 13.5a7 7 0 0 1 4 6.5"},
      {"bestiario", "M8 8a4 4 0 0 1 8 0v6a4 4 0 0 1-8 0zM12 8v10M4 10h4M16 10h4M4 16h4M16 16h4M9 4 7 2M15 4l2-2"},
      {"flora", "M5 19c0-8 6-14 15-14 0 9-6 15-14 15zM5 19l8-8"},
      {"objetos_legendarios", "M14.5 3H21v6.5L10 20.5 3.5 14zM6 17l-3 3M8 12l4 4"},
      {"notas", "M6 3h9l4 4v14H6zM14 3v5h5M9 12h7M9 16h7"},
      {"chapters", "M2 5h7a3 3 0 0 1 3 3v12a2.5 2.5 0 0 0-2.5-2.5H2zM22 5h-7a3 3 0 0 0-3 3v12a2.5 2.5 0 0 1 2.5-2.5H22zM5 9h4M5 12h4M15 9h4M15 12h4"},
  };
  for (auto& [id, path] : icons)
    if (categoryId == id) return path;
  return icons[8].second;
}

constexpr const char* kBookIcon = "M4 19.5A2.5 2.5 0 0 1 6.5 17H20V3H6.5A2.5 2.5 0 0 0 4 5.5zM4 19.5A2.5 2.5 0 0 0 6.5 22H20v-5";
constexpr const char* kOpenBookIcon = "M2 5h7a3 3 0 0 1 3 3v12a2.5 2.5 0 0 0-2.5-2.5H2zM22 5h-7a3 3 0 0 0-3 3v12a2.5 2.5 0 0 1 2.5-2.5H22z";

Element icon(const char* path, int size, const char* colour) {
  return svgEl("svg", {attr("viewBox", "0 0 24 24"), attr("width", std::to_string(size)), attr("height", std::to_string(size)),
                       attr("fill", "none"), attr("stroke", colour), attr("stroke-width", "2"), attr("stroke-linecap", "round"),
                       attr("stroke-linejoin", "round"), aria("hidden", "true"), style("flex-shrink", "0")},
               {svgEl("path", {attr("d", path)})});
}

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
    return categoryId == o.categoryId && entries == o.entries && open == o.open && readOnly == o.readOnly;
  }
};

Element LibraryRow(const BlueprintLibraryEntry& entry, const std::string& categoryId, bool readOnly,
                   const std::function<void(const BlueprintLibraryEntry&)>& choose, const i18n::Translator& t) {
  auto pick = [choose, entry, readOnly] {
    if (!readOnly && choose) choose(entry);
  };
  const std::string label = entry.title.empty() ? t("wiki.common.unnamed") : entry.title;
  return div({cls("wiki-library-row"), role("button"), tabIndex(0), title(t("wiki.library.place_on_canvas")),
              attr("aria-disabled", readOnly ? "true" : "false"), style("display", "flex"), style("align-items", "center"),
              style("gap", "8px"), style("padding", "6px 10px 6px 14px"), style("cursor", readOnly ? "default" : "pointer"),
              onClick(pick), onKeyDown([pick](Event& e) {
                if (e.key() != "Enter" && e.key() != " ") return;
                e.preventDefault();
                pick();
              })},
             {icon(sectionIcon(categoryId), 14, "#94a3b8"),
              span({cls("blueprint-wiki-entry-title"), style("flex", "1"), style("min-width", "0"), style("overflow", "hidden"),
                    style("white-space", "nowrap"), style("text-overflow", "ellipsis"), style("font-size", "0.8rem")},
                   {text(label)}),
              span({cls("blueprint-wiki-entry-plus"), aria("hidden", "true"), style("color", "#2563eb"), style("font-weight", "700")},
                   {text("+")})});
}

Element LibrarySection(const LibrarySectionProps& p) {
  auto t = i18n::useTranslation();
  const std::string label = sectionLabel(t, p.categoryId);
  const std::size_t count = p.entries ? p.entries->size() : 0;
  Children body;
  body.push_back(button({type("button"), classes({{"blueprint-wiki-section-toggle", true}, {"blueprint-wiki-section-toggle--open", p.open}}),
                         attr("aria-expanded", p.open ? "true" : "false"), style("display", "flex"), style("align-items", "center"),
                         style("justify-content", "space-between"), style("width", "100%"), style("gap", "8px"),
                         style("background", p.open ? "#f1f5f9" : "transparent"),
                         onClick([toggle = p.toggle, id = p.categoryId] {
                           if (toggle) toggle(id);
                         })},
                        {span({cls("blueprint-wiki-section-label")}, {text(label)}),
                         span({cls("blueprint-wiki-section-count"), style("opacity", "0.55")}, {text(std::to_string(count))})}));
  if (p.open) {
    if (count == 0) {
      body.push_back(div({cls("blueprint-wiki-section-empty"), style("padding", "4px 14px"), style("font-size", "0.75rem"),
                          style("color", "#94a3b8")},
                         {text(t("wiki.library.empty_section"))}));
    } else {
      Children rows;
      rows.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        const auto& e = (*p.entries)[i];
        rows.push_back(LibraryRow(e, p.categoryId, p.readOnly, p.choose, t).keyed(e.wikiId.empty() ? "#" + std::to_string(i) : e.wikiId));
      }
      body.push_back(div({cls("blueprint-wiki-section-rows")}, std::move(rows)));
    }
  }
  return div({cls("blueprint-wiki-section"), attr("data-category", p.categoryId)}, std::move(body));
}

using Lists = std::map<std::string, Entries>;

}  // namespace

Element BlueprintLibrarySidebar(const LibrarySidebarProps& p) {
  auto t = i18n::useTranslation();
  const std::string catalogKey = projects::useProjectsCatalogKey();
  auto state = useState(readBlueprintSidebarState());
  auto lists = useState(Lists());
  auto loading = useState(false);
  auto focusCount = useState(0);

  // --- effects
  useEventListener(dom::kWindow, "focus", [focusCount](Event&) { focusCount.set(*focusCount + 1); });

  useEffect(
      [projectId = p.projectId, lists, loading]() -> Cleanup {
        if (projectId.empty()) {
          lists.set(Lists());
          loading.set(false);
          return nullptr;
        }
        auto current = std::make_shared<bool>(true);
        loading.set(true);
        fetchBlueprintLibrary(projectId).then([current, lists, loading](const std::vector<LibraryCategory>& categories) {
          if (!*current) return;
          Lists next;
          for (const auto& c : categories) next[c.categoryId] = std::make_shared<const std::vector<BlueprintLibraryEntry>>(c.entries);
          lists.set(std::move(next));
          loading.set(false);
        });
        return Cleanup([current] { *current = false; });
      },
      deps(p.projectId, catalogKey, *focusCount));

  // --- handlers
  auto change = [state](std::function<void(BlueprintSidebarState&)> f) {
    BlueprintSidebarState next = *state;
    f(next);
    state.set(next);
    writeBlueprintSidebarState(next);
  };
  auto toggleSection = [change](const std::string& id) {
    change([id](BlueprintSidebarState& s) { s.openSections[id] = !s.isOpen(id); });
  };
  auto choose = [setPending = p.setPendingNode, readOnly = p.readOnly](const BlueprintLibraryEntry& e) {
    if (readOnly || !setPending) return;
    setPending(PendingNode{e.wikiId, e.kind, e.toJson()});
  };

  // --- view
  const bool collapsed = state->collapsed;
  Children header;
  if (!collapsed)
    header.push_back(div({cls("blueprint-sidebar-section-title"), style("display", "flex"), style("align-items", "center"),
                          style("gap", "6px"), style("flex", "1"), style("min-width", "0"), style("text-transform", "uppercase"),
                          style("font-size", "0.72rem"), style("font-weight", "700"), style("letter-spacing", "0.06em")},
                         {icon(kOpenBookIcon, 16, "currentColor"), span({}, {text(t("wiki.library.chapters"))})}));
  const std::string collapseLabel = collapsed ? t("wiki.library.show") : t("wiki.library.hide");
  header.push_back(button({type("button"), cls("blueprint-wiki-collapse-btn"), title(collapseLabel), aria("label", collapseLabel),
                           attr("aria-expanded", collapsed ? "false" : "true"),
                           onClick([change] { change([](BlueprintSidebarState& s) { s.collapsed = !s.collapsed; }); })},
                          {icon(collapsed ? "M9 6l6 6-6 6" : "M15 6l-6 6 6 6", 16, "currentColor")}));

  Children parts;
  parts.push_back(div({cls("blueprint-wiki-sidebar-header"), style("display", "flex"), style("align-items", "center"),
                       style("justify-content", collapsed ? "center" : "space-between"), style("gap", "6px")},
                      std::move(header)));
  if (!collapsed) {
    Children body;
    auto sectionOf = [&](const std::string& id) {
      auto it = lists->find(id);
      return memo(LibrarySection, LibrarySectionProps{id, it == lists->end() ? Entries() : it->second, state->isOpen(id),
                                                      p.readOnly, toggleSection, choose})
          .keyed(id);
    };
    if (p.projectId.empty()) {
      body.push_back(div({cls("blueprint-wiki-sidebar-note")}, {text(t("wiki.library.no_project"))}));
    } else if (*loading) {
      body.push_back(div({cls("blueprint-wiki-sidebar-note")}, {text(t("wiki.library.loading"))}));
    } else {
      body.push_back(sectionOf("chapters"));
      Children wiki;
      wiki.push_back(div({cls("blueprint-sidebar-section-title"), style("display", "flex"), style("align-items", "center"),
                          style("gap", "6px"), style("text-transform", "uppercase")},
                         {icon(kBookIcon, 16, "currentColor"), span({}, {text(t("wiki.library.title"))})}));
      for (const auto& spec : blueprintLibraryCategories())
        if (std::string(spec.categoryId) != "chapters") wiki.push_back(sectionOf(spec.categoryId));
      body.push_back(div({cls("blueprint-wiki-sidebar-wiki-block")}, std::move(wiki)));
    }
    parts.push_back(div({cls("blueprint-wiki-sidebar-body"), style("flex", "1"), style("min-height", "0"), style("overflow-y", "auto")},
                        std::move(body)));
  }
  return aside({classes({{"blueprint-wiki-sidebar", true}, {"blueprint-wiki-sidebar--collapsed", collapsed}}),
                aria("label", t("wiki.library.title")), style("width", collapsed ? "44px" : "250px"), style("flex-shrink", "0"),
                style("display", "flex"), style("flex-direction", "column"), style("transition", "width 0.2s ease"),
                style("border-right", "1px solid #e2e8f0"), style("background", "#ffffff"), style("overflow", "hidden"),
                style("min-height", "0")},
               std::move(parts));
}

void installBlueprintLibrary() {
  setLibrarySidebar([](const LibrarySidebarProps& props) { return component(BlueprintLibrarySidebar, props); });
}

}  // namespace mirelo::blueprint
