// The canvas component. One transformed layer (graph-viewport) holds the edges (SVG) and the
// nodes; pan and zoom write only its transform, the dot pattern and the minimap's view, so they
// never render. Pointer input is delegated: the root listens once and classifies the target by
// walking up to it (handle, resize grip, node, edge, minimap or the empty pane); a gesture then
// follows the pointer on the window until it is released. The shared state is the store
// (canvas_state.*); each gesture has its own file (gestures.hpp).
#include "platform/canvas/canvas.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/canvas/canvas_state.hpp"
#include "common/utf8.hpp"
#include "platform/dom/env.hpp"

namespace mirelo::canvas {

using namespace mirelo::ui;

namespace {

std::size_t g_wrapperRenders = 0;
std::size_t g_edgeRenders = 0;

}  // namespace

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
  return div(
      {ref(el), cls(classes), attr("data-id", n.id),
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
    // The label's box is estimated from the text, so it needs no layout pass; a long label
    // wraps within a maximum width instead of running across the board.
    const std::vector<std::string> lines = wrapEdgeLabel(*p.text, p.fontSize);
    std::size_t widest = 0;
    for (const auto& l : lines) widest = std::max(widest, utf8::characterCount(l));
    const double lineHeight = p.fontSize * 1.25;
    double w = static_cast<double>(widest) * p.fontSize * 0.58 + 2 * p.padX;
    double h = lineHeight * static_cast<double>(std::max<std::size_t>(1, lines.size())) + 2 * p.padY;
    Props bg{cls("graph-edge-label-bg"),    attr("x", numText(-w / 2)), attr("y", numText(-h / 2)),
             attr("width", numText(w)),     attr("height", numText(h)), attr("rx", numText(p.radius)),
             attr("ry", numText(p.radius)), attr("fill", p.bgFill),     attr("fill-opacity", numText(p.bgOpacity))};
    if (!p.bgStroke.empty()) {
      bg.push_back(attr("stroke", p.bgStroke));
      bg.push_back(attr("stroke-width", numText(p.bgStrokeWidth)));
    }
    Children text;
    if (lines.size() <= 1) {
      text.push_back(lines.empty() ? std::string() : lines[0]);
    } else {
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const double dy = i == 0 ? -lineHeight * static_cast<double>(lines.size() - 1) / 2 : lineHeight;
        text.push_back(svgEl("tspan", {attr("x", "0"), attr("dy", numText(dy))}, {lines[i]}));
      }
    }
    // The label draws no stroke unless its box asks for one: none is inherited from the layer.
    parts.push_back(svgEl("g",
                          {cls("graph-edge-label"), attr("stroke", "none"),
                           attr("transform", "translate(" + numText(p.label.x) + " " + numText(p.label.y) + ")")},
                          {svgEl("rect", std::move(bg)),
                           svgEl("text",
                                 {cls("graph-edge-label-text"), attr("text-anchor", "middle"),
                                  attr("dominant-baseline", "central"), attr("fill", p.textFill),
                                  attr("font-weight", numText(p.fontWeight)), attr("font-size", numText(p.fontSize))},
                                 std::move(text))}));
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
                  (p.source ? " graph-handle--source" : " graph-handle--target") +
                  (p.className.empty() ? "" : " " + p.className)),
              attr("data-handle-id", p.id), attr("data-handle-type", p.source ? "source" : "target")};
  switch (p.side) {
    case Side::Top: props.push_back(style("left", pos)), props.push_back(style("top", px(-p.outset))); break;
    case Side::Bottom:
      props.push_back(style("left", pos)), props.push_back(style("top", "calc(100% + " + px(p.outset) + ")"));
      break;
    case Side::Left: props.push_back(style("top", pos)), props.push_back(style("left", px(-p.outset))); break;
    case Side::Right:
      props.push_back(style("top", pos)), props.push_back(style("left", "calc(100% + " + px(p.outset) + ")"));
      break;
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
    if (!slot || !(slot->at == l.absolute) || slot->z != l.z || slot->component != comp ||
        slot->readOnly != p.readOnly || slot->draggable != draggable || !(unchanged || slot->node == n))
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
    if (slot.handlesVersion != state->handlesVersion ||
        !(slot.edge.source == e.source && slot.edge.target == e.target && slot.edge.sourceHandle == e.sourceHandle &&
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
      svgEl("path", {ref(connLine), cls("graph-connection-line"), attr("fill", "none"), style("display", "none")})
          .keyed("connection-line"));

  // ---- background and minimap
  Element background;
  if (p.background.show)
    background = svgEl(
        "svg", {cls("graph-background")},
        {svgEl("defs", {},
               {svgEl("pattern",
                      {ref(pattern), id(patternId.current), attr("patternUnits", "userSpaceOnUse"), attr("width", "16"),
                       attr("height", "16")},
                      {svgEl("circle", {ref(dot), attr("fill", safeColour(p.background.colour, "#cbd5e1"))})})}),
         svgEl("rect",
               {attr("width", "100%"), attr("height", "100%"), attr("fill", "url(#" + patternId.current + ")")})});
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
    minimap = svgEl(
        "svg",
        {ref(miniSvg), cls("graph-minimap"), attr("width", numText(m.width)), attr("height", numText(m.height)),
         style("border-radius", px(m.radius)),
         style("border", px(m.borderWidth) + " solid " + safeColour(m.borderColour, "#e2e8f0")),
         style("background", safeColour(m.background, "#ffffff"))},
        {svgEl("g",
               {cls("graph-minimap-nodes"), attr("fill", "none"), attr("stroke", safeColour(m.nodeColour, "#94a3b8")),
                attr("stroke-width", numText(m.nodeStrokeWidth)), attr("vector-effect", "non-scaling-stroke")},
               {memo(MiniNodes, std::move(outlines))}),
         svgEl("path", {ref(miniMask), cls("graph-minimap-mask"),
                        attr("fill", safeColour(m.maskColour, "rgba(0, 0, 0, 0.08)")), attr("fill-rule", "evenodd")}),
         svgEl("rect", {ref(miniView), cls("graph-minimap-view"), attr("fill", "none")})});
  }

  std::string rootClasses = "graph-canvas";
  if (*connecting) rootClasses += " graph-canvas--connecting";
  if (p.readOnly) rootClasses += " graph-canvas--readonly";
  if (!p.className.empty()) rootClasses += " " + p.className;
  auto content = div(
      {ref(root), cls(rootClasses), onPointerDown([state](Event& e) { state->pointerDown(e); }),
       onWheel([state](Event& e) { state->wheel(e); }), on("pointerover", [state](Event& e) { state->pointerOver(e); }),
       on("pointerleave", [state](Event&) { state->setHovered(""); }),
       onDoubleClick([state](Event& e) { state->doubleClick(e); }),
       onContextMenu([state](Event& e) { state->contextMenu(e); })},
      {background, div({cls("graph-pane")}),
       div({ref(viewportEl), cls("graph-viewport")}, {svgEl("svg",
                                                            {cls("graph-edges"), attr("stroke", look.current.stroke),
                                                             attr("stroke-width", numText(look.current.width))},
                                                            std::move(edgeEls)),
                                                      div({cls("graph-nodes")}, std::move(nodeEls))}),
       div({ref(selBox), cls("graph-selection-box"), style("display", "none")}), minimap});
  return scoped ? content : provide(g_scope, state, {content});
}

std::size_t wrapperRenderCount() { return g_wrapperRenders; }
std::size_t edgeRenderCount() { return g_edgeRenders; }

}  // namespace mirelo::canvas
