#pragma once
// The canvas's gestures, one state each; the canvas holds the one in progress in a variant
// (canvas_state.hpp). A gesture starts on a pointer press, follows that pointer on the window
// (move) and finishes when it is released; what it changes it reports through the canvas.
// Each lives in its own file: pan_zoom.cpp (pan, pinch, wheel, double click, panning near the
// border), selection_box.cpp, node_drag.cpp, connect.cpp, resize.cpp, minimap.cpp.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/canvas/graph.hpp"
#include "platform/dom/dom.hpp"

namespace mirelo::canvas {

class CanvasState;

// What a pointer went down on, found by walking up from the event's target.
struct Hit {
  enum class Kind { Pane, Node, Handle, Grip, Edge, Minimap, Outside } kind = Kind::Outside;
  std::string nodeId, handleId, edgeId, grip;
  bool handleSource = true;
  bool noDrag = false;
  bool inDragHandle = false;
  double minW = 10, minH = 10;
};

// The pointer a gesture follows, from its press to its release.
struct PointerTrack {
  int pointerId = -1;
  Point startClient, lastClient;
  bool moved = false;
};

// Dragging the empty pane (or anything while Space is held). A press without a move is a click
// on the pane.
struct PanGesture {
  bool panEnabled = false;  // moves the view; otherwise only a click on the pane
  bool viaSpace = false;
  void move(CanvasState& s, const PointerTrack& t, Point client, Point delta, bool first);
  void finish(CanvasState& s, const PointerTrack& t, Point client);
};

// Two touches: the zoom follows their distance around their middle.
struct PinchGesture {
  double startDistance = 1, startZoom = 1;
  void move(CanvasState& s);
};

// Shift and drag on the pane: the nodes inside the box become the selection.
struct SelectionBoxGesture {
  Point start;  // pane coordinates
  void move(CanvasState& s, const PointerTrack& t, Point client, Point delta, bool first);
  void finish(CanvasState& s, const PointerTrack& t, Point client);
};

// A node, or the selection it belongs to, follows the pointer.
struct NodeDragGesture {
  std::string grabbed;
  std::vector<std::pair<std::string, Point>> moving;  // id, start position
  Point startBoard;
  // Selects the node as a press does; a gesture when it may then be dragged.
  static std::optional<NodeDragGesture> press(CanvasState& s, const Hit& hit, dom::Event& e, Point startClient);
  void dragTo(CanvasState& s, Point client, bool dragging) const;
  void move(CanvasState& s, const PointerTrack& t, Point client, Point delta, bool first);
  void finish(CanvasState& s, const PointerTrack& t, Point client);
};

// A line from a handle; released on another handle (or near one) it connects them. A press
// without a move starts or ends a click-connect.
struct ConnectGesture {
  std::string fromNode, fromHandle;
  bool fromSource = true;
  Point fromPoint;
  Side fromSide = Side::Top;
  std::optional<std::pair<std::string, HandleSpec>> snapped;
  static std::optional<ConnectGesture> press(CanvasState& s, const Hit& hit);
  void draw(CanvasState& s, Point client);
  void move(CanvasState& s, const PointerTrack& t, Point client, Point delta, bool first);
  void finish(CanvasState& s, const PointerTrack& t, Point client);
};

// A resize grip of a node: reports sizes and, from the top or left, positions.
struct ResizeGesture {
  std::string node, grip;
  Size startSize;
  Point startPos;
  double minW = 10, minH = 10;
  static std::optional<ResizeGesture> press(CanvasState& s, const Hit& hit);
  void resizeTo(CanvasState& s, const PointerTrack& t, Point client, bool resizing) const;
  void move(CanvasState& s, const PointerTrack& t, Point client, Point delta, bool first);
  void finish(CanvasState& s, const PointerTrack& t, Point client);
};

// Pressing or dragging on the minimap centres the view there.
struct MinimapGesture {
  void move(CanvasState& s, const PointerTrack& t, Point client, Point delta, bool first);
  void finish(CanvasState&, const PointerTrack&, Point) {}
};

using Gesture = std::variant<std::monostate, PanGesture, PinchGesture, SelectionBoxGesture, NodeDragGesture,
                             ConnectGesture, ResizeGesture, MinimapGesture>;

}  // namespace mirelo::canvas
