// Shift and drag on the pane: a box drawn in pane coordinates; on release the nodes inside it
// become the selection (a release without a move is a click on the pane).
#include <algorithm>
#include <cmath>

#include "platform/canvas/canvas_state.hpp"

namespace mirelo::canvas {

void SelectionBoxGesture::move(CanvasState& s, const PointerTrack&, Point client, Point, bool) {
  Point p = s.panePoint(client);
  Box b{std::min(p.x, start.x), std::min(p.y, start.y), std::abs(p.x - start.x), std::abs(p.y - start.y)};
  if (s.selBox) {
    dom::Dom& d = s.page();
    d.setStyle(s.selBox, "display", "block");
    d.setStyle(s.selBox, "left", px(b.x));
    d.setStyle(s.selBox, "top", px(b.y));
    d.setStyle(s.selBox, "width", px(b.width));
    d.setStyle(s.selBox, "height", px(b.height));
  }
}

void SelectionBoxGesture::finish(CanvasState& s, const PointerTrack& t, Point client) {
  if (s.selBox) s.page().setStyle(s.selBox, "display", "none");
  if (!t.moved) {
    s.paneClick(client);
    return;
  }
  Point a = toBoard(s.vp, start), b = toBoard(s.vp, s.panePoint(client));
  auto inside = nodesInsideBox(s.props.nodes, s.layout, {a.x, a.y, b.x - a.x, b.y - a.y});
  std::unordered_set<std::string> in(inside.begin(), inside.end());
  std::vector<NodeChange> ch;
  for (const GraphNode& n : s.props.nodes)
    if (s.isSelected(n) != (in.count(n.id) > 0)) ch.push_back(NodeChange::select(n.id, !s.isSelected(n)));
  s.reportNodes(std::move(ch));
}

}  // namespace mirelo::canvas
