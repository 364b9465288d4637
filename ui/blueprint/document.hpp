#pragma once
// The board's record (a row of "blueprint_canvas": id, project_id, nodes, edges, updated_at) and
// the readers that turn whatever a row holds into the board's lists. The readers never fail:
// what they cannot use is dropped or replaced by a default, so a damaged record still opens.
// Styles are kept only as far as the board uses them (sizes, layer, cable colour and width), so
// a record written elsewhere cannot lay arbitrary CSS on a node.
#include <string>
#include <string_view>
#include <vector>

#include "blueprint/model.hpp"

namespace mirelo::blueprint {

struct BlueprintDocument {
  std::string id;
  std::string projectId;
  Json nodes = Json::array();
  Json edges = Json::array();
  std::string updatedAt;
};

std::vector<BlueprintNode> toBlueprintNodes(const Json& stored);
std::vector<BlueprintEdge> toBlueprintEdges(const Json& stored);

// The lists as the row's two JSON arrays (valid JSON whatever the texts hold).
Json nodesToJson(const std::vector<BlueprintNode>& nodes);
Json edgesToJson(const std::vector<BlueprintEdge>& edges);
// {nodes, edges, updated_at: now}.
Json blueprintWrite(const std::vector<BlueprintNode>& nodes, const std::vector<BlueprintEdge>& edges);

// A colour the board accepts: "#" with 3, 4, 6 or 8 hex digits, rgb()/rgba() of numbers, a word.
bool isSafeColor(std::string_view text);
// 11 characters of A-Z, a-z, 0-9, "_" and "-".
bool isYoutubeId(std::string_view text);
// Begins with "http://" or "https://" (any case).
bool isWebAddress(std::string_view text);

// Tags out (style and script with their content), entities decoded in one pass, white space
// folded, trimmed. With a limit, the text stops soon after `limit` characters (it holds more
// than `limit` whenever the whole text does, and its first `limit` characters are the whole
// text's).
std::string htmlToPlainText(std::string_view html, std::size_t limit = std::string::npos);
// The plain text of a chapter, cut at 2,500 characters with "…".
std::string chapterPreviewText(const Json& html);

// The node stands for `sourceId`: its own id, or data.wikiId / refId / id.
bool nodeReferencesSource(const Json& node, std::string_view sourceId);
bool nodeReferencesSource(const BlueprintNode& node, std::string_view sourceId);

// Chapter cards updated from the project's chapters rows (id, title, order_index, content);
// the same list (equal) when nothing changed.
bool hasChapterCard(const std::vector<BlueprintNode>& nodes);
std::vector<BlueprintNode> applyChapterRows(const std::vector<BlueprintNode>& nodes, const Json& rows);

}  // namespace mirelo::blueprint
