/*
 * Puts nodes in drawing order, dresses edges with cable and label styling, tidies handles and
 * colour texts, and picks the stored pictures that go when image nodes do. No state is shared: the
 * list and edge operations return a new value, so a caller must use the result. For pictures,
 * imageFilesToDelete collects what the remaining image nodes show, passes the removed ones through
 * isOwnUpload, and deleteImageNodeFiles hands the outcome to the shell, the one effect outside
 * this code.
 */
#include "blueprint/model.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <unordered_set>

#include "common/text.hpp"
#include "shell/helpers.hpp"

namespace mirelo::blueprint {

namespace {
bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
}  // namespace

std::vector<BlueprintNode> sortNodesByDepth(std::vector<BlueprintNode> nodes) {
  // Stays empty when no node has a parent; the depth loop then skips each node before looking
  // anything up. With duplicate ids emplace keeps the first index.
  std::unordered_map<std::string, std::size_t> byId;
  // Only nodes inside frames need the index (this runs on every drag frame).
  if (std::any_of(nodes.begin(), nodes.end(), [](const BlueprintNode& n) { return !n.parentNode.empty(); }))
    for (std::size_t i = 0; i < nodes.size(); ++i) byId.emplace(nodes[i].id, i);
  std::vector<int> depth(nodes.size(), 0);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].parentNode.empty()) continue;
    // The node itself counts as seen, so a node that is its own parent gets depth 0. Two nodes
    // naming each other both get 1: from a the step to b counts, the step back to a ends the walk.
    std::unordered_set<std::size_t> seen{i};
    int d = 0;
    for (std::size_t cur = i; !nodes[cur].parentNode.empty();) {
      auto it = byId.find(nodes[cur].parentNode);
      if (it == byId.end() || !seen.insert(it->second).second) break;
      ++d;
      cur = it->second;
    }
    depth[i] = d;
  }
  // Ids compare as a reader would: letters before case, lower case first on a tie.
  auto idLess = [](const std::string& a, const std::string& b) {
    std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      int ca = std::tolower(static_cast<unsigned char>(a[i])), cb = std::tolower(static_cast<unsigned char>(b[i]));
      if (ca != cb) return ca < cb;
    }
    // With equal beginnings the shorter id goes first, so "n1" precedes "n10". Digits are compared
    // as characters, so "n10" precedes "n2".
    if (a.size() != b.size()) return a.size() < b.size();
    // The ids now differ at most in case. Lower-case letters have the higher byte values, so the
    // greater string goes first; identical ids give false both ways, as a sort comparison must.
    return a > b;
  };
  auto before = [&](std::size_t a, std::size_t b) {
    if (depth[a] != depth[b]) return depth[a] < depth[b];
    return idLess(nodes[a].id, nodes[b].id);
  };
  // Already in order (the usual case while dragging): nothing to move.
  bool sorted = true;
  for (std::size_t i = 1; i < nodes.size() && sorted; ++i)
    if (before(i, i - 1)) sorted = false;
  if (sorted) return nodes;
  // Indices are sorted rather than nodes, because depth is looked up by original position. Nodes
  // are moved out only after the last comparison, which still reads their ids.
  std::vector<std::size_t> order(nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<BlueprintNode> out;
  out.reserve(nodes.size());
  for (std::size_t i : order) out.push_back(std::move(nodes[i]));
  return out;
}

namespace {
// Edge styles are loose JSON, so the type is checked before get_ref, which throws on anything but
// a string.
std::optional<std::string> nonEmptyStroke(const Json& style) {
  if (!style.is_object()) return std::nullopt;
  auto it = style.find("stroke");
  if (it == style.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

// Each colour is chosen in the same order: the one passed in, then the stroke the edge already
// has, then the default. Passing no colours therefore keeps the edge's look.
BlueprintEdge applyEdgeLabel(std::string_view label, BlueprintEdge edge, const EdgeColours& colours) {
  std::string cable =
      colours.cableColor ? *colours.cableColor : nonEmptyStroke(edge.style).value_or(std::string(defaultEdgeColor));
  std::string border = colours.labelBorderColor
                           ? *colours.labelBorderColor
                           : nonEmptyStroke(edge.labelBgStyle).value_or(std::string(defaultEdgeColor));
  // The edge's own style is laid over the defaults, so extra keys such as a dash pattern survive;
  // stroke and width are then set again because the overlay may have replaced them.
  Json style = {{"strokeWidth", 2}, {"stroke", defaultEdgeColor}};
  if (edge.style.is_object()) style.update(edge.style);
  style["stroke"] = cable;
  style["strokeWidth"] = 2;
  edge.type = "smoothstep";
  edge.animated = false;
  edge.style = std::move(style);
  std::string text = trimText(label, SpaceSet::AsciiAndNoBreak);
  // The label background goes too, and with it the border colour: a label added later starts from
  // the default border unless a colour is passed.
  if (text.empty()) {
    edge.label.reset();
    edge.labelStyle = nullptr;
    edge.labelBgStyle = nullptr;
    edge.labelBgPadding.reset();
    edge.labelBgBorderRadius.reset();
    return edge;
  }
  edge.label = text;
  edge.labelStyle = {{"fill", "#334155"}, {"fontWeight", 500}, {"fontSize", 12}};
  Json bg = edge.labelBgStyle.is_object() ? edge.labelBgStyle : Json::object();
  bg.update(Json{{"fill", "#ffffff"}, {"fillOpacity", 0.95}, {"stroke", border}, {"strokeWidth", 1}});
  edge.labelBgStyle = std::move(bg);
  edge.labelBgPadding = std::array<double, 2>{8, 4};
  edge.labelBgBorderRadius = 4;
  return edge;
}

namespace {
// Only the prefix is exchanged, so "in-left" with "in-" to "out-" gives "out-left". A handle
// without that prefix comes back unchanged, which makes a second pass harmless.
std::optional<std::string> swapPrefix(const std::optional<std::string>& handle, std::string_view from,
                                      std::string_view to) {
  if (!handle || handle->empty()) return std::nullopt;
  if (startsWith(*handle, from)) return std::string(to) + handle->substr(from.size());
  return handle;
}
}  // namespace

BlueprintEdge normalizeEdgeHandles(BlueprintEdge edge) {
  edge.sourceHandle = swapPrefix(edge.sourceHandle, "in-", "out-");
  edge.targetHandle = swapPrefix(edge.targetHandle, "out-", "in-");
  return edge;
}

canvas::Connection normalizeConnectionHandles(canvas::Connection c) {
  c.sourceHandle = swapPrefix(c.sourceHandle, "in-", "out-");
  c.targetHandle = swapPrefix(c.targetHandle, "out-", "in-");
  return c;
}

std::string normalizeHexColor(std::string_view text, std::string_view fallback) {
  std::string t = trimText(text, SpaceSet::AsciiAndNoBreak);
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // The size includes the "#", so 7 means six digits and 4 means three. An eight-digit colour with
  // alpha gets the fallback, which is returned unchecked.
  if (t.size() == 7 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), hex)) return asciiLower(t);
  if (t.size() == 4 && t[0] == '#' && std::all_of(t.begin() + 1, t.end(), hex)) {
    std::string out = "#";
    for (std::size_t i = 1; i < 4; ++i)
      out += std::string(2, static_cast<char>(std::tolower(static_cast<unsigned char>(t[i]))));
    return out;
  }
  return std::string(fallback);
}

// The id is left for the caller to set, and the handles are copied without correcting their
// prefixes.
BlueprintEdge connectionEdge(const canvas::Connection& c) {
  BlueprintEdge e;
  e.source = c.source;
  e.target = c.target;
  e.sourceHandle = c.sourceHandle;
  e.targetHandle = c.targetHandle;
  e.type = "smoothstep";
  e.animated = false;
  e.style = {{"strokeWidth", 2}, {"stroke", defaultEdgeColor}};
  return e;
}

namespace {
// Cards can carry an imageUrl too, but the type test leaves them out, so removing a card never
// offers its picture for deletion.
std::optional<std::string> imageAddress(const BlueprintNode& n) {
  if (n.type != "imageNode" || !n.data.is_object()) return std::nullopt;
  auto it = n.data.find("imageUrl");
  if (it == n.data.end() || !it->is_string()) return std::nullopt;
  std::string url = trimText(it->get_ref<const std::string&>(), SpaceSet::AsciiAndNoBreak);
  if (url.empty()) return std::nullopt;
  return url;
}

bool isOwnUpload(const std::string& address, std::string_view projectId) {
  if (projectId.empty()) return false;
  auto object = shell::parseStoragePublicUrl(address);
  if (!object) return false;
  if (object->bucket != "blueprint_assets" && object->bucket != "wiki_assets" && object->bucket != "wiki-assets")
    return false;
  // The closing slash keeps project "12" from matching a path of project "123". A path equal to
  // the prefix names the folder and no file, so it is refused.
  std::string prefix = "blueprint/" + std::string(projectId) + "/";
  if (!startsWith(object->path, prefix) || object->path.size() == prefix.size()) return false;
  // No step out of the folder, however it is written.
  std::string path = asciiLower(object->path);
  // Encoded forms are looked for without decoding; lower-casing first lets "%2e" also match "%2E".
  if (path.find("..") != std::string::npos || path.find("%2e") != std::string::npos ||
      path.find('\\') != std::string::npos || path.find("%2f") != std::string::npos ||
      path.find("%5c") != std::string::npos || path.find("//") != std::string::npos)
    return false;
  return true;
}
}  // namespace

std::vector<std::string> imageFilesToDelete(const std::vector<BlueprintNode>& removed,
                                            const std::vector<BlueprintNode>& remaining, std::string_view projectId) {
  std::unordered_set<std::string> stillShown;
  for (const BlueprintNode& n : remaining)
    if (auto a = imageAddress(n)) stillShown.insert(*a);
  std::vector<std::string> out;
  for (const BlueprintNode& n : removed) {
    auto a = imageAddress(n);
    if (!a || stillShown.count(*a) || !isOwnUpload(*a, projectId)) continue;
    // Two removed nodes with the same picture yield one deletion, in the order first met.
    if (std::find(out.begin(), out.end(), *a) == out.end()) out.push_back(*a);
  }
  return out;
}

// The remaining list must be the one after the removal: if it still held the removed nodes, their
// pictures would count as shown and nothing would be deleted.
void deleteImageNodeFiles(const std::vector<BlueprintNode>& removed, std::string_view projectId,
                          const std::vector<BlueprintNode>& remaining) {
  for (const std::string& address : imageFilesToDelete(removed, remaining, projectId))
    (void)shell::deleteSupabaseFile(address);
}

}  // namespace mirelo::blueprint
