/*
 * Works out where nodes sit when frames hold them, and what changes when a node enters or leaves a
 * frame or a frame is deleted. A stored position is relative to the parent, so a change of parent
 * goes through nodeAbsolutePosition first to keep the node in place on the board. The lists passed
 * in are never altered: results are new lists or a plan, and edited node lists pass through
 * sortNodesByDepth last.
 */
#include "blueprint/frames.hpp"

#include <algorithm>
#include <cmath>

namespace mirelo::blueprint {

NodeSize defaultNodeSize(std::string_view type) {
  if (type == "group") return {400, 280};
  if (type == "characterNode" || type == "locationNode" || type == "powerNode" || type == "factionNode" ||
      type == "bestiaryNode" || type == "floraNode" || type == "artifactNode")
    return {280, 220};
  if (type == "chapterNode" || type == "noteNode") return {280, 200};
  if (type == "postItNode") return {180, 140};
  if (type == "imageNode") return {220, 160};
  if (type == "youtubeNode") return {320, 200};
  return {220, 120};
}

namespace {
const BlueprintNode* findNode(const std::vector<BlueprintNode>& nodes, std::string_view id) {
  for (const BlueprintNode& n : nodes)
    if (n.id == id) return &n;
  return nullptr;
}
bool isFrame(const BlueprintNode& n) { return n.type == kFrameType; }
// A NaN or infinite coordinate counts as 0, since it would otherwise spread through the sum in
// nodeAbsolutePosition.
double finite(double v) { return std::isfinite(v) ? v : 0; }
}  // namespace

// Adds up the ancestors' offsets: a node at (10, 20) in a frame at (100, 50), itself in one at (5,
// 5), gives (115, 75).
canvas::Point nodeAbsolutePosition(const std::vector<BlueprintNode>& nodes, const BlueprintNode& node) {
  canvas::Point p{finite(node.position.x), finite(node.position.y)};
  std::unordered_set<std::string> seen{node.id};
  for (const BlueprintNode* cur = &node; !cur->parentNode.empty();) {
    const BlueprintNode* parent = findNode(nodes, cur->parentNode);
    // Ends the walk at a parent id that matches no node, or when parents form a loop: with a in b
    // and b in a, starting at a adds b once and stops on meeting a again.
    if (!parent || !seen.insert(parent->id).second) break;
    p.x += finite(parent->position.x);
    p.y += finite(parent->position.y);
    cur = parent;
  }
  return p;
}

NodeSize nodeBoxSize(const BlueprintNode& node) {
  NodeSize d = defaultNodeSize(node.type);
  auto pick = [&](const std::optional<double>& measured, std::string_view key, double fallback) {
    // A finite measured size wins over the style, and the style over the type's default; width and
    // height are chosen separately.
    if (measured && std::isfinite(*measured)) return *measured;
    if (auto s = canvas::styleNumber(node, key)) return *s;
    return fallback;
  };
  return {pick(node.width, "width", d.w), pick(node.height, "height", d.h)};
}

// Returns nullopt when the parent stays as it is, which includes an unknown id and a node that is
// itself a frame.
std::optional<std::vector<BlueprintNode>> reparentNodeToFrame(const std::vector<BlueprintNode>& nodes,
                                                              std::string_view nodeId) {
  const BlueprintNode* node = findNode(nodes, nodeId);
  if (!node || isFrame(*node)) return std::nullopt;
  canvas::Point at = nodeAbsolutePosition(nodes, *node);
  NodeSize size = nodeBoxSize(*node);
  const BlueprintNode* winner = nullptr;
  double winnerArea = 0;
  canvas::Point winnerAt;
  for (const BlueprintNode& f : nodes) {
    if (!isFrame(f) || f.id == node->id) continue;
    canvas::Point fa = nodeAbsolutePosition(nodes, f);
    NodeSize fs = nodeBoxSize(f);
    // Strict comparisons, so boxes that only touch do not overlap: a frame from x 0 to 400 and a
    // node starting at 400 fail on 400 < 400.
    bool overlaps = at.x < fa.x + fs.w && fa.x < at.x + size.w && at.y < fa.y + fs.h && fa.y < at.y + size.h;
    if (!overlaps) continue;
    double area = fs.w * fs.h;
    // The smallest overlapping frame wins, so a small frame inside a larger one is preferred; on
    // equal areas the earlier in the list stays.
    if (!winner || area < winnerArea) winner = &f, winnerArea = area, winnerAt = fa;
  }
  std::vector<BlueprintNode> out = nodes;
  auto self = std::find_if(out.begin(), out.end(), [&](const BlueprintNode& n) { return n.id == nodeId; });
  if (winner) {
    if (node->parentNode == winner->id) return std::nullopt;
    self->parentNode = winner->id;
    // Back to an offset from the new parent: a node at (150, 90) in a frame at (100, 50) stores
    // (50, 40).
    self->position = {at.x - winnerAt.x, at.y - winnerAt.y};
    return sortNodesByDepth(std::move(out));
  }
  const BlueprintNode* parent = node->parentNode.empty() ? nullptr : findNode(nodes, node->parentNode);
  // With no frame under it, a node is released only from a parent that is a frame; a missing
  // parent or one of another type is left alone.
  if (!parent || !isFrame(*parent)) return std::nullopt;
  self->parentNode.clear();
  self->position = at;
  return sortNodesByDepth(std::move(out));
}

std::unordered_set<std::string> frameSubtreeIds(const std::vector<BlueprintNode>& nodes, std::string_view frameId) {
  std::unordered_set<std::string> ids{std::string(frameId)};
  // Repeats until a pass adds nothing, because a child may be listed before its parent: with c in
  // b listed ahead of b, the first pass adds b and the second c. Loops end too, as an id is
  // inserted only once.
  for (bool grew = true; grew;) {
    grew = false;
    for (const BlueprintNode& n : nodes)
      if (!n.parentNode.empty() && ids.count(n.parentNode) && ids.insert(n.id).second) grew = true;
  }
  return ids;
}

std::vector<BlueprintNode> removeFrameKeepContents(const std::vector<BlueprintNode>& nodes, std::string_view frameId) {
  std::vector<BlueprintNode> out;
  out.reserve(nodes.size());
  for (const BlueprintNode& n : nodes) {
    if (n.id == frameId) continue;
    BlueprintNode copy = n;
    // Only direct children are freed; deeper nodes keep their parent and offset. The position is
    // computed from the unedited `nodes`, where the frame's own offset can still be found.
    if (n.parentNode == frameId) {
      copy.position = nodeAbsolutePosition(nodes, n);
      copy.parentNode.clear();
    }
    out.push_back(std::move(copy));
  }
  return sortNodesByDepth(std::move(out));
}

std::vector<BlueprintNode> removeFrameWithContents(const std::vector<BlueprintNode>& nodes, std::string_view frameId) {
  auto ids = frameSubtreeIds(nodes, frameId);
  std::vector<BlueprintNode> out;
  for (const BlueprintNode& n : nodes)
    if (!ids.count(n.id)) out.push_back(n);
  return sortNodesByDepth(std::move(out));
}

std::vector<BlueprintEdge> edgesAvoiding(const std::vector<BlueprintEdge>& edges,
                                         const std::unordered_set<std::string>& ids) {
  std::vector<BlueprintEdge> out;
  for (const BlueprintEdge& e : edges)
    if (!ids.count(e.source) && !ids.count(e.target)) out.push_back(e);
  return out;
}

BlueprintNode makeFrameNode(std::string id, canvas::Point position, std::string label) {
  BlueprintNode n;
  n.id = std::move(id);
  n.type = std::string(kFrameType);
  n.position = position;
  n.data = {{"label", std::move(label)}};
  n.dragHandle = std::string(kFrameDragHandle);
  n.style = {{"width", 400}, {"height", 280}, {"zIndex", -1}};
  n.zIndex = -1;
  n.selectable = true;
  n.draggable = true;
  return n;
}

// Holds back the first requested frame in the order of `nodes`, not of `nodeIds`, together with
// its subtree, even where nodes inside it were requested themselves.
DeletionPlan planDeletion(const std::vector<BlueprintNode>& nodes, const std::vector<BlueprintEdge>& edges,
                          const std::vector<std::string>& nodeIds, const std::vector<std::string>& edgeIds) {
  std::unordered_set<std::string> requested(nodeIds.begin(), nodeIds.end());
  DeletionPlan plan;
  std::unordered_set<std::string> held;
  for (const BlueprintNode& n : nodes)
    if (requested.count(n.id) && isFrame(n)) {
      plan.heldFrameId = n.id;
      held = frameSubtreeIds(nodes, n.id);
      break;
    }
  std::unordered_set<std::string> now;
  for (const std::string& id : nodeIds)
    if (!held.count(id) && now.insert(id).second) plan.nodeIds.push_back(id);
  std::unordered_set<std::string> selectedEdges(edgeIds.begin(), edgeIds.end());
  for (const BlueprintEdge& e : edges) {
    // The held-back frame's edges wait for the dialog, whatever else chose them.
    if (held.count(e.source) || held.count(e.target)) continue;
    // An edge goes when it was selected or when either end is being deleted, so none is left
    // pointing at a removed node.
    if (selectedEdges.count(e.id) || now.count(e.source) || now.count(e.target)) plan.edgeIds.push_back(e.id);
  }
  return plan;
}

}  // namespace mirelo::blueprint
