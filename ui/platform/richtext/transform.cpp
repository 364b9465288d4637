/*
 * Builds each edited document as a new tree that shares its untouched nodes with the old one. A
 * Transaction collects steps: each is applied to the document the previous one left, and adds a
 * StepMap that carries older positions forward. EditorState::apply then normalises the result and
 * validates the selection against it, so a transaction's own selection is provisional until then.
 * History keeps document pointers rather than inverse steps, which makes undo and redo a swap of
 * versions.
 */
#include "platform/richtext/transform.hpp"

#include <algorithm>

namespace mirelo::richtext {

int nearestTextPos(const Node& doc, int pos, int bias) {
  ResolvedPos r = resolve(doc, pos);
  if (r.parent().isTextblock()) return r.pos;
  auto blocks = textblocks(doc);
  if (blocks.empty()) return 0;
  const TextblockAt* before = nullptr;
  const TextblockAt* after = nullptr;
  for (const auto& b : blocks) {
    if (b.start + b.node->contentSize <= pos) before = &b;
    if (b.start >= pos && !after) after = &b;
  }
  // Here pos lies in no textblock, so each block is wholly before or wholly after it; with a
  // non-empty list at least one of the two pointers is set.
  if (bias >= 0) {
    if (after) return after->start;
    return before->start + before->node->contentSize;
  }
  if (before) return before->start + before->node->contentSize;
  return after->start;
}

Selection validSelection(const Node& doc, const Selection& s) {
  int size = doc.contentSize;
  if (s.kind == Selection::Kind::All) return Selection::all(doc);
  if (s.kind == Selection::Kind::Node) {
    const Node* n = nodeAt(doc, s.from());
    // The same numbers may cover something else after an edit, so the node selection survives only
    // if it still spans exactly one rule.
    if (n && n->type == NodeType::Rule && s.to() == s.from() + n->size) return s;
    return Selection::caret(nearestTextPos(doc, std::clamp(s.from(), 0, size), 1));
  }
  int a = std::clamp(s.anchor, 0, size);
  int h = std::clamp(s.head, 0, size);
  // The two ends search towards each other, so edges that fall between blocks shrink to the text
  // inside. A caret is resolved once and reused, as opposite biases could pull its ends into
  // different blocks.
  int na = nearestTextPos(doc, a, a <= h ? 1 : -1);
  int nh = a == h ? na : nearestTextPos(doc, h, h < a ? 1 : -1);
  return Selection::text(na, nh);
}

// Replacing [5, 8) with content of size 2 gives newTo 7: position 10 becomes 9, and 6 becomes 5
// with assoc -1 or 7 with assoc 1.
int StepMap::map(int pos, int assoc) const {
  if (keepsPositions) return pos;
  if (pos < from) return pos;
  if (pos > oldTo) return pos + (newTo - oldTo);
  if (pos == from && from != oldTo && assoc < 0) return pos;
  // The old end goes to the new end whatever assoc says. A pure insertion must skip this so that
  // assoc picks the side: inserting 3 at 5 sends 5 to 5 or to 8.
  if (pos == oldTo && pos != from) return newTo;
  // Inside the range (or at an insertion point).
  return assoc < 0 ? from : newTo;
}

namespace {

// Empty content passes for every parent, so pure deletions are not refused here.
bool fits(const Node& parent, const Fragment& content) {
  for (const auto& c : content) {
    if (parent.isTextblock()) {
      if (!c->isInline()) return false;
    } else if (parent.isList()) {
      if (c->type != NodeType::ListItem) return false;
    } else if (parent.holdsBlocks()) {
      if (!c->isBlock() || c->type == NodeType::ListItem) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

NodePtr Step::apply(const Node& doc) const {
  if (from > to || from < 0 || to > doc.contentSize) return nullptr;
  ResolvedPos f = resolve(doc, from);
  ResolvedPos t = resolve(doc, to);
  int depth = f.depth();
  // Equal depth could still mean two sibling blocks; equal content starts prove that both ends
  // share one parent.
  if (t.depth() != depth || f.start(depth) != t.start(depth)) return nullptr;
  const Node& parent = f.parent();
  if (!fits(parent, content)) return nullptr;
  int start = f.start(depth);
  Fragment next;
  Fragment head = cutFragment(parent.content, 0, from - start);
  Fragment tail = cutFragment(parent.content, to - start, parent.contentSize);
  if (parent.isTextblock()) {
    for (auto& n : head) appendInline(next, n);
    for (const auto& n : content) appendInline(next, n);
    for (auto& n : tail) appendInline(next, n);
  } else {
    next = std::move(head);
    next.insert(next.end(), content.begin(), content.end());
    next.insert(next.end(), tail.begin(), tail.end());
  }
  NodePtr node = withContent(parent, std::move(next));
  // Copies only the ancestors of the changed parent, from the inside out. Their other children
  // stay the same pointers, which replaceDocStep relies on to find unchanged blocks.
  for (int d = depth - 1; d >= 0; --d) {
    Fragment c = f.node(d).content;
    c[static_cast<std::size_t>(f.index(d))] = node;
    node = withContent(f.node(d), std::move(c));
  }
  return node;
}

StepMap Step::map() const {
  StepMap m{from, to, from + fragmentSize(content)};
  // These kinds swap content for the same shape. Without the flag, marking [3, 9) would throw a
  // caret at 5 to one end of the range.
  m.keepsPositions = kind == Kind::AddMark || kind == Kind::RemoveMark || kind == Kind::SetBlock;
  return m;
}

Step replaceStep(int from, int to, Fragment content) { return Step{Step::Kind::Replace, from, to, std::move(content)}; }

Step replaceDocStep(const Node& before, const Node& after) {
  std::size_t n = before.content.size(), m = after.content.size();
  std::size_t pre = 0;
  while (pre < n && pre < m && before.content[pre] == after.content[pre]) ++pre;
  // The suffix may not reach into the prefix: going from [A] to [A, A], the single old A must be
  // counted once, leaving an insertion after it.
  std::size_t suf = 0;
  while (suf < n - pre && suf < m - pre && before.content[n - 1 - suf] == after.content[m - 1 - suf]) ++suf;
  // With old blocks of sizes 4, 6 and 5 where only the middle one changed, the range is [4, 10).
  int from = 0;
  for (std::size_t i = 0; i < pre; ++i) from += before.content[i]->size;
  int to = from;
  for (std::size_t i = pre; i < n - suf; ++i) to += before.content[i]->size;
  Fragment mid(after.content.begin() + static_cast<std::ptrdiff_t>(pre),
               after.content.end() - static_cast<std::ptrdiff_t>(suf));
  return replaceStep(from, to, std::move(mid));
}

// ---------------------------------------------------------------- transactions

Transaction::Transaction(const EditorState& state)
    : m_before(state.doc), m_doc(state.doc), m_selection(state.selection) {}

bool Transaction::step(Step s) {
  NodePtr next = s.apply(*m_doc);
  if (!next) return false;
  m_doc = std::move(next);
  // The map is taken before the step is moved from, since it needs the step's content size.
  m_maps.push_back(s.map());
  m_steps.push_back(std::move(s));
  return true;
}

int Transaction::map(int pos, int assoc) const {
  for (const auto& m : m_maps) pos = m.map(pos, assoc);
  return pos;
}

Selection Transaction::selection() const {
  // A selection set explicitly is returned unmapped, so its positions must be those of the current
  // document.
  if (m_selectionSet || m_maps.empty()) return m_selection;
  Selection s = m_selection;
  if (s.kind == Selection::Kind::All) return Selection::all(*m_doc);
  s.anchor = map(s.anchor, s.anchor <= s.head ? 1 : -1);
  s.head = map(s.head, s.head < s.anchor ? 1 : -1);
  if (s.kind == Selection::Kind::Node) return validSelection(*m_doc, s);
  return s;
}

void Transaction::setSelection(Selection s) {
  m_selection = s;
  m_selectionSet = true;
}

void Transaction::setStoredMarks(std::optional<Marks> m) {
  m_storedMarks = std::move(m);
  // The flag is separate because nullopt is itself a value to set: it clears the stored marks.
  m_storedMarksSet = true;
}

bool Transaction::insertText(std::string_view text, int from, int to, const Marks& marks) {
  if (from != to) {
    ResolvedPos f = resolve(*m_doc, from);
    ResolvedPos t = resolve(*m_doc, to);
    if (f.depth() != t.depth() || f.start(f.depth()) != t.start(t.depth())) {
      // One step cannot span two parents, so the range is deleted and joined first, which leaves a
      // plain insertion at from.
      if (!deleteRange(from, to)) return false;
      to = from;
    }
  }
  ResolvedPos r = resolve(*m_doc, from);
  if (!r.parent().isTextblock()) return false;
  Marks m = r.parent().type == NodeType::CodeBlock ? Marks{} : marks;
  Fragment content;
  if (!text.empty()) content.push_back(makeText(std::string(text), m));
  if (!replace(from, to, std::move(content))) return false;
  setSelection(Selection::caret(from + static_cast<int>(text.size())));
  return true;
}

namespace {

// `n` without its first textblock (null when nothing is left); the textblock's content goes
// to `taken`. False in `ok` when the first leaf block is not a textblock.
NodePtr takeFirstTextblock(const NodePtr& n, Fragment& taken, bool& ok) {
  if (n->isTextblock()) {
    taken = n->content;
    return nullptr;
  }
  if (n->isLeaf() || n->content.empty()) {
    ok = false;
    return n;
  }
  // Wrappers emptied by the removal vanish on the way up: a list whose first item held only that
  // textblock loses the item, and a list with no other item becomes null.
  NodePtr rest = takeFirstTextblock(n->content.front(), taken, ok);
  if (!ok) return n;
  Fragment c;
  if (rest) c.push_back(rest);
  c.insert(c.end(), n->content.begin() + 1, n->content.end());
  if (c.empty()) return nullptr;
  return withContent(*n, std::move(c));
}

NodePtr appendToLastTextblock(const NodePtr& n, const Fragment& extra) {
  if (n->isTextblock()) {
    Fragment c = n->content;
    for (const auto& e : extra) appendInline(c, e);
    return withContent(*n, std::move(c));
  }
  if (n->content.empty()) return n;
  Fragment c = n->content;
  // Follows last children only; deleteRange cuts the left part at from, so the textblock being
  // joined is the last one.
  c.back() = appendToLastTextblock(c.back(), extra);
  return withContent(*n, std::move(c));
}

}  // namespace

bool Transaction::deleteRange(int from, int to) {
  if (from >= to) {
    setSelection(Selection::caret(from));
    return true;
  }
  ResolvedPos f = resolve(*m_doc, from);
  ResolvedPos t = resolve(*m_doc, to);
  if (f.depth() == t.depth() && f.start(f.depth()) == t.start(t.depth())) {
    if (!replace(from, to, {})) return false;
    setSelection(Selection::caret(from));
    return true;
  }
  // The ends have different parents, so the step works in their deepest common ancestor and
  // replaces whole children of it. Deleting 3 to 7 across paragraphs "abc" and "def", each of size
  // 5, replaces [0, 10) with "ab" joined to "ef".
  int d = f.sharedDepth(to);
  const Node& parent = f.node(d);
  int start = f.start(d);
  // An end that lies between children of the ancestor needs no cut and bounds the range itself.
  bool fromInside = f.depth() > d;
  bool toInside = t.depth() > d;
  int i = f.index(d), j = t.index(d);
  auto childStart = [&](int idx) {
    int p = start;
    for (int k = 0; k < idx; ++k) p += parent.child(k).size;
    return p;
  };
  int rangeFrom = fromInside ? childStart(i) : from;
  int rangeTo = toInside ? childStart(j) + parent.child(j).size : to;
  Fragment content;
  NodePtr left, right;
  if (fromInside) {
    int cs = childStart(i);
    left = cutNode(parent.child(i), 0, from - cs - 1);
  }
  if (toInside) {
    int cs = childStart(j);
    right = cutNode(parent.child(j), to - cs - 1, parent.child(j).contentSize);
  }
  if (left && right && f.parent().isTextblock() && t.parent().isTextblock()) {
    Fragment taken;
    bool ok = true;
    NodePtr rest = takeFirstTextblock(right, taken, ok);
    if (ok) {
      left = appendToLastTextblock(left, taken);
      right = rest;
    }
  }
  if (left) content.push_back(left);
  if (right) content.push_back(right);
  if (!replace(rangeFrom, rangeTo, std::move(content))) return false;
  // Everything before from is kept, so the number still marks the join.
  setSelection(Selection::caret(from));
  return true;
}

// ---------------------------------------------------------------- state

EditorState EditorState::create(NodePtr doc) {
  EditorState s;
  s.doc = normalise(doc);
  s.selection = validSelection(*s.doc, Selection::caret(0));
  return s;
}

EditorState EditorState::apply(const Transaction& tr) const {
  EditorState next;
  // An unchanged document keeps its pointer, which EditorView::update compares to skip patching.
  next.doc = tr.docChanged() ? normalise(tr.doc()) : doc;
  next.selection = validSelection(*next.doc, tr.selection());
  if (tr.storedMarksSet()) next.storedMarks = tr.storedMarks();
  else if (!tr.docChanged() && next.selection == selection) next.storedMarks = storedMarks;
  return next;
}

Marks EditorState::marksAtCursor() const {
  // An engaged but empty set also wins, so plain text can be typed inside marked text.
  if (storedMarks) return *storedMarks;
  return resolve(*doc, selection.head).marks();
}

// ---------------------------------------------------------------- history

void History::record(const EditorState& before, const Selection& after, double now, bool join) {
  m_redo.clear();
  if (join && !m_undo.empty() && now - m_lastTime < kJoinMs) {
    // The joined entry keeps the document and selection of its first change. The time is renewed
    // on each change, so edits at 1000, 1300 and 1700 ms make one entry.
    m_undo.back().selectionAfter = after;
  } else {
    m_undo.push_back({before.doc, before.selection, after});
    while (m_undo.size() > kDepth) m_undo.pop_front();
  }
  m_lastTime = now;
}

std::optional<EditorState> History::undo(const EditorState& current) {
  if (m_undo.empty()) return std::nullopt;
  Entry e = std::move(m_undo.back());
  m_undo.pop_back();
  // The redo entry holds the document being left and the caret at the moment of undo, which redo
  // restores.
  m_redo.push_back({current.doc, e.selection, current.selection});
  // Makes the next recorded change too late to join an older entry.
  m_lastTime = -1e18;
  EditorState s;
  s.doc = e.doc;
  s.selection = validSelection(*e.doc, e.selection);
  return s;
}

std::optional<EditorState> History::redo(const EditorState& current) {
  if (m_redo.empty()) return std::nullopt;
  Entry e = std::move(m_redo.back());
  m_redo.pop_back();
  // No trimming is needed, as each redo only puts back an entry that an undo took out.
  m_undo.push_back({current.doc, current.selection, e.selectionAfter});
  m_lastTime = -1e18;
  EditorState s;
  s.doc = e.doc;
  s.selection = validSelection(*e.doc, e.selectionAfter);
  return s;
}

void History::clear() {
  m_undo.clear();
  m_redo.clear();
  m_lastTime = -1e18;
}

}  // namespace mirelo::richtext
