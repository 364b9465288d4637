#include "platform/richtext/commands.hpp"

#include <algorithm>
#include <functional>

#include "platform/core/utf8.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::richtext::commands {

namespace {

// ---------------------------------------------------------------- helpers

bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n'; }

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

// Replaces the node at depth d of `r` (d >= 1) with `nodes`.
bool replaceNodeAt(Transaction& tr, const ResolvedPos& r, int d, Fragment nodes) {
  int before = r.before(d);
  return tr.replace(before, before + r.node(d).size, std::move(nodes));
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

// ---------------------------------------------------------------- typing shortcuts

struct TextBefore {
  std::string text;  // textblock text from its start to the cursor, breaks as '\n'
  int start = 0;     // position of text[0]
  bool hasCode = false;
};

TextBefore textBefore(const Node& doc, int pos) {
  ResolvedPos r = resolve(doc, pos);
  TextBefore tb;
  tb.start = r.start(r.depth());
  const Node& p = r.parent();
  int offset = 0;
  for (const auto& c : p.content) {
    if (offset >= r.parentOffset()) break;
    int take = std::min(c->size, r.parentOffset() - offset);
    if (c->isText()) tb.text += c->text.substr(0, static_cast<std::size_t>(take));
    else tb.text += '\n';
    if (c->marks.has(kCode)) tb.hasCode = true;
    offset += c->size;
  }
  return tb;
}

bool isDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Block shortcuts at a paragraph's start; `before` includes the typed space.
bool blockShortcut(const EditorState& typed, Transaction& tr, const TextBefore& tb) {
  ResolvedPos r = resolve(*tr.doc(), tr.selection().head);
  const Node& p = r.parent();
  if (p.type != NodeType::Paragraph) return false;
  const std::string& t = tb.text;
  if (t.size() < 2 || t.back() != ' ' || t.find('\n') != std::string::npos) return false;
  std::string_view lead(t.data(), t.size() - 1);
  enum { None, Heading, Quote, Bullet, Ordered, Code } kind = None;
  int level = 0;
  if (!lead.empty() && lead.size() <= 6 && std::all_of(lead.begin(), lead.end(), [](char c) { return c == '#'; })) {
    kind = Heading;
    level = static_cast<int>(lead.size());
  } else if (lead == ">") {
    kind = Quote;
  } else if (lead == "-" || lead == "+" || lead == "*") {
    kind = Bullet;
  } else if (lead.size() >= 2 && lead.back() == '.' && isDigits(lead.substr(0, lead.size() - 1)) && lead.size() <= 10) {
    kind = Ordered;
  } else if (lead == "```") {
    kind = Code;
  }
  if (kind == None) return false;
  int start = tb.start;
  if (!tr.replace(start, start + static_cast<int>(t.size()), {})) return false;
  tr.setSelection(Selection::caret(start));
  EditorState mid = typed;
  mid.doc = tr.doc();
  mid.selection = Selection::caret(start);
  mid.storedMarks.reset();
  switch (kind) {
    case Heading: return toggleHeading(mid, tr, level);
    case Code: return toggleCodeBlock(mid, tr);
    case Quote: return toggleBlockquote(mid, tr);
    case Bullet: return toggleList(mid, tr, NodeType::BulletList);
    case Ordered: return toggleList(mid, tr, NodeType::OrderedList);
    default: return false;
  }
}

// "---": the third hyphen of an otherwise empty paragraph makes a rule.
bool ruleShortcut(Transaction& tr) {
  ResolvedPos r = resolve(*tr.doc(), tr.selection().head);
  const Node& p = r.parent();
  if (p.type != NodeType::Paragraph || p.textContent() != "---" || r.depth() < 1) return false;
  Fragment nodes{makeRule(), makeParagraph({}, p.align)};
  int before = r.before(r.depth());
  if (!replaceNodeAt(tr, r, r.depth(), std::move(nodes))) return false;
  tr.setSelection(Selection::caret(before + 2));
  return true;
}

bool markShortcut(Transaction& tr, const TextBefore& tb, Marks& typedMarks) {
  struct Rule {
    const char* delim;
    std::uint8_t mark;
  };
  static const Rule rules[] = {{"**", kBold}, {"__", kBold}, {"~~", kStrike}, {"*", kItalic}, {"_", kItalic}, {"`", kCode}};
  const std::string& t = tb.text;
  for (const auto& rule : rules) {
    std::string_view d = rule.delim;
    std::size_t dl = d.size();
    if (t.size() < 2 * dl + 1 || t.compare(t.size() - dl, dl, d) != 0) continue;
    std::size_t closeAt = t.size() - dl;
    // A single delimiter closing right after the same character belongs to a double one.
    if (dl == 1 && closeAt > 0 && t[closeAt - 1] == d[0]) continue;
    std::size_t search = closeAt;
    while (search > 0) {
      std::size_t open = t.rfind(d, search - 1);
      if (open == std::string::npos) break;
      search = open;
      if (open + dl > closeAt - 1) continue;
      bool boundary = open == 0 || isSpaceChar(t[open - 1]);
      if (dl == 1 && open + 1 < t.size() && t[open + 1] == d[0]) continue;
      if (dl == 1 && open > 0 && t[open - 1] == d[0]) continue;
      std::string_view inner(t.data() + open + dl, closeAt - open - dl);
      if (!boundary) continue;
      if (inner.empty() || isSpaceChar(inner.front()) || isSpaceChar(inner.back())) break;
      if (inner.find('\n') != std::string_view::npos) break;
      if (dl == 1 && inner.find(d[0]) != std::string_view::npos) break;
      int openPos = tb.start + static_cast<int>(open);
      int closePos = tb.start + static_cast<int>(closeAt);
      int innerFrom = openPos + static_cast<int>(dl);
      if (!tr.replace(closePos, closePos + static_cast<int>(dl), {})) return false;
      // Mark the inner text.
      ResolvedPos r = resolve(*tr.doc(), innerFrom);
      const Node& p = r.parent();
      int start = r.start(r.depth());
      Fragment marked;
      for (const auto& c : cutFragment(p.content, innerFrom - start, closePos - start))
        appendInline(marked, withMarks(*c, c->marks.with(rule.mark)));
      if (!tr.step(Step{Step::Kind::AddMark, innerFrom, closePos, marked})) return false;
      if (!tr.replace(openPos, innerFrom, {})) return false;
      tr.setSelection(Selection::caret(closePos - static_cast<int>(dl)));
      typedMarks = typedMarks.without(rule.mark);
      tr.setStoredMarks(typedMarks);
      return true;
    }
  }
  return false;
}

// Links the word ending at `end` (the position before the typed boundary character).
bool autolinkBefore(Transaction& tr, int end) {
  ResolvedPos r = resolve(*tr.doc(), end);
  const Node& p = r.parent();
  if (!p.isTextblock() || p.type == NodeType::CodeBlock) return false;
  TextBefore tb = textBefore(*tr.doc(), end);
  const std::string& t = tb.text;
  std::size_t wordStart = t.size();
  while (wordStart > 0 && !isSpaceChar(t[wordStart - 1]) && t[wordStart - 1] != '\n') --wordStart;
  std::string word = t.substr(wordStart);
  // Trailing punctuation, quotes and closing brackets stay out.
  static const std::string_view trailing = ".,;:!?\"')]}>";
  std::size_t cut = word.size();
  while (cut > 0) {
    char c = word[cut - 1];
    if (trailing.find(c) != std::string_view::npos) {
      --cut;
      continue;
    }
    // Typographic quotes (’ ” » as UTF-8).
    if (cut >= 3 && (word.compare(cut - 3, 3, "\xE2\x80\x99") == 0 || word.compare(cut - 3, 3, "\xE2\x80\x9D") == 0)) {
      cut -= 3;
      continue;
    }
    if (cut >= 2 && word.compare(cut - 2, 2, "\xC2\xBB") == 0) {
      cut -= 2;
      continue;
    }
    break;
  }
  word.resize(cut);
  // Opening brackets and quotes before the address stay out too.
  std::size_t lead = 0;
  while (lead < word.size()) {
    if (std::string_view("(\"'[{<").find(word[lead]) != std::string_view::npos) {
      ++lead;
    } else if (word.compare(lead, 3, "\xE2\x80\x9C") == 0 || word.compare(lead, 3, "\xE2\x80\x98") == 0) {
      lead += 3;
    } else if (word.compare(lead, 2, "\xC2\xAB") == 0) {
      lead += 2;
    } else {
      break;
    }
  }
  word = word.substr(lead);
  wordStart += lead;
  if (!looksLikeWebAddress(word)) return false;
  std::string href = safeLinkAddress(word);
  if (href.empty()) return false;
  int from = tb.start + static_cast<int>(wordStart);
  int to = from + static_cast<int>(word.size());
  int start = r.start(r.depth());
  Fragment marked;
  for (const auto& c : cutFragment(p.content, from - start, to - start)) {
    if (c->marks.has(kLink) || c->marks.has(kCode)) return false;
    appendInline(marked, withMarks(*c, c->marks.with(kLink, href)));
  }
  return tr.step(Step{Step::Kind::AddMark, from, to, marked});
}

bool isLinkBoundary(std::string_view typed) {
  if (typed.empty()) return false;
  static const std::string_view chars = " \t,;!?\"')]";
  if (typed.size() == 1) return chars.find(typed[0]) != std::string_view::npos;
  return typed == "\xC2\xA0" || typed == "\xE2\x80\x99" || typed == "\xE2\x80\x9D" || typed == "\xC2\xBB";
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
    return retype(n, NodeType::Heading, static_cast<std::uint8_t>(level), n.type == NodeType::CodeBlock ? Align::None : n.align);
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
    else if (b->isTextblock()) items.push_back(makeNode(NodeType::ListItem, {retype(*b, NodeType::Paragraph, 0, b->align)}));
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
  if (head.empty() && r.node(d - 1).type == NodeType::ListItem && r.index(d - 1) == 0) nodes.insert(nodes.begin(), makeParagraph());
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
    if (!tr.step(Step{Step::Kind::SetBlock, before, before + tb.size, {retype(tb, NodeType::Paragraph, 0, tb.type == NodeType::Heading ? tb.align : Align::None)}}))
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

// ---------------------------------------------------------------- typing

bool typeText(const EditorState& s, Transaction& tr, std::string_view text, bool* shortcut) {
  if (shortcut) *shortcut = false;
  if (!insertText(s, tr, text)) return false;
  int head = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), head);
  const Node& p = r.parent();
  if (p.type == NodeType::CodeBlock) return true;
  Marks typed = typingMarks(s, s.selection.from());
  if (typed.has(kCode) && text != "`") return true;
  if (isLinkBoundary(text)) autolinkBefore(tr, head - static_cast<int>(text.size()));
  TextBefore tb = textBefore(*tr.doc(), head);
  if (tb.hasCode && text != "`") return true;
  bool fired = false;
  if (text == " ") fired = blockShortcut(s, tr, tb);
  else if (text == "-") fired = ruleShortcut(tr);
  else if (text == "*" || text == "_" || text == "~" || text == "`") fired = markShortcut(tr, tb, typed);
  if (shortcut) *shortcut = fired;
  return true;
}

bool typeEnter(const EditorState& s, Transaction& tr, bool* shortcut) {
  if (shortcut) *shortcut = false;
  if (s.selection.empty()) {
    ResolvedPos r = resolve(*s.doc, s.selection.head);
    const Node& p = r.parent();
    if (p.type == NodeType::Paragraph && p.textContent() == "```" && r.parentOffset() == p.contentSize) {
      int start = r.start(r.depth());
      if (!tr.replace(start, start + 3, {})) return false;
      EditorState mid = s;
      mid.doc = tr.doc();
      mid.selection = Selection::caret(start);
      if (!toggleCodeBlock(mid, tr)) return false;
      tr.setSelection(Selection::caret(start));
      if (shortcut) *shortcut = true;
      return true;
    }
    if (p.isTextblock() && p.type != NodeType::CodeBlock && autolinkBefore(tr, s.selection.head)) {
      EditorState mid = s;
      mid.doc = tr.doc();
      return enter(mid, tr);
    }
  }
  return enter(s, tr);
}

// ---------------------------------------------------------------- paste

bool pasteDoc(const EditorState& s, Transaction& tr, const NodePtr& doc) {
  if (!doc) return false;
  if (!s.selection.empty() && !deleteSelection(s, tr)) return false;
  int at = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), at);
  const Node& tb = r.parent();
  if (!tb.isTextblock()) return false;
  Fragment blocks = doc->content;
  // A trailing empty paragraph added by normalisation is not part of what was copied.
  if (blocks.size() > 1 && blocks.back()->type == NodeType::Paragraph && blocks.back()->contentSize == 0) blocks.pop_back();
  if (tb.type == NodeType::CodeBlock) {
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i) text += (i ? "\n" : "") + blocks[i]->textContent();
    return tr.insertText(text, at, at, {});
  }
  if (blocks.size() == 1 && blocks.front()->isTextblock() && blocks.front()->type != NodeType::CodeBlock) {
    Fragment inl = blocks.front()->content;
    int size = fragmentSize(inl);
    if (size == 0) return false;
    if (!tr.replace(at, at, std::move(inl))) return false;
    tr.setSelection(Selection::caret(at + size));
    return true;
  }
  // Blocks: the textblock splits around them; a first and last textblock join its halves.
  int d = r.depth();
  if (!r.node(d - 1).holdsBlocks()) return false;
  Fragment head = cutFragment(tb.content, 0, r.parentOffset());
  Fragment tail = cutFragment(tb.content, r.parentOffset(), tb.contentSize);
  Fragment nodes;
  std::size_t first = 0, last = blocks.size();
  NodePtr headBlock = withContent(tb, head);
  if (blocks.front()->type == NodeType::Paragraph) {
    Fragment c = headBlock->content;
    for (const auto& n : blocks.front()->content) appendInline(c, n);
    headBlock = withContent(tb, c);
    first = 1;
  }
  if (headBlock->contentSize > 0 || first == 1 || r.node(d - 1).type == NodeType::ListItem) nodes.push_back(headBlock);
  for (std::size_t k = first; k < last; ++k) nodes.push_back(blocks[k]);
  int caretOffset = 0;
  NodePtr tailBlock;
  if (first < last && blocks[last - 1]->type == NodeType::Paragraph && last - 1 >= first) {
    Fragment c = blocks[last - 1]->content;
    caretOffset = fragmentSize(c);
    for (const auto& n : tail) appendInline(c, n);
    tailBlock = makeParagraph(c, blocks[last - 1]->align);
    nodes.pop_back();
  } else {
    tailBlock = tb.type == NodeType::Heading && tail.empty() ? makeParagraph() : withContent(tb, tail);
  }
  nodes.push_back(tailBlock);
  int before = r.before(d);
  if (!tr.replace(before, before + tb.size, nodes)) return false;
  int caret = before;
  for (std::size_t k = 0; k + 1 < nodes.size(); ++k) caret += nodes[k]->size;
  tr.setSelection(Selection::caret(caret + 1 + caretOffset));
  return true;
}

bool pasteText(const EditorState& s, Transaction& tr, std::string_view raw) {
  std::string text = sanitizeUtf8(raw);
  std::string norm;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      norm += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      norm += text[i];
    }
  }
  ResolvedPos r = resolve(*s.doc, s.selection.from());
  if (r.parent().type == NodeType::CodeBlock) return insertText(s, tr, norm);
  // One address onto selected text links the selection.
  std::string trimmed = norm;
  while (!trimmed.empty() && isSpaceChar(trimmed.back())) trimmed.pop_back();
  while (!trimmed.empty() && isSpaceChar(trimmed.front())) trimmed.erase(trimmed.begin());
  if (!s.selection.empty() && s.selection.kind == Selection::Kind::Text && trimmed.find_first_of(" \t\n") == std::string::npos &&
      looksLikeWebAddress(trimmed)) {
    std::string href = safeLinkAddress(trimmed);
    if (!href.empty() && setLink(s, tr, s.selection.from(), s.selection.to(), href)) {
      tr.setSelection(s.selection);
      return true;
    }
  }
  Fragment blocks;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= norm.size(); ++i) {
    if (i < norm.size() && norm[i] != '\n') continue;
    std::string line = norm.substr(start, i - start);
    start = i + 1;
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    // Addresses in the line become links.
    Fragment inl;
    std::size_t w = 0;
    while (w < line.size()) {
      std::size_t e = line.find_first_of(" \t", w);
      if (e == std::string::npos) e = line.size();
      std::string word = line.substr(w, e - w);
      std::size_t cut = word.size();
      while (cut > 0 && std::string_view(".,;:!?\"')]").find(word[cut - 1]) != std::string_view::npos) --cut;
      std::string core = word.substr(0, cut);
      if (looksLikeWebAddress(core)) {
        appendInline(inl, makeText(core, Marks{}.with(kLink, safeLinkAddress(core))));
        appendInline(inl, makeText(word.substr(cut)));
      } else {
        appendInline(inl, makeText(word));
      }
      if (e < line.size()) appendInline(inl, makeText(line.substr(e, 1)));
      w = e + 1;
    }
    blocks.push_back(makeParagraph(std::move(inl)));
  }
  if (blocks.empty()) return false;
  return pasteDoc(s, tr, makeDoc(std::move(blocks)));
}

}  // namespace mirelo::richtext::commands
