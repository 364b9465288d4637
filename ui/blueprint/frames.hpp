#pragma once
// Frames: nodes of type "group" that hold other nodes. A node joins the smallest frame it is
// dropped on and leaves a frame when dragged off it; positions inside a frame are relative to
// the frame's top-left corner. Frames are never inside another frame.
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "blueprint/model.hpp"

namespace mirelo::blueprint {

inline constexpr std::string_view kFrameType = "group";
inline constexpr std::string_view kFrameDragHandle = ".group-drag-handle";

struct NodeSize {
  double w = 0, h = 0;
  bool operator==(const NodeSize&) const = default;
};
// defaultNodeSizes: the size of a node whose size is neither measured nor in its style.
NodeSize defaultNodeSize(std::string_view type);

// The node's position plus its parents' (stops at a missing parent or a repeat).
canvas::Point nodeAbsolutePosition(const std::vector<BlueprintNode>& nodes, const BlueprintNode& node);
// Measured width / height, else style width / height (numbers or numeric texts), else the type's
// default size.
NodeSize nodeBoxSize(const BlueprintNode& node);

// The list with the node moved into the smallest frame it overlaps, or out of its frame when it
// overlaps none (keeping its place on the board); nullopt when nothing changes.
std::optional<std::vector<BlueprintNode>> reparentNodeToFrame(const std::vector<BlueprintNode>& nodes,
                                                              std::string_view nodeId);

// The frame's id and the ids of everything inside it at any depth.
std::unordered_set<std::string> frameSubtreeIds(const std::vector<BlueprintNode>& nodes, std::string_view frameId);
// The frame removed; its direct contents leave it and keep their place.
std::vector<BlueprintNode> removeFrameKeepContents(const std::vector<BlueprintNode>& nodes, std::string_view frameId);
// The frame and everything inside it removed.
std::vector<BlueprintNode> removeFrameWithContents(const std::vector<BlueprintNode>& nodes, std::string_view frameId);

// The edges that touch none of the ids.
std::vector<BlueprintEdge> edgesAvoiding(const std::vector<BlueprintEdge>& edges,
                                         const std::unordered_set<std::string>& ids);

// A frame as the context menu makes it.
BlueprintNode makeFrameNode(std::string id, canvas::Point position, std::string label);

// What a deletion removes at once when it holds frames: the first frame in node order is held
// back with its contents (and the edges that touch them) for the frame dialog; the rest goes.
struct DeletionPlan {
  std::vector<std::string> nodeIds;  // removed now
  std::vector<std::string> edgeIds;  // removed now
  std::optional<std::string> heldFrameId;
  bool operator==(const DeletionPlan&) const = default;
};
DeletionPlan planDeletion(const std::vector<BlueprintNode>& nodes, const std::vector<BlueprintEdge>& edges,
                          const std::vector<std::string>& nodeIds, const std::vector<std::string>& edgeIds);

}  // namespace mirelo::blueprint
