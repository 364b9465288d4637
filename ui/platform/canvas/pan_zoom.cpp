// Pan and zoom: dragging the pane, two-touch pinch, the wheel, a double click, and the view
// following a drag or a connection near the pane's border.
#include <algorithm>
#include <cmath>

#include "platform/canvas/canvas_state.hpp"
#include "platform/dom/scheduler.hpp"

namespace mirelo::canvas {

// Changes the viewport from pane drags, two-touch pinches, the wheel and double clicks, all ending
// in setViewport. Zooming goes through zoomAround with the canvas's zoom limits, so the point
// under the pivot stays put. A node drag or a connection near the pane's border also pans, in a
// loop of animation frames that autoPanNear starts and scheduleAutoPan keeps going while the
// pointer stays there.
void PanGesture::move(CanvasState& s, const PointerTrack&, Point, Point delta, bool) {
  if (panEnabled) s.setViewport({s.vp.x + delta.x, s.vp.y + delta.y, s.vp.zoom});
}

void PanGesture::finish(CanvasState& s, const PointerTrack& t, Point client) {
  if (!t.moved && !viaSpace) s.paneClick(client);
}

// ---- pinch with two touches

void CanvasState::startPinch() {
  // Whatever one finger had begun must end before the pinch takes its place. At least two touches
  // must be present here, since the second is read unchecked.
  endGesture();
  auto it = touches.begin();
  Point a = it->second, b = std::next(it)->second;
  PinchGesture pinch;
  // At least 1, because move divides by this distance.
  pinch.startDistance = std::max(1.0, std::hypot(a.x - b.x, a.y - b.y));
  pinch.startZoom = vp.zoom;
  gesture = pinch;
  listenWindow();
}

void PinchGesture::move(CanvasState& s) {
  if (s.touches.size() < 2) return;
  auto it = s.touches.begin();
  Point a = it->second, b = std::next(it)->second;
  double dist = std::hypot(a.x - b.x, a.y - b.y);
  Point mid = s.panePoint({(a.x + b.x) / 2, (a.y + b.y) / 2});
  // The zoom is worked out from the pinch's start, not from the last step: fingers 100 apart at
  // zoom 1 and now 150 apart give 1.5.
  s.setViewport(zoomAround(s.vp, mid, startZoom * dist / startDistance, s.props.minZoom, s.props.maxZoom));
}

// ---- dragging near the border pans

void CanvasState::autoPanNear(Point client) {
  Box r = paneNow();
  double margin = 40, speed = 12;
  // In a pane of 120 pixels or less either way the border bands would cover most of it, so panning
  // is off.
  if (r.width <= 3 * margin || r.height <= 3 * margin) {
    autoPan = {};
    return;
  }
  Point p{client.x - r.x, client.y - r.y};
  Point a{0, 0};
  // Speed grows linearly towards the border: 10 pixels inside the left edge gives 12 * (1 - 10 /
  // 40) = 9 per frame, and at or past the edge the full 12.
  if (p.x < margin) a.x = speed * (1 - std::max(0.0, p.x) / margin);
  else if (p.x > r.width - margin) a.x = -speed * (1 - std::max(0.0, r.width - p.x) / margin);
  if (p.y < margin) a.y = speed * (1 - std::max(0.0, p.y) / margin);
  else if (p.y > r.height - margin) a.y = -speed * (1 - std::max(0.0, r.height - p.y) / margin);
  autoPan = a;
  // A pending frame is not doubled, or the view would pan several times per frame.
  if ((a.x != 0 || a.y != 0) && !autoPanFrame) scheduleAutoPan();
}

void CanvasState::scheduleAutoPan() {
  // Held weakly so that a waiting frame does not keep the canvas alive.
  std::weak_ptr<CanvasState> weak = weak_from_this();
  autoPanFrame = dom::scheduler().requestAnimationFrame([weak](double) {
    auto s = weak.lock();
    if (!s) return;
    // Cleared first, so that autoPanNear at the end can schedule the next frame.
    s->autoPanFrame = 0;
    auto* drag = std::get_if<NodeDragGesture>(&s->gesture);
    auto* connect = std::get_if<ConnectGesture>(&s->gesture);
    if ((!drag && !connect) || (s->autoPan.x == 0 && s->autoPan.y == 0)) return;
    s->setViewport({s->vp.x + s->autoPan.x, s->vp.y + s->autoPan.y, s->vp.zoom});
    // The pointer may be still, but the board has moved under it, so the node or connection is
    // brought back to it.
    if (drag) drag->dragTo(*s, s->track.lastClient, true);
    else connect->draw(*s, s->track.lastClient);
    s->autoPanNear(s->track.lastClient);
  });
}

// ---- wheel and double click

void CanvasState::wheel(dom::Event& e) {
  e.preventDefault();
  Hit hit = classify(e.target());
  double dy = e.number("deltaY");
  if (e.number("deltaMode") == 1) dy *= 16;
  // With Ctrl held, 100 pixels of wheel halve or double the zoom, and the clamp makes that the
  // most one event can do.
  double factor = e.ctrlKey() ? std::pow(2.0, -std::clamp(dy, -100.0, 100.0) * 0.01) : wheelZoomFactor(dy);
  Box pane = paneRect();
  // Over the minimap the pointer marks no point of the pane, so the pane's centre is the pivot.
  Point pivot =
      hit.kind == Hit::Kind::Minimap ? Point{pane.width / 2, pane.height / 2} : panePoint({e.clientX(), e.clientY()});
  setViewport(zoomAround(vp, pivot, vp.zoom * factor, props.minZoom, props.maxZoom));
}

void CanvasState::doubleClick(dom::Event& e) {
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

}  // namespace mirelo::canvas
