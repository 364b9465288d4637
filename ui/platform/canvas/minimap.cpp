// The minimap: the nodes and the view at a scale that shows them all; a press or drag on it
// centres the view there.
#include <algorithm>

#include "platform/canvas/canvas_state.hpp"

namespace mirelo::canvas {

// Its box keeps the minimap's aspect ratio.
void CanvasState::applyMinimap() {
  if (!miniSvg) return;
  Point a = toBoard(vp, {0, 0}), b = toBoard(vp, {paneSize.width, paneSize.height});
  Box view{a.x, a.y, b.x - a.x, b.y - a.y};
  // With no nodes boundsOf gives a zero box at the origin, which would stretch the map towards (0,
  // 0) wherever the view is, so the view stands in for it.
  Box all = boundsOf(layout);
  if (layout.items.empty()) all = view;
  double x0 = std::min(all.x, view.x), y0 = std::min(all.y, view.y);
  double x1 = std::max(all.right(), view.right()), y1 = std::max(all.bottom(), view.bottom());
  // At least one unit each way, so the scale cannot come out as zero.
  double w = std::max(1.0, x1 - x0), h = std::max(1.0, y1 - y0);
  double mw = props.minimap.width, mh = props.minimap.height;
  // The larger ratio wins so that both directions fit. For a 1000 by 300 area on a 200 by 150
  // minimap the ratios are 5 and 2, so the scale is 5, the padding 25 and the box 1050 by 800,
  // centred on the area.
  double scale = std::max(w / mw, h / mh);
  double pad = 5 * scale;
  double bw = mw * scale + 2 * pad, bh = mh * scale + 2 * pad;
  miniBox = {x0 - (bw - w) / 2, y0 - (bh - h) / 2, bw, bh};
  dom::Dom& d = page();
  d.setAttribute(
      miniSvg, "viewBox",
      numText(miniBox.x) + " " + numText(miniBox.y) + " " + numText(miniBox.width) + " " + numText(miniBox.height));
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

void MinimapGesture::move(CanvasState& s, const PointerTrack&, Point client, Point, bool) {
  if (!s.miniSvg) return;
  dom::Rect r = s.page().boundingRect(s.miniSvg);
  if (r.width <= 0 || r.height <= 0) return;
  const Box& mini = s.miniBox;
  // The pointer's fraction across the drawn minimap, applied to the box applyMinimap stored.
  Point board{mini.x + (client.x - r.x) / r.width * mini.width, mini.y + (client.y - r.y) / r.height * mini.height};
  Box pane = s.paneNow();
  // Solves screen = board * zoom + offset for the pane's centre: board x 100 at zoom 2 in an 800
  // wide pane gives the offset 200.
  s.setViewport({pane.width / 2 - board.x * s.vp.zoom, pane.height / 2 - board.y * s.vp.zoom, s.vp.zoom});
}

}  // namespace mirelo::canvas
