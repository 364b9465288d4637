#pragma once
// The node-graph canvas's data and pure geometry: nodes, edges, the changes the canvas reports,
// the functions that apply them, the view (pan and zoom) and the edge paths. Nothing here
// touches the page, so all of it is tested natively with tables of cases.
//
// The canvas is controlled: the caller owns the node and edge lists, the canvas draws them and
// reports changes (NodeChange, EdgeChange, Connection); the caller applies the changes it
// accepts (applyNodeReports, applyEdgeReports, insertEdge) and draws the canvas again.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace mirelo::canvas {

using Json = nlohmann::json;

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};
struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};
struct Box {
  double x = 0, y = 0, width = 0, height = 0;
  double right() const { return x + width; }
  double bottom() const { return y + height; }
  bool operator==(const Box&) const = default;
};

enum class Side : std::uint8_t { Top, Right, Bottom, Left };
std::optional<Side> parseSide(std::string_view name);  // "top", "right", "bottom", "left"
std::string_view sideName(Side side);

// One node. `data` belongs to the node's component; the canvas reads only the typed fields.
struct GraphNode {
  std::string id;
  std::string type;  // picks the node component; unknown types get the plain fallback
  Point position;    // relative to the parent's top-left corner when parentNode is set
  Json data = Json::object();
  // The stored style object. The canvas reads only `width` and `height` from it (numbers, or
  // texts that parse as numbers) and never applies it to an element.
  Json style;
  std::optional<double> width, height;  // the size the canvas measured and reported
  std::string parentNode;               // empty: none
  std::optional<double> zIndex;
  std::optional<bool> selectable, draggable;
  std::string dragHandle;  // a class selector (".name") inside the node that starts drags
  bool selected = false;
  bool dragging = false;
  bool operator==(const GraphNode&) const = default;
};

// One edge. Styles are read as typed values: colours as colour texts, widths as numbers.
struct GraphEdge {
  std::string id;
  std::string source, target;
  std::optional<std::string> sourceHandle, targetHandle;
  std::string type = "smoothstep";
  bool animated = false;
  Json style = Json::object();  // `stroke` (colour), `strokeWidth` (number)
  std::optional<std::string> label;
  Json labelStyle;    // `fill`, `fontWeight`, `fontSize`
  Json labelBgStyle;  // `fill`, `fillOpacity`, `stroke`, `strokeWidth`
  std::optional<std::array<double, 2>> labelBgPadding;
  std::optional<double> labelBgBorderRadius;
  bool selected = false;
  bool operator==(const GraphEdge&) const = default;
};

// A list handed read-only from its owner through the handlers to the canvas: copying it copies
// a pointer, so a drag frame moves no node list around. It reads as the std::vector it holds
// (and converts to one), and compares by content (the same list object answers at once).
template <typename T>
class SharedList {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  SharedList() = default;
  SharedList(std::vector<T> items) : m_items(std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList(std::initializer_list<T> items) : SharedList(std::vector<T>(items)) {}

  const std::vector<T>& get() const { return m_items ? *m_items : none(); }
  const std::vector<T>& operator*() const { return get(); }
  const std::vector<T>* operator->() const { return &get(); }
  operator const std::vector<T>&() const { return get(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const T& operator[](std::size_t i) const { return get()[i]; }
  // The same list object (not merely equal contents).
  bool sameAs(const SharedList& o) const { return m_items == o.m_items || (get().empty() && o.get().empty()); }
  bool operator==(const SharedList& o) const { return sameAs(o) || get() == o.get(); }
  bool operator==(const std::vector<T>& o) const { return get() == o; }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<T>> m_items;
};

using SharedNodes = SharedList<GraphNode>;
using SharedEdges = SharedList<GraphEdge>;

// A connection the user drew: from a source handle to a target handle.
struct Connection {
  std::string source, target;
  std::optional<std::string> sourceHandle, targetHandle;
  bool operator==(const Connection&) const = default;
};

// --- reports
struct NodeChange {
  enum class Kind : std::uint8_t { Select, Position, Dimensions, Remove, Replace };
  Kind kind = Kind::Select;
  std::string id;
  bool selected = false;           // Select
  std::optional<Point> position;   // Position (as the node stores it), or a resize from top/left
  bool dragging = false;           // Position: still moving
  std::optional<Size> dimensions;  // Dimensions: the measured or resized size
  bool resizing = false;           // Dimensions from the resizer ...
  bool setStyleSize = false;       // ... which also writes style width / height
  GraphNode item;                  // Replace
  bool operator==(const NodeChange&) const = default;

  static NodeChange select(std::string id, bool on);
  static NodeChange move(std::string id, Point p, bool dragging);
  static NodeChange measured(std::string id, Size s);
  static NodeChange remove(std::string id);
  static NodeChange replace(GraphNode node);
};

struct EdgeChange {
  enum class Kind : std::uint8_t { Select, Remove };
  Kind kind = Kind::Select;
  std::string id;
  bool selected = false;
  bool operator==(const EdgeChange&) const = default;
};

// The lists after the changes, in order; changes naming an unknown id are skipped. A removal
// of a node does not remove its edges: the canvas reports those as edge removals.
std::vector<GraphNode> applyNodeReports(const std::vector<NodeChange>& changes, std::vector<GraphNode> nodes);
std::vector<GraphEdge> applyEdgeReports(const std::vector<EdgeChange>& changes, std::vector<GraphEdge> edges);

// The id a connection's edge gets: a fixed prefix, the source id and handle, the target id and
// handle.
std::string connectionEdgeId(const Connection& c);
// Adds the edge unless an end is missing or an edge with the same ends and handles exists (two
// absent handles are equal); an edge without an id gets connectionEdgeId.
std::vector<GraphEdge> insertEdge(GraphEdge edge, std::vector<GraphEdge> edges);

// A number as the canvas writes it into the page: rounded to hundredths, no trailing zeros, at
// most six significant digits (as printf's %g), never "-0"; non-finite numbers are 0.
std::string drawnNumber(double v);

// --- numbers from stored values
// A finite number, or a text that parses whole as one.
std::optional<double> numberOf(const Json& value);
// A colour the canvas may draw with: "#" and 3, 4, 6 or 8 hex digits, rgb()/rgba()/hsl()/hsla()
// with numbers, or a plain colour name. Anything else is nullopt.
std::optional<std::string> colourOf(const Json& value);
bool isSafeColour(std::string_view text);

// --- layout: where every node is drawn
struct NodeLayout {
  std::size_t index = 0;  // into the node list
  Point absolute;         // top-left corner in board units
  Size size;              // measured, else the node's width / height, else its style's, else 0
  int depth = 0;          // parent steps
  double z = 0;           // stacking level: zIndex, above the parent, selected to the front
  bool operator==(const NodeLayout&) const = default;
};
struct GraphLayout {
  std::vector<NodeLayout> items;                      // one per distinct id (the first of repeated ids), list order
  std::unordered_map<std::string, std::size_t> byId;  // id -> position in items
  const NodeLayout* find(std::string_view id) const;
};
using MeasuredSizes = std::unordered_map<std::string, Size>;
// Non-finite positions count as 0; a missing parent counts as none; a parent loop stops at the
// first repeat.
GraphLayout layoutNodes(const std::vector<GraphNode>& nodes, const MeasuredSizes& measured = {});
// The same, reusing `previous` (the layout of `previousNodes`) while the ids are the same ones in
// the same order (a drag): the index by id is not built again.
GraphLayout relayoutNodes(const std::vector<GraphNode>& nodes, const MeasuredSizes& measured, GraphLayout previous,
                          const std::vector<GraphNode>& previousNodes);
// The size a node is drawn with before or without measurement (width / height, else style).
std::optional<double> styleNumber(const GraphNode& node, std::string_view key);
Box boundsOf(const GraphLayout& layout);  // all nodes; {0,0,0,0} when none

// --- the view
struct Viewport {
  double x = 0, y = 0, zoom = 1;  // screen = board * zoom + (x, y)
  bool operator==(const Viewport&) const = default;
};
inline constexpr double kMinZoom = 0.1;
inline constexpr double kMaxZoom = 2;
double clampZoom(double zoom, double min = kMinZoom, double max = kMaxZoom);
// Zooms to `zoom` (clamped) keeping the board point under `pivot` (pane coordinates) in place.
Viewport zoomAround(const Viewport& v, Point pivot, double zoom, double min = kMinZoom, double max = kMaxZoom);
// The wheel's zoom factor for a deltaY (pixels): smooth, symmetric.
double wheelZoomFactor(double deltaY);
// Fits `bounds` into a pane of `pane` size with `padding` (0.1 = 10 % of the pane on each side),
// zoom at most `max`. Empty bounds are centred at the largest zoom.
Viewport fitView(const Box& bounds, Size pane, double padding = 0.1, double min = kMinZoom, double max = kMaxZoom);
// Pane coordinates to board coordinates and back.
Point toBoard(const Viewport& v, Point pane);
Point toPane(const Viewport& v, Point board);
// Window (client) coordinates to board coordinates, given where the pane lies in the window.
Point windowToBoard(const Viewport& v, const Box& paneInWindow, Point client);

// --- handles and edges
struct HandleSpec {
  std::string id;
  bool source = true;  // false: a target handle
  Side side = Side::Top;
  double offset = 50;  // per cent along the side (top/bottom from the left, left/right from the top)
  double outset = 0;   // how far outside the node's edge its centre lies
  bool operator==(const HandleSpec&) const = default;
};
// The handle's centre on a node drawn at `box`.
Point handlePoint(const Box& box, const HandleSpec& h);

struct EdgePath {
  std::string d;  // SVG path data
  Point label;    // the middle of the path
  bool operator==(const EdgePath&) const = default;
};
// A right-angled path with rounded corners that leaves the source perpendicular to its side and
// enters the target perpendicular to its side; routes around the two boxes when the ends face
// away from each other (self-loops included).
EdgePath smoothStepPath(Point source, Side sourceSide, const Box& sourceBox, Point target, Side targetSide,
                        const Box& targetBox, double radius = 5, double offset = 20);
// The corner points of that path (before rounding), for tests and hit checks.
std::vector<Point> smoothStepPoints(Point source, Side sourceSide, const Box& sourceBox, Point target, Side targetSide,
                                    const Box& targetBox, double offset = 20);

// --- selection, dragging and deletion
// Nodes lying wholly inside the box (board coordinates), in list order.
std::vector<std::string> nodesInsideBox(const std::vector<GraphNode>& nodes, const GraphLayout& layout, const Box& box);
// What a drag that grabbed `grabbed` moves: the selection when it is selected (each node once,
// without the children of a node that moves too), else the node alone. Undraggable nodes stay.
std::vector<std::string> dragSet(const std::vector<GraphNode>& nodes, const std::string& grabbed,
                                 bool defaultDraggable = true);

struct DeletionSet {
  std::vector<std::string> nodeIds;  // list order
  std::vector<std::string> edgeIds;  // list order
  bool empty() const { return nodeIds.empty() && edgeIds.empty(); }
  bool operator==(const DeletionSet&) const = default;
};
// The selected nodes, their contents at any depth, the selected edges and every edge touching a
// deleted node.
DeletionSet deletionSet(const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges);
// Whether a key press on an element of this kind edits text (the deletion key then does nothing):
// input, textarea, select, or content-editable.
bool isEditableKind(std::string_view tagName, std::string_view inputType, bool contentEditable);

// An edge label's lines: broken at spaces (a word longer than a line is cut) so that no line is
// wider than `maxWidth` at the label's estimated character width (0.58 of the font size).
inline constexpr double kEdgeLabelMaxWidth = 220;
std::vector<std::string> wrapEdgeLabel(std::string_view text, double fontSize, double maxWidth = kEdgeLabelMaxWidth);

}  // namespace mirelo::canvas
