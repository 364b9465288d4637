// The board canvas's test page for the browser tests and the benchmark (never part of the
// shipped interface): BlueprintCanvas with the board's handlers on lists held in memory, a
// sticky-note stand-in with a text field, and a button that offers a library entry for
// placement. window.mireloBoard() answers the lists as JSON.
//   ?bench       500 nodes and 600 edges; window.mireloFlush() renders pending updates at once
//   ?readonly    a viewer's board
#include <emscripten/val.h>

#include <optional>

#include "blueprint/blueprint_canvas.hpp"
#include "blueprint/document.hpp"
#include "blueprint/frames.hpp"
#include "platform/core/js.hpp"
#include "platform/dom/browser.hpp"
#include "platform/dom/env.hpp"
#include "platform/dom/scheduler.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"

using namespace mirelo;
using namespace mirelo::blueprint;
using namespace mirelo::ui;
using emscripten::val;

namespace {

// A small card: a title, a text field that takes Backspace, eight handles and a resizer.
Element TestNote(const canvas::NodeProps& p) {
  auto api = canvas::useGraphCanvas();
  // Anything but a text under "text" shows as an empty field, so nodes without data can be drawn
  // too.
  std::string text = p.data.is_object() && p.data.contains("text") && p.data["text"].is_string()
                         ? p.data["text"].get<std::string>()
                         : "";
  return div(
      {cls("test-note"), style("width", "100%"), style("height", "100%"), style("min-width", "140px"),
       style("min-height", "100px"), style("box-sizing", "border-box"), style("padding", "8px"),
       style("background", "#fef9c3")},
      {blueprintHandles(30, 70), component(canvas::GraphResizer, canvas::GraphResizerProps{p.selected, 140, 100}),
       div({cls("test-note-title")}, {p.id}),
       textarea({cls("test-note-text graph-nodrag"), aria("label", "text of " + p.id), value(text),
                 style("width", "100%"), style("box-sizing", "border-box"), onInput([api, id = p.id](Event& e) {
                   // The typed text goes back into the node's data through the canvas, so the
                   // lists the page reports contain it.
                   api.updateNodeData(id, {{"text", targetValue(e)}});
                 })})});
}

// A fixed-width card whose text falls back to the node's id when the data holds no label.
Element TestCard(const canvas::NodeProps& p) {
  std::string label = p.data.is_object() && p.data.contains("label") && p.data["label"].is_string()
                          ? p.data["label"].get<std::string>()
                          : p.id;
  return div({cls("test-card"), style("width", "160px"), style("padding", "10px"), style("box-sizing", "border-box")},
             {blueprintHandles(28, 72), label});
}

// The edge is built by the same connectionEdge helper with fixed handles; its id is then replaced,
// which keeps the ids of the benchmark predictable.
BlueprintEdge edge(std::string id, std::string s, std::string t) {
  BlueprintEdge e = connectionEdge({std::move(s), std::move(t), "out-right", "in-left"});
  e.id = std::move(id);
  return e;
}

// The plain lists are what the board builders fill. main derives the shared ones from them once,
// before the first render.
struct PageProps {
  NodeList nodes;
  EdgeList edges;
  // The lists as first held, made once (useState's argument is evaluated on every render).
  SharedNodes initialNodes;
  SharedEdges initialEdges;
  bool readOnly = false;
};

// Ways into the page's state for the functions on window, which run outside rendering. Both are
// null until Page has rendered once.
State<SharedNodes>* g_nodes = nullptr;
State<SharedEdges>* g_edges = nullptr;

Element Page(const PageProps& p) {
  auto nodes = useState(p.initialNodes);
  auto edges = useState(p.initialEdges);
  auto pending = useState(std::optional<PendingNode>());
  // The statics keep one address while emplace swaps in the handles of the latest render, so the
  // global pointers stay valid and current.
  static std::optional<State<SharedNodes>> sn;
  static std::optional<State<SharedEdges>> se;
  sn.emplace(nodes);
  se.emplace(edges);
  g_nodes = &*sn;
  g_edges = &*se;
  // Sorts after each change as the real board does, but without version marks or a save, since the
  // lists live in memory only.
  SetNodes setNodes = [nodes](std::function<NodeList(const NodeList&)> f) { nodes.set(sortNodesByDepth(f(*nodes))); };
  SetEdges setEdges = [edges](std::function<EdgeList(const EdgeList&)> f) { edges.set(f(*edges)); };
  // The project id is a constant, as no project is loaded here.
  auto h = useBlueprintCanvasHandlers({*nodes, *edges, p.readOnly, "page-project", setNodes, setEdges});
  BlueprintCanvasProps c{*nodes,
                         *edges,
                         h.onNodesChange,
                         h.onEdgesChange,
                         h.onConnect,
                         h.onNodesDelete,
                         setNodes,
                         setEdges,
                         std::string("page-row"),
                         *pending,
                         [pending](std::optional<PendingNode> v) { pending.set(std::move(v)); },
                         p.readOnly};
  return div({id("page"), style("position", "fixed"), style("inset", "0"), style("display", "flex"),
              style("flex-direction", "column")},
             {div({style("height", "40px"), style("flex", "none")},
                  {button({id("place-character"), type("button"), onClick([pending] {
                             // Puts a fixed entry into the pending state, as a library sidebar
                             // would, and the canvas receives it as its pending node.
                             pending.set(PendingNode{
                                 "c1", "character", {{"wikiId", "c1"}, {"kind", "character"}, {"title", "Ana"}}});
                           })},
                          {"Place character"}),
                   input({id("outside-field"), aria("label", "outside field")})}),
              div({style("flex", "1"), style("position", "relative"), style("min-height", "0")},
                  {component(canvas::GraphCanvasScope,
                             canvas::GraphCanvasScopeProps{
                                 {groupDeleteDialogFor(h), component(BlueprintCanvas, std::move(c))}})})});
}

// A flat form for the tests, different from the stored one: x and y stand at the top level, the
// selection is included and the style is given unfiltered.
Json nodeJson(const BlueprintNode& n) {
  Json j = {{"id", n.id},
            {"type", n.type},
            {"x", n.position.x},
            {"y", n.position.y},
            {"parentNode", n.parentNode},
            {"selected", n.selected},
            {"data", n.data},
            {"style", n.style}};
  // Width and height appear only on nodes that have them, so a test can tell an unset size from a
  // set one.
  if (n.width) j["width"] = *n.width;
  if (n.height) j["height"] = *n.height;
  return j;
}

Json edgeJson(const BlueprintEdge& e) {
  Json j = {{"id", e.id}, {"source", e.source}, {"target", e.target}, {"style", e.style}};
  // Missing handles and labels are written as null, so these keys are present on every edge.
  j["sourceHandle"] = e.sourceHandle ? Json(*e.sourceHandle) : Json(nullptr);
  j["targetHandle"] = e.targetHandle ? Json(*e.targetHandle) : Json(nullptr);
  j["label"] = e.label ? Json(*e.label) : Json(nullptr);
  j["labelBgStyle"] = e.labelBgStyle;
  return j;
}

// A small board with the main cases: a frame with a note inside, two free notes one above the
// other, and a plain card.
PageProps demoBoard() {
  PageProps p;
  BlueprintNode frame = makeFrameNode("frame", {420, 60}, "Act one");
  BlueprintNode inFrame = menuNode("postItNode", {30, 60}, "inside");
  inFrame.parentNode = "frame";
  p.nodes = {frame, inFrame, menuNode("postItNode", {60, 60}, "a"), menuNode("postItNode", {60, 300}, "b")};
  BlueprintNode card;
  card.id = "card";
  card.type = "default";
  card.position = {100, 520};
  card.data = {{"label", "Idea"}};
  p.nodes.push_back(card);
  return p;
}

// Lays out 25 columns by 20 rows, which makes 500 nodes, and then adds edges until there are 600.
PageProps benchBoard() {
  PageProps p;
  const int cols = 25, rows = 20;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      BlueprintNode n;
      // Ids count along the rows: row 2, column 3 is n53, at x 720 and y 280.
      n.id = "n" + std::to_string(r * cols + c);
      n.type = "default";
      n.position = {c * 240.0, r * 140.0};
      n.data = {{"label", "Node " + std::to_string(r * cols + c)}};
      p.nodes.push_back(n);
    }
  int count = 0;
  // Links each node to its right neighbour. A row has 24 such pairs, so 20 rows give 480 edges, e0
  // to e479.
  for (int r = 0; r < rows && count < 600; ++r)
    for (int c = 0; c + 1 < cols && count < 600; ++c, ++count)
      p.edges.push_back(edge("e" + std::to_string(count), "n" + std::to_string(r * cols + c),
                             "n" + std::to_string(r * cols + c + 1)));
  // The remaining 120 edges link a node to the one below it, from n0 to n25 up to n119 to n144,
  // well inside the 500 nodes.
  for (int i = 0; count < 600; ++i, ++count)
    p.edges.push_back(edge("e" + std::to_string(count), "n" + std::to_string(i), "n" + std::to_string(i + cols)));
  return p;
}

// Kept for the life of the page: the functions on window and the event handlers go on working
// after main returns.
Root* g_root = nullptr;

}  // namespace

int main() {
  // Comes before the calls that ask for the document and the scheduler.
  dom::installBrowserEnv();
  addBlueprintNodeType("postItNode", &TestNote);
  addBlueprintNodeType("imageNode", &TestNote);
  addBlueprintNodeType("youtubeNode", &TestNote);
  addBlueprintNodeType("default", &TestCard);
  addBlueprintNodeType("characterNode", &TestCard);
  std::string search = val::global("location")["search"].as<std::string>();
  // A plain search in the query text, so both options can be combined, as in "?bench&readonly".
  bool bench = search.find("bench") != std::string::npos;
  PageProps props = bench ? benchBoard() : demoBoard();
  props.readOnly = search.find("readonly") != std::string::npos;
  // Sorted once here and shared from then on, so later renders do not copy 500 nodes just to pass
  // an initial value.
  props.initialNodes = sortNodesByDepth(props.nodes);
  props.initialEdges = props.edges;
  g_root = new Root(dom::document().byId("root"));
  // The catalog is read before the first render, as the application reads it long before a
  // board opens: the first render times the board alone.
  i18n::i18n();
  double start = dom::scheduler().monotonic();
  g_root->render(component(Page, std::move(props)));
  // Flushing makes the measured time include updates the render left pending.
  g_root->flush();
  val::global("window").set("mireloFirstRender", dom::scheduler().monotonic() - start);

  // Static, so that the function outlives main. It returns nothing to its caller: the text is left
  // in mireloBoardJson, to be read after the call.
  static js::Function board([](val) {
    Json out = {{"nodes", Json::array()}, {"edges", Json::array()}};
    for (auto& n : g_nodes->get()) out["nodes"].push_back(nodeJson(n));
    for (auto& e : g_edges->get()) out["edges"].push_back(edgeJson(e));
    val::global("window").set("mireloBoardJson", out.dump());
  });
  val::global("window").set("mireloBoardFn", board.value());
  static js::Function flush([](val) { g_root->flush(); });
  val::global("window").set("mireloFlush", flush.value());
  // Benchmarks: building the row's write of the lists shown, and a chapter-card refresh from a
  // chapters answer (its body text), over one card per chapter.
  static js::Function benchWrite([](val) {
    double t0 = dom::scheduler().monotonic();
    // The dump is part of the measured time, so the figure covers turning the lists into text as
    // well as building the JSON.
    std::string body = blueprintWrite(g_nodes->get(), g_edges->get()).dump();
    val::global("window").set("mireloWriteMs", dom::scheduler().monotonic() - t0);
    val::global("window").set("mireloWriteBytes", static_cast<double>(body.size()));
  });
  val::global("window").set("mireloBenchWrite", benchWrite.value());
  // Kept between calls, so that a second call measures a refresh of cards that already carry the
  // chapters' text.
  static NodeList chapterCards;
  static js::Function benchRefresh([](val answer) {
    std::string text = answer.as<std::string>();
    // The cards are built from the first answer, one for each row. An answer that is not an array
    // builds none, and the next call tries again.
    if (chapterCards.empty()) {
      Json rows = Json::parse(text, nullptr, false);
      for (std::size_t i = 0; rows.is_array() && i < rows.size(); ++i) {
        BlueprintNode card;
        card.id = "card" + std::to_string(i);
        card.type = "chapterNode";
        card.position = {i * 300.0, 0};
        card.data = {{"label", "old"}, {"kind", "chapter"}, {"wikiId", rows[i].value("id", std::string())}};
        chapterCards.push_back(std::move(card));
      }
    }
    // The clock starts after the cards exist, and the text is parsed again below so that parsing
    // counts towards the refresh.
    double t0 = dom::scheduler().monotonic();
    Json rows = Json::parse(text, nullptr, false);
    NodeList fresh = applyChapterRows(chapterCards, rows);
    // The same answer given twice reports false the second time, because the cards then already
    // match it.
    bool changed = !(fresh == chapterCards);
    val::global("window").set("mireloRefreshMs", dom::scheduler().monotonic() - t0);
    val::global("window").set("mireloRefreshChanged", changed);
    chapterCards = std::move(fresh);
  });
  val::global("window").set("mireloBenchRefresh", benchRefresh.value());
  // Set last, so a test that waits for it finds all the functions above in place.
  val::global("window").set("mireloReady", true);
  return 0;
}
