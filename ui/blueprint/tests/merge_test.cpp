// Two editors on one board: what a write that met another editor's save stores.
#include "blueprint/merge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace mirelo::blueprint {
namespace {

// Height, type and title are fixed, so in the table below two nodes with the same id can differ
// only in x and parent.
BlueprintNode node(std::string id, double x = 0, std::string parent = "") {
  BlueprintNode n;
  n.id = std::move(id);
  n.type = "postItNode";
  n.position = {x, 0};
  n.data = {{"title", "t"}};
  n.parentNode = std::move(parent);
  return n;
}

BlueprintEdge edge(std::string id, std::string source, std::string target, std::string label = "") {
  BlueprintEdge e;
  e.id = std::move(id);
  e.source = std::move(source);
  e.target = std::move(target);
  // The label stays unset for an empty argument, and describe prints such an edge as "e2:" with
  // nothing after the colon.
  if (!label.empty()) e.label = label;
  return e;
}

// "id@x" per node, in id order; "id:label" per edge.
std::string describe(const BoardRecord& b) {
  // Both lists are sorted before joining, so the expected strings hold whatever order the merge
  // gives. Only ids, whole x values, parents and edge labels reach the text; a change in another
  // field would not show here.
  std::vector<std::string> parts;
  for (const auto& n : b.nodes)
    parts.push_back(n.id + "@" + std::to_string(static_cast<int>(n.position.x)) +
                    (n.parentNode.empty() ? "" : "^" + n.parentNode));
  std::sort(parts.begin(), parts.end());
  std::vector<std::string> edges;
  for (const auto& e : b.edges) edges.push_back(e.id + ":" + e.label.value_or(""));
  std::sort(edges.begin(), edges.end());
  std::string out;
  for (const auto& p : parts) out += p + " ";
  out += "|";
  for (const auto& e : edges) out += " " + e;
  return out;
}

TEST(BoardMerge, EachSideKeepsWhatItChangedAndTheOtherSideTheRest) {
  // Both sides start from this record, and each side is a complete board. An id missing from one
  // side is therefore a deletion, and an id missing here is an addition. In the case of my
  // deletion, c is in the base, gone from mine and moved to 80 in theirs, and the result has no c.
  const BoardRecord base{{node("a", 0), node("b", 0), node("c", 0)}, {edge("e1", "a", "b", "old")}};
  struct Case {
    const char* name;
    BoardRecord mine, theirs;
    const char* expected;
  } cases[] = {
      {"their added note survives my move",
       {{node("a", 50), node("b"), node("c")}, {edge("e1", "a", "b", "old")}},
       {{node("a"), node("b"), node("c"), node("n")}, {edge("e1", "a", "b", "old")}},
       "a@50 b@0 c@0 n@0 | e1:old"},
      {"their move survives where I changed nothing",
       {{node("a", 50), node("b"), node("c")}, {edge("e1", "a", "b", "old")}},
       {{node("a"), node("b", 70), node("c")}, {edge("e1", "a", "b", "old")}},
       "a@50 b@70 c@0 | e1:old"},
      {"my change wins on the item we both changed",
       {{node("a", 50), node("b"), node("c")}, {edge("e1", "a", "b", "old")}},
       {{node("a", 90), node("b"), node("c")}, {edge("e1", "a", "b", "old")}},
       "a@50 b@0 c@0 | e1:old"},
      {"their deletion of an item I left alone stands, with its edge",
       {{node("a", 50), node("b"), node("c")}, {edge("e1", "a", "b", "old")}},
       {{node("a"), node("c")}, {}},
       "a@50 c@0 |"},
      {"an item they deleted and I changed stays",
       {{node("a"), node("b", 30), node("c")}, {edge("e1", "a", "b", "old")}},
       {{node("a"), node("c")}, {}},
       "a@0 b@30 c@0 |"},
      {"my deletion stands even over their change",
       {{node("a"), node("b")}, {edge("e1", "a", "b", "old")}},
       {{node("a"), node("b"), node("c", 80)}, {edge("e1", "a", "b", "old")}},
       "a@0 b@0 | e1:old"},
      {"both add: both kept",
       {{node("a"), node("b"), node("c"), node("m")}, {edge("e1", "a", "b", "old"), edge("e2", "m", "a")}},
       {{node("a"), node("b"), node("c"), node("t")}, {edge("e1", "a", "b", "old"), edge("e3", "t", "c")}},
       "a@0 b@0 c@0 m@0 t@0 | e1:old e2: e3:"},
      {"edge labels merge by edge id",
       {{node("a"), node("b"), node("c")}, {edge("e1", "a", "b", "mine")}},
       {{node("a"), node("b"), node("c")}, {edge("e1", "a", "b", "old"), edge("e4", "b", "c", "theirs")}},
       "a@0 b@0 c@0 | e1:mine e4:theirs"},
      {"my new edge to a node they deleted goes",
       {{node("a"), node("b"), node("c")}, {edge("e1", "a", "b", "old"), edge("e5", "a", "c")}},
       {{node("a"), node("b")}, {edge("e1", "a", "b", "old")}},
       "a@0 b@0 | e1:old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(mergeBoards(base, c.mine, c.theirs)), c.expected);
  }
}

TEST(BoardMerge, SelectionIsNoChangeAndANodeWhoseFrameIsGoneKeepsItsPlace) {
  BlueprintNode frame = node("f", 100);
  frame.type = "group";
  const BoardRecord base{{frame, node("a")}, {}};
  BlueprintNode selected = node("a");
  // Their move of a to 40 wins below because this flag does not count as a change of mine.
  selected.selected = true;
  // I selected a (no change) and put a new note into the frame; they moved a and removed the frame.
  const BoardRecord mine{{frame, selected, node("n", 5, "f")}, {}};
  const BoardRecord theirs{{node("a", 40)}, {}};
  BoardRecord merged = mergeBoards(base, mine, theirs);
  EXPECT_EQ(describe(merged), "a@40 n@105 |");
  auto a = std::find_if(merged.nodes.begin(), merged.nodes.end(), [](const BlueprintNode& n) { return n.id == "a"; });
  EXPECT_TRUE(a->selected) << "what is selected here stays selected";
}

TEST(BoardMerge, NothingChangedOnEitherSideGivesTheRecord) {
  const BoardRecord base{{node("a"), node("b", 0, "a")}, {edge("e1", "a", "b")}};
  // Comparing the records themselves, not their descriptions, lets fields the text leaves out
  // count too.
  EXPECT_EQ(mergeBoards(base, base, base), base);
}

}  // namespace
}  // namespace mirelo::blueprint
