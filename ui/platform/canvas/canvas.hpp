#pragma once
// The node-graph canvas component: draws the caller's nodes and edges and reports what the user
// does to them. It never changes the lists itself (see graph.hpp for the reports and the
// functions that apply them).
//
//   Element Board(const BoardProps& p) {
//     auto nodes = useState(initialNodes), edges = useState(initialEdges);
//     GraphCanvasProps c;
//     c.nodes = *nodes; c.edges = *edges; c.nodeTypes = myTypes;
//     c.onNodesChange = [nodes](std::vector<NodeChange> ch) { nodes.set(applyNodeReports(ch, *nodes)); };
//     c.onEdgesChange = [edges](std::vector<EdgeChange> ch) { edges.set(applyEdgeReports(ch, *edges)); };
//     c.onConnect = [edges](Connection k) { edges.set(insertEdge(edgeFor(k), *edges)); };
//     return component(GraphCanvasScope, GraphCanvasScopeProps{{component(GraphCanvas, c)}});
//   }
//
// Pan and zoom change only the view layer's transform (never a node, never a render). Node
// components get NodeProps and reach the canvas through useGraphCanvas() (the node list, their
// measured size, the node update operation, the coordinate conversion).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/canvas/graph.hpp"
#include "platform/render/ui.hpp"

namespace mirelo::canvas {

// What a node component receives. A component re-renders only when these change.
struct NodeProps {
  std::string id;
  std::string type;
  Json data;
  bool selected = false;
  bool readOnly = false;
  bool operator==(const NodeProps&) const = default;
};
using NodeComponent = ui::Element (*)(const NodeProps&);
using NodeTypes = std::unordered_map<std::string, NodeComponent>;

struct BackgroundLook {
  bool show = true;
  double gap = 16;
  double size = 1;
  std::string colour = "#cbd5e1";
};

struct MinimapLook {
  bool show = true;
  double nodeStrokeWidth = 3;
  std::string nodeColour = "#94a3b8";
  std::string maskColour = "rgba(0, 0, 0, 0.08)";
  double radius = 8;
  double borderWidth = 1;
  std::string borderColour = "#e2e8f0";
  std::string background = "#ffffff";
  double width = 200, height = 150;
};

struct GraphCanvasProps {
  // Shared read-only: the caller keeps its lists in SharedLists, so a render copies no list.
  SharedNodes nodes;
  SharedEdges edges;
  std::shared_ptr<const NodeTypes> nodeTypes;  // by node type; unknown types get a plain label

  // --- reports and events
  std::function<void(std::vector<NodeChange>)> onNodesChange;
  std::function<void(std::vector<EdgeChange>)> onEdgesChange;
  std::function<void(Connection)> onConnect;
  // The nodes a deletion key press removes (already reported as removals).
  std::function<void(std::vector<GraphNode>)> onNodesDelete;
  std::function<void(Point client)> onPaneClick;
  std::function<void(Point client)> onPaneContextMenu;
  bool suppressWindowMenu = true;  // the window's own menu on the empty canvas
  std::function<void(const GraphEdge&)> onEdgeDoubleClick;
  // A drag ended: the node dragged, or every node of the dragged selection.
  std::function<void(std::vector<std::string> nodeIds)> onNodeDragStop;

  // --- settings
  bool readOnly = false;  // no drag, connect, edge focus or deletion key; pan and zoom stay
  bool nodesDraggable = true;
  bool nodesConnectable = true;
  bool edgesFocusable = true;
  bool panOnDrag = true;                // dragging the empty canvas pans
  std::string deleteKey = "Backspace";  // "" = none
  double minZoom = kMinZoom, maxZoom = kMaxZoom;
  double fitPadding = 0.1;
  double connectionRadius = 20;  // a connection snaps to a handle this close (screen px)
  BackgroundLook background;
  MinimapLook minimap;
  std::string className;  // extra classes on the root (e.g. a cursor while placing)
};

ui::Element GraphCanvas(const GraphCanvasProps& props);

// The provider around the canvas and its neighbours (dialogs, side panels): they share the
// canvas's state through useGraphCanvas().
struct GraphCanvasScopeProps {
  ui::Children children;
};
ui::Element GraphCanvasScope(const GraphCanvasScopeProps& props);

class CanvasState;
// The canvas seen from a node component or a neighbour. Copyable; stays valid.
class GraphCanvasApi {
 public:
  explicit GraphCanvasApi(std::shared_ptr<CanvasState> s) : m_state(std::move(s)) {}
  const std::vector<GraphNode>& nodes() const;
  std::optional<Size> measuredSize(const std::string& id) const;
  // Reports a replacement of the node (a node change); nothing when the node is unknown.
  void updateNode(const std::string& id, const std::function<void(GraphNode&)>& change) const;
  void updateNodeData(const std::string& id, const Json& patch) const;  // merged into data
  Point windowToBoard(Point client) const;
  Viewport viewport() const;
  bool operator==(const GraphCanvasApi& o) const { return m_state == o.m_state; }

 private:
  std::shared_ptr<CanvasState> m_state;
};
GraphCanvasApi useGraphCanvas();
// The id of the node whose component is rendering ("" outside a node).
const std::string& useNodeId();
// The node's measured size; the component re-renders only when it changes.
std::optional<Size> useNodeSize(const std::string& id);
// How many nodes name `id` as their parent; re-renders only when that number changes.
int useChildCount(const std::string& id);

// A connection point on a node: `graph-handle`, `data-handle-id`, above the node's content.
struct GraphHandleProps {
  std::string id;
  bool source = true;  // false: a target handle
  Side side = Side::Top;
  double offset = 50;  // per cent along the side
  double outset = 0;   // px outside the node's edge
  std::string className;
  bool operator==(const GraphHandleProps&) const = default;
};
ui::Element GraphHandle(const GraphHandleProps& props);
// Several handles of one node at once (cheaper than one component each). The dots are drawn
// while the pointer is over the node or a connection is drawn; edges use the handles always.
struct GraphHandlesProps {
  std::vector<GraphHandleProps> handles;
  bool operator==(const GraphHandlesProps&) const = default;
};
ui::Element GraphHandles(const GraphHandlesProps& props);

// Resize frame and grips for the node being rendered; reports sizes (with style width/height)
// and, from the top or left, positions.
struct GraphResizerProps {
  bool visible = true;
  double minWidth = 10, minHeight = 10;
  std::string lineColour = "#94a3b8";
  double lineWidth = 1;
  std::string gripColour = "#94a3b8";
  std::string gripBorder = "#ffffff";
  double gripSize = 8;
  double gripRadius = 4;
  double gripBorderWidth = 1;
  bool operator==(const GraphResizerProps&) const = default;
};
ui::Element GraphResizer(const GraphResizerProps& props);

// How often node wrappers and edges were drawn (tests).
std::size_t wrapperRenderCount();
std::size_t edgeRenderCount();

}  // namespace mirelo::canvas
