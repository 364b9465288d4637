#pragma once
// The board's writes: blueprintSaveStore (the one pending board save of the application,
// written 2 s after the last change and flushed, never dropped, before a load, at sign-out and
// when the window goes) and blueprintLinkStore (removal of the nodes that stand for a deleted
// chapter or wiki entry).
//
// Two editors on one board: every write goes only over the version of the record this board
// last read or wrote (its updated_at, set by the server at every write). When another editor
// wrote meanwhile, the record is read again, merged by node and edge id (mergeBoards: this
// board's own changes win on the items it changed, the other editor's everywhere else), written
// again over the new version, and the board is told what was stored (onMerged).
#include <optional>
#include <string>
#include <vector>

#include "blueprint/merge.hpp"
#include "blueprint/model.hpp"
#include "platform/async/future.hpp"
#include "platform/async/timers.hpp"
#include "common/result.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::blueprint {

inline constexpr double kBoardSaveDelayMs = 2000;
inline constexpr const char* kNodesRemovedEvent = "mirelo-blueprint-nodes-removed";

struct PendingBoardSave {
  std::string rowId;
  std::vector<BlueprintNode> nodes;
  std::vector<BlueprintEdge> edges;
};

// The record as this board last read or wrote it.
struct BoardBase {
  std::string rowId;
  Json version;  // its updated_at (null for a row never written since it had none)
  BoardRecord lists;
};

// A write that met another editor's save: `sent` (this board's lists then) merged with the
// record into `stored`, which is what the row now holds.
struct BoardMerged {
  std::string rowId;
  BoardRecord sent;
  BoardRecord stored;
};

class BlueprintSaveStore {
 public:
  // The record a board loaded: its later writes go over this version.
  void setBase(std::string rowId, Json version, BoardRecord lists);
  const std::optional<BoardBase>& base() const { return m_base; }
  // Called after a merged write was stored (the pending save, if any, is already rebased on it).
  [[nodiscard]] Subscription onMerged(std::function<void(const BoardMerged&)> fn) {
    return m_merged.add(std::move(fn));
  }

  // Keeps the payload; writes the latest one 2,000 ms after the last call.
  void scheduleSave(std::string rowId, std::vector<BlueprintNode> nodes, std::vector<BlueprintEdge> edges);
  // Drops any pending save and writes these lists now; answers the write's outcome.
  async::Future<Result<void>> saveBlueprintNow(std::string rowId, std::vector<BlueprintNode> nodes,
                                               std::vector<BlueprintEdge> edges);
  // Drops the pending save; nothing is written.
  void clearScheduledSave();
  // Writes the pending save now, if any (answers at once without one). A failed write puts its
  // payload back unless a newer one was scheduled meanwhile.
  async::Future<Result<void>> flush();

  bool hasPending() const { return m_pending.has_value(); }
  bool timerRunning() const { return m_timer.pending(); }
  const std::optional<PendingBoardSave>& pending() const { return m_pending; }

  // Bumped by every session clear: a board's leaving write from an earlier session is not sent.
  unsigned sessionEpoch() const { return m_epoch; }
  void endSession() {
    clearScheduledSave();
    m_base.reset();
    ++m_epoch;
  }

 private:
  void track();
  async::Future<Result<void>> write(std::string rowId, BoardRecord lists);
  async::Timeout m_timer;
  std::optional<PendingBoardSave> m_pending;
  Subscription m_registration;
  unsigned m_epoch = 0;
  std::optional<BoardBase> m_base;
  Listeners<const BoardMerged&> m_merged;
};

BlueprintSaveStore& blueprintSaveStore();

// The project's board row (id, nodes, edges, updated_at), or null when it has none.
async::Future<Result<Json>> readBoardRow(const std::string& projectId);

// Updates the row `rowId` with {nodes, edges, updated_at} where its updated_at is `version`
// (any version without one); answers the row's new version, or nothing when no row matched.
async::Future<Result<std::optional<Json>>> writeBoardRowOver(std::string rowId, const BoardRecord& lists,
                                                             std::optional<Json> version);

// blueprintLinkStore.removeNodesBySourceId: never fails; logs its failures.
async::Future<void> removeNodesBySourceId(std::string projectId, std::string sourceId);

}  // namespace mirelo::blueprint
