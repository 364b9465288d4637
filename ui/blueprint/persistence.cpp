/*
 * Stores the board's nodes and edges in its database row, each update tied to the row version last
 * seen wherever one is known. Scheduled and immediate saves both end in the store's private write,
 * which merges with another editor's lists and tries again when the version has moved. The store
 * keeps one pending payload, one timer and one base record, and the base must describe the same
 * row for the version check to apply. Removal of nodes by source id takes its own path through the
 * raw JSON, then brings the store's base up to date and announces the removal by a window event.
 */
#include "blueprint/persistence.hpp"

#include <set>
#include <utility>

#include "common/text.hpp"
#include "blueprint/document.hpp"
#include "platform/async/pending_writes.hpp"
#include "platform/backend/client.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"
#include "shell/page.hpp"

namespace mirelo::blueprint {

namespace {

// Lets ids of different JSON types be compared as text: the number 7 and the string "7" both give
// "7", and null gives an empty string. Invalid UTF-8 is replaced while dumping instead of
// throwing.
std::string textOf(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

async::Future<Result<Json>> readBoardRow(const std::string& projectId) {
  return backend::backendClient()
      .from("blueprint_canvas")
      .select("id,nodes,edges,updated_at")
      .eq("project_id", projectId)
      .limit(1)
      .maybeSingle()
      .exec();
}

namespace {

// Bounds both retry loops, so a board that keeps changing elsewhere ends in an error and not in
// endless requests.
constexpr int kMergeAttempts = 5;

// A write whose outcome no one awaits: its failure is logged.
async::Future<void> flushLogged(async::Future<Result<void>> written, const char* what) {
  const Result<void> r = co_await written;
  if (!r) shell::page::consoleError(what, backend::errorJson(r.error()));
}

Json versionOf(const Json& row) { return row.is_object() ? row.value("updated_at", Json()) : Json(); }

BoardRecord listsOf(const Json& row) {
  return {toBlueprintNodes(row.value("nodes", Json())), toBlueprintEdges(row.value("edges", Json()))};
}

}  // namespace

// Has three outcomes: an error when the request failed, an empty optional when no row matched the
// id and version, and otherwise the new version. That version may itself be JSON null, which
// differs from the empty optional.
async::Future<Result<std::optional<Json>>> writeBoardRowOver(std::string rowId, const BoardRecord& lists,
                                                             std::optional<Json> version) {
  auto query = backend::backendClient().from("blueprint_canvas").update(blueprintWrite(lists.nodes, lists.edges));
  query.eq("id", rowId);
  if (version) {
    // In SQL nothing equals null, so a row without a version needs its own is-null filter.
    if (version->is_null()) query.or_("updated_at.is.null");
    else query.eq("updated_at", *version);
  }
  // Asking for the updated rows back is what makes a missed match visible, as an empty array.
  auto pending = query.select("id,updated_at").exec();
  Result<Json> r = co_await pending;
  if (!r) co_return r.error();
  if (!r.value().is_array() || r.value().empty()) co_return std::optional<Json>();
  co_return std::optional<Json>(versionOf(r.value()[0]));
}

void BlueprintSaveStore::setBase(std::string rowId, Json version, BoardRecord lists) {
  m_base = BoardBase{std::move(rowId), std::move(version), std::move(lists)};
}

// Optimistic write with a three-way merge. Say the base is at version A and the row is now at B:
// the first update matches nothing, the row is read, both sets of changes since A are merged, and
// the result is written over B.
async::Future<Result<void>> BlueprintSaveStore::write(std::string rowId, BoardRecord lists) {
  const unsigned epoch = m_epoch;
  std::optional<BoardBase> base;
  // A base for a different row says nothing about this one; without a base the update is filtered
  // by id alone.
  if (m_base && m_base->rowId == rowId) base = m_base;
  const BoardRecord sent = lists;
  bool merged = false;
  for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
    auto written = writeBoardRowOver(rowId, lists, base ? std::optional<Json>(base->version) : std::nullopt);
    Result<std::optional<Json>> w = co_await written;
    if (!w) co_return w.error();
    if (w.value()) {
      if (epoch != m_epoch) co_return Result<void>();  // the session ended meanwhile
      m_base = BoardBase{rowId, *w.value(), lists};
      if (merged) {
        // A save scheduled meanwhile was made on the lists sent: it gets the other editor's work too.
        if (m_pending && m_pending->rowId == rowId) {
          // The lists sent act as the common ancestor here: what changed between them and the
          // pending save counts as this board's change, and what the merge brought in counts as
          // the other side's.
          BoardRecord rebased = mergeBoards(sent, {m_pending->nodes, m_pending->edges}, lists);
          m_pending->nodes = std::move(rebased.nodes);
          m_pending->edges = std::move(rebased.edges);
        }
        m_merged.notify(BoardMerged{rowId, sent, lists});
      }
      co_return Result<void>();
    }
    // With no version in the filter, an empty answer cannot come from a version conflict, so
    // merging would not help.
    if (!base) co_return backend::noRowWritten();
    // No row at the version this board knows: another editor wrote, or the write was refused.
    auto read = backend::backendClient()
                    .from("blueprint_canvas")
                    .select("id,nodes,edges,updated_at")
                    .eq("id", rowId)
                    .maybeSingle()
                    .exec();
    Result<Json> row = co_await read;
    if (!row) co_return row.error();
    // An unchanged version rules out a conflict, so trying again would only repeat the same miss.
    if (!row.value().is_object() || versionOf(row.value()) == base->version) co_return backend::noRowWritten();
    BoardRecord theirs = listsOf(row.value());
    lists = mergeBoards(base->lists, lists, theirs);
    // The next round must compare against the lists just merged in; with the older base, the other
    // editor's changes would look like this board's own.
    base = BoardBase{rowId, versionOf(row.value()), std::move(theirs)};
    merged = true;
  }
  co_return Error{"blueprint_canvas: the board kept changing elsewhere; not written", "", "", ""};
}

// Keeps the pending-write registration in step with m_pending, so it has to be called after every
// change that fills or empties it. The active check avoids registering twice.
void BlueprintSaveStore::track() {
  if (m_pending && !m_registration.active())
    m_registration = async::registerPendingWrite("board", [this] { return flush(); });
  else if (!m_pending) m_registration.reset();
}

void BlueprintSaveStore::scheduleSave(std::string rowId, std::vector<BlueprintNode> nodes,
                                      std::vector<BlueprintEdge> edges) {
  m_pending = PendingBoardSave{std::move(rowId), std::move(nodes), std::move(edges)};
  // Each call restarts the delay: calls at 0 and 1,500 ms lead to one write at 3,500 ms, with the
  // second call's lists.
  m_timer.start(dom::scheduler(), kBoardSaveDelayMs, [this] {
    if (!m_pending) return;
    flushLogged(flush(), "blueprint_canvas guardado:");
  });
  track();
}

async::Future<Result<void>> BlueprintSaveStore::flush() {
  m_timer.cancel();
  if (!m_pending) co_return Result<void>();
  // The payload leaves m_pending before the wait, so a save scheduled during the write can be told
  // apart from this one.
  PendingBoardSave payload = std::move(*m_pending);
  m_pending.reset();
  track();
  // The lists are copied, not moved, because the payload must still be whole if the write fails.
  auto written = write(payload.rowId, BoardRecord{payload.nodes, payload.edges});
  Result<void> r = co_await written;
  // A failed write stays pending (nothing typed is dropped) unless something newer replaced it.
  if (!r && !m_pending) {
    // The timer is not restarted here; the payload waits for the next flush or is replaced by a
    // newer save.
    m_pending = std::move(payload);
    track();
  }
  co_return r;
}

async::Future<Result<void>> BlueprintSaveStore::saveBlueprintNow(std::string rowId, std::vector<BlueprintNode> nodes,
                                                                 std::vector<BlueprintEdge> edges) {
  // Older scheduled lists must not be written after these.
  clearScheduledSave();
  auto written = write(std::move(rowId), BoardRecord{std::move(nodes), std::move(edges)});
  Result<void> r = co_await written;
  if (!r) shell::page::consoleError("blueprint_canvas guardado (inmediato):", backend::errorJson(r.error()));
  co_return r;
}

void BlueprintSaveStore::clearScheduledSave() {
  m_timer.cancel();
  m_pending.reset();
  track();
}

BlueprintSaveStore& blueprintSaveStore() {
  static BlueprintSaveStore store;
  return store;
}

async::Future<void> removeNodesBySourceId(std::string projectIdIn, std::string sourceIdIn) {
  const std::string projectId = trimText(projectIdIn, SpaceSet::AsciiAndNoBreak),
                    sourceId = trimText(sourceIdIn, SpaceSet::AsciiAndNoBreak);
  if (projectId.empty() || sourceId.empty()) co_return;
  // Written only over the version read; another editor's save in between means reading again.
  for (int attempt = 0; attempt < kMergeAttempts; ++attempt) {
    auto read = readBoardRow(projectId);
    Result<Json> row = co_await read;
    if (!row) {
      shell::page::consoleError("[blueprint] removeNodesBySourceId fetch:", backend::errorJson(row.error()));
      co_return;
    }
    if (!row.value().is_object()) co_return;
    const Json& doc = row.value();
    Json nodes = doc.contains("nodes") && doc["nodes"].is_array() ? doc["nodes"] : Json::array();
    Json edges = doc.contains("edges") && doc["edges"].is_array() ? doc["edges"] : Json::array();
    std::set<std::string> ids;
    std::vector<BlueprintNode> removedImages;
    for (const Json& n : nodes) {
      if (!nodeReferencesSource(n, sourceId)) continue;
      std::string id = n.is_object() ? textOf(n.value("id", Json())) : "";
      if (!id.empty()) ids.insert(id);
      if (n.is_object() && n.value("type", Json()) == "imageNode") {
        BlueprintNode image;
        image.id = id;
        image.type = "imageNode";
        image.data = n.value("data", Json::object());
        removedImages.push_back(std::move(image));
      }
    }
    // Nothing refers to the source, so the row and its version stay untouched.
    if (ids.empty()) co_return;
    Json keptNodes = Json::array(), keptEdges = Json::array();
    std::vector<BlueprintNode> remainingImages;
    for (const Json& n : nodes) {
      std::string id = n.is_object() ? textOf(n.value("id", Json())) : "";
      // A node without an id gives an empty string, which is never in the set, so it is kept.
      if (ids.count(id)) continue;
      keptNodes.push_back(n);
      if (n.is_object() && n.value("type", Json()) == "imageNode") {
        BlueprintNode image;
        image.type = "imageNode";
        image.data = n.value("data", Json::object());
        remainingImages.push_back(std::move(image));
      }
    }
    for (const Json& e : edges) {
      // An edge goes when either end was removed: with node b gone, a-b and b-c are dropped and
      // a-c stays.
      if (e.is_object() &&
          (ids.count(textOf(e.value("source", Json()))) || ids.count(textOf(e.value("target", Json())))))
        continue;
      keptEdges.push_back(e);
    }
    const Json rowId = doc.value("id", Json());
    const Json version = versionOf(doc);
    auto query = backend::backendClient()
                     .from("blueprint_canvas")
                     .update({{"nodes", keptNodes}, {"edges", keptEdges}, {"updated_at", dom::isoNow()}});
    query.eq("id", rowId);
    if (version.is_null()) query.or_("updated_at.is.null");
    else query.eq("updated_at", version);
    auto write = query.select("id,updated_at").exec();
    Result<Json> written = co_await write;
    if (!written) {
      shell::page::consoleError("[blueprint] removeNodesBySourceId update:", backend::errorJson(written.error()));
      co_return;
    }
    if (!written.value().is_array() || written.value().empty()) continue;  // written elsewhere meanwhile
    // Runs only once the row is stored; earlier, a failed update would leave nodes pointing at
    // deleted files.
    deleteImageNodeFiles(removedImages, projectId, remainingImages);
    auto& store = blueprintSaveStore();
    // A pending save may still hold the removed nodes and would write them back.
    store.clearScheduledSave();
    // The open board drops the same nodes at the event: its next write goes over this version.
    const std::string id = textOf(rowId);
    // The base advances only from the exact version read above. A base at any other version stays,
    // so the board's next write misses and goes through the merge.
    if (store.base() && store.base()->rowId == id && store.base()->version == version)
      store.setBase(id, versionOf(written.value()[0]),
                    BoardRecord{toBlueprintNodes(keptNodes), toBlueprintEdges(keptEdges)});
    dom::dispatchWindowEvent(kNodesRemovedEvent, Json{{"projectId", projectId}, {"sourceId", sourceId}}.dump());
    co_return;
  }
  // Reached only when every attempt found the row changed between its read and its update.
  shell::page::consoleError("[blueprint] removeNodesBySourceId update:", backend::noRowWritten().message);
}

}  // namespace mirelo::blueprint
