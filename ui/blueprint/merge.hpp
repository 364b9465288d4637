#pragma once
// Two editors on one board: the lists this board wrote over a version it last saw, merged with
// the record another editor wrote since. Items are matched by id; an item counts as changed
// when its stored form differs from the common base (selection is not stored, so it is no
// change).
#include <vector>

#include "blueprint/model.hpp"

namespace mirelo::blueprint {

struct BoardRecord {
  std::vector<BlueprintNode> nodes;
  std::vector<BlueprintEdge> edges;
  bool operator==(const BoardRecord&) const = default;
};

// base: the record as this board last read or wrote it; mine: this board's lists; theirs: the
// record as it is now. Mine wins on every item this board added, changed or removed; theirs
// wins everywhere else (their additions, changes and removals). A node whose frame is gone
// keeps its place on the board outside any frame; an edge to a node that is gone goes too.
// Nodes come back sorted by depth.
BoardRecord mergeBoards(const BoardRecord& base, const BoardRecord& mine, const BoardRecord& theirs);

}  // namespace mirelo::blueprint
