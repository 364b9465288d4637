#pragma once
// The shared state of one canvas (internal to canvas/): the latest lists and settings,
// measurements, the view, the registered handles, the subscribers and the gesture in progress.
// It is the store the canvas component, the node hooks and the gestures read and write; the
// gestures' own steps live beside their state (gestures.hpp).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/canvas/canvas.hpp"
#include "platform/canvas/gestures.hpp"
#include "platform/dom/dom.hpp"

namespace mirelo::canvas {

// Drawing helpers shared by the canvas's files.
std::string px(double v);  // "12.50px"
inline std::string numText(double v) { return drawnNumber(v); }
bool hasToken(std::string_view list, std::string_view token);  // a class list holds a class
inline std::string safeColour(const std::string& c, const char* fallback) { return isSafeColour(c) ? c : fallback; }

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

  // --- the gesture in progress
  Gesture gesture;
  PointerTrack track;
  std::vector<dom::ListenerId> windowListeners;
  std::optional<std::pair<std::string, HandleSpec>> clickStart;  // the first handle of a click-connect
  bool spaceHeld = false;
  dom::FrameId autoPanFrame = 0;
  Point autoPan;
  std::unordered_map<int, Point> touches;  // for a pinch
  // Where the pane lies in the window is read once per gesture: it does not move meanwhile,
  // and asking the page each move would force a layout.
  std::optional<Box> gesturePane;

  // One size observer measures every node wrapper.
  dom::ObserverId nodeObserver = 0;
  std::unordered_map<dom::NodeId, std::string> observedNodes;

  // Selections reported since the caller last drew the canvas: a second click can come before
  // the next frame, and must see the first one's selection.
  std::unordered_map<std::string, bool> selectionSinceDraw;

  ~CanvasState();
  dom::Dom& page() { return dom::document(); }

  // ---- measurements (canvas_state.cpp)
  void observeNode(dom::NodeId el, const std::string& id);
  void unobserveNode(dom::NodeId el, const std::string& id);
  void observePane();
  void measuredSize(const std::string& id, Size s);
  void flushSizes();

  // ---- reports and lookups
  bool isSelected(const GraphNode& n) const;
  std::vector<GraphNode> nodesWithSelection() const;
  void reportNodes(std::vector<NodeChange> changes);
  void reportEdges(std::vector<EdgeChange> changes);
  const GraphNode* node(const std::string& id) const;
  Box boxOf(const std::string& id) const;
  std::vector<NodeChange> clearSelectionChanges(const std::string& keep = "");
  std::vector<EdgeChange> clearEdgeSelection(const std::string& keep = "");

  // ---- subscribers
  int subscribe(std::vector<Sub>& list, std::function<void()> fn);
  static void unsubscribe(std::vector<Sub>& list, int id);
  static void notify(const std::vector<Sub>& list);

  // ---- the view
  Box paneRect();
  Box paneNow() { return gesturePane ? *gesturePane : paneRect(); }
  Point panePoint(Point client);
  void setViewport(Viewport v);
  void applyViewport();
  void fitIfFirst();
  void applyMinimap();  // minimap.cpp

  // ---- handles (connect.cpp)
  std::optional<HandleSpec> handle(const std::string& nodeId, const std::optional<std::string>& id, bool source) const;
  void markConnecting(bool on);
  void setHovered(const std::string& id);
  bool handlesVisible(const std::string& id) const;
  void finishConnectLine();
  void connect(const std::string& aNode, const HandleSpec& a, const std::string& bNode, const HandleSpec& b);

  // ---- pointer input: classified here, then handed to the gesture it starts
  Hit classify(dom::NodeId target);
  void pointerDown(dom::Event& e);
  void pointerMove(dom::Event& e);
  void pointerUp(dom::Event& e, bool cancelled);
  void pointerOver(dom::Event& e);
  void moveTo(Point client);
  void listenWindow();
  void endGesture();
  void paneClick(Point client);

  // ---- pan and zoom (pan_zoom.cpp)
  void autoPanNear(Point client);
  void scheduleAutoPan();
  void startPinch();
  void wheel(dom::Event& e);
  void doubleClick(dom::Event& e);

  // ---- menu and keys
  void contextMenu(dom::Event& e);
  bool focusInEditable();
  void keyDown(dom::Event& e);
  void keyUp(dom::Event& e);
};

}  // namespace mirelo::canvas
