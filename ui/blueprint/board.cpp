/*
 * Loads a project's board row, turns it into typed nodes and edges, draws them and hands later
 * edits to the shared save store. A load runs as a coroutine: loadBoard gathers the data, then
 * showBoard copies it into render state if no newer load has begun. The effects in BlueprintBoard
 * react to that state by saving, refreshing chapter cards, taking in merged saves and flushing on
 * leave. They coordinate through one shared BoardMarks, whose counters and flags tell a late
 * answer or a programmatic change from a user's edit. The sidebar and the shell registration are
 * set up outside rendering, before a board is drawn with them.
 */
#include "blueprint/board.hpp"

#include <memory>
#include <set>
#include <utility>

#include "common/text.hpp"
#include "blueprint/document.hpp"
#include "blueprint/frames.hpp"
#include "blueprint/library.hpp"
#include "blueprint/node_kinds.hpp"
#include "blueprint/persistence.hpp"
#include "blueprint/video_service.hpp"
#include "platform/async/timers.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/helpers.hpp"
#include "shell/page.hpp"
#include "shell/ports.hpp"
#include "shell/project_access.hpp"

namespace mirelo::blueprint {

using namespace ui;
using i18n::t;

namespace {

// The error goes out twice: in full to the console, and as a readable message that showBoard puts
// on the page.
BoardLoad failed(const Error& e) {
  shell::page::consoleError("blueprint_canvas:", backend::errorJson(e));
  BoardLoad out;
  out.status = BoardStatus::Error;
  out.error = shell::formatErrorMessage(e);
  return out;
}

// A function-local static is built at its first use, so the setter works however early it runs. It
// starts empty, and BlueprintBoard tests for that before calling it.
std::function<Element(const LibrarySidebarProps&)>& librarySidebar() {
  static std::function<Element(const LibrarySidebarProps&)> sidebar;
  return sidebar;
}

}  // namespace

void setLibrarySidebar(std::function<Element(const LibrarySidebarProps&)> sidebar) {
  librarySidebar() = std::move(sidebar);
}

// The parameters are taken by value because the coroutine suspends at the query: its own copies
// outlast the caller's arguments.
async::Future<NodeList> refreshChapterNodes(std::string projectId, NodeList nodes) {
  if (!hasChapterCard(nodes)) co_return nodes;
  auto read = backend::backendClient()
                  .from("chapters")
                  .select("id,title,order_index,content")
                  .eq("project_id", projectId)
                  .exec();
  Result<Json> rows = co_await read;
  // A failed read gives back the given list, so trouble with the chapters can never turn a board
  // load into an error.
  if (!rows || !rows.value().is_array()) co_return nodes;
  co_return applyChapterRows(nodes, rows.value());
}

async::Future<BoardLoad> loadBoard(std::string projectId, bool accessLoading, bool canSeed) {
  // Whatever the board still holds unwritten goes out before the read, so the read sees it.
  auto flushed = blueprintSaveStore().flush();
  Result<void> f = co_await flushed;
  // A failed flush is logged and the load goes on, so an unwritten change does not keep the board
  // from opening.
  if (!f) shell::page::consoleError("blueprint_canvas guardado:", backend::errorJson(f.error()));

  auto read = readBoardRow(projectId);
  Result<Json> row = co_await read;
  if (!row) co_return failed(row.error());
  Json doc = row.value();
  // Without an object there is no row yet. What follows depends on the access: wait, show an empty
  // answer, or create the row.
  if (!doc.is_object()) {
    BoardLoad out;
    // The default status is Loading, which showBoard ignores. The load effect depends on
    // accessLoading, so it runs again once the access is known.
    if (accessLoading) co_return out;
    out.status = BoardStatus::Ready;
    // Ready without a rowId is a valid answer: BlueprintBoard then shows the message that there is
    // no board row.
    if (!canSeed) co_return out;
    auto insert = backend::backendClient()
                      .from("blueprint_canvas")
                      .insert({{"project_id", projectId}, {"nodes", Json::array()}, {"edges", Json::array()}})
                      .select("id,nodes,edges,updated_at")
                      .maybeSingle()
                      .exec();
    Result<Json> created = co_await insert;
    if (!created && created.error().code == "23505") {
      // Another client created the row meanwhile: take theirs.
      auto again = readBoardRow(projectId);
      created = co_await again;
    }
    if (!created) co_return failed(created.error());
    // The insert or the second read can succeed and still answer no object; that counts as a load
    // error with a general message.
    if (!created.value().is_object()) co_return failed(Error{t("wiki.blueprint.load_error"), "", "", ""});
    doc = created.value();
  }
  BoardLoad out;
  out.status = BoardStatus::Ready;
  const Json& id = doc.value("id", Json());
  // An id that is not a text is kept as its JSON text, so a numeric 42 becomes "42".
  out.rowId = id.is_string() ? id.get<std::string>() : id.dump();
  out.version = doc.value("updated_at", Json());
  // These lists, not the refreshed ones below, go to the save store as the base of later saves,
  // because they match what the row held when it was read.
  out.stored = {toBlueprintNodes(doc.value("nodes", Json())), toBlueprintEdges(doc.value("edges", Json()))};
  auto refreshed = refreshChapterNodes(projectId, out.stored.nodes);
  out.nodes = co_await refreshed;
  out.edges = out.stored.edges;
  co_return out;
}

namespace {

// Bookkeeping that must not cause a render. It sits behind a shared_ptr so that coroutines and
// cleanups can still read it after the board has been unmounted.
struct BoardMarks {
  // The three skip flags each swallow one pass of the save effect, for list changes that did not
  // come from editing: a load, a removal by event, and a merge that ends up equal to the row.
  bool loadSkip = false;
  bool removalSkip = false;
  bool mergeSkip = false;
  // Number of the current load. A new load, a changed dependency or the unmount raises it, which
  // makes the answer of an older load stale.
  unsigned run = 0;
  // Raised with each change of the node list, so that a chapter read begun on an older list can be
  // recognised and dropped.
  unsigned nodesVersion = 0;
  // What the leaving write needs, as of the latest render.
  std::optional<std::string> rowId;
  bool loaded = false;
  bool readOnly = false;
  // The save store's session epoch when the load began; the leaving write compares it with the
  // epoch at that moment.
  unsigned epoch = 0;
};

// What a load shows on the board.
struct BoardHandles {
  State<BoardStatus> status;
  State<std::string> error;
  State<std::optional<std::string>> rowId;
  State<SharedNodes> nodes;
  State<SharedEdges> edges;
  State<bool> loaded;
};

// Loads the board and shows it, unless a newer load (or the unmount) took over meanwhile.
async::Future<void> showBoard(std::string projectId, bool accessLoading, bool canSeed,
                              std::shared_ptr<BoardMarks> marks, unsigned runId, BoardHandles h) {
  auto load = loadBoard(projectId, accessLoading, canSeed);
  const BoardLoad r = co_await load;
  // With load 3 waiting and the project changed, run has moved past 3, so the old project's answer
  // is dropped before it touches any state.
  if (marks->run != runId) co_return;
  if (r.status == BoardStatus::Loading) co_return;
  if (r.status == BoardStatus::Error) {
    h.error.set(r.error);
    h.status.set(BoardStatus::Error);
    co_return;
  }
  // Raised before the list is replaced, so a chapter refresh still under way for the previous list
  // cannot overwrite this one.
  ++marks->nodesVersion;
  // The base is set before the lists are shown, so the first edit made on them already finds it in
  // the store.
  if (r.rowId) blueprintSaveStore().setBase(*r.rowId, r.version, r.stored);
  h.rowId.set(r.rowId);
  h.nodes.set(sortNodesByDepth(r.nodes));
  h.edges.set(r.edges);
  // Set after the row id and the lists: until it is true the save effect returns early, without
  // using up loadSkip on a half-shown board.
  h.loaded.set(true);
  h.status.set(BoardStatus::Ready);
}

// The leaving write: its failure is only logged, the board being gone.
async::Future<void> flushLeaving() {
  auto flushed = blueprintSaveStore().flush();
  const Result<void> r = co_await flushed;
  if (!r) shell::page::consoleError("blueprint_canvas guardado (inmediato):", backend::errorJson(r.error()));
}

// Chapter cards read again; drawn only if nothing changed the nodes meanwhile.
async::Future<void> showFreshChapters(std::string projectId, NodeList given, unsigned version,
                                      std::shared_ptr<BoardMarks> marks, State<SharedNodes> nodes) {
  auto refreshed = refreshChapterNodes(projectId, given);
  const NodeList fresh = co_await refreshed;
  // A refresh that found nothing new stops here as well, so an idle board is not drawn again every
  // three seconds.
  if (marks->nodesVersion != version || fresh == given) co_return;
  ++marks->nodesVersion;
  nodes.set(sortNodesByDepth(fresh));
}

Element centred(const char* cls_, Element content, const char* colour) {
  return div({cls(cls_), style("flex", "1"), style("display", "flex"), style("align-items", "center"),
              style("justify-content", "center"), style("color", colour), style("font-size", "0.9rem")},
             {std::move(content)});
}

}  // namespace

Element BlueprintBoard(const BlueprintBoardProps& p) {
  auto access =
      shell::useProjectAccess(p.projectId.empty() ? std::nullopt : std::optional<std::string>(p.projectId),
                              p.sessionUserId.empty() ? std::nullopt : std::optional<std::string>(p.sessionUserId));
  std::string catalogKey = shell::useProjectsCatalogKey();
  // An empty projectId starts as Idle, as there is nothing to load.
  auto status = useState(p.projectId.empty() ? BoardStatus::Idle : BoardStatus::Loading);
  auto error = useState(std::string());
  auto rowId = useState(std::optional<std::string>());
  auto loaded = useState(false);
  auto nodes = useState(SharedNodes());
  auto edges = useState(SharedEdges());
  auto& marksRef = useRef<std::shared_ptr<BoardMarks>>();
  // Created on the first render and kept from then on, so closures of different renders share the
  // same marks.
  if (!marksRef.current) marksRef.current = std::make_shared<BoardMarks>();
  auto marks = marksRef.current;
  // Copied on each render because the leaving cleanup is made once, at mount, and would otherwise
  // see the values of the first render.
  marks->rowId = *rowId;
  marks->loaded = *loaded;
  marks->readOnly = p.readOnly;

  SetNodes setNodes = [nodes, marks](std::function<NodeList(const NodeList&)> f) {
    ++marks->nodesVersion;
    nodes.set(sortNodesByDepth(f(*nodes)));
  };
  SetEdges setEdges = [edges](std::function<EdgeList(const EdgeList&)> f) { edges.set(f(*edges)); };

  // Loading: at mount and when the project, the access, the seed right or the catalog change.
  const bool accessLoading = access.access == shell::ProjectAccess::Loading;
  useEffect(
      [=]() -> Cleanup {
        // The number is taken before the check for an empty project, so moving to no project also
        // outdates a load in progress.
        unsigned runId = ++marks->run;
        if (p.projectId.empty()) {
          status.set(BoardStatus::Idle);
          return nullptr;
        }
        status.set(BoardStatus::Loading);
        error.set("");
        // Blocks automatic saving while the lists of the previous load are still in state.
        loaded.set(false);
        // Armed now and used up by the first save pass after the load, which would otherwise write
        // back what was just read.
        marks->loadSkip = true;
        marks->epoch = blueprintSaveStore().sessionEpoch();
        // Nothing waits for this coroutine. It reports through the handles, and its failures
        // arrive as the Error status.
        showBoard(p.projectId, accessLoading, access.canSeedInitialContent, marks, runId,
                  BoardHandles{status, error, rowId, nodes, edges, loaded});
        // Run 5 leaves 6 behind, so load 5 finds itself outdated. If a newer load has already
        // raised the number, it is left alone.
        return Cleanup([marks, runId] {
          if (marks->run == runId) ++marks->run;
        });
      },
      deps(p.projectId, accessLoading, access.canSeedInitialContent, catalogKey));

  // Automatic save.
  useEffect(
      [=] {
        // These tests come before the skip flags so that a pass which could not save anyway does
        // not consume one.
        if (p.readOnly || !*rowId || !*loaded) return;
        if (marks->loadSkip) {
          marks->loadSkip = false;
          return;
        }
        if (marks->removalSkip) {
          marks->removalSkip = false;
          return;
        }
        if (marks->mergeSkip) {
          marks->mergeSkip = false;
          return;
        }
        blueprintSaveStore().scheduleSave(**rowId, *nodes, *edges);
      },
      deps(*nodes, *edges, *rowId, p.readOnly, *loaded));

  // Leaving: only what is still unwritten, and never after the session ended.
  useEffect(
      [marks] {
        return Cleanup([marks] {
          // A load still waiting then stops at its run check and sets no state of a board that is
          // gone.
          ++marks->run;
          auto& store = blueprintSaveStore();
          if (!marks->loaded || !marks->rowId || marks->readOnly) return;
          // A different epoch means that the session this board was loaded in is over, so its
          // pending lists are not sent.
          if (store.sessionEpoch() != marks->epoch) return;
          // The store is shared, so its pending save may belong to another row; that one is left
          // to its own schedule.
          if (!store.pending() || store.pending()->rowId != *marks->rowId) return;
          flushLeaving();
        });
      },
      deps());

  // Chapter cards follow their chapters: every three seconds, starting again at every change of
  // the list, so a chapter renamed elsewhere shows while the board is left still.
  const bool refreshOn = !p.projectId.empty() && *loaded && rowId->has_value();
  useEffect(
      [=]() -> Cleanup {
        if (!refreshOn || !hasChapterCard(*nodes)) return nullptr;
        // Version and list are captured together: each tick refreshes exactly this list and gives
        // up if the version has moved on.
        unsigned version = marks->nodesVersion;
        NodeList given = *nodes;
        // The cleanup holds this pointer, which keeps the interval alive until the list changes or
        // the board leaves.
        auto timer = std::make_shared<async::Interval>(
            dom::scheduler(), kChapterRefreshMs, [=] { showFreshChapters(p.projectId, given, version, marks, nodes); });
        return Cleanup([timer, marks] {
          timer->cancel();
          // Cancelling stops further ticks but not a read already sent; raising the version makes
          // that read's answer be ignored.
          ++marks->nodesVersion;
        });
      },
      deps(*nodes, refreshOn, p.projectId));

  // Another editor's save met by this board's write: the row holds both; the board draws it,
  // keeping what changed here since the write was sent.
  useEffect(
      [=]() -> Cleanup {
        // The subscription is renewed whenever the row or a list changes, so the callback compares
        // with the lists the board is showing.
        auto sub = std::make_shared<Subscription>(blueprintSaveStore().onMerged([=](const BoardMerged& m) {
          if (!*rowId || **rowId != m.rowId) return;
          const BoardRecord current{*nodes, *edges};
          BoardRecord rebased = mergeBoards(m.sent, current, m.stored);
          // Leaves before mergeSkip is touched: with no list change to follow, a raised flag would
          // swallow the next real edit.
          if (rebased == current) return;
          // Nothing changed here since the write: the board now shows exactly what is stored.
          marks->mergeSkip = rebased == m.stored;
          ++marks->nodesVersion;
          nodes.set(std::move(rebased.nodes));
          edges.set(std::move(rebased.edges));
        }));
        return Cleanup([sub] { sub->reset(); });
      },
      deps(*rowId, *nodes, *edges));

  // Nodes removed with their chapter or wiki entry elsewhere in this window.
  useEventListener(dom::kWindow, kNodesRemovedEvent, [=](Event& e) {
    if (p.projectId.empty()) return;
    // Exceptions are switched off, so malformed text gives a discarded value, which fails the
    // object test below.
    Json detail = Json::parse(e.detailJson(), nullptr, false);
    if (!detail.is_object() ||
        detail.value("projectId", Json()) != Json(trimText(p.projectId, SpaceSet::AsciiAndNoBreak)))
      return;
    const Json& source = detail.value("sourceId", Json());
    if (!source.is_string()) return;
    std::string sourceId = source.get<std::string>();
    // The ids are collected before anything is dropped, because the edges are filtered by the same
    // set.
    std::set<std::string> gone;
    for (const auto& n : *nodes)
      if (nodeReferencesSource(n, sourceId)) gone.insert(n.id);
    marks->removalSkip = true;
    if (gone.empty()) return;
    ++marks->nodesVersion;
    NodeList kept;
    for (const auto& n : *nodes)
      if (!gone.count(n.id)) kept.push_back(n);
    // An edge goes when either of its ends is gone, so no edge is left pointing at a removed node.
    EdgeList keptEdges;
    for (const auto& ed : *edges)
      if (!gone.count(ed.source) && !gone.count(ed.target)) keptEdges.push_back(ed);
    nodes.set(sortNodesByDepth(std::move(kept)));
    edges.set(std::move(keptEdges));
  });

  auto handlers = useBlueprintCanvasHandlers({*nodes, *edges, p.readOnly, p.projectId, setNodes, setEdges});

  // The returns for the other states come after the last hook, so each render calls the same hooks
  // in the same order.
  if (p.projectId.empty())
    return centred("blueprint-view-loading", text(t("wiki.blueprint.no_project_route")), "#64748b");
  if (*status == BoardStatus::Idle || *status == BoardStatus::Loading)
    return centred("blueprint-view-loading", text(t("wiki.blueprint.loading_canvas")), "#64748b");
  if (*status == BoardStatus::Error)
    return centred("blueprint-view-error", text(error->empty() ? t("wiki.blueprint.load_error") : *error), "#b91c1c");
  // The board is Ready here, but no row exists and this user may not create one.
  if (!*rowId) return centred("blueprint-view-flow-row", text(t("wiki.blueprint.viewer_no_canvas_row")), "#64748b");

  BlueprintCanvasProps c{*nodes,
                         *edges,
                         handlers.onNodesChange,
                         handlers.onEdgesChange,
                         handlers.onConnect,
                         handlers.onNodesDelete,
                         setNodes,
                         setEdges,
                         *rowId,
                         p.pendingNode,
                         p.setPendingNode,
                         p.readOnly};
  Children row;
  // Without a registered sidebar the canvas takes the whole row.
  if (librarySidebar()) row.push_back(librarySidebar()(LibrarySidebarProps{p.projectId, p.readOnly, p.setPendingNode}));
  row.push_back(
      div({cls("blueprint-view-canvas"), style("flex", "1"), style("position", "relative"), style("min-width", "0")},
          {provide(boardProjectId(), p.projectId,
                   {component(canvas::GraphCanvasScope,
                              canvas::GraphCanvasScopeProps{
                                  {groupDeleteDialogFor(handlers), component(BlueprintCanvas, std::move(c))}})})}));
  return div({cls("blueprint-view-flow-row"), style("flex", "1"), style("display", "flex"), style("min-height", "0")},
             std::move(row));
}

// The entry waiting to be placed lives here, above the board, because the sidebar sets it and the
// canvas reads it.
Element BlueprintView(const shell::BlueprintViewProps& p) {
  auto pending = useState(std::optional<PendingNode>());
  // An entry picked in one project must not be placed on the board of the next.
  useEffect([pending] { pending.set(std::nullopt); }, deps(p.projectId));
  useEffect(
      [pending, readOnly = p.readOnly] {
        if (readOnly) pending.set(std::nullopt);
      },
      deps(p.readOnly));
  auto setPending = [pending](std::optional<PendingNode> v) { pending.set(std::move(v)); };
  // The board gets no pending entry when read-only, even in the render that runs before the effect
  // above has cleared the state.
  return div({cls("blueprint-view-root"), style("display", "flex"), style("flex-direction", "column"),
              style("flex", "1"), style("height", "100%"), style("min-height", "0"), style("background", "#f8fafc")},
             {component(BlueprintBoard, BlueprintBoardProps{p.projectId, p.readOnly, p.sessionUserId,
                                                            p.readOnly ? std::nullopt : *pending, setPending})});
}

void installBlueprintArea() {
  registerBlueprintNodeKinds();
  installBlueprintLibrary();
  configureVideoService();
  shell::BlueprintPort port;
  port.removeNodesBySourceId = [](const std::string& projectId, const std::string& sourceId) {
    return removeNodesBySourceId(projectId, sourceId);
  };
  // Ending the store's session is tied to the shell's session clear, so scheduled saves and the
  // leaving write do not carry over into the next session.
  shell::registerArea("blueprint")
      .blueprint(std::move(port))
      .onSessionClear(shell::SessionClearStep::ScheduledBoardSave, [] { blueprintSaveStore().endSession(); })
      .workspaceTab(shell::WorkspaceTab::Board, [](const shell::WorkspaceContext& c) {
        return component(BlueprintView, shell::BlueprintViewProps{c.projectId, c.readOnly, c.userId});
      });
}

}  // namespace mirelo::blueprint
