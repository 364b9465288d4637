#include "platform/richtext/commands.hpp"

#include <algorithm>
#include <functional>

#include "common/utf8.hpp"
#include "platform/richtext/commands_detail.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::richtext::commands {

using namespace detail;

// ---------------------------------------------------------------- shared with the typing
// rules and paste (commands_detail.hpp)

namespace detail {

bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n'; }

Marks stripLink(Marks m) { return m.without(kLink); }

// The marks typed text takes at `pos`: those before it, but not a link whose end this is.
Marks typingMarks(const EditorState& s, int pos) {
  if (s.storedMarks) return *s.storedMarks;
  ResolvedPos r = resolve(*s.doc, pos);
  Marks m = r.marks();
  if (m.has(kLink)) {
    NodePtr after = r.nodeAfter();
    if (!after || !(after->marks.has(kLink) && after->marks.href == m.href)) m = stripLink(m);
  }
  return m;
}

// Replaces the node at depth d of `r` (d >= 1) with `nodes`.
bool replaceNodeAt(Transaction& tr, const ResolvedPos& r, int d, Fragment nodes) {
  int before = r.before(d);
  return tr.replace(before, before + r.node(d).size, std::move(nodes));
}

}  // namespace detail

namespace {

// ---------------------------------------------------------------- helpers

// Position before each child of a node whose content starts at `start`.
int childPos(const Node& parent, int start, int index) {
  int p = start;
  for (int k = 0; k < index; ++k) p += parent.child(k).size;
  return p;
}

// Finds a node by identity: the position before it.
int findNode(const Node& n, int start, const Node* target) {
  int pos = start;
  for (const auto& c : n.content) {
    if (c.get() == target) return pos;
    if (!c->isLeaf() && !c->isTextblock()) {
      int found = findNode(*c, pos + 1, target);
      if (found >= 0) return found;
    }
    pos += c->size;
  }
  return -1;
}

// Where the content of the last textblock inside `n` ends (`n` ends at `after`), or -1.
int lastTextblockEnd(const Node& n, int after) {
  if (n.isTextblock()) return after - 1;
  if (n.isLeaf()) return -1;
  int pos = after - 1;
  for (int k = n.childCount() - 1; k >= 0; --k) {
    int end = lastTextblockEnd(n.child(k), pos);
    if (end >= 0) return end;
    pos -= n.child(k).size;
  }
  return -1;
}

// Where the content of the first textblock inside `n` starts (`n` starts at `before`), or -1.
int firstTextblockStart(const Node& n, int before) {
  if (n.isTextblock()) return before + 1;
  if (n.isLeaf()) return -1;
  int pos = before + 1;
  for (const auto& c : n.content) {
    int start = firstTextblockStart(*c, pos);
    if (start >= 0) return start;
    pos += c->size;
  }
  return -1;
}

// The textblock before / after the one at depth d of `r`, found from the path up (not by
// walking the document): the end of its content / the start, or -1.
int prevTextblockEnd(const ResolvedPos& r, int d) {
  for (int up = d - 1; up >= 0; --up) {
    const Node& parent = r.node(up);
    int pos = r.before(up + 1);
    for (int k = r.index(up) - 1; k >= 0; --k) {
      int end = lastTextblockEnd(parent.child(k), pos);
      if (end >= 0) return end;
      pos -= parent.child(k).size;
    }
  }
  return -1;
}

int nextTextblockStart(const ResolvedPos& r, int d) {
  for (int up = d - 1; up >= 0; --up) {
    const Node& parent = r.node(up);
    int pos = r.after(up + 1);
    for (int k = r.index(up) + 1; k < parent.childCount(); ++k) {
      int start = firstTextblockStart(parent.child(k), pos);
      if (start >= 0) return start;
      pos += parent.child(k).size;
    }
  }
  return -1;
}

// Textblocks touched by the selection (a caret touches its own).
std::vector<TextblockAt> selectedTextblocks(const EditorState& s) {
  return textblocks(*s.doc, s.selection.from(), s.selection.to());
}

// Converts a textblock to another type, keeping its content (code keeps plain text; line
// breaks and newlines trade places, so the size stays).
NodePtr retype(const Node& tb, NodeType type, std::uint8_t level, Align align) {
  Fragment content;
  if (type == NodeType::CodeBlock) {
    for (const auto& c : tb.content) appendInline(content, c->isText() ? makeText(c->text) : makeText("\n"));
    return makeNode(type, std::move(content));
  }
  if (tb.type == NodeType::CodeBlock) {
    for (const auto& c : tb.content) {
      const std::string& t = c->text;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '\n') {
          if (i > start) appendInline(content, makeText(t.substr(start, i - start)));
          if (i < t.size()) content.push_back(makeBreak());
          start = i + 1;
        }
      }
    }
  } else {
    content = tb.content;
  }
  return makeNode(type, std::move(content), level, align);
}

bool setTextblocks(const EditorState& s, Transaction& tr, const std::function<NodePtr(const Node&)>& change) {
  bool any = false;
  for (const auto& tb : selectedTextblocks(s)) {
    NodePtr next = change(*tb.node);
    if (!next) continue;
    if (*next == *tb.node) continue;
    int before = tr.map(tb.start - 1);
    Step step{Step::Kind::SetBlock, before, before + tb.node->size, {next}};
    if (next->size != tb.node->size) step.kind = Step::Kind::Replace;
    if (!tr.step(step)) return false;
    any = true;
  }
  if (any) tr.setSelection(s.selection);
  return any;
}

// The range of sibling blocks the selection covers: their parent (a block container) and
// the first and last index.
struct BlockRange {
  int depth = -1;  // depth of the parent in the resolved `from`
  int first = 0, last = 0;
  int start = 0;  // content start of the parent
};

BlockRange blockRange(const EditorState& s) {
  ResolvedPos f = resolve(*s.doc, s.selection.from());
  ResolvedPos t = resolve(*s.doc, s.selection.to());
  int d = f.sharedDepth(s.selection.to());
  // Climb out of textblocks and lists (a range of items wraps as whole lists' items).
  while (d > 0 && !f.node(d).holdsBlocks()) --d;
  if (d >= f.depth()) return {};
  BlockRange r;
  r.depth = d;
  r.first = f.index(d);
  r.last = t.depth() > d ? t.index(d) : std::max(r.first, t.index(d) - 1);
  r.start = f.start(d);
  return r;
}

int nestingAt(const ResolvedPos& r, int depth) {
  int n = 0;
  for (int d = 1; d <= depth; ++d)
    if (r.node(d).type == NodeType::Blockquote || r.node(d).isList()) ++n;
  return n;
}

}  // namespace

int textOffsetOf(const Node& d, int p) {
  int n = 0;
  for (const auto& tb : textblocks(d)) {
    if (p < tb.start) break;
    if (p <= tb.start + tb.node->contentSize) return n + (p - tb.start);
    n += tb.node->contentSize + 1;
  }
  return n;
}

int posAtTextOffset(const Node& d, int off) {
  int n = 0;
  for (const auto& tb : textblocks(d)) {
    if (off <= n + tb.node->contentSize) return tb.start + (off - n);
    n += tb.node->contentSize + 1;
  }
  return d.contentSize;
}

namespace {

void keepTextSelection(const EditorState& s, Transaction& tr) {
  int a = posAtTextOffset(*tr.doc(), textOffsetOf(*s.doc, s.selection.anchor));
  int h = posAtTextOffset(*tr.doc(), textOffsetOf(*s.doc, s.selection.head));
  tr.setSelection(Selection::text(a, h));
}

// Restores a caret that was inside the textblock `tb` at `offset` after a structural change.
void keepCaretIn(Transaction& tr, const Node* tb, int offset) {
  int p = findNode(*tr.doc(), 0, tb);
  if (p >= 0) tr.setSelection(Selection::caret(p + 1 + std::min(offset, tb->contentSize)));
}

void keepSelectionIn(const EditorState& s, Transaction& tr) {
  ResolvedPos f = resolve(*s.doc, s.selection.from());
  ResolvedPos t = resolve(*s.doc, s.selection.to());
  if (!f.parent().isTextblock() || !t.parent().isTextblock()) return keepTextSelection(s, tr);
  int pf = findNode(*tr.doc(), 0, &f.parent());
  int pt = findNode(*tr.doc(), 0, &t.parent());
  if (pf < 0 || pt < 0) return keepTextSelection(s, tr);
  int a = pf + 1 + f.parentOffset();
  int h = pt + 1 + t.parentOffset();
  if (s.selection.anchor > s.selection.head) std::swap(a, h);
  tr.setSelection(Selection::text(a, h));
}

Fragment slice(const Fragment& f, int from, int to) {
  from = std::clamp(from, 0, static_cast<int>(f.size()));
  to = std::clamp(to, from, static_cast<int>(f.size()));
  return Fragment(f.begin() + from, f.begin() + to);
}

// ---------------------------------------------------------------- lifting

// The depth of the innermost list item around the position whose first child holds it, or -1.
int listItemDepth(const ResolvedPos& r) {
  for (int d = r.depth() - 1; d >= 1; --d)
    if (r.node(d).type == NodeType::ListItem) return d;
  return -1;
}

// Lifts list items [first, last] of the list at depth ld - 1 (items at depth ld) one level.
bool liftItems(Transaction& tr, const ResolvedPos& r, int itemDepth, int first, int last) {
  int listDepth = itemDepth - 1;
  const Node& list = r.node(listDepth);
  Fragment before = slice(list.content, 0, first);
  Fragment lifted = slice(list.content, first, last + 1);
  Fragment after = slice(list.content, last + 1, list.childCount());
  if (listDepth >= 2 && r.node(listDepth - 1).type == NodeType::ListItem) {
    // Nested: the items join the outer list after the item that held them; the items after
    // them stay nested under the last one.
    const Node& outerItem = r.node(listDepth - 1);
    int listIndex = r.index(listDepth - 1);
    Fragment outerContent = slice(outerItem.content, 0, listIndex);
    if (!before.empty()) outerContent.push_back(withContent(list, before));
    Fragment rest = slice(outerItem.content, listIndex + 1, outerItem.childCount());
    Fragment items{withContent(outerItem, outerContent)};
    for (std::size_t k = 0; k < lifted.size(); ++k) {
      Fragment c = lifted[k]->content;
      if (k + 1 == lifted.size()) {
        if (!after.empty()) c.push_back(withContent(list, after));
        c.insert(c.end(), rest.begin(), rest.end());
      }
      items.push_back(withContent(*lifted[k], std::move(c)));
    }
    return replaceNodeAt(tr, r, listDepth - 1, std::move(items));
  }
  Fragment out;
  if (!before.empty()) out.push_back(withContent(list, before));
  for (const auto& item : lifted) out.insert(out.end(), item->content.begin(), item->content.end());
  if (!after.empty()) out.push_back(withContent(list, after));
  return replaceNodeAt(tr, r, listDepth, std::move(out));
}

// Lifts the child at depth d + 1 out of the quote at depth d.
bool liftOutOfQuote(Transaction& tr, const ResolvedPos& r, int quoteDepth, int first, int last) {
  const Node& q = r.node(quoteDepth);
  Fragment out;
  Fragment before = slice(q.content, 0, first);
  Fragment after = slice(q.content, last + 1, q.childCount());
  if (!before.empty()) out.push_back(withContent(q, before));
  Fragment mid = slice(q.content, first, last + 1);
  out.insert(out.end(), mid.begin(), mid.end());
  if (!after.empty()) out.push_back(withContent(q, after));
  return replaceNodeAt(tr, r, quoteDepth, std::move(out));
}

// Splits `node` into top-level pieces, taking the textblocks that meet [from, to] out of every
// list and quote as plain paragraphs (marked true).
void flatten(const NodePtr& node, int pos, int from, int to, std::vector<std::pair<NodePtr, bool>>& out) {
  int end = pos + node->size;
  if (node->isTextblock()) {
    if (end >= from && pos <= to) out.push_back({retype(*node, NodeType::Paragraph, 0, Align::None), true});
    else out.push_back({node, false});
    return;
  }
  if (node->isLeaf() || end < from || pos > to) {
    out.push_back({node, false});
    return;
  }
  Fragment kept;
  auto flush = [&] {
    if (kept.empty()) return;
    out.push_back({withContent(*node, std::move(kept)), false});
    kept.clear();
  };
  int p = pos + 1;
  for (const auto& c : node->content) {
    std::vector<std::pair<NodePtr, bool>> pieces;
    flatten(c, p, from, to, pieces);
    for (auto& piece : pieces) {
      if (piece.second) {
        flush();
        out.push_back(std::move(piece));
      } else {
        kept.push_back(std::move(piece.first));
      }
    }
    p += c->size;
  }
  flush();
}

}  // namespace

int positionOf(const Node& doc, const Node* target) { return findNode(doc, 0, target); }

// ---------------------------------------------------------------- marks

bool markActive(const EditorState& s, std::uint8_t mark) {
  if (s.selection.empty()) return s.marksAtCursor().has(mark);
  bool any = false;
  for (const auto& tb : selectedTextblocks(s)) {
    int pos = tb.start;
    for (const auto& c : tb.node->content) {
      int end = pos + c->size;
      if (end > s.selection.from() && pos < s.selection.to()) {
        any = true;
        if (!c->marks.has(mark)) return false;
      }
      pos = end;
    }
  }
  return any;
}

bool toggleMark(const EditorState& s, Transaction& tr, std::uint8_t mark) {
  ResolvedPos head = resolve(*s.doc, s.selection.head);
  if (s.selection.empty()) {
    if (!head.parent().isTextblock() || head.parent().type == NodeType::CodeBlock) return false;
    Marks m = s.marksAtCursor();
    tr.setStoredMarks(m.has(mark) ? m.without(mark) : m.with(mark));
    return true;
  }
  bool remove = markActive(s, mark);
  bool any = false;
  for (const auto& tb : selectedTextblocks(s)) {
    if (tb.node->type == NodeType::CodeBlock) continue;
    int from = std::max(s.selection.from(), tb.start);
    int to = std::min(s.selection.to(), tb.start + tb.node->contentSize);
    if (from >= to) continue;
    Fragment marked;
    for (const auto& c : cutFragment(tb.node->content, from - tb.start, to - tb.start))
      appendInline(marked, withMarks(*c, remove ? c->marks.without(mark) : c->marks.with(mark, c->marks.href)));
    if (!tr.step(Step{remove ? Step::Kind::RemoveMark : Step::Kind::AddMark, from, to, marked})) return false;
    any = true;
  }
  if (any) tr.setSelection(s.selection);
  return any;
}

bool setLink(const EditorState& s, Transaction& tr, int from, int to, const std::string& href) {
  (void)s;
  bool any = false;
  for (const auto& tb : textblocks(*tr.doc(), from, to)) {
    if (tb.node->type == NodeType::CodeBlock) continue;
    int a = std::max(from, tb.start);
    int b = std::min(to, tb.start + tb.node->contentSize);
    if (a >= b) continue;
    Fragment marked;
    for (const auto& c : cutFragment(tb.node->content, a - tb.start, b - tb.start))
      appendInline(marked, withMarks(*c, c->marks.with(kLink, href)));
    if (!tr.step(Step{Step::Kind::AddMark, a, b, marked})) return false;
    any = true;
  }
  return any;
}

// ---------------------------------------------------------------- blocks

bool inBlock(const EditorState& s, NodeType type, int level) {
  auto blocks = selectedTextblocks(s);
  if (type == NodeType::Paragraph || type == NodeType::Heading || type == NodeType::CodeBlock) {
    if (blocks.empty()) return false;
    for (const auto& b : blocks)
      if (b.node->type != type || (level && b.node->level != level)) return false;
    return true;
  }
  ResolvedPos r = resolve(*s.doc, s.selection.from());
  for (int d = r.depth(); d >= 1; --d) {
    if (r.node(d).type == type) return true;
    if (r.node(d).isList() && (type == NodeType::BulletList || type == NodeType::OrderedList)) return false;
  }
  return false;
}

bool setParagraph(const EditorState& s, Transaction& tr) {
  return setTextblocks(s, tr, [](const Node& n) -> NodePtr {
    if (n.type == NodeType::Paragraph) return nullptr;
    return retype(n, NodeType::Paragraph, 0, n.type == NodeType::Heading ? n.align : Align::None);
  });
}

bool toggleHeading(const EditorState& s, Transaction& tr, int level) {
  if (level < 1 || level > 6) return false;
  if (inBlock(s, NodeType::Heading, level)) return setParagraph(s, tr);
  return setTextblocks(s, tr, [level](const Node& n) {
    return retype(n, NodeType::Heading, static_cast<std::uint8_t>(level),
                  n.type == NodeType::CodeBlock ? Align::None : n.align);
  });
}

bool toggleCodeBlock(const EditorState& s, Transaction& tr) {
  if (inBlock(s, NodeType::CodeBlock)) return setParagraph(s, tr);
  return setTextblocks(s, tr, [](const Node& n) { return retype(n, NodeType::CodeBlock, 0, Align::None); });
}

bool setAlignment(const EditorState& s, Transaction& tr, Align align) {
  return setTextblocks(s, tr, [align](const Node& n) -> NodePtr {
    if (n.type == NodeType::CodeBlock || n.align == align) return nullptr;
    return makeNode(n.type, n.content, n.level, align);
  });
}

Align alignmentAt(const EditorState& s) {
  auto blocks = selectedTextblocks(s);
  if (blocks.empty()) return Align::None;
  Align a = blocks.front().node->align;
  for (const auto& b : blocks)
    if (b.node->align != a) return Align::None;
  return a;
}

bool toggleBlockquote(const EditorState& s, Transaction& tr) {
  ResolvedPos f = resolve(*s.doc, s.selection.from());
  int shared = f.sharedDepth(s.selection.to());
  for (int d = std::min(shared, f.depth() - 1); d >= 1; --d) {
    if (f.node(d).type != NodeType::Blockquote) continue;
    // Inside a quote: lift the selected children out of the nearest one.
    ResolvedPos t = resolve(*s.doc, s.selection.to());
    int first = f.index(d), last = t.index(d);
    if (!liftOutOfQuote(tr, f, d, first, last)) return false;
    keepSelectionIn(s, tr);
    return true;
  }
  BlockRange br = blockRange(s);
  if (br.depth < 0 || nestingAt(f, br.depth) >= kMaxNesting) return false;
  const Node& parent = f.node(br.depth);
  Fragment inner = slice(parent.content, br.first, br.last + 1);
  int from = childPos(parent, br.start, br.first);
  int to = childPos(parent, br.start, br.last + 1);
  if (!tr.step(Step{Step::Kind::Wrap, from, to, {makeNode(NodeType::Blockquote, std::move(inner))}})) return false;
  keepSelectionIn(s, tr);
  return true;
}

bool toggleList(const EditorState& s, Transaction& tr, NodeType listType) {
  ResolvedPos f = resolve(*s.doc, s.selection.from());
  ResolvedPos t = resolve(*s.doc, s.selection.to());
  int itemDepth = listItemDepth(f);
  if (itemDepth > 0) {
    int listDepth = itemDepth - 1;
    const Node& list = f.node(listDepth);
    int first = f.index(listDepth);
    int last = first;
    if (t.depth() >= itemDepth && t.before(listDepth) == f.before(listDepth)) last = t.index(listDepth);
    if (list.type == listType) {
      if (!liftItems(tr, f, itemDepth, first, last)) return false;
    } else {
      int before = f.before(listDepth);
      NodePtr retyped = makeNode(listType, list.content);
      if (!tr.step(Step{Step::Kind::SetBlock, before, before + list.size, {retyped}})) return false;
    }
    keepSelectionIn(s, tr);
    return true;
  }
  BlockRange br = blockRange(s);
  if (br.depth < 0 || nestingAt(f, br.depth) >= kMaxNesting) return false;
  const Node& parent = f.node(br.depth);
  Fragment items;
  for (int i = br.first; i <= br.last; ++i) {
    const NodePtr& b = parent.content[static_cast<std::size_t>(i)];
    if (b->type == NodeType::Paragraph) items.push_back(makeNode(NodeType::ListItem, {b}));
    else if (b->isTextblock())
      items.push_back(makeNode(NodeType::ListItem, {retype(*b, NodeType::Paragraph, 0, b->align)}));
    else if (b->isList()) items.insert(items.end(), b->content.begin(), b->content.end());
    else items.push_back(makeNode(NodeType::ListItem, {makeParagraph(), b}));
  }
  int from = childPos(parent, br.start, br.first);
  int to = childPos(parent, br.start, br.last + 1);
  if (!tr.step(Step{Step::Kind::Wrap, from, to, {makeNode(listType, std::move(items))}})) return false;
  keepSelectionIn(s, tr);
  return true;
}

bool clearFormatting(const EditorState& s, Transaction& tr) {
  int from = s.selection.from(), to = s.selection.to();
  bool changed = false;
  // Marks first (same shape), then the structure.
  for (const auto& tb : selectedTextblocks(s)) {
    int a = std::max(from, tb.start), b = std::min(to, tb.start + tb.node->contentSize);
    if (a >= b) continue;
    Fragment plain;
    bool had = false;
    for (const auto& c : cutFragment(tb.node->content, a - tb.start, b - tb.start)) {
      if (!c->marks.empty()) had = true;
      appendInline(plain, withMarks(*c, {}));
    }
    if (!had) continue;
    if (!tr.step(Step{Step::Kind::RemoveMark, a, b, plain})) return false;
    changed = true;
  }
  const Node& doc = *tr.doc();
  std::vector<std::pair<NodePtr, bool>> pieces;
  int pos = 0, firstIdx = -1, lastIdx = -1, rangeFrom = 0, rangeTo = 0;
  for (int i = 0; i < doc.childCount(); ++i) {
    const NodePtr& c = doc.content[static_cast<std::size_t>(i)];
    int end = pos + c->size;
    if (end >= from && pos <= to) {
      if (firstIdx < 0) {
        firstIdx = i;
        rangeFrom = pos;
      }
      lastIdx = i;
      rangeTo = end;
      flatten(c, pos, from, to, pieces);
    }
    pos = end;
  }
  if (firstIdx >= 0) {
    Fragment out;
    bool differs = false;
    for (auto& p : pieces) out.push_back(p.first);
    Fragment old = slice(doc.content, firstIdx, lastIdx + 1);
    if (out.size() != old.size()) differs = true;
    for (std::size_t k = 0; !differs && k < out.size(); ++k)
      if (!(*out[k] == *old[k])) differs = true;
    if (differs) {
      if (!tr.replace(rangeFrom, rangeTo, std::move(out))) return false;
      changed = true;
    }
  }
  if (s.storedMarks && !s.storedMarks->empty()) {
    tr.setStoredMarks(Marks{});
    changed = true;
  }
  if (!changed) return false;
  // Same text before and after: the selection keeps its text offsets.
  keepTextSelection(s, tr);
  return true;
}

bool deleteSelection(const EditorState& s, Transaction& tr) {
  const Selection& sel = s.selection;
  if (sel.empty()) return false;
  if (sel.kind == Selection::Kind::All) {
    if (!tr.replace(0, s.doc->contentSize, {makeParagraph()})) return false;
    tr.setSelection(Selection::caret(1));
    return true;
  }
  if (sel.kind == Selection::Kind::Node) {
    if (!tr.replace(sel.from(), sel.to(), {})) return false;
    tr.setSelection(Selection::caret(nearestTextPos(*tr.doc(), sel.from())));
    return true;
  }
  return tr.deleteRange(sel.from(), sel.to());
}

bool insertText(const EditorState& s, Transaction& tr, std::string_view text) {
  if (text.empty()) return false;
  ResolvedPos r = resolve(*s.doc, s.selection.from());
  Marks m = typingMarks(s, s.selection.from());
  if (s.selection.kind != Selection::Kind::Text) {
    if (!deleteSelection(s, tr)) return false;
    int at = tr.selection().head;
    return tr.insertText(text, at, at, m);
  }
  if (!r.parent().isTextblock() && s.selection.empty()) return false;
  return tr.insertText(text, s.selection.from(), s.selection.to(), m);
}

bool insertLineBreak(const EditorState& s, Transaction& tr) {
  if (!s.selection.empty() && !deleteSelection(s, tr)) return false;
  int at = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), at);
  if (!r.parent().isTextblock()) return false;
  if (r.parent().type == NodeType::CodeBlock) return tr.insertText("\n", at, at, {});
  Marks m = stripLink(typingMarks(s, s.selection.from()));
  if (!tr.replace(at, at, {makeBreak(m)})) return false;
  tr.setSelection(Selection::caret(at + 1));
  return true;
}

bool insertRule(const EditorState& s, Transaction& tr) {
  if (!s.selection.empty() && !deleteSelection(s, tr)) return false;
  int at = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), at);
  if (!r.parent().isTextblock() || r.depth() < 1) return false;
  const Node& tb = r.parent();
  int d = r.depth();
  if (!r.node(d - 1).holdsBlocks()) return false;
  int before = r.before(d);
  Fragment head = cutFragment(tb.content, 0, r.parentOffset());
  Fragment tail = cutFragment(tb.content, r.parentOffset(), tb.contentSize);
  Fragment nodes;
  if (!head.empty()) nodes.push_back(withContent(tb, head));
  nodes.push_back(makeRule());
  NodePtr after = tb.type == NodeType::Heading && tail.empty() ? makeParagraph({}, tb.align) : withContent(tb, tail);
  // A list item keeps a paragraph first.
  if (head.empty() && r.node(d - 1).type == NodeType::ListItem && r.index(d - 1) == 0)
    nodes.insert(nodes.begin(), makeParagraph());
  nodes.push_back(after);
  if (!tr.replace(before, before + tb.size, nodes)) return false;
  int caret = before;
  for (std::size_t k = 0; k + 1 < nodes.size(); ++k) caret += nodes[k]->size;
  tr.setSelection(Selection::caret(caret + 1));
  return true;
}

// ---------------------------------------------------------------- block edges

bool enter(const EditorState& s, Transaction& tr) {
  if (!s.selection.empty() && !deleteSelection(s, tr)) return false;
  int at = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), at);
  const Node& tb = r.parent();
  if (!tb.isTextblock()) return false;
  int d = r.depth();
  const Node& container = r.node(d - 1);
  if (tb.type == NodeType::CodeBlock) {
    const std::string text = tb.textContent();
    if (r.parentOffset() == tb.contentSize && text.size() >= 2 && text.compare(text.size() - 2, 2, "\n\n") == 0) {
      // Leaving the code block: its two empty lines go.
      int end = r.start(d) + tb.contentSize;
      if (!tr.replace(end - 2, end, {})) return false;
      int after = end - 2 + 1;
      if (!tr.replace(after, after, {makeParagraph()})) return false;
      tr.setSelection(Selection::caret(after + 1));
      return true;
    }
    return tr.insertText("\n", at, at, {});
  }
  bool empty = tb.contentSize == 0;
  if (empty && container.type == NodeType::ListItem && r.index(d - 1) == 0 && container.childCount() == 1) {
    if (!liftItems(tr, r, d - 1, r.index(d - 2), r.index(d - 2))) return false;
    keepCaretIn(tr, &tb, 0);
    return true;
  }
  if (empty && container.type == NodeType::Blockquote) {
    if (!liftOutOfQuote(tr, r, d - 1, r.index(d - 1), r.index(d - 1))) return false;
    keepCaretIn(tr, &tb, 0);
    return true;
  }
  Fragment head = cutFragment(tb.content, 0, r.parentOffset());
  Fragment tail = cutFragment(tb.content, r.parentOffset(), tb.contentSize);
  NodePtr first = withContent(tb, head);
  NodePtr second = tb.type == NodeType::Heading && tail.empty() ? makeParagraph({}, tb.align) : withContent(tb, tail);
  if (container.type == NodeType::ListItem && r.index(d - 1) == 0) {
    // Splits the item: the new item takes the rest of the paragraph and the item's other blocks.
    Fragment item1{first};
    Fragment item2{second};
    item2.insert(item2.end(), container.content.begin() + 1, container.content.end());
    int itemBefore = r.before(d - 1);
    if (!tr.replace(itemBefore, itemBefore + container.size,
                    {withContent(container, item1), withContent(container, item2)}))
      return false;
    tr.setSelection(Selection::caret(itemBefore + first->size + 4));
    return true;
  }
  int before = r.before(d);
  if (!tr.replace(before, before + tb.size, {first, second})) return false;
  tr.setSelection(Selection::caret(before + first->size + 1));
  return true;
}

bool backspace(const EditorState& s, Transaction& tr) {
  if (!s.selection.empty()) return deleteSelection(s, tr);
  int at = s.selection.head;
  ResolvedPos r = resolve(*s.doc, at);
  const Node& tb = r.parent();
  if (!tb.isTextblock()) return false;
  if (r.parentOffset() > 0) {
    NodePtr before = r.nodeBefore();
    int len = before->isText() ? utf8::prevCharLength(before->text, static_cast<int>(before->text.size())) : 1;
    return tr.deleteRange(at - len, at);
  }
  int d = r.depth();
  const Node& container = r.node(d - 1);
  int index = r.index(d - 1);
  if (container.type == NodeType::ListItem && index == 0) {
    if (!liftItems(tr, r, d - 1, r.index(d - 2), r.index(d - 2))) return false;
    keepCaretIn(tr, &tb, 0);
    return true;
  }
  if (container.type == NodeType::Blockquote) {
    if (!liftOutOfQuote(tr, r, d - 1, index, index)) return false;
    keepCaretIn(tr, &tb, 0);
    return true;
  }
  if (index > 0 && container.child(index - 1).type == NodeType::Rule) {
    int rulePos = r.before(d) - 1;
    if (!tr.replace(rulePos, rulePos + 1, {})) return false;
    tr.setSelection(Selection::caret(at - 1));
    return true;
  }
  // Join to the textblock before, wherever it is.
  if (int prevEnd = prevTextblockEnd(r, d); prevEnd >= 0) return tr.deleteRange(prevEnd, at);
  // Nothing before: a heading or code block becomes a paragraph.
  if (tb.type == NodeType::Heading || tb.type == NodeType::CodeBlock) {
    int before = r.before(d);
    if (!tr.step(Step{Step::Kind::SetBlock,
                      before,
                      before + tb.size,
                      {retype(tb, NodeType::Paragraph, 0, tb.type == NodeType::Heading ? tb.align : Align::None)}}))
      return false;
    tr.setSelection(Selection::caret(at));
    return true;
  }
  return false;
}

bool deleteForward(const EditorState& s, Transaction& tr) {
  if (!s.selection.empty()) return deleteSelection(s, tr);
  int at = s.selection.head;
  ResolvedPos r = resolve(*s.doc, at);
  const Node& tb = r.parent();
  if (!tb.isTextblock()) return false;
  if (r.parentOffset() < tb.contentSize) {
    NodePtr after = r.nodeAfter();
    int len = after->isText() ? utf8::nextCharLength(after->text, 0) : 1;
    return tr.deleteRange(at, at + len);
  }
  int d = r.depth();
  int after = r.after(d);
  const Node* next = nodeAt(*s.doc, after);
  if (next && next->type == NodeType::Rule) {
    if (!tr.replace(after, after + 1, {})) return false;
    tr.setSelection(Selection::caret(at));
    return true;
  }
  if (int nextStart = nextTextblockStart(r, d); nextStart >= 0) return tr.deleteRange(at, nextStart);
  return false;
}

bool selectAll(const EditorState& s, Transaction& tr) {
  tr.setSelection(Selection::all(*s.doc));
  return true;
}

}  // namespace mirelo::richtext::commands
