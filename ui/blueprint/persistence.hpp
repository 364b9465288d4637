#pragma once
// The board's writes: blueprintSaveStore (the one pending board save of the application,
// written 2 s after the last change and flushed, never dropped, before a load, at sign-out and
// when the window goes) and blueprintLinkStore (removal of the nodes that stand for a deleted
// chapter or wiki entry).
#include <optional>
#include <string>
#include <vector>

#include "blueprint/model.hpp"
#include "platform/async/future.hpp"
#include "platform/async/timers.hpp"
#include "platform/core/result.hpp"
#include "platform/store/listeners.hpp"

namespace mirelo::blueprint {

inline constexpr double kBoardSaveDelayMs = 2000;
inline constexpr const char* kNodesRemovedEvent = "mirelo-blueprint-nodes-removed";

struct PendingBoardSave {
  std::string rowId;
  std::vector<BlueprintNode> nodes;
  std::vector<BlueprintEdge> edges;
};

class BlueprintSaveStore {
 public:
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
    ++m_epoch;
  }

 private:
  void track();
  async::Timeout m_timer;
  std::optional<PendingBoardSave> m_pending;
  Subscription m_registration;
  unsigned m_epoch = 0;
};

BlueprintSaveStore& blueprintSaveStore();

// The project's board row (id, nodes, edges), or null when it has none.
async::Future<Result<Json>> readBoardRow(const std::string& projectId);

// Updates the row `rowId` with {nodes, edges, updated_at}; a write that touched no row fails.
async::Future<Result<void>> writeBoardRow(std::string rowId, std::vector<BlueprintNode> nodes,
                                          std::vector<BlueprintEdge> edges);

// blueprintLinkStore.removeNodesBySourceId: never fails; logs its failures.
async::Future<void> removeNodesBySourceId(std::string projectId, std::string sourceId);

}  // namespace mirelo::blueprint
