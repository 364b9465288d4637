// Resizing a node by one of its grips, and the grips themselves (GraphResizer).
#include <algorithm>

#include "platform/canvas/canvas_state.hpp"

namespace mirelo::canvas {

using namespace mirelo::ui;

// Resizes a node from a grip and builds the frame with the eight grips. GraphResizer writes each
// grip's name and the minimum sizes into data attributes; press takes such values from the hit and
// keeps them with the node's starting size and position. Each move, and the release after a move,
// recomputes the whole box from that start in resizeTo and reports it as one node change.
std::optional<ResizeGesture> ResizeGesture::press(CanvasState& s, const Hit& hit) {
  const GraphNode* n = s.node(hit.nodeId);
  if (!n) return std::nullopt;
  ResizeGesture g;
  g.node = hit.nodeId;
  g.grip = hit.grip;
  const NodeLayout* l = s.layout.find(hit.nodeId);
  // The size it is drawn with: its style's while one is set, else as measured.
  g.startSize = {styleNumber(*n, "width").value_or(l->size.width), styleNumber(*n, "height").value_or(l->size.height)};
  g.startPos = n->position;
  g.minW = hit.minW;
  g.minH = hit.minH;
  return g;
}

void ResizeGesture::resizeTo(CanvasState& s, const PointerTrack& t, Point client, bool resizing) const {
  // Pointer travel is in screen pixels and node sizes are in board units, so 50 pixels at zoom 2
  // count as 25.
  double dx = (client.x - t.startClient.x) / s.vp.zoom, dy = (client.y - t.startClient.y) / s.vp.zoom;
  // The grip's letters name the edges it moves; a corner such as "tl" sets two of them.
  bool l = grip.find('l') != std::string::npos, r = grip.find('r') != std::string::npos;
  bool top = grip.find('t') != std::string::npos, b = grip.find('b') != std::string::npos;
  double w = startSize.width, h = startSize.height;
  Point pos = startPos;
  if (r) w = std::max(minW, startSize.width + dx);
  if (l) {
    w = std::max(minW, startSize.width - dx);
    // Uses the width after the minimum was applied, so the right edge stays fixed. From x 100 and
    // width 200 with minimum 150, dragging 80 to the right gives width 150 and x 150, and the
    // right edge is still at 300.
    pos.x = startPos.x + (startSize.width - w);
  }
  if (b) h = std::max(minH, startSize.height + dy);
  if (top) {
    h = std::max(minH, startSize.height - dy);
    pos.y = startPos.y + (startSize.height - h);
  }
  NodeChange c = NodeChange::measured(node, {w, h});
  c.resizing = resizing;
  // The size must reach the style as well, because press prefers the style's size over the
  // measured one.
  c.setStyleSize = true;
  // Right and bottom grips leave the top-left corner where it is, so they send no position.
  if (l || top) c.position = pos;
  s.reportNodes({c});
}

void ResizeGesture::move(CanvasState& s, const PointerTrack& t, Point client, Point, bool) {
  resizeTo(s, t, client, true);
}

void ResizeGesture::finish(CanvasState& s, const PointerTrack& t, Point client) {
  // A mere press on a grip reports nothing, so it does not fix a size in the node's style.
  if (t.moved) resizeTo(s, t, client, false);
}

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
    // A missing letter means the middle of that side: "t" sits at 50% and 0%, "bl" at 0% and 100%.
    std::string left = l ? "0%" : r ? "100%" : "50%", top = t ? "0%" : b ? "100%" : "50%";
    parts.push_back(div({cls("graph-resizer-grip graph-resizer-grip-" + gn + " graph-nodrag"), attr("data-grip", gn),
                         attr("data-min-width", numText(p.minWidth)), attr("data-min-height", numText(p.minHeight)),
                         style("left", left), style("top", top), style("width", px(p.gripSize)),
                         style("height", px(p.gripSize)), style("border-radius", px(p.gripRadius)),
                         style("background", grip), style("border", px(p.gripBorderWidth) + " solid " + border)}));
  }
  return div({cls("graph-resizer")}, std::move(parts));
}

}  // namespace mirelo::canvas
