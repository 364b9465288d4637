#pragma once
// The board page (workspace tab "esquema"): BlueprintView holds the library entry waiting to be
// placed; BlueprintBoard loads or creates the project's record, shows its status, saves every
// change 2 s after the last one and writes what is left unsaved when it goes away.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "blueprint/blueprint_canvas.hpp"
#include "blueprint/merge.hpp"
#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/render/ui.hpp"
#include "shell/ports.hpp"

namespace mirelo::blueprint {

enum class BoardStatus { Idle, Loading, Error, Ready };

// What one load of a board answers.
struct BoardLoad {
  BoardStatus status = BoardStatus::Loading;  // Loading: no row while the access is unknown
  std::string error;
  std::optional<std::string> rowId;
  NodeList nodes;
  EdgeList edges;
  Json version;        // the row's updated_at as read
  BoardRecord stored;  // the row's lists as read, before the chapter cards were refreshed
};

// Flushes the pending save, reads the project's row, creates it when missing and allowed (a
// concurrent creation's "23505" reads the row again), refreshes the chapter cards.
async::Future<BoardLoad> loadBoard(std::string projectId, bool accessLoading, bool canSeed);

// The chapter cards with the current titles, numbers and previews of the project's chapters;
// the same list without a query when the board holds no chapter card or the read fails.
async::Future<NodeList> refreshChapterNodes(std::string projectId, NodeList nodes);

inline constexpr double kChapterRefreshMs = 3000;

struct BlueprintBoardProps {
  std::string projectId;
  bool readOnly = false;
  std::string sessionUserId;
  std::optional<PendingNode> pendingNode;
  std::function<void(std::optional<PendingNode>)> setPendingNode;
};
ui::Element BlueprintBoard(const BlueprintBoardProps& props);

ui::Element BlueprintView(const shell::BlueprintViewProps& props);

// The sidebar beside the canvas (set by the library's owner; nothing drawn without it).
struct LibrarySidebarProps {
  std::string projectId;
  bool readOnly = false;
  std::function<void(std::optional<PendingNode>)> setPendingNode;
};
void setLibrarySidebar(std::function<ui::Element(const LibrarySidebarProps&)> sidebar);

// Registers the board's tab, its removal port and its session clear with the shell.
void installBlueprintArea();

}  // namespace mirelo::blueprint
