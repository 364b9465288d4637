// The canvas's store: measurements, reports, the view, and pointer input classified and handed
// to the gesture it starts (the gestures themselves are in their own files, gestures.hpp).
#include "platform/canvas/canvas_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"

namespace mirelo::canvas {

// Turns a length into fixed two-decimal CSS text by rounding to whole hundredths and printing the
// digits: 12.5 becomes 1250 and then "12.50px". NaN and infinities are written as zero, so a bad
// number never reaches a style.
std::string px(double v) {
  char buf[48];
  if (!std::isfinite(v)) v = 0;
  // Large magnitudes take the printf path, which keeps the scaled value below under 1e14 and so
  // within a long long.
  if (std::abs(v) >= 1e12) {
    std::snprintf(buf, sizeof buf, "%.2fpx", v);
    return buf;
  }
  // Two decimals, as printf's %.2f writes them (written by hand: this runs for every node).
  long long cents = std::llround(v * 100);
  char* at = buf;
  // The sign is taken from v when rounding gives zero, because cents has lost it: -0.004 prints as
  // "-0.00px", just as printf would.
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

// Compares whole space-separated words, so "graph-node" is not found in "graph-nodrag". Only the
// space character separates words here.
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

// Window listeners, a pending auto-pan frame and both size observers are registered outside this
// object, so they are released here.
CanvasState::~CanvasState() {
  endGesture();
  if (paneObserver) dom::document().unobserveSize(paneObserver);
  if (nodeObserver) dom::document().unobserveSize(nodeObserver);
}

// ---- measurements

void CanvasState::observeNode(dom::NodeId el, const std::string& id) {
  dom::Dom& d = page();
  if (!nodeObserver) {
    // The callback is kept by an observer that this state owns until its destructor, so it holds a
    // weak pointer; a strong one would keep the state alive through its own observer.
    std::weak_ptr<CanvasState> weak = weak_from_this();
    nodeObserver = d.createSizeObserver([weak](dom::NodeId el, dom::Rect r) {
      auto s = weak.lock();
      if (!s) return;
      auto it = s->observedNodes.find(el);
      if (it != s->observedNodes.end()) s->measuredSize(it->second, {r.width, r.height});
    });
    if (!nodeObserver) return;
  }
  // The id is recorded before observing starts, because the callback gets only the element and
  // drops sizes for elements missing from this map.
  observedNodes[el] = id;
  d.observeSizeOf(nodeObserver, el);
}

// Forgets the sizes as well as the element, so a node mounted again under the same id counts as
// unmeasured until a new size arrives.
void CanvasState::unobserveNode(dom::NodeId el, const std::string& id) {
  if (nodeObserver) page().unobserveSizeOf(nodeObserver, el);
  observedNodes.erase(el);
  measured.erase(id);
  measuredOnce.erase(id);
}

// Follows the root element: nothing happens while it is the same, a new root replaces the old
// observer, and a cleared root leaves none. Each size report may complete the first fit and
// redraws the minimap.
void CanvasState::observePane() {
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

// Gathers sizes and handles them together in one zero-delay timer. A later size for the same id
// replaces the earlier one, and the flag keeps a second timer from being set before the flush.
void CanvasState::measuredSize(const std::string& id, Size s) {
  pendingSizes[id] = s;
  if (sizeFlushScheduled) return;
  sizeFlushScheduled = true;
  std::weak_ptr<CanvasState> weak = weak_from_this();
  dom::scheduler().setTimeout(
      [weak] {
        if (auto self = weak.lock()) self->flushSizes();
      },
      0);
}

void CanvasState::flushSizes() {
  sizeFlushScheduled = false;
  // The batch is moved out before subscribers and the caller run, so a size that arrives during
  // their work goes into an empty map and a new timer.
  auto sizes = std::move(pendingSizes);
  pendingSizes.clear();
  std::vector<NodeChange> changes;
  bool changed = false;
  for (auto& [id, s] : sizes) {
    // The node may have left the layout between its measurement and this flush; its size is then
    // dropped.
    if (!layout.find(id)) continue;
    measuredOnce.insert(id);
    auto old = measured.find(id);
    if (old == measured.end() || !(old->second == s)) changed = true;
    measured[id] = s;
    const GraphNode* n = node(id);
    if (!n) continue;
    // The caller hears of a size only if its node has none or differs by more than half a pixel.
    // With a stored width of 100, a measured 100.3 stays in the measurements here but is not
    // reported.
    if (!n->width || !n->height || std::abs(*n->width - s.width) > 0.5 || std::abs(*n->height - s.height) > 0.5)
      changes.push_back(NodeChange::measured(id, s));
  }
  if (changed) {
    // The layout is rebuilt before anyone is told, so subscribers and the redraw read boxes that
    // match the new sizes. The caller's report comes last, after the fit and the minimap.
    layout = relayoutNodes(props.nodes, measured, std::move(layout), props.nodes);
    notify(sizeSubs);
    if (rerender) rerender();
  }
  fitIfFirst();
  applyMinimap();
  reportNodes(std::move(changes));
}

// ---- reports and lookups

bool CanvasState::isSelected(const GraphNode& n) const {
  // A selection reported since the last draw wins over the flag in the caller's list, which may
  // still be the old one.
  auto it = selectionSinceDraw.find(n.id);
  return it == selectionSinceDraw.end() ? n.selected : it->second;
}

std::vector<GraphNode> CanvasState::nodesWithSelection() const {
  std::vector<GraphNode> out = props.nodes;
  for (GraphNode& n : out) n.selected = isSelected(n);
  return out;
}

void CanvasState::reportNodes(std::vector<NodeChange> changes) {
  // Selections are noted before the callback runs and before the changes are moved away, so
  // isSelected answers correctly even while the caller is still handling the report.
  for (const NodeChange& c : changes)
    if (c.kind == NodeChange::Kind::Select) selectionSinceDraw[c.id] = c.selected;
  if (!changes.empty() && props.onNodesChange) props.onNodesChange(std::move(changes));
}

void CanvasState::reportEdges(std::vector<EdgeChange> changes) {
  if (!changes.empty() && props.onEdgesChange) props.onEdgesChange(std::move(changes));
}

// Finds the node through the index kept in the layout, so layout and props.nodes must describe the
// same list. The pointer goes into that list and must not be kept once the list is replaced.
const GraphNode* CanvasState::node(const std::string& id) const {
  const NodeLayout* l = layout.find(id);
  return l ? &props.nodes[l->index] : nullptr;
}

Box CanvasState::boxOf(const std::string& id) const {
  const NodeLayout* l = layout.find(id);
  // An unknown id gives an empty box at the origin, not an error; callers that must tell the two
  // apart have to look the node up.
  if (!l) return {};
  return {l->absolute.x, l->absolute.y, l->size.width, l->size.height};
}

// Builds deselect changes without sending them, leaving the node named by keep alone. It asks
// isSelected, so a selection the caller has not drawn yet is cleared too.
std::vector<NodeChange> CanvasState::clearSelectionChanges(const std::string& keep) {
  std::vector<NodeChange> out;
  for (const GraphNode& n : props.nodes)
    if (isSelected(n) && n.id != keep) out.push_back(NodeChange::select(n.id, false));
  return out;
}

std::vector<EdgeChange> CanvasState::clearEdgeSelection(const std::string& keep) {
  std::vector<EdgeChange> out;
  // Edges have no record of undrawn selections, so this reads the flag in the caller's list
  // directly.
  for (const GraphEdge& e : props.edges)
    if (e.selected && e.id != keep) out.push_back({EdgeChange::Kind::Select, e.id, false});
  return out;
}

// ---- subscribers

int CanvasState::subscribe(std::vector<Sub>& list, std::function<void()> fn) {
  // All subscriber lists draw ids from one counter, so an id belongs to one subscription across
  // all of them.
  int id = nextSub++;
  list.push_back({id, std::move(fn)});
  return id;
}

void CanvasState::unsubscribe(std::vector<Sub>& list, int id) {
  std::erase_if(list, [id](const Sub& s) { return s.id == id; });
}

void CanvasState::notify(const std::vector<Sub>& list) {
  // Runs over a copy, since a callback may subscribe or unsubscribe and so change the list under
  // the loop. One removed during the round is still called in that round.
  auto copy = list;
  for (auto& s : copy) s.fn();
}

// ---- the view

Box CanvasState::paneRect() {
  if (!root) return Box{};
  dom::Rect r = page().boundingRect(root);
  return {r.x, r.y, r.width, r.height};
}

// Window to pane coordinates, with the rectangle cached for the gesture if there is one: client
// (150, 90) with the pane at (100, 40) gives (50, 50).
Point CanvasState::panePoint(Point client) {
  Box r = paneNow();
  return {client.x - r.x, client.y - r.y};
}

// Clamps the zoom to the caller's limits and replaces a non-finite offset by zero before storing,
// then writes the view straight to the elements without a render.
void CanvasState::setViewport(Viewport v) {
  v.zoom = clampZoom(v.zoom, props.minZoom, props.maxZoom);
  if (!std::isfinite(v.x)) v.x = 0;
  if (!std::isfinite(v.y)) v.y = 0;
  vp = v;
  applyViewport();
}

void CanvasState::applyViewport() {
  dom::Dom& d = page();
  if (viewportEl)
    d.setStyle(viewportEl, "transform",
               "translate(" + px(vp.x) + ", " + px(vp.y) + ") scale(" + numText(vp.zoom) + ")");
  if (pattern) {
    // The grid tile scales with the zoom and its offset is the pan modulo the tile: a gap of 16 at
    // zoom 2 is 32, and a pan of 70 shifts it by 6. The floor of 1 keeps a zero gap from reaching
    // fmod as its divisor.
    double gap = std::max(1.0, props.background.gap) * vp.zoom;
    d.setAttribute(pattern, "width", numText(gap));
    d.setAttribute(pattern, "height", numText(gap));
    d.setAttribute(pattern, "x", numText(std::fmod(vp.x, gap)));
    d.setAttribute(pattern, "y", numText(std::fmod(vp.y, gap)));
    if (dot) {
      d.setAttribute(dot, "cx", numText(gap / 2));
      d.setAttribute(dot, "cy", numText(gap / 2));
      // The radius has a floor so dots stay drawn when zoomed out: size 1 at zoom 0.25 would give
      // 0.125 and is raised to 0.2.
      d.setAttribute(dot, "r", numText(std::max(0.2, props.background.size * vp.zoom / 2)));
    }
  }
  applyMinimap();
}

// Called on every size change of nodes or pane, but fits just once, when each node in the layout
// has been measured and the pane has an area. An empty canvas does not use up the fit; it waits
// for the first nodes.
void CanvasState::fitIfFirst() {
  if (fitted || layout.items.empty()) return;
  for (const NodeLayout& l : layout.items)
    if (!measuredOnce.count(props.nodes[l.index].id)) return;
  if (paneSize.width <= 0 || paneSize.height <= 0) return;
  fitted = true;
  setViewport(fitView(boundsOf(layout), paneSize, props.fitPadding, props.minZoom, props.maxZoom));
}

// ---- pointer input

Hit CanvasState::classify(dom::NodeId target) {
  // Walks from the target up to the root. The innermost recognised element decides the kind, while
  // outer ones still add the node id and the drag flags. The result counts only if the root is
  // reached.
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
    // Checked at each level apart from the kind, so a no-drag element inside a node still yields a
    // node hit, only with dragging marked off.
    if (hasToken(cls, "graph-nodrag")) hit.noDrag = true;
    if (hasToken(cls, "graph-node")) {
      hit.nodeId = d.attribute(n, "data-id").value_or("");
      if (!decided) hit.kind = Hit::Kind::Node;
      if (const GraphNode* gn = node(hit.nodeId); gn && gn->dragHandle.size() > 1 && gn->dragHandle[0] == '.') {
        // A drag handle is a class selector such as ".title"; the dot is cut off and the name is
        // sought among the elements passed between the target and the node.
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

void CanvasState::pointerDown(dom::Event& e) {
  int pointerId = static_cast<int>(e.number("pointerId"));
  Point client{e.clientX(), e.clientY()};
  if (e.string("pointerType") == "touch") {
    // Touches are recorded before the checks below, so a second finger starts a pinch even while
    // the first one's gesture is running.
    touches[pointerId] = client;
    if (touches.size() == 2) {
      startPinch();
      return;
    }
  }
  // Only the primary button starts a gesture, and a press during a running gesture is ignored.
  if (e.button() != 0 || !std::holds_alternative<std::monostate>(gesture)) return;
  Hit hit = classify(e.target());
  if (hit.kind == Hit::Kind::Outside) return;
  gesturePane = paneRect();
  bool editable = !props.readOnly;
  track = PointerTrack{pointerId, client, client, false};
  Gesture next;

  // A held space bar turns a press on nodes, edges or handles into a pan, so this test must come
  // before the others.
  if (spaceHeld && hit.kind != Hit::Kind::Minimap) {
    next = PanGesture{true, true};
  } else if (hit.kind == Hit::Kind::Handle && editable && props.nodesConnectable && !hit.nodeId.empty()) {
    if (auto c = ConnectGesture::press(*this, hit)) next = std::move(*c);
  } else if (hit.kind == Hit::Kind::Grip && editable && !hit.nodeId.empty()) {
    auto r = ResizeGesture::press(*this, hit);
    if (!r) return;
    next = std::move(*r);
  } else if (hit.kind == Hit::Kind::Node || hit.kind == Hit::Kind::Handle || hit.kind == Hit::Kind::Grip) {
    // Handles and grips also land here when their own gesture is ruled out, for example a handle
    // while nodesConnectable is false. NodeDragGesture::press then decides whether a drag starts.
    if (auto d = NodeDragGesture::press(*this, hit, e, client)) next = std::move(*d);
  } else if (hit.kind == Hit::Kind::Edge) {
    if (editable && props.edgesFocusable && !hit.edgeId.empty()) {
      // Pressing an edge only changes the selection and starts no gesture: nodes and other edges
      // are deselected, then this edge is selected.
      reportNodes(clearSelectionChanges());
      auto ch = clearEdgeSelection(hit.edgeId);
      ch.push_back({EdgeChange::Kind::Select, hit.edgeId, true});
      reportEdges(std::move(ch));
    }
    return;
  } else if (hit.kind == Hit::Kind::Minimap) {
    MinimapGesture m;
    // The minimap reacts to the press itself, so its move runs here without waiting for the
    // threshold in moveTo.
    m.move(*this, track, client, {}, true);
    next = m;
  } else if (hit.kind == Hit::Kind::Pane) {
    if (e.shiftKey()) next = SelectionBoxGesture{panePoint(client)};
    else next = PanGesture{props.panOnDrag, false};
  }
  if (std::holds_alternative<std::monostate>(next)) return;
  gesture = std::move(next);
  listenWindow();
}

void CanvasState::listenWindow() {
  dom::Dom& d = page();
  std::weak_ptr<CanvasState> weak = weak_from_this();
  // The listeners sit on the window so a drag goes on, and its release is noticed, when the
  // pointer leaves the canvas.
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

// Returns to the idle state and may be called when nothing is running. Touches, the held space bar
// and a started click-connect outlive the gesture and are left as they are.
void CanvasState::endGesture() {
  for (dom::ListenerId id : windowListeners) dom::document().removeListener(id);
  windowListeners.clear();
  if (autoPanFrame) dom::scheduler().cancelAnimationFrame(autoPanFrame);
  autoPanFrame = 0;
  gesture = std::monostate{};
  track = PointerTrack{};
  gesturePane.reset();
}

void CanvasState::pointerMove(dom::Event& e) {
  Point client{e.clientX(), e.clientY()};
  if (e.string("pointerType") == "touch" && touches.count(static_cast<int>(e.number("pointerId")))) {
    touches[static_cast<int>(e.number("pointerId"))] = client;
    if (auto* pinch = std::get_if<PinchGesture>(&gesture)) {
      pinch->move(*this);
      return;
    }
  }
  if (std::holds_alternative<std::monostate>(gesture) || static_cast<int>(e.number("pointerId")) != track.pointerId)
    return;
  moveTo(client);
}

void CanvasState::moveTo(Point client) {
  Point delta{client.x - track.lastClient.x, client.y - track.lastClient.y};
  track.lastClient = client;
  // Movement under 3 pixels from the press is not yet a drag. lastClient advances meanwhile, so a
  // press at 100 followed by moves to 102 and 104 gives the gesture a first delta of 2. Once
  // passed, the threshold no longer applies, even back at the start point.
  if (!track.moved && std::hypot(client.x - track.startClient.x, client.y - track.startClient.y) < 3) return;
  bool first = !track.moved;
  track.moved = true;
  std::visit(
      [&](auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (!std::is_same_v<G, std::monostate> && !std::is_same_v<G, PinchGesture>)
          g.move(*this, track, client, delta, first);
      },
      gesture);
}

void CanvasState::pointerUp(dom::Event& e, bool cancelled) {
  int pid = static_cast<int>(e.number("pointerId"));
  // Erased before the pinch test, so the count there is of the fingers still down; with fewer than
  // two the pinch ends.
  touches.erase(pid);
  if (std::holds_alternative<PinchGesture>(gesture)) {
    if (touches.size() < 2) endGesture();
    return;
  }
  if (std::holds_alternative<std::monostate>(gesture) || pid != track.pointerId) return;
  Point client{e.clientX(), e.clientY()};
  // A release at a new position is played as one last move, so the gesture finishes from where the
  // pointer really is.
  if (!cancelled && !(client == track.lastClient)) moveTo(client);
  // The gesture and its track are taken out first because endGesture resets both; finish then runs
  // with the canvas already idle and its window listeners gone.
  Gesture done = std::move(gesture);
  PointerTrack doneTrack = track;
  std::optional<Box> pane = gesturePane;
  endGesture();
  gesturePane = pane;  // the finishing work below still measures from where the gesture began
  if (cancelled) {
    // A cancelled gesture never gets its finish call.
    finishConnectLine();
    return;
  }
  std::visit(
      [&](auto& g) {
        using G = std::decay_t<decltype(g)>;
        if constexpr (!std::is_same_v<G, std::monostate> && !std::is_same_v<G, PinchGesture>)
          g.finish(*this, doneTrack, client);
      },
      done);
}

void CanvasState::pointerOver(dom::Event& e) {
  Hit hit = classify(e.target());
  // Anything that is not part of a node clears the hover.
  setHovered(hit.kind == Hit::Kind::Node || hit.kind == Hit::Kind::Handle || hit.kind == Hit::Kind::Grip ? hit.nodeId
                                                                                                         : "");
}

void CanvasState::paneClick(Point client) {
  // A click on the empty canvas first abandons a half-made click-connect, then clears the
  // selections, and tells the caller last.
  if (clickStart) {
    clickStart.reset();
    markConnecting(false);
  }
  reportNodes(clearSelectionChanges());
  reportEdges(clearEdgeSelection());
  if (props.onPaneClick) props.onPaneClick(client);
}

// ---- menu and keys

void CanvasState::contextMenu(dom::Event& e) {
  Hit hit = classify(e.target());
  // Over nodes, edges and the minimap the event is left alone, so its default action stays.
  if (hit.kind != Hit::Kind::Pane) return;
  if (props.suppressWindowMenu) e.preventDefault();
  if (props.onPaneContextMenu) props.onPaneContextMenu({e.clientX(), e.clientY()});
}

bool CanvasState::focusInEditable() {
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

void CanvasState::keyDown(dom::Event& e) {
  std::string key = e.key();
  // In a text field the space bar must type, so it does not arm panning there. Panning by space
  // also works in a read-only canvas, as this comes before that check.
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
  // Uses the selection including undrawn reports, so a click followed at once by the delete key
  // removes what was just clicked.
  DeletionSet del = deletionSet(nodesWithSelection(), props.edges);
  // With nothing to delete, the key keeps its default action.
  if (del.empty()) return;
  e.preventDefault();
  // The nodes are copied before any report, since the caller's handler may replace the list they
  // come from.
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

void CanvasState::keyUp(dom::Event& e) {
  // Cleared without asking where the focus is, so panning does not stay armed if focus moved to a
  // text field while the key was down.
  if (e.key() == " ") spaceHeld = false;
}

}  // namespace mirelo::canvas
