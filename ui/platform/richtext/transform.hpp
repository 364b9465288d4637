#pragma once
// Changing a document: selections, steps with their position maps, transactions and the
// editor state they produce, and the undo history.
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/richtext/model.hpp"

namespace mirelo::richtext {

struct Selection {
  enum class Kind : std::uint8_t { Text, Node, All };
  Kind kind = Kind::Text;
  int anchor = 1;
  int head = 1;

  int from() const { return anchor < head ? anchor : head; }
  int to() const { return anchor < head ? head : anchor; }
  bool empty() const { return anchor == head; }
  static Selection text(int anchor, int head) { return {Kind::Text, anchor, head}; }
  static Selection caret(int pos) { return {Kind::Text, pos, pos}; }
  // The whole node after `pos` (a rule).
  static Selection node(int pos, int size) { return {Kind::Node, pos, pos + size}; }
  static Selection all(const Node& doc) { return {Kind::All, 0, doc.contentSize}; }
  bool operator==(const Selection&) const = default;
};

// The nearest position inside a textblock, searching in the direction of `bias` first.
int nearestTextPos(const Node& doc, int pos, int bias = 1);
// A selection that is valid in `doc`: text ends inside textblocks, node selections on a rule.
Selection validSelection(const Node& doc, const Selection& s);

// How positions move through one step: the range [from, oldTo) became [from, newTo).
struct StepMap {
  int from = 0;
  int oldTo = 0;
  int newTo = 0;
  bool keepsPositions = false;  // same shape: every position keeps its number
  // assoc < 0 keeps a position inside or at the edge of the range with the content before.
  int map(int pos, int assoc = 1) const;
};

// Every step replaces the range [from, to), whose ends share one parent, with content that is
// valid in that parent. The kinds differ in what they are for and how they map positions.
struct Step {
  enum class Kind : std::uint8_t { Replace, AddMark, RemoveMark, SetBlock, Wrap, Lift };
  Kind kind = Kind::Replace;
  int from = 0;
  int to = 0;
  Fragment content;

  // The changed document, or null when the step does not fit it.
  NodePtr apply(const Node& doc) const;
  StepMap map() const;
};

Step replaceStep(int from, int to, Fragment content);
// Smallest step that turns `before` into `after`: top-level blocks that stay shared are kept.
Step replaceDocStep(const Node& before, const Node& after);

struct EditorState;

class Transaction {
 public:
  explicit Transaction(const EditorState& state);

  const NodePtr& doc() const { return m_doc; }
  const NodePtr& docBefore() const { return m_before; }
  bool docChanged() const { return !m_steps.empty(); }
  const std::vector<Step>& steps() const { return m_steps; }

  // Applies a step; false (and nothing changes) when it does not fit.
  bool step(Step s);
  int map(int pos, int assoc = 1) const;

  Selection selection() const;
  void setSelection(Selection s);
  bool selectionSet() const { return m_selectionSet; }
  const std::optional<Marks>& storedMarks() const { return m_storedMarks; }
  bool storedMarksSet() const { return m_storedMarksSet; }
  void setStoredMarks(std::optional<Marks> m);

  // --- helpers that make steps
  bool replace(int from, int to, Fragment content) { return step(replaceStep(from, to, std::move(content))); }
  // Replaces [from, to) inside one textblock with text carrying `marks`.
  bool insertText(std::string_view text, int from, int to, const Marks& marks);
  // Deletes a range, joining the textblocks at its ends when it spans several.
  bool deleteRange(int from, int to);

  // What the history does with this change.
  bool addToHistory = true;
  bool joinHistory = true;  // may join the previous step when close in time
  // A change made by the component itself, not reported as the writer's edit (setContent).
  bool silent = false;

 private:
  NodePtr m_before;
  NodePtr m_doc;
  std::vector<Step> m_steps;
  std::vector<StepMap> m_maps;
  Selection m_selection;
  bool m_selectionSet = false;
  std::optional<Marks> m_storedMarks;
  bool m_storedMarksSet = false;
};

struct EditorState {
  NodePtr doc;
  Selection selection;
  std::optional<Marks> storedMarks;

  static EditorState create(NodePtr doc);
  // The state after a transaction: its document normalised, its selection made valid, the
  // stored marks it set (others are dropped when the document or selection changes).
  EditorState apply(const Transaction& tr) const;
  // The marks the next typed text takes.
  Marks marksAtCursor() const;
};

// Undo history of document versions: unchanged nodes are shared, so a step costs what it
// changed. 100 steps; a change less than 500 ms after the previous one joins its step.
class History {
 public:
  static constexpr std::size_t kDepth = 100;
  static constexpr double kJoinMs = 500;

  // Records the state a change started from.
  void record(const EditorState& before, const Selection& after, double now, bool join);
  bool canUndo() const { return !m_undo.empty(); }
  bool canRedo() const { return !m_redo.empty(); }
  // The state to go back (or forward) to, from `current`; nullopt when there is none.
  std::optional<EditorState> undo(const EditorState& current);
  std::optional<EditorState> redo(const EditorState& current);
  void clear();
  // Ends the current step: the next change starts a new one however soon it comes.
  void breakJoin() { m_lastTime = -1e18; }

 private:
  struct Entry {
    NodePtr doc;
    Selection selection;       // where the change started
    Selection selectionAfter;  // where it left the caret
  };
  std::deque<Entry> m_undo;
  std::deque<Entry> m_redo;
  double m_lastTime = -1e18;
};

}  // namespace mirelo::richtext
