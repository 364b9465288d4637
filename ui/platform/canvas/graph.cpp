/*
 * Computes everything the canvas draws or reports without touching the page: change reports,
 * layout, view transforms, edge routes, and the sets of nodes to select, drag or delete. The
 * functions keep no state between calls; they take values and return new ones. layoutNodes or
 * relayoutNodes turns nodes and measured sizes into a GraphLayout, whose boxes then feed boundsOf,
 * nodesInsideBox and, through handlePoint, the edge paths. A layout refers to nodes by index, so
 * it must be used with the same node list it was made from. Input numbers that aren't finite are
 * mostly replaced by a default, so one bad value doesn't spread through the sums.
 */
#include "platform/canvas/graph.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mirelo::canvas {

// Writes a number for path data with at most two decimals and no trailing zeros: 12.5 gives
// "12.5", 3.05 gives "3.05", and -0.004 rounds to "0".
std::string drawnNumber(double v) {
  if (!std::isfinite(v)) return "0";
  double r = std::round(v * 100) / 100;
  if (r == 0) return "0";  // no "-0"
  char buf[32];
  if (std::abs(r) < 10000) {
    // Four whole digits and two decimals at most: what %g prints, without printf's cost.
    long long cents = std::llround(v * 100);
    char* at = buf;
    if (cents < 0) *at++ = '-';
    // The sign is already written, so the digits come from the absolute value. Otherwise -0.5
    // would lose its minus, as its whole part is 0.
    unsigned long long c = static_cast<unsigned long long>(cents < 0 ? -cents : cents);
    at = std::to_chars(at, buf + sizeof buf, c / 100).ptr;
    // The tens digit is written even when it is 0, so 5 hundredths become ".05"; a last digit of 0
    // is left out, so 50 become ".5".
    if (unsigned f = static_cast<unsigned>(c % 100)) {
      *at++ = '.';
      *at++ = static_cast<char>('0' + f / 10);
      if (f % 10) *at++ = static_cast<char>('0' + f % 10);
    }
    return std::string(buf, at);
  }
  // %g keeps six significant digits, so 12345.67 is written as 12345.7.
  std::snprintf(buf, sizeof buf, "%g", r);
  return buf;
}

std::optional<Side> parseSide(std::string_view name) {
  if (name == "top") return Side::Top;
  if (name == "right") return Side::Right;
  if (name == "bottom") return Side::Bottom;
  if (name == "left") return Side::Left;
  return std::nullopt;
}

std::string_view sideName(Side side) {
  switch (side) {
    case Side::Top: return "top";
    case Side::Right: return "right";
    case Side::Bottom: return "bottom";
    case Side::Left: return "left";
  }
  // Reached only by a value outside the enum, which the switch doesn't cover.
  return "top";
}

// ---- reports

NodeChange NodeChange::select(std::string id, bool on) {
  NodeChange c;
  c.kind = Kind::Select;
  c.id = std::move(id);
  c.selected = on;
  return c;
}
NodeChange NodeChange::move(std::string id, Point p, bool dragging) {
  NodeChange c;
  c.kind = Kind::Position;
  c.id = std::move(id);
  c.position = p;
  c.dragging = dragging;
  return c;
}
NodeChange NodeChange::measured(std::string id, Size s) {
  NodeChange c;
  c.kind = Kind::Dimensions;
  c.id = std::move(id);
  c.dimensions = s;
  return c;
}
NodeChange NodeChange::remove(std::string id) {
  NodeChange c;
  c.kind = Kind::Remove;
  c.id = std::move(id);
  return c;
}
NodeChange NodeChange::replace(GraphNode node) {
  NodeChange c;
  c.kind = Kind::Replace;
  // The id has to be copied before the node is moved into item on the next line.
  c.id = node.id;
  c.item = std::move(node);
  return c;
}

// Applies the changes in order to its own copy of the nodes. A change for an unknown id is
// skipped.
std::vector<GraphNode> applyNodeReports(const std::vector<NodeChange>& changes, std::vector<GraphNode> nodes) {
  if (changes.empty()) return nodes;
  // Removals are collected and carried out in one pass at the end. So a removal wins over any
  // other change to that id in the same batch, wherever it stands, and it takes every node with
  // the id, while other changes touch the first one only.
  std::unordered_set<std::string> removed;
  for (const NodeChange& c : changes) {
    if (c.kind == NodeChange::Kind::Remove) {
      removed.insert(c.id);
      continue;
    }
    auto it = std::find_if(nodes.begin(), nodes.end(), [&](const GraphNode& n) { return n.id == c.id; });
    if (it == nodes.end()) continue;
    GraphNode& n = *it;
    switch (c.kind) {
      case NodeChange::Kind::Select: n.selected = c.selected; break;
      case NodeChange::Kind::Position:
        // A report without a position only updates the dragging flag.
        if (c.position) n.position = *c.position;
        n.dragging = c.dragging;
        break;
      case NodeChange::Kind::Dimensions:
        if (c.dimensions) {
          n.width = c.dimensions->width;
          n.height = c.dimensions->height;
          if (c.setStyleSize) {
            // Setting a key on a string or number would throw, so a style that isn't an object is
            // replaced by an empty one.
            if (!n.style.is_object()) n.style = Json::object();
            n.style["width"] = c.dimensions->width;
            n.style["height"] = c.dimensions->height;
          }
        }
        // A size report may carry a position too: resizing from the top or left moves the node's
        // corner as well.
        if (c.position) n.position = *c.position;
        break;
      case NodeChange::Kind::Replace: n = c.item; break;
      case NodeChange::Kind::Remove: break;
    }
  }
  if (!removed.empty()) std::erase_if(nodes, [&](const GraphNode& n) { return removed.count(n.id) > 0; });
  return nodes;
}

std::vector<GraphEdge> applyEdgeReports(const std::vector<EdgeChange>& changes, std::vector<GraphEdge> edges) {
  std::unordered_set<std::string> removed;
  for (const EdgeChange& c : changes) {
    // As with nodes, removals wait until the end; every other kind of change sets the selected
    // flag on the first edge with that id.
    if (c.kind == EdgeChange::Kind::Remove) {
      removed.insert(c.id);
      continue;
    }
    for (GraphEdge& e : edges)
      if (e.id == c.id) {
        e.selected = c.selected;
        break;
      }
  }
  if (!removed.empty()) std::erase_if(edges, [&](const GraphEdge& e) { return removed.count(e.id) > 0; });
  return edges;
}

// Builds the id from both ends, so the same connection gets the same id each time: source "a",
// handle "out", target "b", handle "in" give "graph-edge__aout-bin". A missing handle adds
// nothing.
std::string connectionEdgeId(const Connection& c) {
  return "graph-edge__" + c.source + c.sourceHandle.value_or("") + "-" + c.target + c.targetHandle.value_or("");
}

// Returns the list unchanged when an end is missing or when an edge already joins the same two
// handles.
std::vector<GraphEdge> insertEdge(GraphEdge edge, std::vector<GraphEdge> edges) {
  if (edge.source.empty() || edge.target.empty()) return edges;
  // An absent handle and an empty handle id count as the same handle in the comparison.
  auto handle = [](const std::optional<std::string>& h) { return h.value_or(""); };
  for (const GraphEdge& e : edges)
    if (e.source == edge.source && e.target == edge.target && handle(e.sourceHandle) == handle(edge.sourceHandle) &&
        handle(e.targetHandle) == handle(edge.targetHandle))
      return edges;
  if (edge.id.empty()) edge.id = connectionEdgeId({edge.source, edge.target, edge.sourceHandle, edge.targetHandle});
  edges.push_back(std::move(edge));
  return edges;
}

// ---- numbers and colours

std::optional<double> numberOf(const Json& value) {
  if (value.is_number()) {
    double d = value.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  if (b == e) return std::nullopt;
  // The copy ends at the last non-space character, so strtod's end pointer can be compared with
  // the end of the text.
  std::string t = s.substr(b, e - b);
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  // The whole text must be a number: " 12.5 " gives 12.5, while "12px" gives nothing.
  if (end != t.c_str() + t.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

bool isSafeColour(std::string_view s) {
  // Three forms pass: # with 3, 4, 6 or 8 hex digits, a word of letters only, and rgb, rgba, hsl
  // or hsla with plain arguments. Anything longer than 64 characters is refused first.
  if (s.empty() || s.size() > 64) return false;
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (s[0] == '#') {
    std::size_t n = s.size() - 1;
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    return std::all_of(s.begin() + 1, s.end(), hex);
  }
  auto open = s.find('(');
  // Any word of letters passes; it isn't checked against the known colour names.
  if (open == std::string_view::npos)
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
  std::string_view fn = s.substr(0, open);
  if (fn != "rgb" && fn != "rgba" && fn != "hsl" && fn != "hsla") return false;
  if (s.back() != ')') return false;
  // Letters and inner brackets are refused between the outer brackets, so "rgb(1, 2, 3)" passes
  // while "rgb(var(--x))" and "hsl(120deg, 50%, 50%)" don't.
  for (char c : s.substr(open + 1, s.size() - open - 2))
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',' || c == ' ' || c == '%' || c == '/' ||
          c == '-'))
      return false;
  return true;
}

std::optional<std::string> colourOf(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string& s = value.get_ref<const std::string&>();
  if (!isSafeColour(s)) return std::nullopt;
  return s;
}

// ---- layout

const NodeLayout* GraphLayout::find(std::string_view id) const {
  // The result points into items, so it holds only until that vector is changed or destroyed.
  auto it = byId.find(std::string(id));
  return it == byId.end() ? nullptr : &items[it->second];
}

std::optional<double> styleNumber(const GraphNode& node, std::string_view key) {
  if (!node.style.is_object()) return std::nullopt;
  auto it = node.style.find(key);
  if (it == node.style.end()) return std::nullopt;
  return numberOf(*it);
}

namespace {
double finite(double v) { return std::isfinite(v) ? v : 0; }
// Missing, negative and non-finite sizes all become 0.
double nonNegative(std::optional<double> v) { return v && std::isfinite(*v) && *v > 0 ? *v : 0; }
}  // namespace

namespace {
void placeNodes(GraphLayout& out, const std::vector<GraphNode>& nodes, const MeasuredSizes& measured);
}

// Makes one item per distinct id, in node order. With repeated ids there are fewer items than
// nodes, so an item's place in items and its index into nodes can differ.
GraphLayout layoutNodes(const std::vector<GraphNode>& nodes, const MeasuredSizes& measured) {
  GraphLayout out;
  out.items.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (out.byId.count(nodes[i].id)) continue;  // a repeated id: the first one is drawn
    out.byId.emplace(nodes[i].id, out.items.size());
    NodeLayout l;
    l.index = i;
    out.items.push_back(l);
  }
  // Runs only once byId is complete, because a parent may stand after its child in the list.
  placeNodes(out, nodes, measured);
  return out;
}

// Keeps the id map of the previous layout when the ids and their order haven't changed, as when
// nodes only move, and otherwise builds a new layout. The previous layout is taken by value, so a
// caller can move it in.
GraphLayout relayoutNodes(const std::vector<GraphNode>& nodes, const MeasuredSizes& measured, GraphLayout previous,
                          const std::vector<GraphNode>& previousNodes) {
  // An item count equal to the node count also means that no id is repeated, which is what lets
  // item i stand for node i below.
  bool same = previousNodes.size() == nodes.size() && previous.items.size() == nodes.size();
  for (std::size_t i = 0; same && i < nodes.size(); ++i) same = nodes[i].id == previousNodes[i].id;
  if (!same) return layoutNodes(nodes, measured);
  for (std::size_t i = 0; i < nodes.size(); ++i) previous.items[i] = NodeLayout{i};
  placeNodes(previous, nodes, measured);
  return previous;
}

namespace {
// Works in two passes: sizes, absolute positions and depths first, then the stacking order, which
// needs every depth to be known.
void placeNodes(GraphLayout& out, const std::vector<GraphNode>& nodes, const MeasuredSizes& measured) {
  for (NodeLayout& l : out.items) {
    const GraphNode& n = nodes[l.index];
    // A measured size counts only when both sides are above 0; otherwise the node's own fields are
    // used, then its style.
    if (auto m = measured.find(n.id); m != measured.end() && m->second.width > 0 && m->second.height > 0) {
      l.size = m->second;
    } else {
      // Each side falls back on its own, and a width that is set but unusable gives 0 without
      // asking the style.
      double w = n.width ? nonNegative(n.width) : nonNegative(styleNumber(n, "width"));
      double h = n.height ? nonNegative(n.height) : nonNegative(styleNumber(n, "height"));
      l.size = {w, h};
    }
    // Walk up the parents: the sum of positions, the depth, a loop stops at the first repeat.
    Point abs{finite(n.position.x), finite(n.position.y)};
    int depth = 0;
    std::vector<const GraphNode*> seen;
    const GraphNode* cur = &n;
    // The node itself goes on the list, so a loop that leads back to it is noticed: if A and B are
    // each other's parent, A adds B's position once and stops at depth 1.
    if (!n.parentNode.empty()) seen.push_back(&n);
    while (!cur->parentNode.empty()) {
      const NodeLayout* p = out.find(cur->parentNode);
      // An unknown parent ends the walk, and a node whose direct parent is unknown is placed like
      // a root, at depth 0.
      if (!p) break;
      const GraphNode* parent = &nodes[p->index];
      if (std::find(seen.begin(), seen.end(), parent) != seen.end()) break;
      seen.push_back(parent);
      // Positions are relative to the parent: (10, 10) inside (100, 50) inside (5, 5) gives (115,
      // 65) at depth 2.
      abs.x += finite(parent->position.x);
      abs.y += finite(parent->position.y);
      ++depth;
      cur = parent;
    }
    l.absolute = abs;
    l.depth = depth;
  }
  // Stacking: own zIndex (selected ones to the front), never below the parent + 1. Parents are
  // resolved first by walking in depth order.
  std::vector<std::size_t> order(out.items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Parents have a smaller depth than their children, so p->z is final when a child reads it. The
  // stable sort keeps node order within a depth.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return out.items[a].depth < out.items[b].depth; });
  for (std::size_t i : order) {
    NodeLayout& l = out.items[i];
    const GraphNode& n = nodes[l.index];
    double z = n.zIndex && std::isfinite(*n.zIndex) ? *n.zIndex : 0;
    if (n.selected) z += 1000;
    // A selected parent with zIndex 0 gets 1000, so its unselected child rises to 1001 and stays
    // visible on top of it.
    if (l.depth > 0)
      if (const NodeLayout* p = out.find(n.parentNode)) z = std::max(z, p->z + 1);
    l.z = z;
  }
}
}  // namespace

Box boundsOf(const GraphLayout& layout) {
  // Without this, the infinite start values below would end up in the result.
  if (layout.items.empty()) return {};
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const NodeLayout& l : layout.items) {
    x0 = std::min(x0, l.absolute.x);
    y0 = std::min(y0, l.absolute.y);
    x1 = std::max(x1, l.absolute.x + l.size.width);
    y1 = std::max(y1, l.absolute.y + l.size.height);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

// ---- view

double clampZoom(double zoom, double min, double max) {
  // A NaN fails both comparisons in std::clamp and would come out unchanged, so non-finite zooms
  // become 1, moved into the range if needed.
  if (!std::isfinite(zoom)) return std::clamp(1.0, min, max);
  return std::clamp(zoom, min, max);
}

// Keeps the board point under the pivot where it is. From pan (0, 0) at zoom 1, zooming to 2
// around (100, 50) gives pan (-100, -50), and board point (100, 50) is still drawn at (100, 50).
Viewport zoomAround(const Viewport& v, Point pivot, double zoom, double min, double max) {
  double z = clampZoom(zoom, min, max);
  // Has to be read with the old view, before the new zoom is applied.
  Point board = toBoard(v, pivot);
  return {pivot.x - board.x * z, pivot.y - board.y * z, z};
}

double wheelZoomFactor(double deltaY) {
  if (!std::isfinite(deltaY)) return 1;
  double d = std::clamp(deltaY, -200.0, 200.0);
  // The factor is exponential, so equal steps up and down cancel out. A positive delta zooms out:
  // 100 gives about 0.87, and the clamp keeps one event between about 0.76 and 1.32.
  return std::pow(2.0, -d * 0.002);
}

Viewport fitView(const Box& bounds, Size pane, double padding, double min, double max) {
  // A pane without a size has nothing to fit into, so the view starts unmoved at zoom 1, within
  // the limits.
  if (pane.width <= 0 || pane.height <= 0) return {0, 0, clampZoom(1, min, max)};
  // Starting from the maximum means that bounds without width or height put no limit on the zoom.
  double zoom = max;
  // The padding is a fraction of the pane on each side: 0.1 of a 1000 wide pane leaves 800, so
  // bounds 400 wide allow zoom 2.
  double usableW = pane.width * (1 - 2 * padding), usableH = pane.height * (1 - 2 * padding);
  if (bounds.width > 0) zoom = std::min(zoom, usableW / bounds.width);
  if (bounds.height > 0) zoom = std::min(zoom, usableH / bounds.height);
  zoom = clampZoom(zoom, min, max);
  double cx = bounds.x + bounds.width / 2, cy = bounds.y + bounds.height / 2;
  // Places the middle of the bounds on the middle of the pane, also when clamping has changed the
  // zoom.
  return {pane.width / 2 - cx * zoom, pane.height / 2 - cy * zoom, zoom};
}

// The inverse of toPane; the zoom must not be 0.
Point toBoard(const Viewport& v, Point pane) { return {(pane.x - v.x) / v.zoom, (pane.y - v.y) / v.zoom}; }
Point toPane(const Viewport& v, Point board) { return {board.x * v.zoom + v.x, board.y * v.zoom + v.y}; }
// Window coordinates first lose the pane's corner, because toBoard expects a point measured from
// it.
Point windowToBoard(const Viewport& v, const Box& paneInWindow, Point client) {
  return toBoard(v, {client.x - paneInWindow.x, client.y - paneInWindow.y});
}

// ---- handles and paths

Point handlePoint(const Box& b, const HandleSpec& h) {
  // The offset is a percentage along the side, 50 when it isn't finite, and the outset pushes the
  // point away from the box. For a 200 by 100 box at (0, 0), side Right with offset 25 and outset
  // 4 gives (204, 25).
  double f = std::clamp(std::isfinite(h.offset) ? h.offset : 50.0, 0.0, 100.0) / 100;
  switch (h.side) {
    case Side::Top: return {b.x + b.width * f, b.y - h.outset};
    case Side::Bottom: return {b.x + b.width * f, b.bottom() + h.outset};
    case Side::Left: return {b.x - h.outset, b.y + b.height * f};
    case Side::Right: return {b.right() + h.outset, b.y + b.height * f};
  }
  return {b.x, b.y};
}

namespace {

// Unit vectors pointing out of the box; y grows downwards, so Top is negative.
Point dirOf(Side s) {
  switch (s) {
    case Side::Top: return {0, -1};
    case Side::Bottom: return {0, 1};
    case Side::Left: return {-1, 0};
    case Side::Right: return {1, 0};
  }
  return {0, 0};
}
bool horizontal(Side s) { return s == Side::Left || s == Side::Right; }
double dot(Point a, Point b) { return a.x * b.x + a.y * b.y; }
Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }

// Drops repeated points and points in the middle of a straight run.
std::vector<Point> simplify(const std::vector<Point>& pts) {
  std::vector<Point> out;
  for (const Point& p : pts) {
    if (!out.empty() && std::abs(out.back().x - p.x) < 1e-9 && std::abs(out.back().y - p.y) < 1e-9) continue;
    if (out.size() >= 2) {
      Point a = out[out.size() - 2], b = out.back();
      // Moving the last point along, instead of adding another, leaves only real corners: (0, 0),
      // (5, 0), (9, 0) becomes (0, 0), (9, 0). The small tolerance absorbs rounding in the sums.
      bool straight = (std::abs(a.x - b.x) < 1e-9 && std::abs(b.x - p.x) < 1e-9) ||
                      (std::abs(a.y - b.y) < 1e-9 && std::abs(b.y - p.y) < 1e-9);
      if (straight) out.back() = p;
      else out.push_back(p);
    } else {
      out.push_back(p);
    }
  }
  return out;
}

// A route is usable when it never doubles back on itself: it keeps going away from the source
// after the stub and comes into the target's stub without turning back.
bool usable(const std::vector<Point>& mid, Point ds, Point dt) {
  // Both stub ends have fallen together, so there is no segment to check.
  if (mid.size() < 2) return true;
  Point first = sub(mid[1], mid[0]);
  Point last = sub(mid.back(), mid[mid.size() - 2]);
  if (dot(first, ds) < -1e-9) return false;
  // dt points out of the target, so the route must arrive against it or across it. For a Top side
  // (0, -1), coming down gives a negative product and passes, while coming up is refused.
  if (dot(last, dt) > 1e-9) return false;
  for (std::size_t i = 2; i < mid.size(); ++i) {
    Point a = sub(mid[i - 1], mid[i - 2]), b = sub(mid[i], mid[i - 1]);
    if (dot(a, b) < -1e-9) return false;  // a reversal
  }
  return true;
}

std::string num(double v) { return drawnNumber(v); }

}  // namespace

// Leaves each handle by a straight stub of length offset, then joins the stub ends by the first
// usable route: direct ones first, detours after. The result includes both handle points and has
// only real corners.
std::vector<Point> smoothStepPoints(Point s, Side ss, const Box& sb, Point t, Side ts, const Box& tb, double offset) {
  Point ds = dirOf(ss), dt = dirOf(ts);
  Point s1{s.x + ds.x * offset, s.y + ds.y * offset};
  Point t1{t.x + dt.x * offset, t.y + dt.y * offset};
  double mx = (s1.x + t1.x) / 2, my = (s1.y + t1.y) / 2;
  std::vector<std::vector<Point>> candidates;
  // One corner when the sides are perpendicular.
  if (horizontal(ss) != horizontal(ts)) {
    // The corner continues the source's stub and then turns into the target's: a horizontal source
    // runs to the target's x before it changes y.
    if (horizontal(ss)) candidates.push_back({s1, {t1.x, s1.y}, t1});
    else candidates.push_back({s1, {s1.x, t1.y}, t1});
  }
  // Two corners through the middle, on the stub's axis first.
  std::vector<Point> viaX{s1, {mx, s1.y}, {mx, t1.y}, t1};
  std::vector<Point> viaY{s1, {s1.x, my}, {t1.x, my}, t1};
  // The route that continues the source's stub is tried first. From a Bottom side at (0, 0) to a
  // Top side at (100, 100) with offset 20, viaY crosses at y 50 and gives (0, 0), (0, 50), (100,
  // 50), (100, 100).
  if (horizontal(ss)) candidates.push_back(viaX), candidates.push_back(viaY);
  else candidates.push_back(viaY), candidates.push_back(viaX);
  // Around both boxes: below, above, right, left.
  double below = std::max(sb.bottom(), tb.bottom()) + offset, above = std::min(sb.y, tb.y) - offset;
  // Each detour line lies a full offset beyond both boxes, so its long run passes clear of them.
  double right = std::max(sb.right(), tb.right()) + offset, left = std::min(sb.x, tb.x) - offset;
  // With vertical set, v is a y that the route reaches by going up or down first; otherwise it is
  // an x reached sideways.
  auto around = [&](bool vertical, double v) -> std::vector<Point> {
    if (vertical) return {s1, {s1.x, v}, {t1.x, v}, t1};
    return {s1, {v, s1.y}, {v, t1.y}, t1};
  };
  std::vector<Point> chosen;
  for (auto& c : candidates)
    if (usable(simplify(c), ds, dt)) {
      chosen = c;
      break;
    }
  // The detours are made only when no direct route serves (most edges need none).
  for (int i = 0; i < 4 && chosen.empty(); ++i) {
    std::vector<Point> a = i == 0   ? around(true, below)
                           : i == 1 ? around(true, above)
                           : i == 2 ? around(false, right)
                                    : around(false, left);
    // When the source leaves the bottom of a box directly under its target and enters the target's
    // top, the below and above detours shrink to a line straight back through both boxes and are
    // refused, so the one on the right is taken.
    if (usable(simplify(a), ds, dt)) chosen = std::move(a);
  }
  // When no route passes, the middle route is drawn even though it doubles back, so an edge always
  // has a path.
  if (chosen.empty()) chosen = horizontal(ss) ? viaX : viaY;
  std::vector<Point> all{s};
  all.insert(all.end(), chosen.begin(), chosen.end());
  all.push_back(t);
  // The stubs lie in line with the handle points, so their ends drop out here unless the route
  // turns there.
  return simplify(all);
}

// Draws the route as straight lines joined by quadratic curves, with each corner as the control
// point of its curve.
EdgePath smoothStepPath(Point s, Side ss, const Box& sb, Point t, Side ts, const Box& tb, double radius,
                        double offset) {
  std::vector<Point> pts = smoothStepPoints(s, ss, sb, t, ts, tb, offset);
  EdgePath out;
  if (pts.empty()) return out;
  std::string d = "M" + num(pts[0].x) + " " + num(pts[0].y);
  for (std::size_t i = 1; i + 1 < pts.size(); ++i) {
    Point a = pts[i - 1], p = pts[i], b = pts[i + 1];
    double la = std::hypot(p.x - a.x, p.y - a.y), lb = std::hypot(b.x - p.x, b.y - p.y);
    // Two corners share the leg between them, so each may use at most half of it: a leg of 6 with
    // radius 5 gives 3 at both ends, and the curves meet without overlapping.
    double r = std::min({radius, la / 2, lb / 2});
    // Dividing by 1 when a leg has no length avoids a NaN in the path.
    Point ua{(p.x - a.x) / (la ? la : 1), (p.y - a.y) / (la ? la : 1)};
    Point ub{(b.x - p.x) / (lb ? lb : 1), (b.y - p.y) / (lb ? lb : 1)};
    Point from{p.x - ua.x * r, p.y - ua.y * r}, to{p.x + ub.x * r, p.y + ub.y * r};
    d += "L" + num(from.x) + " " + num(from.y) + "Q" + num(p.x) + " " + num(p.y) + " " + num(to.x) + " " + num(to.y);
  }
  d += "L" + num(pts.back().x) + " " + num(pts.back().y);
  out.d = std::move(d);
  // The label sits halfway along the path.
  double total = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) total += std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
  // Measured along the square corners, not the curves. Legs of 50, 100 and 50 put the halfway
  // point at 100, which is the middle of the second leg.
  double half = total / 2, run = 0;
  // Stays the label's place when the path has no length, as the loop below then finds no leg to
  // divide.
  out.label = pts[0];
  for (std::size_t i = 1; i < pts.size(); ++i) {
    double len = std::hypot(pts[i].x - pts[i - 1].x, pts[i].y - pts[i - 1].y);
    if (run + len >= half && len > 0) {
      double f = (half - run) / len;
      out.label = {pts[i - 1].x + (pts[i].x - pts[i - 1].x) * f, pts[i - 1].y + (pts[i].y - pts[i - 1].y) * f};
      break;
    }
    run += len;
  }
  return out;
}

// ---- selection, dragging, deletion

std::vector<std::string> nodesInsideBox(const std::vector<GraphNode>& nodes, const GraphLayout& layout,
                                        const Box& box) {
  // Dragging left or up gives a negative width or height. The corner is shifted before the sign is
  // turned: x 100 with width -40 becomes x 60 with width 40.
  Box b = box;
  if (b.width < 0) b.x += b.width, b.width = -b.width;
  if (b.height < 0) b.y += b.height, b.height = -b.height;
  std::vector<std::string> out;
  for (const NodeLayout& l : layout.items) {
    const GraphNode& n = nodes[l.index];
    if (n.selectable == false) continue;
    // A node has to lie wholly inside; touching the border counts, partly covered doesn't.
    if (l.absolute.x >= b.x && l.absolute.y >= b.y && l.absolute.x + l.size.width <= b.right() &&
        l.absolute.y + l.size.height <= b.bottom())
      out.push_back(n.id);
  }
  return out;
}

std::vector<std::string> dragSet(const std::vector<GraphNode>& nodes, const std::string& grabbed,
                                 bool defaultDraggable) {
  auto find = [&](const std::string& id) -> const GraphNode* {
    for (const GraphNode& n : nodes)
      if (n.id == id) return &n;
    return nullptr;
  };
  const GraphNode* g = find(grabbed);
  if (!g) return {};
  auto draggable = [&](const GraphNode& n) { return n.draggable.value_or(defaultDraggable); };
  // An unselected node moves alone, whatever else is selected; a fixed one gives an empty set.
  if (!g->selected) return draggable(*g) ? std::vector<std::string>{g->id} : std::vector<std::string>{};
  std::unordered_set<std::string> moving;
  std::vector<const GraphNode*> picked;
  for (const GraphNode& n : nodes)
    if (n.selected && draggable(n) && moving.insert(n.id).second) picked.push_back(&n);
  // A node whose ancestor also moves is carried by it.
  std::vector<std::string> out;
  for (const GraphNode* n : picked) {
    bool carried = false;
    // Remembers the parents already visited, so a loop among them ends the walk.
    std::unordered_set<std::string> seen{n->id};
    for (const GraphNode* cur = n; !cur->parentNode.empty();) {
      if (!seen.insert(cur->parentNode).second) break;
      // Positions are relative to the parent, so moving both a node and its ancestor would shift
      // the node twice.
      if (moving.count(cur->parentNode)) {
        carried = true;
        break;
      }
      cur = find(cur->parentNode);
      if (!cur) break;
    }
    if (!carried) out.push_back(n->id);
  }
  return out;
}

DeletionSet deletionSet(const std::vector<GraphNode>& nodes, const std::vector<GraphEdge>& edges) {
  std::unordered_set<std::string> ids;
  for (const GraphNode& n : nodes)
    if (n.selected) ids.insert(n.id);
  // Contents at any depth: add children of deleted nodes until nothing changes.
  for (bool grew = !ids.empty(); grew;) {
    // Repeated because a child may stand before its parent in the list and be missed by one pass.
    // It ends because ids only grows and can't exceed the nodes.
    grew = false;
    for (const GraphNode& n : nodes)
      if (!n.parentNode.empty() && ids.count(n.parentNode) && ids.insert(n.id).second) grew = true;
  }
  DeletionSet out;
  // Keeps the result in node order and lists a repeated id once.
  std::unordered_set<std::string> listed;
  for (const GraphNode& n : nodes)
    if (ids.count(n.id) && listed.insert(n.id).second) out.nodeIds.push_back(n.id);
  // An edge goes when it is selected itself or when either of its ends is deleted.
  for (const GraphEdge& e : edges)
    if (e.selected || ids.count(e.source) || ids.count(e.target)) out.edgeIds.push_back(e.id);
  return out;
}

bool isEditableKind(std::string_view tagName, std::string_view inputType, bool contentEditable) {
  if (contentEditable) return true;
  std::string tag(tagName);
  // The page reports HTML tag names in capitals, so "TEXTAREA" has to match as well.
  for (char& c : tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (tag == "textarea" || tag == "select") return true;
  // Any input: a colour or range control in a dialog is no place to delete the selection from.
  (void)inputType;
  return tag == "input";
}

std::vector<std::string> wrapEdgeLabel(std::string_view text, double fontSize, double maxWidth) {
  // Estimates a character at 0.58 of the font size: size 10 and width 120 allow 20 characters a
  // line. A line holds at least 8, and the inner minimum of 1 avoids dividing by zero.
  const std::size_t perLine =
      std::max<std::size_t>(8, static_cast<std::size_t>(maxWidth / std::max(1.0, fontSize * 0.58)));
  auto chars = [](std::string_view s) {
    std::size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and aren't counted, so an accented letter of
    // two bytes is one character.
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
  };
  std::vector<std::string> lines;
  std::string line;
  std::size_t lineChars = 0;
  auto flush = [&] {
    // An empty line is never stored, so repeated line breaks leave no blank lines.
    if (!line.empty()) lines.push_back(std::move(line));
    line.clear();
    lineChars = 0;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n') {
      if (text[i] == '\n') flush();
      ++i;
      continue;
    }
    std::size_t end = text.find_first_of(" \n", i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view word = text.substr(i, end - i);
    i = end;
    std::size_t n = chars(word);
    // The extra 1 is the space before the word.
    if (lineChars > 0 && lineChars + 1 + n <= perLine) {
      line += ' ';
      line += word;
      lineChars += 1 + n;
      continue;
    }
    flush();
    // A word longer than a line is cut at whole characters.
    while (n > perLine) {
      std::size_t at = 0, taken = 0;
      while (at < word.size() && taken < perLine) {
        // Steps over the first byte and then over its continuation bytes, so the cut never splits
        // a character.
        ++at;
        while (at < word.size() && (static_cast<unsigned char>(word[at]) & 0xC0) == 0x80) ++at;
        ++taken;
      }
      lines.emplace_back(word.substr(0, at));
      word.remove_prefix(at);
      n -= taken;
    }
    // What is left of a cut word stays open for the next words: with 8 per line, 20 letters give
    // two full lines and a third starting with 4.
    line = std::string(word);
    lineChars = n;
  }
  flush();
  return lines;
}

}  // namespace mirelo::canvas
