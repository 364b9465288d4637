// Dragging a node: a press selects it (Ctrl or Cmd adds to the selection); a drag moves it, or
// the whole selection it belongs to, and reports where to on release.
#include "platform/canvas/canvas_state.hpp"

namespace mirelo::canvas {

// Turns a press on a node into a selection change and, where dragging is allowed, into a gesture
// that moves one or more nodes. The selection is reported first, so a node that cannot be dragged
// can still be selected. The gesture keeps each node's starting position and the grabbed board
// point; every move and the final release derive new positions from these through dragTo. Nothing
// is moved here directly: positions go out as node reports.
std::optional<NodeDragGesture> NodeDragGesture::press(CanvasState& s, const Hit& hit, dom::Event& e,
                                                      Point startClient) {
  const GraphNode* n = s.node(hit.nodeId);
  if (!n) return std::nullopt;
  bool additive = e.ctrlKey() || e.metaKey();
  // Read before any report goes out, because the choice between one node and the whole selection
  // below depends on the state before the press.
  bool wasSelected = s.isSelected(*n);
  if (n->selectable.value_or(true)) {
    if (additive) {
      s.reportNodes({NodeChange::select(n->id, !wasSelected)});
    } else if (!wasSelected) {
      auto ch = s.clearSelectionChanges(n->id);
      ch.push_back(NodeChange::select(n->id, true));
      s.reportNodes(std::move(ch));
      s.reportEdges(s.clearEdgeSelection());
    }
  }
  const GraphCanvasProps& props = s.props;
  if (props.readOnly || !props.nodesDraggable || hit.noDrag) return std::nullopt;
  if (!n->dragHandle.empty() && !hit.inDragHandle) return std::nullopt;
  // Nodes may have been replaced by the selection report: look again.
  n = s.node(hit.nodeId);
  if (!n) return std::nullopt;
  std::vector<std::string> ids;
  // Only a plain press on an already selected node drags the selection; a press with Ctrl or Cmd,
  // or on an unselected node, drags that node alone.
  if (wasSelected && !(additive)) ids = dragSet(s.nodesWithSelection(), n->id, props.nodesDraggable);
  else if (n->draggable.value_or(props.nodesDraggable)) ids = {n->id};
  if (ids.empty()) return std::nullopt;
  NodeDragGesture g;
  g.grabbed = n->id;
  for (auto& id : ids)
    if (const GraphNode* m = s.node(id)) g.moving.push_back({id, m->position});
  g.startBoard = toBoard(s.vp, s.panePoint(startClient));
  return g;
}

void NodeDragGesture::dragTo(CanvasState& s, Point client, bool dragging) const {
  Point now = toBoard(s.vp, s.panePoint(client));
  // The offset is the total since the press, not a step since the last frame, so repeated calls
  // add up no error. Grabbed at board x 10 with the pointer now at 35, a node that started at 100
  // goes to 125.
  Point d{now.x - startBoard.x, now.y - startBoard.y};
  std::vector<NodeChange> ch;
  ch.reserve(moving.size());
  for (auto& [id, start] : moving) ch.push_back(NodeChange::move(id, {start.x + d.x, start.y + d.y}, dragging));
  s.reportNodes(std::move(ch));
}

void NodeDragGesture::move(CanvasState& s, const PointerTrack&, Point client, Point, bool) {
  s.autoPanNear(client);
  dragTo(s, client, true);
}

void NodeDragGesture::finish(CanvasState& s, const PointerTrack& t, Point client) {
  // A press without movement has already done its work by selecting, so no position is reported.
  if (!t.moved) return;
  dragTo(s, client, false);
  std::vector<std::string> ids;
  for (auto& [id, p] : moving) ids.push_back(id);
  if (s.props.onNodeDragStop) s.props.onNodeDragStop(std::move(ids));
}

}  // namespace mirelo::canvas
