// The canvas component. One transformed layer (graph-viewport) holds the edges (SVG) and the
// nodes; pan and zoom write only its transform, the dot pattern and the minimap's view, so they
// never render. Pointer input is delegated: the root listens once and classifies the target by
// walking up to it (handle, resize grip, node, edge, minimap or the empty pane); a gesture then
// follows the pointer on the window until it is released.
#include "platform/canvas/canvas.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/core/utf8.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"

namespace mirelo::canvas {

using namespace mirelo::ui;

namespace {

std::size_t g_wrapperRenders = 0;
std::size_t g_edgeRenders = 0;

std::string px(double v) {
  char buf[48];
  if (!std::isfinite(v)) v = 0;
  if (std::abs(v) >= 1e12) {
    std::snprintf(buf, sizeof buf, "%.2fpx", v);
    return buf;
  }
  // Two decimals, as printf's %.2f writes them (written by hand: this runs for every node).
  long long cents = std::llround(v * 100);
  char* at = buf;
  if (cents < 0 || (cents == 0 && std::signbit(v))) *at++ = '-';
  unsigned long long c = static_cast<unsigned long long>(cents < 0 ? -cents : cents);
  at = std::to_chars(at, buf + sizeof buf, c / 100).ptr;
  *at++ = '.';
  *at++ = static_cast<char>('0' + c % 100 / 10);
  *at++ = static_cast<char>('0' + c % 10);
  *at++ = 'p';
  *at++ = 'x';
  return std::string(buf, at);
}
std::string numText(double v) { return drawnNumber(v); }
bool hasToken(std::string_view list, std::string_view token) {
  std::size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && list[i] == ' ') ++i;
    std::size_t j = list.find(' ', i);
    if (j == std::string_view::npos) j = list.size();
    if (list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}
std::string safeColour(const std::string& c, const char* fallback) { return isSafeColour(c) ? c : fallback; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The shared state of one canvas: the latest lists and settings, measurements, the view, the
// registered handles and the gesture in progress.
class CanvasState : public std::enable_shared_from_this<CanvasState> {
 public:
  GraphCanvasProps props;
  GraphLayout layout;
  MeasuredSizes measured;
  std::unordered_set<std::string> measuredOnce;
  std::unordered_map<std::string, Size> pendingSizes;
  bool sizeFlushScheduled = false;
  Viewport vp;
  bool fitted = false;
  std::unordered_map<std::string, std::vector<HandleSpec>> handles;
  std::uint64_t handlesVersion = 0;  // bumped whenever a handle comes or goes
  std::function<void()> rerender;
  std::function<void(bool)> setConnecting;
  // Handle dots are drawn only where they can be used: on the node under the pointer, on the
  // node a connection starts from, and everywhere while a connection is drawn.
  std::string hovered;
  bool connectingAll = false;

  // elements
  dom::NodeId root = dom::kNoNode, viewportEl = dom::kNoNode, pattern = dom::kNoNode, dot = dom::kNoNode,
              connLine = dom::kNoNode, selBox = dom::kNoNode, miniSvg = dom::kNoNode, miniMask = dom::kNoNode,
              miniView = dom::kNoNode;
  Box miniBox;  // the board area the minimap shows
  // The pane's size, kept by a size observer: drawing never asks the page for layout.
  Size paneSize;
  dom::ObserverId paneObserver = 0;
  dom::NodeId observedRoot = dom::kNoNode;

  // subscribers
  struct Sub {
    int id;
    std::function<void()> fn;
  };
  std::vector<Sub> listSubs, sizeSubs, handleSubs;
  int nextSub = 1;

  // --- gestures
  enum class Kind { None, Pan, Box, Drag, Connect, Resize, Minimap, Pinch };
  struct Gesture {
    Kind kind = Kind::None;
    int pointerId = -1;
    Point startClient, lastClient;
    bool moved = false;
    bool panEnabled = false;  // Pan: moves the view; otherwise only a click on the pane
    bool viaSpace = false;
    // Drag
    std::string grabbed;
    std::vector<std::pair<std::string, Point>> moving;  // id, start position
    Point startBoard;
    // Connect
    std::string fromNode, fromHandle;
    bool fromSource = true;
    Point fromPoint;
    Side fromSide = Side::Top;
    std::optional<std::pair<std::string, HandleSpec>> snapped;
    // Resize
    std::string grip;
    Size startSize;
    Point startPos;
    double minW = 10, minH = 10;
    // Box
    Point boxStart;
  } g;
  std::vector<dom::ListenerId> windowListeners;
  std::optional<std::pair<std::string, HandleSpec>> clickStart;  // the first handle of a click-connect
  std::optional<std::string> clickStartNode;
  bool spaceHeld = false;
  dom::FrameId autoPanFrame = 0;
  Point autoPan;
  // touches for pinch
  std::unordered_map<int, Point> touches;
  double pinchStartDistance = 0, pinchStartZoom = 1;

  // One size observer measures every node wrapper.
  dom::ObserverId nodeObserver = 0;
  std::unordered_map<dom::NodeId, std::string> observedNodes;

  ~CanvasState() {
    endGesture();
    if (paneObserver) dom::document().unobserveSize(paneObserver);
    if (nodeObserver) dom::document().unobserveSize(nodeObserver);
  }

  void observeNode(dom::NodeId el, const std::string& id) {
    dom::Dom& d = page();
    if (!nodeObserver) {
      std::weak_ptr<CanvasState> weak = weak_from_this();
      nodeObserver = d.createSizeObserver([weak](dom::NodeId el, dom::Rect r) {
        auto s = weak.lock();
        if (!s) return;
        auto it = s->observedNodes.find(el);
        if (it != s->observedNodes.end()) s->measuredSize(it->second, {r.width, r.height});
      });
      if (!nodeObserver) return;
    }
    observedNodes[el] = id;
    d.observeSizeOf(nodeObserver, el);
  }
  void unobserveNode(dom::NodeId el, const std::string& id) {
    if (nodeObserver) page().unobserveSizeOf(nodeObserver, el);
    observedNodes.erase(el);
    measured.erase(id);
    measuredOnce.erase(id);
  }

  void observePane() {
    if (observedRoot == root) return;
    dom::Dom& d = page();
    if (paneObserver) d.unobserveSize(paneObserver);
    paneObserver = 0;
    observedRoot = root;
    if (!root) return;
    std::weak_ptr<CanvasState> weak = weak_from_this();
    paneObserver = d.observeSize(root, [weak](dom::Rect r) {
      auto s = weak.lock();
      if (!s) return;
      s->paneSize = {r.width, r.height};
      s->fitIfFirst();
      s->applyMinimap();
    });
  }

  dom::Dom& page() { return dom::document(); }

  // ---- reports
  // Selections reported since the caller last drew the canvas: a second click can come before
  // the next frame, and must see the first one's selection.
  std::unordered_map<std::string, bool> selectionSinceDraw;
  bool isSelected(const GraphNode& n) const {
    auto it = selectionSinceDraw.find(n.id);
    return it == selectionSinceDraw.end() ? n.selected : it->second;
  }
  std::vector<GraphNode> nodesWithSelection() const {
    std::vector<GraphNode> out = props.nodes;
    for (GraphNode& n : out) n.selected = isSelected(n);
    return out;
  }

  void reportNodes(std::vector<NodeChange> changes) {
    for (const NodeChange& c : changes)
      if (c.kind == NodeChange::Kind::Select) selectionSinceDraw[c.id] = c.selected;
    if (!changes.empty() && props.onNodesChange) props.onNodesChange(std::move(changes));
  }
  void reportEdges(std::vector<EdgeChange> changes) {
    if (!changes.empty() && props.onEdgesChange) props.onEdgesChange(std::move(changes));
  }

  const GraphNode* node(const std::string& id) const {
    const NodeLayout* l = layout.find(id);
    return l ? &props.nodes[l->index] : nullptr;
  }
  Box boxOf(const std::string& id) const {
    const NodeLayout* l = layout.find(id);
    if (!l) return {};
    return {l->absolute.x, l->absolute.y, l->size.width, l->size.height};
  }

  // ---- subscribers
  int subscribe(std::vector<Sub>& list, std::function<void()> fn) {
    int id = nextSub++;
    list.push_back({id, std::move(fn)});
    return id;
  }
  static void unsubscribe(std::vector<Sub>& list, int id) {
    std::erase_if(list, [id](const Sub& s) { return s.id == id; });
  }
  static void notify(const std::vector<Sub>& list) {
    auto copy = list;
    for (auto& s : copy) s.fn();
  }

  // ---- the view
  Box paneRect() { return root ? toBox(page().boundingRect(root)) : Box{}; }
  static Box toBox(dom::Rect r) { return {r.x, r.y, r.width, r.height}; }
  // Where the pane lies in the window is read once per gesture: it does not move meanwhile,
  // and asking the page each move would force a layout.
  std::optional<Box> gesturePane;
  Box paneNow() { return gesturePane ? *gesturePane : paneRect(); }
  Point panePoint(Point client) {
    Box r = paneNow();
    return {client.x - r.x, client.y - r.y};
  }

  void setViewport(Viewport v) {
    v.zoom = clampZoom(v.zoom, props.minZoom, props.maxZoom);
    if (!std::isfinite(v.x)) v.x = 0;
    if (!std::isfinite(v.y)) v.y = 0;
    vp = v;
    applyViewport();
  }

  void applyViewport() {
    dom::Dom& d = page();
    if (viewportEl)
      d.setStyle(viewportEl, "transform", "translate(" + px(vp.x) + ", " + px(vp.y) + ") scale(" + numText(vp.zoom) + ")");
    if (pattern) {
      double gap = std::max(1.0, props.background.gap) * vp.zoom;
      d.setAttribute(pattern, "width", numText(gap));
      d.setAttribute(pattern, "height", numText(gap));
      d.setAttribute(pattern, "x", numText(std::fmod(vp.x, gap)));
      d.setAttribute(pattern, "y", numText(std::fmod(vp.y, gap)));
      if (dot) {
        d.setAttribute(dot, "cx", numText(gap / 2));
        d.setAttribute(dot, "cy", numText(gap / 2));
        d.setAttribute(dot, "r", numText(std::max(0.2, props.background.size * vp.zoom / 2)));
      }
    }
    applyMinimap();
  }

  // The minimap shows the nodes and the view; its box keeps the minimap's aspect ratio.
  void applyMinimap() {
    if (!miniSvg) return;
    Point a = toBoard(vp, {0, 0}), b = toBoard(vp, {paneSize.width, paneSize.height});
    Box view{a.x, a.y, b.x - a.x, b.y - a.y};
    Box all = boundsOf(layout);
    if (layout.items.empty()) all = view;
    double x0 = std::min(all.x, view.x), y0 = std::min(all.y, view.y);
    double x1 = std::max(all.right(), view.right()), y1 = std::max(all.bottom(), view.bottom());
    double w = std::max(1.0, x1 - x0), h = std::max(1.0, y1 - y0);
    double mw = props.minimap.width, mh = props.minimap.height;
    double scale = std::max(w / mw, h / mh);
    double pad = 5 * scale;
    double bw = mw * scale + 2 * pad, bh = mh * scale + 2 * pad;
    miniBox = {x0 - (bw - w) / 2, y0 - (bh - h) / 2, bw, bh};
    dom::Dom& d = page();
    d.setAttribute(miniSvg, "viewBox", numText(miniBox.x) + " " + numText(miniBox.y) + " " + numText(miniBox.width) + " " +
                                           numText(miniBox.height));
    if (miniMask) {
      auto rect = [](const Box& r) {
        return "M" + numText(r.x) + " " + numText(r.y) + "h" + numText(r.width) + "v" + numText(r.height) + "h" +
               numText(-r.width) + "z";
      };
      d.setAttribute(miniMask, "d", rect(miniBox) + rect(view));
    }
    if (miniView) {
      d.setAttribute(miniView, "x", numText(view.x));
      d.setAttribute(miniView, "y", numText(view.y));
      d.setAttribute(miniView, "width", numText(std::max(0.0, view.width)));
      d.setAttribute(miniView, "height", numText(std::max(0.0, view.height)));
    }
  }

  void fitIfFirst() {
    if (fitted || layout.items.empty()) return;
    for (const NodeLayout& l : layout.items)
      if (!measuredOnce.count(props.nodes[l.index].id)) return;
    if (paneSize.width <= 0 || paneSize.height <= 0) return;
    fitted = true;
    setViewport(fitView(boundsOf(layout), paneSize, props.fitPadding, props.minZoom, props.maxZoom));
  }

  // ---- measurements
  void measuredSize(const std::string& id, Size s) {
    pendingSizes[id] = s;
    if (sizeFlushScheduled) return;
    sizeFlushScheduled = true;
    std::weak_ptr<CanvasState> weak = weak_from_this();
    dom::scheduler().setTimeout([weak] {
      if (auto self = weak.lock()) self->flushSizes();
    }, 0);
  }

  void flushSizes() {
    sizeFlushScheduled = false;
    auto sizes = std::move(pendingSizes);
    pendingSizes.clear();
    std::vector<NodeChange> changes;
    bool changed = false;
    for (auto& [id, s] : sizes) {
      if (!layout.find(id)) continue;
      measuredOnce.insert(id);
      auto old = measured.find(id);
      if (old == measured.end() || !(old->second == s)) changed = true;
      measured[id] = s;
      const GraphNode* n = node(id);
      if (!n) continue;
      if (!n->width || !n->height || std::abs(*n->width - s.width) > 0.5 || std::abs(*n->height - s.height) > 0.5)
        changes.push_back(NodeChange::measured(id, s));
    }
    if (changed) {
      layout = relayoutNodes(props.nodes, measured, std::move(layout), props.nodes);
      notify(sizeSubs);
      if (rerender) rerender();
    }
    fitIfFirst();
    applyMinimap();
    reportNodes(std::move(changes));
  }

  // ---- handles
  std::optional<HandleSpec> handle(const std::string& nodeId, const std::optional<std::string>& id, bool source) const {
    auto it = handles.find(nodeId);
    if (it == handles.end() || it->second.empty()) {
      if (id) return std::nullopt;
      return HandleSpec{"", source, source ? Side::Bottom : Side::Top, 50, 0};
    }
    for (const HandleSpec& h : it->second)
      if (id ? h.id == *id : h.source == source) return h;
    if (!id) return it->second.front();
    return std::nullopt;
  }

  // The nearest handle within the snap radius of a board point, never the start handle.
  std::optional<std::pair<std::string, HandleSpec>> nearestHandle(Point board) const {
    double best = props.connectionRadius / vp.zoom;
    std::optional<std::pair<std::string, HandleSpec>> found;
    for (auto& [nodeId, specs] : handles) {
      const NodeLayout* l = layout.find(nodeId);
      if (!l) continue;
      Box b{l->absolute.x, l->absolute.y, l->size.width, l->size.height};
      for (const HandleSpec& h : specs) {
        if (nodeId == g.fromNode && h.id == g.fromHandle) continue;
        Point p = handlePoint(b, h);
        double dist = std::hypot(p.x - board.x, p.y - board.y);
        if (dist <= best) best = dist, found = std::make_pair(nodeId, h);
      }
    }
    return found;
  }

  // ---- target classification
  struct Hit {
    enum class Kind { Pane, Node, Handle, Grip, Edge, Minimap, Outside } kind = Kind::Outside;
    std::string nodeId, handleId, edgeId, grip;
    bool handleSource = true;
    bool noDrag = false;
    bool inDragHandle = false;
    double minW = 10, minH = 10;
  };
  Hit classify(dom::NodeId target) {
    dom::Dom& d = page();
    Hit hit;
    bool decided = false;
    std::vector<std::string> classesBelowNode;
    for (dom::NodeId n = target; n != dom::kNoNode; n = d.parent(n)) {
      if (n == root) {
        if (!decided) hit.kind = Hit::Kind::Pane;
        return hit;
      }
      std::string cls = d.attribute(n, "class").value_or("");
      if (!decided) {
        if (auto h = d.attribute(n, "data-handle-id")) {
          hit.kind = Hit::Kind::Handle;
          hit.handleId = *h;
          hit.handleSource = d.attribute(n, "data-handle-type").value_or("source") == "source";
          decided = true;
        } else if (auto gname = d.attribute(n, "data-grip")) {
          hit.kind = Hit::Kind::Grip;
          hit.grip = *gname;
          hit.minW = numberOf(Json(d.attribute(n, "data-min-width").value_or("10"))).value_or(10);
          hit.minH = numberOf(Json(d.attribute(n, "data-min-height").value_or("10"))).value_or(10);
          decided = true;
        }
      }
      if (hasToken(cls, "graph-nodrag")) hit.noDrag = true;
      if (hasToken(cls, "graph-node")) {
        hit.nodeId = d.attribute(n, "data-id").value_or("");
        if (!decided) hit.kind = Hit::Kind::Node;
        if (const GraphNode* gn = node(hit.nodeId); gn && gn->dragHandle.size() > 1 && gn->dragHandle[0] == '.') {
          std::string want = gn->dragHandle.substr(1);
          for (auto& c : classesBelowNode)
            if (hasToken(c, want)) hit.inDragHandle = true;
        }
        // keep walking: the node must lie inside this canvas
        decided = true;
        continue;
      }
      classesBelowNode.push_back(cls);
      if (!decided && hasToken(cls, "graph-edge")) {
        hit.kind = Hit::Kind::Edge;
        hit.edgeId = d.attribute(n, "data-id").value_or("");
        decided = true;
      } else if (!decided && hasToken(cls, "graph-minimap")) {
        hit.kind = Hit::Kind::Minimap;
        decided = true;
      } else if (!decided && hasToken(cls, "graph-pane")) {
        hit.kind = Hit::Kind::Pane;
        decided = true;
      }
    }
    return Hit{};  // not inside this canvas
  }

  // ---- selection helpers
  std::vector<NodeChange> clearSelectionChanges(const std::string& keep = "") {
    std::vector<NodeChange> out;
    for (const GraphNode& n : props.nodes)
      if (isSelected(n) && n.id != keep) out.push_back(NodeChange::select(n.id, false));
    return out;
  }
  std::vector<EdgeChange> clearEdgeSelection(const std::string& keep = "") {
    std::vector<EdgeChange> out;
    for (const GraphEdge& e : props.edges)
      if (e.selected && e.id != keep) out.push_back({EdgeChange::Kind::Select, e.id, false});
    return out;
  }

  // ---- pointer input
  void pointerDown(dom::Event& e) {
    int pointerId = static_cast<int>(e.number("pointerId"));
    Point client{e.clientX(), e.clientY()};
    if (e.string("pointerType") == "touch") {
      touches[pointerId] = client;
      if (touches.size() == 2) {
        startPinch();
        return;
      }
    }
    if (e.button() != 0 || g.kind != Kind::None) return;
    Hit hit = classify(e.target());
    if (hit.kind == Hit::Kind::Outside) return;
    gesturePane = paneRect();
    bool editable = !props.readOnly;
    g = Gesture{};
    g.pointerId = pointerId;
    g.startClient = g.lastClient = client;

    if (spaceHeld && hit.kind != Hit::Kind::Minimap) {
      g.kind = Kind::Pan;
      g.panEnabled = true;
      g.viaSpace = true;
    } else if (hit.kind == Hit::Kind::Handle && editable && props.nodesConnectable && !hit.nodeId.empty()) {
      startConnect(hit);
    } else if (hit.kind == Hit::Kind::Grip && editable && !hit.nodeId.empty()) {
      const GraphNode* n = node(hit.nodeId);
      if (!n) return;
      g.kind = Kind::Resize;
      g.grabbed = hit.nodeId;
      g.grip = hit.grip;
      const NodeLayout* l = layout.find(hit.nodeId);
      // The size it is drawn with: its style's while one is set, else as measured.
      g.startSize = {styleNumber(*n, "width").value_or(l->size.width), styleNumber(*n, "height").value_or(l->size.height)};
      g.startPos = n->position;
      g.minW = hit.minW;
      g.minH = hit.minH;
    } else if (hit.kind == Hit::Kind::Node || hit.kind == Hit::Kind::Handle || hit.kind == Hit::Kind::Grip) {
      nodeDown(hit, e);
    } else if (hit.kind == Hit::Kind::Edge) {
      if (editable && props.edgesFocusable && !hit.edgeId.empty()) {
        reportNodes(clearSelectionChanges());
        auto ch = clearEdgeSelection(hit.edgeId);
        ch.push_back({EdgeChange::Kind::Select, hit.edgeId, true});
        reportEdges(std::move(ch));
      }
      return;
    } else if (hit.kind == Hit::Kind::Minimap) {
      g.kind = Kind::Minimap;
      minimapTo(client);
    } else if (hit.kind == Hit::Kind::Pane) {
      if (e.shiftKey()) {
        g.kind = Kind::Box;
        g.boxStart = panePoint(client);
      } else {
        g.kind = Kind::Pan;
        g.panEnabled = props.panOnDrag;
      }
    }
    if (g.kind == Kind::None) return;
    listenWindow();
  }

  void nodeDown(const Hit& hit, dom::Event& e) {
    const GraphNode* n = node(hit.nodeId);
    if (!n) return;
    bool additive = e.ctrlKey() || e.metaKey();
    bool wasSelected = isSelected(*n);
    if (n->selectable.value_or(true)) {
      if (additive) {
        reportNodes({NodeChange::select(n->id, !wasSelected)});
      } else if (!wasSelected) {
        auto ch = clearSelectionChanges(n->id);
        ch.push_back(NodeChange::select(n->id, true));
        reportNodes(std::move(ch));
        reportEdges(clearEdgeSelection());
      }
    }
    if (props.readOnly || !props.nodesDraggable || hit.noDrag) return;
    if (!n->dragHandle.empty() && !hit.inDragHandle) return;
    // Nodes may have been replaced by the selection report: look again.
    n = node(hit.nodeId);
    if (!n) return;
    std::vector<std::string> ids;
    if (wasSelected && !(additive)) ids = dragSet(nodesWithSelection(), n->id, props.nodesDraggable);
    else if (n->draggable.value_or(props.nodesDraggable)) ids = {n->id};
    if (ids.empty()) return;
    g.kind = Kind::Drag;
    g.grabbed = n->id;
    for (auto& id : ids)
      if (const GraphNode* m = node(id)) g.moving.push_back({id, m->position});
    g.startBoard = toBoard(vp, panePoint(g.startClient));
  }

  void startConnect(const Hit& hit) {
    const NodeLayout* l = layout.find(hit.nodeId);
    auto spec = handle(hit.nodeId, hit.handleId, hit.handleSource);
    if (!l || !spec) return;
    g.kind = Kind::Connect;
    g.fromNode = hit.nodeId;
    g.fromHandle = hit.handleId;
    g.fromSource = spec->source;
    g.fromSide = spec->side;
    g.fromPoint = handlePoint(boxOf(hit.nodeId), *spec);
  }

  void listenWindow() {
    dom::Dom& d = page();
    std::weak_ptr<CanvasState> weak = weak_from_this();
    windowListeners.push_back(d.addListener(dom::kWindow, "pointermove", false, [weak](dom::Event& e) {
      if (auto s = weak.lock()) s->pointerMove(e);
    }));
    windowListeners.push_back(d.addListener(dom::kWindow, "pointerup", false, [weak](dom::Event& e) {
      if (auto s = weak.lock()) s->pointerUp(e, false);
    }));
    windowListeners.push_back(d.addListener(dom::kWindow, "pointercancel", false, [weak](dom::Event& e) {
      if (auto s = weak.lock()) s->pointerUp(e, true);
    }));
  }

  void endGesture() {
    for (dom::ListenerId id : windowListeners) dom::document().removeListener(id);
    windowListeners.clear();
    if (autoPanFrame) dom::scheduler().cancelAnimationFrame(autoPanFrame);
    autoPanFrame = 0;
    g = Gesture{};
    gesturePane.reset();
  }

  void pointerMove(dom::Event& e) {
    Point client{e.clientX(), e.clientY()};
    if (e.string("pointerType") == "touch" && touches.count(static_cast<int>(e.number("pointerId")))) {
      touches[static_cast<int>(e.number("pointerId"))] = client;
      if (g.kind == Kind::Pinch) {
        movePinch();
        return;
      }
    }
    if (g.kind == Kind::None || static_cast<int>(e.number("pointerId")) != g.pointerId) return;
    moveTo(client);
  }

  void moveTo(Point client) {
    Point delta{client.x - g.lastClient.x, client.y - g.lastClient.y};
    g.lastClient = client;
    if (!g.moved && std::hypot(client.x - g.startClient.x, client.y - g.startClient.y) < 3) return;
    bool first = !g.moved;
    g.moved = true;
    switch (g.kind) {
      case Kind::Pan:
        if (g.panEnabled) setViewport({vp.x + delta.x, vp.y + delta.y, vp.zoom});
        break;
      case Kind::Box: {
        Point p = panePoint(client);
        Box b{std::min(p.x, g.boxStart.x), std::min(p.y, g.boxStart.y), std::abs(p.x - g.boxStart.x), std::abs(p.y - g.boxStart.y)};
        if (selBox) {
          dom::Dom& d = page();
          d.setStyle(selBox, "display", "block");
          d.setStyle(selBox, "left", px(b.x));
          d.setStyle(selBox, "top", px(b.y));
          d.setStyle(selBox, "width", px(b.width));
          d.setStyle(selBox, "height", px(b.height));
        }
        break;
      }
      case Kind::Drag: {
        autoPanNear(client);
        dragTo(client, true);
        break;
      }
      case Kind::Connect: {
        if (first) markConnecting(true);
        autoPanNear(client);
        drawConnection(client);
        break;
      }
      case Kind::Resize: resizeTo(client, true); break;
      case Kind::Minimap: minimapTo(client); break;
      default: break;
    }
  }

  void dragTo(Point client, bool dragging) {
    Point now = toBoard(vp, panePoint(client));
    Point d{now.x - g.startBoard.x, now.y - g.startBoard.y};
    std::vector<NodeChange> ch;
    ch.reserve(g.moving.size());
    for (auto& [id, start] : g.moving) ch.push_back(NodeChange::move(id, {start.x + d.x, start.y + d.y}, dragging));
    reportNodes(std::move(ch));
  }

  void resizeTo(Point client, bool resizing) {
    double dx = (client.x - g.startClient.x) / vp.zoom, dy = (client.y - g.startClient.y) / vp.zoom;
    bool l = g.grip.find('l') != std::string::npos, r = g.grip.find('r') != std::string::npos;
    bool t = g.grip.find('t') != std::string::npos, b = g.grip.find('b') != std::string::npos;
    double w = g.startSize.width, h = g.startSize.height;
    Point pos = g.startPos;
    if (r) w = std::max(g.minW, g.startSize.width + dx);
    if (l) {
      w = std::max(g.minW, g.startSize.width - dx);
      pos.x = g.startPos.x + (g.startSize.width - w);
    }
    if (b) h = std::max(g.minH, g.startSize.height + dy);
    if (t) {
      h = std::max(g.minH, g.startSize.height - dy);
      pos.y = g.startPos.y + (g.startSize.height - h);
    }
    NodeChange c = NodeChange::measured(g.grabbed, {w, h});
    c.resizing = resizing;
    c.setStyleSize = true;
    if (l || t) c.position = pos;
    reportNodes({c});
  }

  void drawConnection(Point client) {
    Point board = toBoard(vp, panePoint(client));
    g.snapped = nearestHandle(board);
    Point end = board;
    Side endSide = g.fromSide == Side::Top ? Side::Bottom : g.fromSide == Side::Bottom ? Side::Top
                 : g.fromSide == Side::Left ? Side::Right : Side::Left;
    Box endBox{board.x, board.y, 0, 0};
    if (g.snapped) {
      endBox = boxOf(g.snapped->first);
      end = handlePoint(endBox, g.snapped->second);
      endSide = g.snapped->second.side;
    }
    if (connLine) {
      EdgePath p = smoothStepPath(g.fromPoint, g.fromSide, boxOf(g.fromNode), end, endSide, endBox);
      page().setAttribute(connLine, "d", p.d);
      page().setStyle(connLine, "display", "inline");
    }
  }

  void connect(const std::string& aNode, const HandleSpec& a, const std::string& bNode, const HandleSpec& b) {
    if (!props.onConnect) return;
    if (aNode == bNode && a.id == b.id) return;
    Connection c;
    if (a.source) c = {aNode, bNode, a.id.empty() ? std::nullopt : std::optional<std::string>(a.id),
                       b.id.empty() ? std::nullopt : std::optional<std::string>(b.id)};
    else c = {bNode, aNode, b.id.empty() ? std::nullopt : std::optional<std::string>(b.id),
              a.id.empty() ? std::nullopt : std::optional<std::string>(a.id)};
    props.onConnect(std::move(c));
  }

  void pointerUp(dom::Event& e, bool cancelled) {
    int pid = static_cast<int>(e.number("pointerId"));
    touches.erase(pid);
    if (g.kind == Kind::Pinch) {
      if (touches.size() < 2) endGesture();
      return;
    }
    if (g.kind == Kind::None || pid != g.pointerId) return;
    Point client{e.clientX(), e.clientY()};
    if (!cancelled && !(client == g.lastClient)) moveTo(client);
    Gesture done = g;
    std::optional<Box> pane = gesturePane;
    endGesture();
    gesturePane = pane;  // the finishing work below still measures from where the gesture began
    if (cancelled) {
      finishConnectLine();
      return;
    }
    switch (done.kind) {
      case Kind::Pan:
        if (!done.moved && !done.viaSpace) paneClick(client);
        break;
      case Kind::Box: {
        if (selBox) page().setStyle(selBox, "display", "none");
        if (!done.moved) {
          paneClick(client);
          break;
        }
        Point a = toBoard(vp, done.boxStart), b = toBoard(vp, panePoint(client));
        auto inside = nodesInsideBox(props.nodes, layout, {a.x, a.y, b.x - a.x, b.y - a.y});
        std::unordered_set<std::string> in(inside.begin(), inside.end());
        std::vector<NodeChange> ch;
        for (const GraphNode& n : props.nodes)
          if (isSelected(n) != (in.count(n.id) > 0)) ch.push_back(NodeChange::select(n.id, !isSelected(n)));
        reportNodes(std::move(ch));
        break;
      }
      case Kind::Drag:
        if (done.moved) {
          g = done;  // dragTo reads the gesture
          dragTo(client, false);
          g = Gesture{};
          std::vector<std::string> ids;
          for (auto& [id, p] : done.moving) ids.push_back(id);
          if (props.onNodeDragStop) props.onNodeDragStop(std::move(ids));
        }
        break;
      case Kind::Connect: {
        if (done.moved) {
          finishConnectLine();
          auto from = handle(done.fromNode, done.fromHandle, done.fromSource);
          if (from && done.snapped) connect(done.fromNode, *from, done.snapped->first, done.snapped->second);
          clickStart.reset();
        } else {
          clickConnect(done);
        }
        break;
      }
      case Kind::Resize:
        if (done.moved) {
          g = done;
          resizeTo(client, false);
          g = Gesture{};
        }
        break;
      default: break;
    }
  }

  void markConnecting(bool on) {
    if (setConnecting) setConnecting(on);
    if (connectingAll != on) {
      connectingAll = on;
      notify(handleSubs);
    }
  }
  void setHovered(const std::string& id) {
    if (hovered == id) return;
    hovered = id;
    notify(handleSubs);
  }
  bool handlesVisible(const std::string& id) const {
    return connectingAll || hovered == id || (g.kind == Kind::Connect && g.fromNode == id) ||
           (clickStart && clickStart->first == id);
  }
  void pointerOver(dom::Event& e) {
    Hit hit = classify(e.target());
    setHovered(hit.kind == Hit::Kind::Node || hit.kind == Hit::Kind::Handle || hit.kind == Hit::Kind::Grip ? hit.nodeId : "");
  }

  void finishConnectLine() {
    if (connLine) page().setStyle(connLine, "display", "none");
    markConnecting(clickStart.has_value());
  }

  void clickConnect(const Gesture& done) {
    auto spec = handle(done.fromNode, done.fromHandle, done.fromSource);
    if (!spec) return;
    if (clickStart && !(clickStart->first == done.fromNode && clickStart->second.id == done.fromHandle)) {
      auto first = *clickStart;
      clickStart.reset();
      markConnecting(false);
      connect(first.first, first.second, done.fromNode, *spec);
      return;
    }
    clickStart = std::make_pair(done.fromNode, *spec);
    markConnecting(true);
  }

  void paneClick(Point client) {
    if (clickStart) {
      clickStart.reset();
      markConnecting(false);
    }
    reportNodes(clearSelectionChanges());
    reportEdges(clearEdgeSelection());
    if (props.onPaneClick) props.onPaneClick(client);
  }

  // ---- dragging near the border pans
  void autoPanNear(Point client) {
    Box r = paneNow();
    double margin = 40, speed = 12;
    if (r.width <= 3 * margin || r.height <= 3 * margin) {
      autoPan = {};
      return;
    }
    Point p{client.x - r.x, client.y - r.y};
    Point a{0, 0};
    if (p.x < margin) a.x = speed * (1 - std::max(0.0, p.x) / margin);
    else if (p.x > r.width - margin) a.x = -speed * (1 - std::max(0.0, r.width - p.x) / margin);
    if (p.y < margin) a.y = speed * (1 - std::max(0.0, p.y) / margin);
    else if (p.y > r.height - margin) a.y = -speed * (1 - std::max(0.0, r.height - p.y) / margin);
    autoPan = a;
    if ((a.x != 0 || a.y != 0) && !autoPanFrame) scheduleAutoPan();
  }
  void scheduleAutoPan() {
    std::weak_ptr<CanvasState> weak = weak_from_this();
    autoPanFrame = dom::scheduler().requestAnimationFrame([weak](double) {
      auto s = weak.lock();
      if (!s) return;
      s->autoPanFrame = 0;
      if ((s->g.kind != Kind::Drag && s->g.kind != Kind::Connect) || (s->autoPan.x == 0 && s->autoPan.y == 0)) return;
      s->setViewport({s->vp.x + s->autoPan.x, s->vp.y + s->autoPan.y, s->vp.zoom});
      if (s->g.kind == Kind::Drag) s->dragTo(s->g.lastClient, true);
      else s->drawConnection(s->g.lastClient);
      s->autoPanNear(s->g.lastClient);
    });
  }

  // ---- minimap
  void minimapTo(Point client) {
    if (!miniSvg) return;
    dom::Rect r = page().boundingRect(miniSvg);
    if (r.width <= 0 || r.height <= 0) return;
    Point board{miniBox.x + (client.x - r.x) / r.width * miniBox.width, miniBox.y + (client.y - r.y) / r.height * miniBox.height};
    Box pane = paneNow();
    setViewport({pane.width / 2 - board.x * vp.zoom, pane.height / 2 - board.y * vp.zoom, vp.zoom});
  }

  // ---- pinch with two touches
  void startPinch() {
    endGesture();
    auto it = touches.begin();
    Point a = it->second, b = std::next(it)->second;
    pinchStartDistance = std::max(1.0, std::hypot(a.x - b.x, a.y - b.y));
    pinchStartZoom = vp.zoom;
    g.kind = Kind::Pinch;
    listenWindow();
  }
  void movePinch() {
    if (touches.size() < 2) return;
    auto it = touches.begin();
    Point a = it->second, b = std::next(it)->second;
    double dist = std::hypot(a.x - b.x, a.y - b.y);
    Point mid = panePoint({(a.x + b.x) / 2, (a.y + b.y) / 2});
    setViewport(zoomAround(vp, mid, pinchStartZoom * dist / pinchStartDistance, props.minZoom, props.maxZoom));
  }

  // ---- wheel, double click, menu, keys
  void wheel(dom::Event& e) {
    e.preventDefault();
    Hit hit = classify(e.target());
    double dy = e.number("deltaY");
    if (e.number("deltaMode") == 1) dy *= 16;
    double factor = e.ctrlKey() ? std::pow(2.0, -std::clamp(dy, -100.0, 100.0) * 0.01) : wheelZoomFactor(dy);
    Box pane = paneRect();
    Point pivot = hit.kind == Hit::Kind::Minimap ? Point{pane.width / 2, pane.height / 2} : panePoint({e.clientX(), e.clientY()});
    setViewport(zoomAround(vp, pivot, vp.zoom * factor, props.minZoom, props.maxZoom));
  }

  void doubleClick(dom::Event& e) {
    Hit hit = classify(e.target());
    if (hit.kind == Hit::Kind::Edge) {
      for (const GraphEdge& ed : props.edges)
        if (ed.id == hit.edgeId) {
          if (props.onEdgeDoubleClick) props.onEdgeDoubleClick(ed);
          break;
        }
      return;
    }
    if (hit.kind != Hit::Kind::Pane) return;
    setViewport(zoomAround(vp, panePoint({e.clientX(), e.clientY()}), vp.zoom * 2, props.minZoom, props.maxZoom));
  }

  void contextMenu(dom::Event& e) {
    Hit hit = classify(e.target());
    if (hit.kind != Hit::Kind::Pane) return;
    if (props.suppressWindowMenu) e.preventDefault();
    if (props.onPaneContextMenu) props.onPaneContextMenu({e.clientX(), e.clientY()});
  }

  bool focusInEditable() {
    dom::Dom& d = page();
    dom::NodeId a = d.activeElement();
    if (a <= dom::kBody) return false;
    dom::PropValue tag = d.property(a, "tagName");
    dom::PropValue type = d.property(a, "type");
    dom::PropValue ce = d.property(a, "isContentEditable");
    return isEditableKind(tag.type == dom::PropValue::Type::String ? tag.string : "",
                          type.type == dom::PropValue::Type::String ? type.string : "",
                          ce.type == dom::PropValue::Type::Bool && ce.boolean);
  }

  void keyDown(dom::Event& e) {
    std::string key = e.key();
    if (key == " " && !focusInEditable()) {
      spaceHeld = true;
      return;
    }
    if (key == "Escape" && clickStart) {
      clickStart.reset();
      markConnecting(false);
      return;
    }
    if (props.readOnly || props.deleteKey.empty() || key != props.deleteKey) return;
    if (focusInEditable()) return;
    DeletionSet del = deletionSet(nodesWithSelection(), props.edges);
    if (del.empty()) return;
    e.preventDefault();
    std::vector<GraphNode> removed;
    std::unordered_set<std::string> ids(del.nodeIds.begin(), del.nodeIds.end());
    for (const GraphNode& n : props.nodes)
      if (ids.count(n.id)) removed.push_back(n);
    std::vector<NodeChange> nch;
    for (auto& id : del.nodeIds) nch.push_back(NodeChange::remove(id));
    std::vector<EdgeChange> ech;
    for (auto& id : del.edgeIds) ech.push_back({EdgeChange::Kind::Remove, id, false});
    // Nodes first: a caller that holds some of them back (a frame awaiting an answer) knows
    // which edges to keep when the edge removals arrive.
    reportNodes(std::move(nch));
    reportEdges(std::move(ech));
    if (props.onNodesDelete && !removed.empty()) props.onNodesDelete(std::move(removed));
  }
  void keyUp(dom::Event& e) {
    if (e.key() == " ") spaceHeld = false;
  }
};

// ---------------------------------------------------------------------------------------------
// GraphCanvasApi

const std::vector<GraphNode>& GraphCanvasApi::nodes() const {
  static const std::vector<GraphNode> none;
  return m_state ? m_state->props.nodes.get() : none;
}
std::optional<Size> GraphCanvasApi::measuredSize(const std::string& id) const {
  if (!m_state) return std::nullopt;
  auto it = m_state->measured.find(id);
  if (it == m_state->measured.end()) return std::nullopt;
  return it->second;
}
void GraphCanvasApi::updateNode(const std::string& id, const std::function<void(GraphNode&)>& change) const {
  if (!m_state) return;
  const GraphNode* n = m_state->node(id);
  if (!n) return;
  GraphNode copy = *n;
  change(copy);
  copy.id = id;
  m_state->reportNodes({NodeChange::replace(std::move(copy))});
}
void GraphCanvasApi::updateNodeData(const std::string& id, const Json& patch) const {
  updateNode(id, [&](GraphNode& n) {
    if (!n.data.is_object()) n.data = Json::object();
    if (patch.is_object()) n.data.update(patch);
  });
}
Point GraphCanvasApi::windowToBoard(Point client) const {
  if (!m_state) return client;
  return canvas::windowToBoard(m_state->vp, m_state->paneRect(), client);
}
Viewport GraphCanvasApi::viewport() const { return m_state ? m_state->vp : Viewport{}; }

namespace {

Context<std::shared_ptr<CanvasState>> g_scope(nullptr);
Context<std::string> g_nodeId{std::string()};

std::shared_ptr<CanvasState> currentState() { return useContext(g_scope); }

// ---- nodes

Element PlainNode(const NodeProps& p) {
  std::string label = p.data.is_object() && p.data.contains("label") && p.data["label"].is_string()
                          ? p.data["label"].get<std::string>()
                          : p.id;
  return div({cls("graph-node-plain")}, {label});
}

struct WrapperProps {
  GraphNode node;
  Point at;
  double z = 0;
  NodeComponent component = nullptr;
  bool readOnly = false;
  bool draggable = true;
  bool operator==(const WrapperProps&) const = default;
};

// Properties shared by pointer: a node or edge that did not change keeps its very description,
// so the render compares one pointer instead of the node.
template <typename T>
struct SharedProps {
  std::shared_ptr<const T> p;
  bool operator==(const SharedProps& o) const { return p == o.p; }
};

Element NodeWrapper(const SharedProps<WrapperProps>& shared) {
  const WrapperProps& p = *shared.p;
  ++g_wrapperRenders;
  auto state = currentState();
  NodeRef& el = useRef<dom::NodeId>();
  // Each mounted wrapper joins the canvas's one size observer.
  useEffect(
      [&el, state, id = p.node.id] {
        if (!el.current || !state) return Cleanup();
        dom::NodeId node = el.current;
        state->observeNode(node, id);
        return Cleanup([node, weak = std::weak_ptr<CanvasState>(state), id] {
          if (auto s = weak.lock()) s->unobserveNode(node, id);
        });
      },
      deps(p.node.id));
  const GraphNode& n = p.node;
  auto w = styleNumber(n, "width"), h = styleNumber(n, "height");
  std::string classes = "graph-node graph-node-" + (n.type.empty() ? std::string("default") : n.type);
  if (n.selected) classes += " graph-selected";
  if (n.dragging) classes += " graph-dragging";
  if (p.draggable && !p.readOnly) classes += " graph-draggable";
  NodeProps np{n.id, n.type, n.data, n.selected, p.readOnly};
  return div({ref(el), cls(classes), attr("data-id", n.id),
              style("transform", "translate(" + px(p.at.x) + ", " + px(p.at.y) + ")"),
              // 0 is left unwritten: the transform already makes the wrapper a stacking
              // context, where z-index 0 and auto paint alike.
              when(std::round(p.z) != 0, style("z-index", numText(std::round(p.z)))),
              when(w && *w > 0, style("width", px(w.value_or(0)))), when(h && *h > 0, style("height", px(h.value_or(0))))},
             {provide(g_nodeId, n.id, {memo(p.component ? p.component : &PlainNode, std::move(np))})});
}

// ---- edges

struct EdgeViewProps {
  std::string id;
  std::string d;
  Point label;
  std::string stroke;
  double strokeWidth = 2;
  // False when the edges' layer already draws with this colour or width (the path inherits it).
  bool ownStroke = true, ownWidth = true;
  bool animated = false;
  bool selected = false;
  std::optional<std::string> text;
  std::string textFill = "#334155";
  double fontWeight = 500, fontSize = 12;
  std::string bgFill = "#ffffff";
  double bgOpacity = 1;
  std::string bgStroke;
  double bgStrokeWidth = 0;
  double padX = 2, padY = 2, radius = 2;
  bool operator==(const EdgeViewProps&) const = default;
};

Element EdgeView(const SharedProps<EdgeViewProps>& shared) {
  const EdgeViewProps& p = *shared.p;
  ++g_edgeRenders;
  std::string classes = "graph-edge";
  if (p.selected) classes += " graph-selected";
  if (p.animated) classes += " graph-edge--animated";
  Props path{cls("graph-edge-path"), attr("d", p.d)};
  if (p.ownStroke) path.push_back(attr("stroke", p.stroke));
  if (p.ownWidth) path.push_back(attr("stroke-width", numText(p.strokeWidth)));
  Children parts{svgEl("path", std::move(path)), svgEl("path", {cls("graph-edge-hit"), attr("d", p.d)})};
  if (p.text) {
    // The label's box is estimated from the text, so it needs no layout pass.
    double w = static_cast<double>(utf8::characterCount(*p.text)) * p.fontSize * 0.58 + 2 * p.padX;
    double h = p.fontSize * 1.25 + 2 * p.padY;
    Props bg{cls("graph-edge-label-bg"), attr("x", numText(-w / 2)), attr("y", numText(-h / 2)), attr("width", numText(w)),
             attr("height", numText(h)), attr("rx", numText(p.radius)), attr("ry", numText(p.radius)),
             attr("fill", p.bgFill), attr("fill-opacity", numText(p.bgOpacity))};
    if (!p.bgStroke.empty()) {
      bg.push_back(attr("stroke", p.bgStroke));
      bg.push_back(attr("stroke-width", numText(p.bgStrokeWidth)));
    }
    // The label draws no stroke unless its box asks for one: none is inherited from the layer.
    parts.push_back(svgEl("g", {cls("graph-edge-label"), attr("stroke", "none"), attr("transform", "translate(" + numText(p.label.x) + " " + numText(p.label.y) + ")")},
                          {svgEl("rect", std::move(bg)),
                           svgEl("text", {cls("graph-edge-label-text"), attr("text-anchor", "middle"), attr("dominant-baseline", "central"),
                                          attr("fill", p.textFill), attr("font-weight", numText(p.fontWeight)),
                                          attr("font-size", numText(p.fontSize))},
                                 {*p.text})}));
  }
  return svgEl("g", {cls(classes), attr("data-id", p.id)}, std::move(parts));
}

double jsonNumber(const Json& obj, const char* key, double fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return numberOf(*it).value_or(fallback);
}
std::string jsonColour(const Json& obj, const char* key, const std::string& fallback) {
  if (!obj.is_object()) return fallback;
  auto it = obj.find(key);
  if (it == obj.end()) return fallback;
  return colourOf(*it).value_or(fallback);
}

// The stroke most edges share: the edges' layer draws with it, so their paths write only what differs.
struct EdgeLook {
  std::string stroke = "#b1b1b7";
  double width = 1;
  std::uint64_t version = 0;  // bumped when the look changes: every path is drawn again
};
std::string edgeStroke(const GraphEdge& e) { return jsonColour(e.style, "stroke", "#b1b1b7"); }
double edgeWidth(const GraphEdge& e) { return jsonNumber(e.style, "strokeWidth", 1); }
void updateEdgeLook(EdgeLook& look, const std::vector<GraphEdge>& edges) {
  std::vector<std::pair<std::string, std::size_t>> strokes;
  std::vector<std::pair<double, std::size_t>> widths;
  auto count = [](auto& list, auto value) {
    for (auto& [v, n] : list)
      if (v == value) return void(++n);
    list.emplace_back(std::move(value), 1);
  };
  for (const GraphEdge& e : edges) {
    // A few distinct looks at most on a board; many means nothing is shared worth finding.
    if (strokes.size() < 8) count(strokes, edgeStroke(e));
    if (widths.size() < 8) count(widths, edgeWidth(e));
  }
  auto most = [](auto& list, auto fallback) {
    std::size_t best = 0;
    for (auto& [v, n] : list)
      if (n > best) best = n, fallback = v;
    return fallback;
  };
  std::string stroke = most(strokes, look.stroke);
  double width = most(widths, look.width);
  if (stroke == look.stroke && width == look.width) return;
  look.stroke = std::move(stroke);
  look.width = width;
  ++look.version;
}

struct EdgeGeometryKey {
  Point s, t;
  Side ss = Side::Top, ts = Side::Top;
  Box sb, tb;
  bool operator==(const EdgeGeometryKey&) const = default;
};

// ---- groups

// Long lists are drawn in groups of a few dozen members: a render compares one description per
// group, and a drag redraws only the groups holding what moved. A member keeps its group while
// it lives (its element, state and focus stay put); a new one joins the last group with room.
class Groups {
 public:
  static constexpr std::size_t kSize = 32;
  void begin() {
    ++m_round;
    m_met = 0;
  }
  std::size_t of(const std::string& id) {
    auto [it, fresh] = m_of.try_emplace(id);
    if (fresh) {
      std::size_t g = m_counts.size();
      if (!m_counts.empty() && m_counts.back() < kSize) g = m_counts.size() - 1;
      else
        for (std::size_t i = 0; i < m_counts.size(); ++i)
          if (m_counts[i] < kSize) {
            g = i;
            break;
          }
      if (g == m_counts.size()) m_counts.push_back(0);
      ++m_counts[g];
      it->second.group = g;
    }
    if (it->second.round != m_round) ++m_met;
    it->second.round = m_round;
    return it->second.group;
  }
  // Members not met since begin() leave their groups.
  void end() {
    if (m_met == m_of.size()) return;
    for (auto it = m_of.begin(); it != m_of.end();) {
      if (it->second.round == m_round) {
        ++it;
        continue;
      }
      --m_counts[it->second.group];
      it = m_of.erase(it);
    }
    while (!m_counts.empty() && m_counts.back() == 0) m_counts.pop_back();
  }

 private:
  struct Member {
    std::size_t group = 0;
    std::uint64_t round = 0;
  };
  std::unordered_map<std::string, Member> m_of;
  std::vector<std::size_t> m_counts;
  std::uint64_t m_round = 0;
  std::size_t m_met = 0;
};

// One group of node wrappers or edges, compared member by member (pointers).
template <typename T>
struct GroupProps {
  std::vector<std::shared_ptr<const T>> items;
  bool operator==(const GroupProps&) const = default;
};
Element NodeGroup(const GroupProps<WrapperProps>& p) {
  Children out;
  out.reserve(p.items.size());
  for (const auto& w : p.items) out.push_back(memo(NodeWrapper, SharedProps<WrapperProps>{w}).keyed(w->node.id));
  return fragment(std::move(out));
}
Element EdgeGroup(const GroupProps<EdgeViewProps>& p) {
  Children out;
  out.reserve(p.items.size());
  for (const auto& v : p.items) out.push_back(memo(EdgeView, SharedProps<EdgeViewProps>{v}).keyed(v->id));
  return fragment(std::move(out));
}
template <typename T>
void placeInGroup(std::vector<GroupProps<T>>& groups, std::size_t g, std::shared_ptr<const T> item) {
  if (g >= groups.size()) groups.resize(g + 1);
  groups[g].items.push_back(std::move(item));
}
template <typename T, typename F>
Children groupElements(std::vector<GroupProps<T>>& groups, F draw) {
  Children out;
  out.reserve(groups.size() + 1);
  for (std::size_t g = 0; g < groups.size(); ++g)
    if (!groups[g].items.empty()) out.push_back(memo(draw, std::move(groups[g])).keyed(std::to_string(g)));
  return out;
}

// ---- minimap

// All node outlines in one path: one element however many nodes there are.
struct MiniNodesProps {
  std::string d, selected;
  bool operator==(const MiniNodesProps&) const = default;
};
Element MiniNodes(const MiniNodesProps& p) {
  return fragment({svgEl("path", {cls("graph-minimap-node"), attr("d", p.d)}),
                   svgEl("path", {cls("graph-minimap-node graph-selected"), attr("d", p.selected)})});
}

}  // namespace

// ---------------------------------------------------------------------------------------------

Element GraphCanvasScope(const GraphCanvasScopeProps& p) {
  auto& state = useRef<std::shared_ptr<CanvasState>>();
  if (!state.current) state.current = std::make_shared<CanvasState>();
  return provide(g_scope, state.current, p.children);
}

GraphCanvasApi useGraphCanvas() { return GraphCanvasApi(currentState()); }
const std::string& useNodeId() { return useContext(g_nodeId); }

std::optional<Size> useNodeSize(const std::string& id) {
  auto state = currentState();
  auto size = useState(std::optional<Size>());
  useEffect(
      [state, size, id] {
        if (!state) return Cleanup();
        auto read = [state, size, id] {
          auto it = state->measured.find(id);
          size.set(it == state->measured.end() ? std::nullopt : std::optional<Size>(it->second));
        };
        read();
        int sub = state->subscribe(state->sizeSubs, read);
        return Cleanup([weak = std::weak_ptr<CanvasState>(state), sub] {
          if (auto s = weak.lock()) CanvasState::unsubscribe(s->sizeSubs, sub);
        });
      },
      deps(id));
  return *size;
}

int useChildCount(const std::string& id) {
  auto state = currentState();
  auto count = useState(0);
  useEffect(
      [state, count, id] {
        if (!state) return Cleanup();
        auto read = [state, count, id] {
          int c = 0;
          for (const GraphNode& n : state->props.nodes)
            if (n.parentNode == id) ++c;
          count.set(c);
        };
        read();
        int sub = state->subscribe(state->listSubs, read);
        return Cleanup([weak = std::weak_ptr<CanvasState>(state), sub] {
          if (auto s = weak.lock()) CanvasState::unsubscribe(s->listSubs, sub);
        });
      },
      deps(id));
  return *count;
}

namespace {
Element handleDot(const GraphHandleProps& p) {
  std::string pos = numText(std::clamp(std::isfinite(p.offset) ? p.offset : 50.0, 0.0, 100.0)) + "%";
  Props props{cls("graph-handle graph-handle-" + std::string(sideName(p.side)) +
                  (p.source ? " graph-handle--source" : " graph-handle--target") + (p.className.empty() ? "" : " " + p.className)),
              attr("data-handle-id", p.id), attr("data-handle-type", p.source ? "source" : "target")};
  switch (p.side) {
    case Side::Top: props.push_back(style("left", pos)), props.push_back(style("top", px(-p.outset))); break;
    case Side::Bottom: props.push_back(style("left", pos)), props.push_back(style("top", "calc(100% + " + px(p.outset) + ")")); break;
    case Side::Left: props.push_back(style("top", pos)), props.push_back(style("left", px(-p.outset))); break;
    case Side::Right: props.push_back(style("top", pos)), props.push_back(style("left", "calc(100% + " + px(p.outset) + ")")); break;
  }
  return div(std::move(props));
}
}  // namespace

Element GraphHandles(const GraphHandlesProps& p) {
  auto state = currentState();
  const std::string& nodeId = useNodeId();
  auto visible = useState(false);
  // One shared copy of the list while it stays the same: the effect, its cleanup and the
  // comparison with the next render hold it by pointer (a board builds hundreds at once).
  auto& shared = useRef<std::shared_ptr<const std::vector<GraphHandleProps>>>();
  if (!shared.current || *shared.current != p.handles)
    shared.current = std::make_shared<const std::vector<GraphHandleProps>>(p.handles);
  // The specs are registered whether or not the dots are drawn: edges and snapping use them.
  useEffect(
      [state, nodeId, handles = shared.current] {
        if (!state || nodeId.empty()) return Cleanup();
        auto& list = state->handles[nodeId];
        for (const GraphHandleProps& h : *handles) {
          std::erase_if(list, [&](const HandleSpec& x) { return x.id == h.id; });
          list.push_back(HandleSpec{h.id, h.source, h.side, h.offset, h.outset});
        }
        ++state->handlesVersion;
        if (state->rerender) state->rerender();
        return Cleanup([weak = std::weak_ptr<CanvasState>(state), nodeId, handles] {
          auto s = weak.lock();
          if (!s) return;
          auto it = s->handles.find(nodeId);
          if (it == s->handles.end()) return;
          for (const GraphHandleProps& h : *handles)
            std::erase_if(it->second, [&](const HandleSpec& x) { return x.id == h.id; });
          if (it->second.empty()) s->handles.erase(it);
          ++s->handlesVersion;
          if (s->rerender) s->rerender();
        });
      },
      deps(nodeId, shared.current));
  useEffect(
      [state, nodeId, visible] {
        if (!state) return Cleanup();
        auto read = [state, nodeId, visible] { visible.set(state->handlesVisible(nodeId)); };
        read();
        int sub = state->subscribe(state->handleSubs, read);
        return Cleanup([weak = std::weak_ptr<CanvasState>(state), sub] {
          if (auto s = weak.lock()) CanvasState::unsubscribe(s->handleSubs, sub);
        });
      },
      deps(nodeId));
  if (!*visible) return Element();
  Children dots;
  for (const GraphHandleProps& h : p.handles) dots.push_back(handleDot(h));
  return fragment(std::move(dots));
}

Element GraphHandle(const GraphHandleProps& p) { return component(GraphHandles, GraphHandlesProps{{p}}); }

Element GraphResizer(const GraphResizerProps& p) {
  if (!p.visible) return Element();
  std::string line = safeColour(p.lineColour, "#94a3b8"), grip = safeColour(p.gripColour, "#94a3b8"),
              border = safeColour(p.gripBorder, "#ffffff");
  Children parts{div({cls("graph-resizer-line"), style("border", px(p.lineWidth) + " solid " + line)})};
  static const char* grips[] = {"tl", "t", "tr", "r", "br", "b", "bl", "l"};
  for (const char* gname : grips) {
    std::string gn = gname;
    bool l = gn.find('l') != std::string::npos, r = gn.find('r') != std::string::npos;
    bool t = gn.find('t') != std::string::npos, b = gn.find('b') != std::string::npos;
    std::string left = l ? "0%" : r ? "100%" : "50%", top = t ? "0%" : b ? "100%" : "50%";
    parts.push_back(div({cls("graph-resizer-grip graph-resizer-grip-" + gn + " graph-nodrag"), attr("data-grip", gn),
                         attr("data-min-width", numText(p.minWidth)), attr("data-min-height", numText(p.minHeight)),
                         style("left", left), style("top", top), style("width", px(p.gripSize)), style("height", px(p.gripSize)),
                         style("border-radius", px(p.gripRadius)), style("background", grip),
                         style("border", "1px solid " + border)}));
  }
  return div({cls("graph-resizer")}, std::move(parts));
}

Element GraphCanvas(const GraphCanvasProps& p) {
  auto scoped = currentState();
  auto& own = useRef<std::shared_ptr<CanvasState>>();
  if (!scoped && !own.current) own.current = std::make_shared<CanvasState>();
  std::shared_ptr<CanvasState> state = scoped ? scoped : own.current;

  auto connecting = useState(false);
  auto force = useForceUpdate();
  state->rerender = force;
  state->setConnecting = [connecting](bool on) { connecting.set(on); };

  // The latest lists and settings, and where everything is drawn.
  SharedNodes previous = state->props.nodes;
  state->props = p;
  state->selectionSinceDraw.clear();
  state->layout = relayoutNodes(state->props.nodes, state->measured, std::move(state->layout), previous);

  NodeRef& root = useRef<dom::NodeId>();
  NodeRef& viewportEl = useRef<dom::NodeId>();
  NodeRef& pattern = useRef<dom::NodeId>();
  NodeRef& dot = useRef<dom::NodeId>();
  NodeRef& connLine = useRef<dom::NodeId>();
  NodeRef& selBox = useRef<dom::NodeId>();
  NodeRef& miniSvg = useRef<dom::NodeId>();
  NodeRef& miniMask = useRef<dom::NodeId>();
  NodeRef& miniView = useRef<dom::NodeId>();
  static int s_canvases = 0;
  auto& patternId = useRef<std::string>();
  if (patternId.current.empty()) patternId.current = "graph-dots-" + std::to_string(++s_canvases);

  // After every render: the elements may have changed, the view is written again, and the
  // node list's readers are told.
  useEffect([state, &root, &viewportEl, &pattern, &dot, &connLine, &selBox, &miniSvg, &miniMask, &miniView] {
    state->root = root.current;
    state->viewportEl = viewportEl.current;
    state->pattern = pattern.current;
    state->dot = dot.current;
    state->connLine = connLine.current;
    state->selBox = selBox.current;
    state->miniSvg = miniSvg.current;
    state->miniMask = miniMask.current;
    state->miniView = miniView.current;
    state->observePane();
    state->applyViewport();
    // Measurements of nodes that are gone are forgotten.
    for (auto it = state->measured.begin(); it != state->measured.end();)
      it = state->layout.find(it->first) ? std::next(it) : state->measured.erase(it);
    CanvasState::notify(state->listSubs);
    state->fitIfFirst();
  });
  useEffect(
      [state] {
        return Cleanup([weak = std::weak_ptr<CanvasState>(state)] {
          if (auto s = weak.lock()) {
            s->endGesture();
            s->rerender = nullptr;
            s->setConnecting = nullptr;
            // The pane leaves the page (its size drops to 0) and its handles are released: a
            // size report after this must not write into elements that are gone.
            if (s->paneObserver) dom::document().unobserveSize(s->paneObserver);
            s->paneObserver = 0;
            s->observedRoot = s->root = s->viewportEl = s->pattern = s->dot = s->connLine = s->selBox = dom::kNoNode;
            s->miniSvg = s->miniMask = s->miniView = dom::kNoNode;
          }
        });
      },
      deps());
  useEventListener(dom::kWindow, "keydown", [state](Event& e) { state->keyDown(e); });
  useEventListener(dom::kWindow, "keyup", [state](Event& e) { state->keyUp(e); });

  // ---- nodes
  const GraphLayout& layout = state->layout;
  // While the caller hands on the same node list (handles arriving, a measurement, hovering), a
  // node drawn last time needs no comparing.
  struct WrapperSlot {
    std::shared_ptr<const WrapperProps> props;
    std::uint64_t drawnIn = 0;
  };
  auto& wrapperCache = useRef<std::unordered_map<std::string, WrapperSlot>>();
  auto& nodeRound = useRef<std::uint64_t>();
  const std::uint64_t thisNodeRound = ++nodeRound.current;
  const bool sameNodes = previous.sameAs(p.nodes);
  auto& nodeGroupOf = useRef<Groups>();
  nodeGroupOf.current.begin();
  std::vector<GroupProps<WrapperProps>> nodeGroups;
  for (const NodeLayout& l : layout.items) {
    const GraphNode& n = state->props.nodes[l.index];
    NodeComponent comp = nullptr;
    if (p.nodeTypes)
      if (auto it = p.nodeTypes->find(n.type); it != p.nodeTypes->end()) comp = it->second;
    bool draggable = n.draggable.value_or(p.nodesDraggable);
    WrapperSlot& cached = wrapperCache.current[n.id];
    const bool unchanged = sameNodes && cached.drawnIn + 1 == thisNodeRound;
    auto& slot = cached.props;
    if (!slot || !(slot->at == l.absolute) || slot->z != l.z || slot->component != comp || slot->readOnly != p.readOnly ||
        slot->draggable != draggable || !(unchanged || slot->node == n))
      slot = std::make_shared<const WrapperProps>(WrapperProps{n, l.absolute, l.z, comp, p.readOnly, draggable});
    cached.drawnIn = thisNodeRound;
    placeInGroup(nodeGroups, nodeGroupOf.current.of(n.id), slot);
  }
  nodeGroupOf.current.end();
  Children nodeEls = groupElements(nodeGroups, &NodeGroup);
  if (wrapperCache.current.size() > layout.items.size() * 2 + 16)
    std::erase_if(wrapperCache.current, [&](auto& kv) { return !layout.find(kv.first); });

  // ---- edges (paths kept while their ends stay where they were)
  struct EdgeSlot {
    EdgeGeometryKey key;
    EdgePath path;
    GraphEdge edge;
    std::shared_ptr<const EdgeViewProps> view;
    std::uint64_t handlesVersion = ~0ull;
    std::optional<HandleSpec> sh, th;
    std::uint64_t drawnIn = 0;  // the render that last drew it
    std::uint64_t seenIn = 0;   // the render that last met its id (a repeated id draws the first)
    std::uint64_t lookVersion = 0;
  };
  auto& cache = useRef<std::unordered_map<std::string, EdgeSlot>>();
  // The edge list of the last render: while the caller hands the same list on (a node drag),
  // an edge drawn last time needs no comparing, only its ends' boxes.
  struct EdgeRound {
    SharedEdges list;
    std::uint64_t round = 0;
  };
  auto& lastEdges = useRef<EdgeRound>();
  const bool sameEdges = lastEdges.current.list.sameAs(p.edges);
  const std::uint64_t round = ++lastEdges.current.round;
  lastEdges.current.list = p.edges;
  auto& look = useRef<EdgeLook>();
  if (!sameEdges) updateEdgeLook(look.current, p.edges);
  std::size_t seenEdges = 0;
  auto& edgeGroupOf = useRef<Groups>();
  edgeGroupOf.current.begin();
  std::vector<GroupProps<EdgeViewProps>> edgeGroups;
  for (const GraphEdge& e : p.edges) {
    auto& slot = cache.current[e.id];
    if (slot.seenIn == round) continue;
    slot.seenIn = round;
    ++seenEdges;
    const std::size_t group = edgeGroupOf.current.of(e.id);
    const NodeLayout* s = layout.find(e.source);
    const NodeLayout* t = layout.find(e.target);
    if (!s || !t) continue;
    // The ends' handles, looked up again only when handles came or went or the edge changed.
    if (slot.handlesVersion != state->handlesVersion || !(slot.edge.source == e.source && slot.edge.target == e.target &&
                                                          slot.edge.sourceHandle == e.sourceHandle &&
                                                          slot.edge.targetHandle == e.targetHandle)) {
      slot.sh = state->handle(e.source, e.sourceHandle, true);
      slot.th = state->handle(e.target, e.targetHandle, false);
      slot.handlesVersion = state->handlesVersion;
      slot.view.reset();
      slot.edge.source = e.source;
      slot.edge.target = e.target;
      slot.edge.sourceHandle = e.sourceHandle;
      slot.edge.targetHandle = e.targetHandle;
    }
    if (!slot.sh || !slot.th) continue;
    const HandleSpec& sh = *slot.sh;
    const HandleSpec& th = *slot.th;
    Box sb{s->absolute.x, s->absolute.y, s->size.width, s->size.height};
    Box tb{t->absolute.x, t->absolute.y, t->size.width, t->size.height};
    EdgeGeometryKey key{handlePoint(sb, sh), handlePoint(tb, th), sh.side, th.side, sb, tb};
    const bool unchanged = sameEdges && slot.drawnIn + 1 == round;
    if (slot.view && slot.key == key && slot.lookVersion == look.current.version && (unchanged || slot.edge == e)) {
      slot.drawnIn = round;
      placeInGroup(edgeGroups, group, slot.view);
      continue;
    }
    if (slot.path.d.empty() || !(slot.key == key)) slot.path = smoothStepPath(key.s, key.ss, sb, key.t, key.ts, tb);
    slot.key = key;
    slot.edge = e;
    EdgeViewProps v;
    v.id = e.id;
    v.d = slot.path.d;
    v.label = slot.path.label;
    v.stroke = edgeStroke(e);
    v.strokeWidth = edgeWidth(e);
    v.ownStroke = v.stroke != look.current.stroke;
    v.ownWidth = v.strokeWidth != look.current.width;
    v.animated = e.animated;
    v.selected = e.selected;
    if (e.label && !e.label->empty()) {
      v.text = e.label;
      v.textFill = jsonColour(e.labelStyle, "fill", "#334155");
      v.fontWeight = jsonNumber(e.labelStyle, "fontWeight", 500);
      v.fontSize = jsonNumber(e.labelStyle, "fontSize", 12);
      v.bgFill = jsonColour(e.labelBgStyle, "fill", "#ffffff");
      v.bgOpacity = jsonNumber(e.labelBgStyle, "fillOpacity", 1);
      v.bgStroke = jsonColour(e.labelBgStyle, "stroke", "");
      v.bgStrokeWidth = jsonNumber(e.labelBgStyle, "strokeWidth", 0);
      if (e.labelBgPadding) v.padX = (*e.labelBgPadding)[0], v.padY = (*e.labelBgPadding)[1];
      if (e.labelBgBorderRadius) v.radius = *e.labelBgBorderRadius;
    }
    slot.view = std::make_shared<const EdgeViewProps>(std::move(v));
    slot.lookVersion = look.current.version;
    slot.drawnIn = round;
    placeInGroup(edgeGroups, group, slot.view);
  }
  edgeGroupOf.current.end();
  Children edgeEls = groupElements(edgeGroups, &EdgeGroup);
  if (cache.current.size() > seenEdges * 2 + 16)
    std::erase_if(cache.current, [&](auto& kv) { return kv.second.seenIn != round; });
  // Keyed, so the edge groups arriving before it leave it in place.
  edgeEls.push_back(
      svgEl("path", {ref(connLine), cls("graph-connection-line"), attr("fill", "none"), style("display", "none")}).keyed("connection-line"));

  // ---- background and minimap
  Element background;
  if (p.background.show)
    background = svgEl("svg", {cls("graph-background")},
                       {svgEl("defs", {}, {svgEl("pattern", {ref(pattern), id(patternId.current), attr("patternUnits", "userSpaceOnUse"),
                                                             attr("width", "16"), attr("height", "16")},
                                                 {svgEl("circle", {ref(dot), attr("fill", safeColour(p.background.colour, "#cbd5e1"))})})}),
                        svgEl("rect", {attr("width", "100%"), attr("height", "100%"), attr("fill", "url(#" + patternId.current + ")")})});
  Element minimap;
  if (p.minimap.show) {
    MiniNodesProps outlines;
    for (const NodeLayout& l : layout.items) {
      const GraphNode& n = state->props.nodes[l.index];
      std::string& d = n.selected ? outlines.selected : outlines.d;
      // Whole units are plenty at the minimap's scale, and much cheaper to write.
      char buf[128];
      char* at = buf;
      auto put = [&](char c, double v) {
        *at++ = c;
        long long whole = std::isfinite(v) ? std::llround(std::clamp(v, -1e15, 1e15)) : 0;
        at = std::to_chars(at, buf + sizeof buf, whole).ptr;
      };
      put('M', l.absolute.x);
      put(' ', l.absolute.y);
      put('h', l.size.width);
      put('v', l.size.height);
      put('h', -l.size.width);
      *at++ = 'z';
      d.append(buf, static_cast<std::size_t>(at - buf));
    }
    const MinimapLook& m = p.minimap;
    minimap = svgEl("svg", {ref(miniSvg), cls("graph-minimap"), attr("width", numText(m.width)), attr("height", numText(m.height)),
                            style("border-radius", px(m.radius)),
                            style("border", px(m.borderWidth) + " solid " + safeColour(m.borderColour, "#e2e8f0")),
                            style("background", safeColour(m.background, "#ffffff"))},
                    {svgEl("g", {cls("graph-minimap-nodes"), attr("fill", "none"), attr("stroke", safeColour(m.nodeColour, "#94a3b8")),
                                 attr("stroke-width", numText(m.nodeStrokeWidth)), attr("vector-effect", "non-scaling-stroke")},
                           {memo(MiniNodes, std::move(outlines))}),
                     svgEl("path", {ref(miniMask), cls("graph-minimap-mask"), attr("fill", safeColour(m.maskColour, "rgba(0, 0, 0, 0.08)")),
                                    attr("fill-rule", "evenodd")}),
                     svgEl("rect", {ref(miniView), cls("graph-minimap-view"), attr("fill", "none")})});
  }

  std::string rootClasses = "graph-canvas";
  if (*connecting) rootClasses += " graph-canvas--connecting";
  if (p.readOnly) rootClasses += " graph-canvas--readonly";
  if (!p.className.empty()) rootClasses += " " + p.className;
  auto content = div(
      {ref(root), cls(rootClasses), onPointerDown([state](Event& e) { state->pointerDown(e); }),
       onWheel([state](Event& e) { state->wheel(e); }), on("pointerover", [state](Event& e) { state->pointerOver(e); }),
       on("pointerleave", [state](Event&) { state->setHovered(""); }), onDoubleClick([state](Event& e) { state->doubleClick(e); }),
       onContextMenu([state](Event& e) { state->contextMenu(e); })},
      {background, div({cls("graph-pane")}),
       div({ref(viewportEl), cls("graph-viewport")},
           {svgEl("svg", {cls("graph-edges"), attr("stroke", look.current.stroke), attr("stroke-width", numText(look.current.width))},
                  std::move(edgeEls)), div({cls("graph-nodes")}, std::move(nodeEls))}),
       div({ref(selBox), cls("graph-selection-box"), style("display", "none")}), minimap});
  return scoped ? content : provide(g_scope, state, {content});
}

std::size_t wrapperRenderCount() { return g_wrapperRenders; }
std::size_t edgeRenderCount() { return g_edgeRenders; }

}  // namespace mirelo::canvas
