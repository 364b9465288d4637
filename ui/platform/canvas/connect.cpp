// Connecting two handles: by a drag from one to the other (snapping to the nearest handle
// within reach), or by a click on each. The handles' specs and their dots' visibility.
#include <cmath>

#include "platform/canvas/canvas_state.hpp"

namespace mirelo::canvas {

namespace {

// The nearest handle within the snap radius of a board point, never the start handle.
std::optional<std::pair<std::string, HandleSpec>> nearestHandle(const CanvasState& s, const ConnectGesture& from,
                                                                Point board) {
  // The reach is given in screen pixels, so it is divided by the zoom to compare with board
  // distances: a radius of 20 at zoom 0.5 reaches 40 board units.
  double best = s.props.connectionRadius / s.vp.zoom;
  std::optional<std::pair<std::string, HandleSpec>> found;
  for (auto& [nodeId, specs] : s.handles) {
    const NodeLayout* l = s.layout.find(nodeId);
    if (!l) continue;
    Box b{l->absolute.x, l->absolute.y, l->size.width, l->size.height};
    for (const HandleSpec& h : specs) {
      if (nodeId == from.fromNode && h.id == from.fromHandle) continue;
      Point p = handlePoint(b, h);
      double dist = std::hypot(p.x - board.x, p.y - board.y);
      // Lowering best to each accepted distance leaves the nearest handle at the end. A handle
      // exactly on the radius still counts, and of two equally near ones the later wins.
      if (dist <= best) best = dist, found = std::make_pair(nodeId, h);
    }
  }
  return found;
}

// The first click stores its handle in clickStart and waits; a click on a different handle
// connects the two. Clicking the stored handle again only stores it anew, so the wait goes on.
void clickConnect(CanvasState& s, const ConnectGesture& done) {
  auto spec = s.handle(done.fromNode, done.fromHandle, done.fromSource);
  if (!spec) return;
  if (s.clickStart && !(s.clickStart->first == done.fromNode && s.clickStart->second.id == done.fromHandle)) {
    // The start is copied and the waiting state cleared before connect runs, so the onConnect
    // callback already finds the click-connect over.
    auto first = *s.clickStart;
    s.clickStart.reset();
    s.markConnecting(false);
    s.connect(first.first, first.second, done.fromNode, *spec);
    return;
  }
  s.clickStart = std::make_pair(done.fromNode, *spec);
  s.markConnecting(true);
}

}  // namespace

// Gives no gesture when the node has no layout or the handle can't be resolved. Side and source
// flag are taken from the resolved spec, not from the hit.
std::optional<ConnectGesture> ConnectGesture::press(CanvasState& s, const Hit& hit) {
  const NodeLayout* l = s.layout.find(hit.nodeId);
  auto spec = s.handle(hit.nodeId, hit.handleId, hit.handleSource);
  if (!l || !spec) return std::nullopt;
  ConnectGesture g;
  g.fromNode = hit.nodeId;
  g.fromHandle = hit.handleId;
  g.fromSource = spec->source;
  g.fromSide = spec->side;
  g.fromPoint = handlePoint(s.boxOf(hit.nodeId), *spec);
  return g;
}

void ConnectGesture::draw(CanvasState& s, Point client) {
  Point board = toBoard(s.vp, s.panePoint(client));
  // Stored in the gesture because finish connects to this handle and doesn't search again at the
  // release point.
  snapped = nearestHandle(s, *this, board);
  Point end = board;
  // A free end has no side of its own, so it faces the start: a line leaving a Right side arrives
  // at the pointer as if on a Left side. The box there has no size, which leaves nothing to route
  // around.
  Side endSide = fromSide == Side::Top      ? Side::Bottom
                 : fromSide == Side::Bottom ? Side::Top
                 : fromSide == Side::Left   ? Side::Right
                                            : Side::Left;
  Box endBox{board.x, board.y, 0, 0};
  if (snapped) {
    endBox = s.boxOf(snapped->first);
    end = handlePoint(endBox, snapped->second);
    endSide = snapped->second.side;
  }
  if (s.connLine) {
    EdgePath p = smoothStepPath(fromPoint, fromSide, s.boxOf(fromNode), end, endSide, endBox);
    s.page().setAttribute(s.connLine, "d", p.d);
    s.page().setStyle(s.connLine, "display", "inline");
  }
}

void ConnectGesture::move(CanvasState& s, const PointerTrack&, Point client, Point, bool first) {
  if (first) s.markConnecting(true);
  s.autoPanNear(client);
  draw(s, client);
}

void ConnectGesture::finish(CanvasState& s, const PointerTrack& t, Point) {
  if (!t.moved) {
    clickConnect(s, *this);
    return;
  }
  s.finishConnectLine();
  // Looked up again, since the node's handles may have changed during the drag; without a spec
  // nothing is connected.
  auto from = s.handle(fromNode, fromHandle, fromSource);
  if (from && snapped) s.connect(fromNode, *from, snapped->first, snapped->second);
  s.clickStart.reset();
}

std::optional<HandleSpec> CanvasState::handle(const std::string& nodeId, const std::optional<std::string>& id,
                                              bool source) const {
  auto it = handles.find(nodeId);
  // A node without registered handles gets a default one in the middle of its bottom (source) or
  // top (target), but only when no id was asked for.
  if (it == handles.end() || it->second.empty()) {
    if (id) return std::nullopt;
    return HandleSpec{"", source, source ? Side::Bottom : Side::Top, 50, 0};
  }
  for (const HandleSpec& h : it->second)
    if (id ? h.id == *id : h.source == source) return h;
  // Without an id, a handle of the wanted kind comes first and the node's first handle is the
  // fallback. With an id only that exact id serves, whatever its kind.
  if (!id) return it->second.front();
  return std::nullopt;
}

void CanvasState::connect(const std::string& aNode, const HandleSpec& a, const std::string& bNode,
                          const HandleSpec& b) {
  if (!props.onConnect) return;
  if (aNode == bNode && a.id == b.id) return;
  Connection c;
  // The direction follows a's kind, not the order of the gesture: dragging from a target handle on
  // B to a handle on A reports A as source. Empty handle ids are reported as absent.
  if (a.source)
    c = {aNode, bNode, a.id.empty() ? std::nullopt : std::optional<std::string>(a.id),
         b.id.empty() ? std::nullopt : std::optional<std::string>(b.id)};
  else
    c = {bNode, aNode, b.id.empty() ? std::nullopt : std::optional<std::string>(b.id),
         a.id.empty() ? std::nullopt : std::optional<std::string>(a.id)};
  props.onConnect(std::move(c));
}

void CanvasState::markConnecting(bool on) {
  if (setConnecting) setConnecting(on);
  // Subscribers are told only when the value changes, so repeated calls cost them nothing.
  if (connectingAll != on) {
    connectingAll = on;
    notify(handleSubs);
  }
}

void CanvasState::setHovered(const std::string& id) {
  if (hovered == id) return;
  hovered = id;
  notify(handleSubs);
}

bool CanvasState::handlesVisible(const std::string& id) const {
  auto* connecting = std::get_if<ConnectGesture>(&gesture);
  return connectingAll || hovered == id || (connecting && connecting->fromNode == id) ||
         (clickStart && clickStart->first == id);
}

void CanvasState::finishConnectLine() {
  if (connLine) page().setStyle(connLine, "display", "none");
  markConnecting(clickStart.has_value());
}

}  // namespace mirelo::canvas
