#pragma once
// The board's library: the project's chapters and the entries of the eight wiki sections, read
// from their tables, and the sidebar beside the canvas that lists them so that one can be
// chosen and placed on the board as a card.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "blueprint/board.hpp"
#include "platform/async/future.hpp"
#include "blueprint/model.hpp"
#include "common/result.hpp"
#include "platform/dom/storage.hpp"
#include "platform/render/ui.hpp"

namespace mirelo::blueprint {

// A chapter or wiki entry as the library offers it; placed, it becomes the card's data.
struct BlueprintLibraryEntry {
  std::string wikiId;
  std::string kind;  // "character", "location", ..., "note", "chapter"
  std::string title;
  std::string subtitle;
  std::optional<std::string> imageUrl;          // never on chapters
  std::optional<double> imagePositionYPercent;  // characters and locations
  std::optional<std::string> previewText;       // chapters
  bool operator==(const BlueprintLibraryEntry&) const = default;
  // {wikiId, kind, title, subtitle, imageUrl, ...}: the pending entry's data.
  Json toJson() const;
};

struct LibraryCategory {
  std::string categoryId;  // a wiki section id, or "chapters"
  std::vector<BlueprintLibraryEntry> entries;
  bool operator==(const LibraryCategory&) const = default;
};

// The nine categories in the order the library returns and shows them (chapters last here, first
// in the sidebar): category id, entry kind, table, columns read, subtitle column.
struct LibraryCategorySpec {
  const char* categoryId;
  const char* kind;
  const char* table;
  const char* columns;
  const char* subtitleColumn;  // "" for none
};
const std::vector<LibraryCategorySpec>& blueprintLibraryCategories();

// All columns of the project's rows, oldest first; when that fails, the same ordered by id.
async::Future<Result<Json>> fetchLibraryRows(std::string table, std::string projectId);

// The nine categories with their entries; a section whose query fails is empty (and warned
// about, but for locations).
async::Future<std::vector<LibraryCategory>> fetchBlueprintLibrary(std::string projectId);

// The entry's picture: the first of two columns (locations cover_url then image_url, others the
// other way round) that is a text with something in it, trimmed.
std::optional<std::string> libraryImageUrl(const std::string& kind, const Json& row);
// The picture's vertical position in per cent (image_pos_x / image_pos_y), 0 to 100, 50 when
// missing or not a number.
double characterImageOffset(const Json& row);
double locationImageOffset(const Json& row);
// The plain text of a chapter's HTML, cut at 140 characters with "...".
std::string libraryPreviewText(const Json& html);
// The first element that is a text with something but white space in it, trimmed; else "".
std::string firstNonEmptyText(const std::vector<Json>& texts);

// The sidebar's state per device ("blueprint_sidebar_state").
inline constexpr const char* kSidebarStateKey = "blueprint_sidebar_state";
struct BlueprintSidebarState {
  bool collapsed = false;
  std::map<std::string, bool> openSections;  // every category open by default
  bool isOpen(const std::string& categoryId) const;
  bool operator==(const BlueprintSidebarState&) const = default;
};
BlueprintSidebarState defaultSidebarState();
BlueprintSidebarState readBlueprintSidebarState();
BlueprintSidebarState readBlueprintSidebarState(const dom::Storage& storage);
void writeBlueprintSidebarState(const BlueprintSidebarState& state);

ui::Element BlueprintLibrarySidebar(const LibrarySidebarProps& props);

// Puts the sidebar beside the board's canvas.
void installBlueprintLibrary();

}  // namespace mirelo::blueprint
