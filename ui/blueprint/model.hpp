#pragma once
// The board's model: its nodes and edges as the canvas draws them, and the operations that keep
// the lists in shape. Shared by the canvas screen and the board's persistence.
//
//   BlueprintNode  one node: id, type (e.g. "postItNode", "group"), position (relative to the
//                  frame named by parentNode, else absolute), data (per type), style (object:
//                  width / height; frames also zIndex -1), width / height (measured), parentNode,
//                  zIndex, selectable, draggable, dragHandle, and the canvas's selected/dragging.
//   BlueprintEdge  one edge: id, source, target, sourceHandle ("out-<side>"), targetHandle
//                  ("in-<side>"), type "smoothstep", animated, style {strokeWidth, stroke},
//                  label with labelStyle, labelBgStyle, labelBgPadding, labelBgBorderRadius.
//
// Every node list the board holds passes through sortNodesByDepth, so parents come first.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/graph.hpp"

namespace mirelo::blueprint {

using Json = nlohmann::json;
using BlueprintNode = canvas::GraphNode;
using BlueprintEdge = canvas::GraphEdge;

// The default cable colour and label border colour.
inline constexpr std::string_view defaultEdgeColor = "#cbd5e1";

// Sorted by the number of parent steps (a step to a missing id ends the chain, a loop stops at
// the first repeat), then by id; a new list.
std::vector<BlueprintNode> sortNodesByDepth(std::vector<BlueprintNode> nodes);

struct EdgeColours {
  std::optional<std::string> cableColor;
  std::optional<std::string> labelBorderColor;
};
// Sets (or, for a blank label, removes) the edge's relation label and its styling; the cable
// colour stays in every case.
BlueprintEdge applyEdgeLabel(std::string_view label, BlueprintEdge edge, const EdgeColours& colours = {});

// A source handle "in-x" becomes "out-x", a target handle "out-x" becomes "in-x"; an empty
// handle is removed.
BlueprintEdge normalizeEdgeHandles(BlueprintEdge edge);
canvas::Connection normalizeConnectionHandles(canvas::Connection connection);

// "#abc" -> "#aabbcc", "#ABCDEF" -> "#abcdef", anything else -> fallback.
std::string normalizeHexColor(std::string_view text, std::string_view fallback);

// The edge a new connection gets: smoothstep, not animated, width 2 in the default colour.
BlueprintEdge connectionEdge(const canvas::Connection& connection);

// The stored pictures to delete with `removed` image nodes: only addresses of the board's own
// uploads for this project ("blueprint_assets", "wiki_assets" or "wiki-assets", path under
// "blueprint/<projectId>/"), and none that a node left on the board still shows.
std::vector<std::string> imageFilesToDelete(const std::vector<BlueprintNode>& removed,
                                            const std::vector<BlueprintNode>& remaining, std::string_view projectId);
// Starts the deletion of those files; nothing waits for it and nothing is reported.
void deleteImageNodeFiles(const std::vector<BlueprintNode>& removed, std::string_view projectId,
                          const std::vector<BlueprintNode>& remaining);

}  // namespace mirelo::blueprint
