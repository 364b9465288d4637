/*
 * Draws the node-graph board and turns what the user does on it into changes to the node and edge
 * lists that its owner holds. useBlueprintCanvasHandlers supplies the callbacks for changes,
 * connections and deletions; BlueprintCanvas passes them to the graph canvas and adds placement,
 * the context menu, regrouping after a drag and the edge dialog. Edits go through setNodes or
 * setEdges as functions of the current list, so they don't overwrite it with an older copy. State
 * objects refreshed on each render let long-lived callbacks see current properties. Deleting a
 * frame is held back until its dialog is answered.
 */
#include "blueprint/blueprint_canvas.hpp"

#include <algorithm>
#include <random>
#include <unordered_set>

#include "blueprint/edge_label_dialog.hpp"
#include "blueprint/frames.hpp"
#include "blueprint/group_node.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"
#include "platform/i18n/use_translation.hpp"
#include "platform/store/theme_hooks.hpp"

namespace mirelo::blueprint {

using namespace ui;
using canvas::Connection;
using canvas::EdgeChange;
using canvas::NodeChange;
using canvas::Point;

// ---- node types and handles

namespace {
// Built on first use, so a type can be registered during another file's static initialisation
// without depending on the order in which files are initialised.
canvas::NodeTypes& typeTable() {
  static canvas::NodeTypes table{{"group", &GroupNode}};
  return table;
}
std::shared_ptr<const canvas::NodeTypes>& typeSnapshot() {
  static std::shared_ptr<const canvas::NodeTypes> snap;
  return snap;
}
}  // namespace

// Hands out the same pointer until a type is added. addBlueprintNodeType drops the cached copy
// instead of editing it, so a canvas that holds the earlier table keeps it unchanged, and the next
// call here copies the enlarged one.
std::shared_ptr<const canvas::NodeTypes> blueprintNodeTypes() {
  auto& snap = typeSnapshot();
  if (!snap) snap = std::make_shared<const canvas::NodeTypes>(typeTable());
  return snap;
}

void addBlueprintNodeType(const std::string& type, canvas::NodeComponent component) {
  typeTable()[type] = component;
  typeSnapshot().reset();
}

// Two different percentages keep the handles of one side apart: with 28 and 72, the incoming
// handle sits at 28 per cent of each side and the outgoing one at 72.
Element blueprintHandles(double targetAt, double sourceAt) {
  canvas::GraphHandlesProps all;
  for (canvas::Side side : {canvas::Side::Top, canvas::Side::Right, canvas::Side::Bottom, canvas::Side::Left}) {
    std::string name(canvas::sideName(side));
    all.handles.push_back({"in-" + name, false, side, targetAt, 6, "blueprint-handle"});
    all.handles.push_back({"out-" + name, true, side, sourceAt, 6, "blueprint-handle"});
  }
  return component(canvas::GraphHandles, std::move(all));
}

std::string libraryKindNodeType(const std::string& kind) {
  static const std::pair<const char*, const char*> table[] = {
      {"character", "characterNode"}, {"location", "locationNode"}, {"power", "powerNode"},
      {"faction", "factionNode"},     {"bestiary", "bestiaryNode"}, {"flora", "floraNode"},
      {"artifact", "artifactNode"},   {"note", "noteNode"},         {"chapter", "chapterNode"}};
  for (auto& [k, t] : table)
    if (kind == k) return t;
  return "";
}

// The node type is chosen from pending.type, while the wiki id, kind and texts come from
// pending.data; pending.id is not read. An unknown kind returns before anything is built.
std::optional<BlueprintNode> placedNode(const PendingNode& pending, Point at, std::string id) {
  std::string type = libraryKindNodeType(pending.type);
  if (type.empty()) return std::nullopt;
  const Json& entry = pending.data.is_object() ? pending.data : Json::object();
  // A missing or non-string field becomes an empty string, so readers of the node's data find
  // these keys whatever the entry holds.
  auto text = [&](const char* key) -> Json {
    auto it = entry.find(key);
    return it != entry.end() && it->is_string() ? *it : Json("");
  };
  BlueprintNode n;
  n.id = std::move(id);
  n.type = type;
  n.position = at;
  n.data = {{"wikiId", text("wikiId")},
            {"kind", text("kind")},
            {"label", text("title")},
            {"subtitle", text("subtitle")},
            {"previewText", text("previewText")}};
  auto img = entry.find("imageUrl");
  // Without a string the key is still stored, as null, whereas imagePositionYPercent is left out
  // altogether unless it is a number.
  n.data["imageUrl"] = img != entry.end() && img->is_string() ? *img : Json(nullptr);
  auto pos = entry.find("imagePositionYPercent");
  if (pos != entry.end() && pos->is_number()) n.data["imagePositionYPercent"] = *pos;
  return n;
}

// A note keeps the starting size of 180 by 140, an image gets 220 by 160 and a video 320 by 200.
// The type is not checked, so any other one also gets the starting size.
BlueprintNode menuNode(const std::string& type, Point at, std::string id) {
  double w = 180, h = 140;
  if (type == "imageNode") w = 220, h = 160;
  if (type == "youtubeNode") w = 320, h = 200;
  BlueprintNode n;
  n.id = std::move(id);
  n.type = type;
  n.position = at;
  n.data = Json::object();
  n.style = {{"width", w}, {"height", h}};
  return n;
}

std::string randomUuid() {
  static std::mt19937_64 gen{std::random_device{}()};
  std::uniform_int_distribution<int> nibble(0, 15);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      out += '-';
      continue;
    }
    int v = nibble(gen);
    // Index 14 carries the version digit 4. Index 19 keeps the low two bits of the random value
    // and adds 8, which gives 8, 9, a or b: for 13, 13 & 3 is 1 and the digit becomes 9.
    if (i == 14) v = 4;
    if (i == 19) v = 8 + (v & 3);
    out += hex[v];
  }
  return out;
}

// ---- the board's side of the reports

namespace {
bool isFrameNode(const BlueprintNode& n) { return n.type == kFrameType; }

// Outlives a single render and is shared by the callbacks, so one created in an earlier render
// still reads the latest lists. Changes to held and frameDeleteId are visible at once, which lets
// a report that follows in the same event act on them before the next render.
struct HandlerState {
  BoardLists lists;
  std::unordered_set<std::string> held;  // the held-back frame's subtree while its dialog waits
  std::optional<std::string> frameDeleteId;
};
}  // namespace

BlueprintCanvasHandlers useBlueprintCanvasHandlers(BoardLists lists) {
  auto& ref = useRef<std::shared_ptr<HandlerState>>();
  if (!ref.current) ref.current = std::make_shared<HandlerState>();
  auto st = ref.current;
  st->lists = std::move(lists);
  auto frameId = useState(std::optional<std::string>());
  // The hook state drives rendering, while callbacks read this copy. Code that opens or closes the
  // dialog has to write both, or they disagree until the next render.
  st->frameDeleteId = *frameId;

  BlueprintCanvasHandlers h;
  h.frameDeleteId = *frameId;
  // Without a frame among the removals, the report is applied as it is. With one, planDeletion
  // splits the request: the ids it lists go now, the other removals are dropped from the report,
  // and the frame it holds waits for the dialog. Changes of other kinds are applied either way.
  h.onNodesChange = [st, frameId](std::vector<NodeChange> changes) {
    const BoardLists& l = st->lists;
    if (l.readOnly || !l.setNodes) return;
    std::vector<std::string> removed;
    for (auto& c : changes)
      if (c.kind == NodeChange::Kind::Remove) removed.push_back(c.id);
    bool touchesFrame = false;
    for (const BlueprintNode& n : l.nodes)
      if (isFrameNode(n) && std::find(removed.begin(), removed.end(), n.id) != removed.end()) touchesFrame = true;
    if (touchesFrame) {
      DeletionPlan plan = planDeletion(l.nodes, l.edges, removed, {});
      std::unordered_set<std::string> now(plan.nodeIds.begin(), plan.nodeIds.end());
      std::erase_if(changes,
                    [&](const NodeChange& c) { return c.kind == NodeChange::Kind::Remove && !now.count(c.id); });
      // A dialog already open for another frame stays; the newly held frame stays on the board.
      if (plan.heldFrameId && !st->frameDeleteId) {
        st->held = frameSubtreeIds(l.nodes, *plan.heldFrameId);
        st->frameDeleteId = plan.heldFrameId;
        frameId.set(plan.heldFrameId);
      } else if (plan.heldFrameId) {
        // Added to the ids already held instead of replacing them, so the edges of both subtrees
        // stay protected while the dialog waits.
        auto extra = frameSubtreeIds(l.nodes, *plan.heldFrameId);
        st->held.insert(extra.begin(), extra.end());
      }
    } else if (!removed.empty() && !st->frameDeleteId) {
      // With no dialog waiting, ids left from an earlier deletion must not protect edges in this
      // one.
      st->held.clear();
    }
    if (changes.empty()) return;
    l.setNodes([changes](const NodeList& old) { return canvas::applyNodeReports(changes, old); });
  };
  // Relies on onNodesChange having filled held before the edge report arrives. One end in a held
  // subtree is enough to keep an edge: if X is inside the frame and Y outside, the removal of X-Y
  // is dropped, so cancelling the dialog leaves the contents connected as before.
  h.onEdgesChange = [st](std::vector<EdgeChange> changes) {
    const BoardLists& l = st->lists;
    if (l.readOnly || !l.setEdges) return;
    if (!st->held.empty()) {
      std::unordered_set<std::string> keep;
      for (const BlueprintEdge& e : l.edges)
        if (st->held.count(e.source) || st->held.count(e.target)) keep.insert(e.id);
      std::erase_if(changes,
                    [&](const EdgeChange& c) { return c.kind == EdgeChange::Kind::Remove && keep.count(c.id); });
    }
    if (changes.empty()) return;
    l.setEdges([changes](const EdgeList& old) { return canvas::applyEdgeReports(changes, old); });
  };
  h.onConnect = [st](Connection c) {
    const BoardLists& l = st->lists;
    if (l.readOnly || !l.setEdges) return;
    BlueprintEdge edge = connectionEdge(normalizeConnectionHandles(std::move(c)));
    l.setEdges([edge](const EdgeList& old) { return canvas::insertEdge(edge, old); });
  };
  h.onNodesDelete = [st](NodeList nodes) {
    const BoardLists& l = st->lists;
    if (l.readOnly) return;
    // Held nodes are still on the board, so their pictures must stay. Taking them out here also
    // keeps them out of gone, and they therefore count as remaining below.
    std::erase_if(nodes, [&](const BlueprintNode& n) { return st->held.count(n.id) > 0; });
    std::unordered_set<std::string> gone;
    for (auto& n : nodes) gone.insert(n.id);
    NodeList remaining;
    // The board's list may still contain the nodes being deleted, so they are filtered by id;
    // otherwise a deleted node would count as still showing its own picture.
    for (const BlueprintNode& n : l.nodes)
      if (!gone.count(n.id)) remaining.push_back(n);
    deleteImageNodeFiles(nodes, l.projectId, remaining);
  };
  // The parts are reset together. If held stayed filled, it would go on blocking edge removals
  // after the dialog has gone.
  auto close = [st, frameId] {
    st->held.clear();
    st->frameDeleteId.reset();
    frameId.set(std::nullopt);
  };
  h.onCancelFrameDelete = close;
  h.onKeepContents = [st, close] {
    // Copied first because close() clears frameDeleteId. The dialog closes even when the edit is
    // then refused, for instance because the board has become read-only.
    auto id = st->frameDeleteId;
    const BoardLists& l = st->lists;
    close();
    if (!id || l.readOnly || !l.setNodes || !l.setEdges) return;
    std::string frame = *id;
    l.setNodes([frame](const NodeList& old) { return removeFrameKeepContents(old, frame); });
    // Names the frame alone, not its subtree, because the nodes that were inside it stay on the
    // board and keep their own edges.
    l.setEdges([frame](const EdgeList& old) { return edgesAvoiding(old, {frame}); });
  };
  h.onDeleteAll = [st, close] {
    auto id = st->frameDeleteId;
    const BoardLists& l = st->lists;
    close();
    if (!id || l.readOnly || !l.setNodes || !l.setEdges) return;
    // The subtree is taken from the list as it stands when the user answers, so a node moved into
    // or out of the frame since the dialog opened is treated by its present place.
    auto ids = frameSubtreeIds(l.nodes, *id);
    NodeList removed, remaining;
    for (const BlueprintNode& n : l.nodes) (ids.count(n.id) ? removed : remaining).push_back(n);
    // onNodesDelete skipped these nodes while they were held, so their pictures are dealt with
    // here.
    deleteImageNodeFiles(removed, l.projectId, remaining);
    std::string frame = *id;
    l.setNodes([frame](const NodeList& old) { return removeFrameWithContents(old, frame); });
    l.setEdges([ids](const EdgeList& old) { return edgesAvoiding(old, ids); });
  };
  return h;
}

namespace {
struct DialogForProps {
  BlueprintCanvasHandlers h;
};
// A component of its own, so the translation hook belongs to the dialog's render and
// groupDeleteDialogFor itself calls no hook. The dialog is open exactly while frameDeleteId has a
// value.
Element GroupDeleteDialogFor(const DialogForProps& p) {
  auto t = i18n::useTranslation();
  return component(
      GroupDeleteDialog,
      GroupDeleteDialogProps{p.h.frameDeleteId.has_value(), t("wiki.blueprint.group_delete_title"),
                             t("wiki.blueprint.group_delete_message"), t("wiki.blueprint.group_delete_keep_frame"),
                             t("wiki.blueprint.group_delete_with_contents"), t("wiki.common.cancel"),
                             p.h.onKeepContents, p.h.onDeleteAll, p.h.onCancelFrameDelete});
}
}  // namespace

Element groupDeleteDialogFor(const BlueprintCanvasHandlers& handlers) {
  return component(GroupDeleteDialogFor, DialogForProps{handlers});
}

// ---- the canvas screen

namespace {

struct MenuProps {
  Point at;  // window coordinates of the right click
  std::function<void(std::string)> choose;
  std::function<void()> close;
};

// A layer covering the window lies behind the menu and closes it on a click or right click
// elsewhere. Clicks inside the menu stop there, because they would otherwise bubble to the layer
// and run its close handler too.
Element ContextMenu(const MenuProps& p) {
  auto t = i18n::useTranslation();
  NodeRef& menu = useRef<dom::NodeId>();
  // Kept inside the window: opened left of or above the pointer when it would not fit.
  useEffect(
      [&menu, at = p.at] {
        if (!menu.current) return;
        dom::Dom& d = dom::document();
        // The size can be measured only once the menu is in the document, so it is first drawn
        // beside the pointer and corrected here. The effect runs again when the click position
        // changes.
        dom::Rect r = d.boundingRect(menu.current);
        dom::PropValue iw = d.property(dom::kWindow, "innerWidth"), ih = d.property(dom::kWindow, "innerHeight");
        // A window size that is not a number becomes 0, which switches off the correction on that
        // axis.
        double W = iw.type == dom::PropValue::Type::Number ? iw.number : 0,
               H = ih.type == dom::PropValue::Type::Number ? ih.number : 0;
        double left = at.x + 4, top = at.y + 4;
        // In a window 1000 wide, a click at x 900 with a menu 180 wide gives 904 + 180 = 1084, so
        // left becomes 900 - 4 - 180 = 716. The max stops the menu from starting outside the
        // window when there is too little room on that side as well.
        if (W > 0 && left + r.width > W) left = std::max(0.0, at.x - 4 - r.width);
        if (H > 0 && top + r.height > H) top = std::max(0.0, at.y - 4 - r.height);
        d.setStyle(menu.current, "left", std::to_string(left) + "px");
        d.setStyle(menu.current, "top", std::to_string(top) + "px");
      },
      deps(p.at.x, p.at.y));
  auto close = p.close;
  auto entry = [&](const char* icon, const char* key, const char* type) {
    auto choose = p.choose;
    std::string ty = type;
    return button({ui::type("button"), cls("blueprint-context-menu-item"), role("menuitem"), onClick([choose, ty] {
                     if (choose) choose(ty);
                   })},
                  {std::string(icon) + " " + t(key)});
  };
  return portal({div(
      {cls("blueprint-context-menu-layer"), style("position", "fixed"), style("inset", "0"), zIndex(9998),
       onClick([close] {
         if (close) close();
       }),
       onContextMenu([close](Event& e) {
         e.preventDefault();
         if (close) close();
       })},
      {div({ref(menu), cls("blueprint-context-menu"), role("menu"), style("position", "fixed"),
            style("left", std::to_string(p.at.x + 4) + "px"), style("top", std::to_string(p.at.y + 4) + "px"),
            style("min-width", "180px"), onClick([](Event& e) { e.stopPropagation(); }), onContextMenu([](Event& e) {
              e.preventDefault();
              e.stopPropagation();
            })},
           {entry("📝", "wiki.blueprint.canvas_add_note", "postItNode"),
            entry("🖼️", "wiki.blueprint.canvas_add_image", "imageNode"),
            entry("▶️", "wiki.blueprint.canvas_add_youtube", "youtubeNode"),
            entry("📦", "wiki.blueprint.canvas_add_group", "group")})})});
}

// The edge dialog's draft. Input changes only these fields; the edge itself is identified by id
// and changed when the user saves.
struct EdgeEdit {
  std::string id;
  std::string label;
  std::string cable = std::string(defaultEdgeColor);
  std::string border = std::string(defaultEdgeColor);
};

}  // namespace

Element BlueprintCanvas(const BlueprintCanvasProps& p) {
  auto t = i18n::useTranslation();
  const bool dark = theme::useIsDarkUi();
  auto api = canvas::useGraphCanvas();
  auto menuAt = useState(std::optional<Point>());
  auto editing = useState(std::optional<EdgeEdit>());

  // The latest properties, for handlers that outlive this render.
  auto& latest = useRef<std::shared_ptr<BlueprintCanvasProps>>();
  // One object lives as long as the component and is overwritten on each render. Callbacks hold
  // the pointer, so a queued frame or an older listener sees the present setters and read-only
  // flag instead of those it was created with.
  if (!latest.current) latest.current = std::make_shared<BlueprintCanvasProps>();
  {
    // Everything but the lists, which handlers never read from here.
    BlueprintCanvasProps& l = *latest.current;
    l.onNodesChange = p.onNodesChange;
    l.onEdgesChange = p.onEdgesChange;
    l.onConnect = p.onConnect;
    l.onNodesDelete = p.onNodesDelete;
    l.setNodes = p.setNodes;
    l.setEdges = p.setEdges;
    l.canvasRowId = p.canvasRowId;
    l.pendingNode = p.pendingNode;
    l.setPendingNode = p.setPendingNode;
    l.readOnly = p.readOnly;
  }
  auto props = latest.current;

  // The menu closes when the board turns read-only.
  useEffect(
      [menuAt, readOnly = p.readOnly] {
        if (readOnly) menuAt.set(std::nullopt);
      },
      deps(p.readOnly));
  bool placing = p.pendingNode.has_value() && !p.readOnly;
  // Listening on the window makes Escape work wherever the focus is. The test of pendingNode
  // leaves the key without effect here when no placement is waiting.
  useEventListener(dom::kWindow, "keydown", [props](Event& e) {
    if (e.key() == "Escape" && props->pendingNode && props->setPendingNode) props->setPendingNode(std::nullopt);
  });

  // Appending and grouping happen in one list update, so the board never stores the node ungrouped
  // in between. reparentNodeToFrame looks the node up by id, which is why it has to be in the list
  // first; when it returns nothing, the plain appended list is used.
  auto appendAndGroup = [props](BlueprintNode n) {
    if (!props->setNodes) return;
    std::string id = n.id;
    props->setNodes([n, id](const NodeList& old) {
      NodeList next = old;
      next.push_back(n);
      if (auto grouped = reparentNodeToFrame(next, id)) return *grouped;
      return next;
    });
  };

  canvas::GraphCanvasProps c;
  c.nodes = p.nodes;
  c.edges = p.edges;
  c.nodeTypes = blueprintNodeTypes();
  c.onNodesChange = p.onNodesChange;
  c.onEdgesChange = p.onEdgesChange;
  c.onConnect = p.onConnect;
  c.onNodesDelete = p.onNodesDelete;
  c.readOnly = p.readOnly;
  c.nodesDraggable = !p.readOnly;
  c.nodesConnectable = !p.readOnly;
  c.edgesFocusable = !p.readOnly;
  c.deleteKey = p.readOnly ? "" : "Backspace";
  c.panOnDrag = !placing;
  c.className = placing ? "blueprint-canvas--placing" : "";
  c.background.colour = dark ? "#3f3f46" : "#cbd5e1";
  c.minimap.maskColour = dark ? "rgba(250, 250, 250, 0.08)" : "rgba(0, 0, 0, 0.08)";
  c.minimap.borderColour = dark ? "#27272a" : "#e2e8f0";
  c.minimap.background = dark ? "#18181b" : "#ffffff";
  c.minimap.radius = 8;
  c.minimap.nodeStrokeWidth = 3;
  c.onPaneClick = [props, menuAt, api, appendAndGroup](Point client) {
    menuAt.set(std::nullopt);
    const BlueprintCanvasProps& q = *props;
    if (q.readOnly || !q.pendingNode || !q.canvasRowId) return;
    // The node is built before the pending entry is cleared, since clearing may remove the data it
    // is made from. An entry of unknown kind is cleared as well, so the board does not stay in
    // placing mode.
    auto node = placedNode(*q.pendingNode, api.windowToBoard(client), randomUuid());
    if (q.setPendingNode) q.setPendingNode(std::nullopt);
    if (!node) return;
    appendAndGroup(*node);
  };
  c.onPaneContextMenu = [props, menuAt](Point client) {
    if (props->readOnly) return;
    // Window coordinates are kept because the menu is positioned in the window; choose converts
    // them to a board point when an entry is picked.
    menuAt.set(client);
  };
  c.onEdgeDoubleClick = [props, editing](const BlueprintEdge& e) {
    if (props->readOnly) return;
    EdgeEdit ed;
    ed.id = e.id;
    ed.label = e.label.value_or("");
    // Styles are free-form JSON, so a missing or non-string stroke is turned into an empty string,
    // and normalizeHexColor gets the default colour to fall back on.
    auto stroke = [](const Json& s) {
      return s.is_object() && s.contains("stroke") && s["stroke"].is_string() ? s["stroke"].get<std::string>() : "";
    };
    ed.cable = normalizeHexColor(stroke(e.style), defaultEdgeColor);
    ed.border = normalizeHexColor(stroke(e.labelBgStyle), defaultEdgeColor);
    editing.set(ed);
  };
  c.onNodeDragStop = [props](std::vector<std::string> ids) {
    if (props->readOnly) return;
    // On the next frame, on the canvas's list as it then stands.
    dom::scheduler().requestAnimationFrame([props, ids](double) {
      // Checked again because the board may have become read-only between the end of the drag and
      // this frame.
      if (!props->setNodes || props->readOnly) return;
      props->setNodes([ids](const NodeList& old) {
        NodeList list = old;
        // Each step works on the result of the one before, so when several nodes were dragged, a
        // later one is placed against the frames as already regrouped. A node that needs no change
        // leaves the list as it is.
        for (const std::string& id : ids)
          if (auto next = reparentNodeToFrame(list, id)) list = std::move(*next);
        return list;
      });
    });
  };

  // Menu choices.
  auto choose = [props, menuAt, api, appendAndGroup, t](std::string type) {
    // Copied before the menu is closed, because closing clears the point that is converted below.
    auto at = *menuAt;
    const BlueprintCanvasProps& q = *props;
    if (q.readOnly || !at || !q.canvasRowId) return;
    menuAt.set(std::nullopt);
    Point board = api.windowToBoard(*at);
    // A new frame is appended without a search for an enclosing frame, so it starts at the top
    // level even when the click was inside another one. The other entries go through
    // appendAndGroup.
    if (type == "group") {
      BlueprintNode frame = makeFrameNode(randomUuid(), board, t("wiki.blueprint.group_default_name"));
      if (q.setNodes)
        q.setNodes([frame](const NodeList& old) {
          NodeList next = old;
          next.push_back(frame);
          return next;
        });
      return;
    }
    appendAndGroup(menuNode(type, board, randomUuid()));
  };

  Element dialog;
  if (*editing) {
    const EdgeEdit& ed = **editing;
    BlueprintEdge edge;
    for (auto& e : p.edges)
      if (e.id == ed.id) edge = e;
    auto close = [editing] { editing.set(std::nullopt); };
    dialog =
        component(EdgeLabelDialog,
                  EdgeLabelDialogProps{edge, ed.label,
                                       [editing](std::string v) {
                                         // The test inside the update ignores input that arrives
                                         // after the dialog has closed, so it cannot bring the
                                         // draft back.
                                         editing.update([&](auto& e) {
                                           if (e) e->label = std::move(v);
                                         });
                                       },
                                       ed.cable, ed.border,
                                       [editing](std::string v) {
                                         editing.update([&](auto& e) {
                                           if (e) e->cable = std::move(v);
                                         });
                                       },
                                       [editing](std::string v) {
                                         editing.update([&](auto& e) {
                                           if (e) e->border = std::move(v);
                                         });
                                       },
                                       [props, editing, close] {
                                         // The draft is copied before close() clears it. The edge
                                         // is then matched by id in the list as it stands, so
                                         // saving an edge that has meanwhile been removed changes
                                         // nothing.
                                         auto ed = *editing;
                                         close();
                                         if (!ed || !props->setEdges) return;
                                         props->setEdges([ed](const EdgeList& old) {
                                           EdgeList next = old;
                                           for (auto& e : next)
                                             if (e.id == ed->id)
                                               e = applyEdgeLabel(ed->label, e, {ed->cable, ed->border});
                                           return next;
                                         });
                                       },
                                       close,
                                       [props, editing, close] {
                                         auto ed = *editing;
                                         close();
                                         if (!ed || !props->setEdges) return;
                                         props->setEdges([ed](const EdgeList& old) {
                                           EdgeList next = old;
                                           // Deletes by id too, and only this edge; the nodes at
                                           // its ends are not touched.
                                           std::erase_if(next, [&](const BlueprintEdge& e) { return e.id == ed->id; });
                                           return next;
                                         });
                                       }});
  }

  // A banner, menu or dialog that is not shown is passed as an empty element, so the child list
  // keeps the same four places in every render.
  return div({cls("blueprint-canvas")},
             {component(canvas::GraphCanvas, std::move(c)),
              placing ? div({cls("blueprint-placement-banner")}, {t("wiki.blueprint.placement_banner")}) : Element(),
              *menuAt ? component(ContextMenu, MenuProps{**menuAt, choose, [menuAt] { menuAt.set(std::nullopt); }})
                      : Element(),
              dialog});
}

}  // namespace mirelo::blueprint
