#pragma once
// The board's drawing surface: the node-graph canvas with the board's settings, its context
// menu, the placement of a library entry, connections between the fixed handles, the relation
// dialog of an edge and frames. The board (BlueprintBoard) holds the lists and passes them in
// with its handlers from useBlueprintCanvasHandlers, inside GraphCanvasScope:
//
//   auto handlers = useBlueprintCanvasHandlers({*nodes, *edges, readOnly, projectId, setNodes, setEdges});
//   component(GraphCanvasScope, {{
//     groupDeleteDialogFor(handlers),
//     component(BlueprintCanvas, BlueprintCanvasProps{*nodes, *edges, handlers..., rowId, pending, ...}),
//   }});
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "blueprint/model.hpp"
#include "platform/canvas/canvas.hpp"

namespace mirelo::blueprint {

using NodeList = std::vector<BlueprintNode>;
using EdgeList = std::vector<BlueprintEdge>;
// The lists as the board holds them and hands them on: shared, read-only, copied as a pointer.
using SharedNodes = canvas::SharedNodes;
using SharedEdges = canvas::SharedEdges;
// Replace a list: the function gets the list as it stands and answers the new one. The board's
// node setter always stores the result sorted by sortNodesByDepth.
using SetNodes = std::function<void(std::function<NodeList(const NodeList&)>)>;
using SetEdges = std::function<void(std::function<EdgeList(const EdgeList&)>)>;

// The library entry waiting to be placed: {id: wikiId, type: kind, data: the entry}.
struct PendingNode {
  std::string id;
  std::string type;
  Json data = Json::object();
  bool operator==(const PendingNode&) const = default;
};

// The node types the board draws; "group" is the frame. Other kinds are added by their owner.
std::shared_ptr<const canvas::NodeTypes> blueprintNodeTypes();
void addBlueprintNodeType(const std::string& type, canvas::NodeComponent component);

// The eight handles of every node kind but the frame: "in-<side>" targets at `targetAt` per
// cent, "out-<side>" sources at `sourceAt` per cent (cards 28 / 72, notes, images, videos 30 / 70).
ui::Element blueprintHandles(double targetAt, double sourceAt);

// Library kind -> node type ("character" -> "characterNode", ...); "" for an unknown kind.
std::string libraryKindNodeType(const std::string& kind);

// The node a placement makes from a pending entry at a board point (nullopt: unknown kind).
std::optional<BlueprintNode> placedNode(const PendingNode& pending, canvas::Point at, std::string id);
// The node a context-menu entry makes ("postItNode", "imageNode", "youtubeNode"; frames: makeFrameNode).
BlueprintNode menuNode(const std::string& type, canvas::Point at, std::string id);

// A random UUID (version 4).
std::string randomUuid();

struct BlueprintCanvasProps {
  SharedNodes nodes;
  SharedEdges edges;
  std::function<void(std::vector<canvas::NodeChange>)> onNodesChange;
  std::function<void(std::vector<canvas::EdgeChange>)> onEdgesChange;
  std::function<void(canvas::Connection)> onConnect;
  std::function<void(NodeList)> onNodesDelete;
  SetNodes setNodes;
  SetEdges setEdges;
  std::optional<std::string> canvasRowId;
  std::optional<PendingNode> pendingNode;
  std::function<void(std::optional<PendingNode>)> setPendingNode;
  bool readOnly = false;
};
ui::Element BlueprintCanvas(const BlueprintCanvasProps& props);

// ---- the board's side of the canvas's reports

struct BoardLists {
  SharedNodes nodes;
  SharedEdges edges;
  bool readOnly = false;
  std::string projectId;
  SetNodes setNodes;
  SetEdges setEdges;
};

struct BlueprintCanvasHandlers {
  std::function<void(std::vector<canvas::NodeChange>)> onNodesChange;
  std::function<void(std::vector<canvas::EdgeChange>)> onEdgesChange;
  std::function<void(canvas::Connection)> onConnect;
  std::function<void(NodeList)> onNodesDelete;
  // The frame whose deletion waits for the frame dialog, and the dialog's three answers.
  std::optional<std::string> frameDeleteId;
  std::function<void()> onKeepContents;
  std::function<void()> onDeleteAll;
  std::function<void()> onCancelFrameDelete;
};
// Applies every report unless read-only; a deletion that holds a frame keeps the first frame
// (with its contents and their edges) for the frame dialog; connections are normalised and
// added once; removed image nodes take their stored picture along (only this board's own
// uploads that no remaining node shows).
BlueprintCanvasHandlers useBlueprintCanvasHandlers(BoardLists lists);

// The frame dialog for the handlers' pending frame deletion.
ui::Element groupDeleteDialogFor(const BlueprintCanvasHandlers& handlers);

}  // namespace mirelo::blueprint
