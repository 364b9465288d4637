/*
 * Builds, measures, cuts and repairs the tree of nodes behind a rich text document. The make
 * functions compute a node's size once, from children that are already measured, and edits build
 * new nodes that share the unchanged children. Those sizes define the integer positions that
 * resolve turns into a path of ancestors, from which neighbours, marks and shared depth are read.
 * normalise brings any tree into the expected shape and flags the nodes it has seen, so that a
 * later pass can skip unchanged parts.
 */
#include "platform/richtext/model.hpp"

#include <algorithm>

#include "common/utf8.hpp"

namespace mirelo::richtext {

// Returns a changed copy. `link` is used only when the link bit is among those added; otherwise an
// address already present is kept.
Marks Marks::with(std::uint8_t bit, std::string link) const {
  Marks m = *this;
  m.bits = static_cast<std::uint8_t>(m.bits | bit);
  if (bit & kLink) m.href = std::move(link);
  return m;
}

Marks Marks::without(std::uint8_t bit) const {
  Marks m = *this;
  m.bits = static_cast<std::uint8_t>(m.bits & ~bit);
  if (bit & kLink) m.href.clear();
  return m;
}

// Compares the node's own attributes, not its text or children. Marks count only for inline nodes.
bool Node::sameMarkup(const Node& o) const {
  if (type != o.type || level != o.level || align != o.align) return false;
  if (isInline()) return marks == o.marks;
  return true;
}

// Blocks are joined without a separator, so paragraphs "a" and "b" give "ab"; a caller that wants
// line breaks has to add them.
std::string Node::textContent() const {
  if (type == NodeType::Text) return text;
  if (type == NodeType::HardBreak) return "\n";
  std::string out;
  for (const auto& c : content) out += c->textContent();
  return out;
}

namespace {

std::shared_ptr<Node> fresh(NodeType type) {
  auto n = std::make_shared<Node>();
  n->type = type;
  return n;
}

// Sets the sizes that all positions rest on, so it must run after the content is in place. Text
// counts bytes, a leaf counts 1, and a container adds 2 for its opening and closing; the document
// has neither. A paragraph "abc" has content size 3 and size 5, and a document holding just that
// has size 5.
void sized(Node& n) {
  if (n.type == NodeType::Text) {
    n.contentSize = 0;
    n.size = static_cast<int>(n.text.size());
    return;
  }
  if (n.isLeaf()) {
    n.contentSize = 0;
    n.size = 1;
    return;
  }
  n.contentSize = fragmentSize(n.content);
  n.size = n.type == NodeType::Doc ? n.contentSize : n.contentSize + 2;
}

}  // namespace

int fragmentSize(const Fragment& f) {
  int s = 0;
  for (const auto& c : f) s += c->size;
  return s;
}

NodePtr makeText(std::string text, Marks marks) {
  auto n = fresh(NodeType::Text);
  n->text = std::move(text);
  // An address is kept only together with the link mark.
  if (!(marks.bits & kLink)) marks.href.clear();
  n->marks = std::move(marks);
  sized(*n);
  return n;
}

NodePtr makeBreak(Marks marks) {
  auto n = fresh(NodeType::HardBreak);
  if (!(marks.bits & kLink)) marks.href.clear();
  n->marks = std::move(marks);
  sized(*n);
  return n;
}

NodePtr makeRule() {
  auto n = fresh(NodeType::Rule);
  sized(*n);
  return n;
}

NodePtr makeNode(NodeType type, Fragment content, std::uint8_t level, Align align) {
  auto n = fresh(type);
  n->content = std::move(content);
  // Level and alignment are stored only for the types that use them, so a stray argument cannot
  // make two otherwise equal nodes differ. A heading asked for with level 0 becomes level 1.
  if (type == NodeType::Heading) n->level = std::clamp<std::uint8_t>(level, 1, 6);
  if (type == NodeType::Paragraph || type == NodeType::Heading) n->align = align;
  sized(*n);
  return n;
}

NodePtr makeDoc(Fragment content) { return makeNode(NodeType::Doc, std::move(content)); }
NodePtr makeParagraph(Fragment inlines, Align align) {
  return makeNode(NodeType::Paragraph, std::move(inlines), 0, align);
}

// Copies the attributes but neither the text nor the `normal` flag, so the normaliser does not
// take the new node for one it has already seen.
NodePtr withContent(const Node& like, Fragment content) {
  auto n = fresh(like.type);
  n->level = like.level;
  n->align = like.align;
  n->marks = like.marks;
  n->content = std::move(content);
  sized(*n);
  return n;
}

NodePtr withText(const Node& textNode, std::string text) { return makeText(std::move(text), textNode.marks); }

// Inline nodes are rebuilt with exactly these marks, replacing the old ones. For a block the marks
// are ignored.
NodePtr withMarks(const Node& inlineNode, Marks marks) {
  if (inlineNode.type == NodeType::Text) return makeText(inlineNode.text, std::move(marks));
  if (inlineNode.type == NodeType::HardBreak) return makeBreak(std::move(marks));
  return makeNode(inlineNode.type, inlineNode.content, inlineNode.level, inlineNode.align);
}

NodePtr emptyDoc() { return makeDoc({makeParagraph()}); }

// Keeps a fragment free of empty texts and of neighbouring texts with equal marks, provided it is
// built through this function alone. Joining puts a new node in place of the last one, because the
// old node may be shared with another tree.
void appendInline(Fragment& target, NodePtr child) {
  if (child->type == NodeType::Text && child->text.empty()) return;
  if (!target.empty() && child->isText() && target.back()->isText() && target.back()->marks == child->marks) {
    target.back() = makeText(target.back()->text + child->text, child->marks);
    return;
  }
  target.push_back(std::move(child));
}

// Offsets count from the start of the node's content, and for text they are clamped to its length.
// Text is cut by bytes, so callers must pass character boundaries.
NodePtr cutNode(const Node& n, int from, int to) {
  if (n.type == NodeType::Text) {
    int len = static_cast<int>(n.text.size());
    from = std::clamp(from, 0, len);
    to = std::clamp(to, from, len);
    if (from == 0 && to == len) return makeText(n.text, n.marks);
    return makeText(n.text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)), n.marks);
  }
  return withContent(n, cutFragment(n.content, from, to));
}

// Children wholly inside the range are shared; those crossing an edge are cut and keep their type.
// Cutting 2 to 7 from paragraphs "abc" (0 to 5) and "de" (5 to 9) gives "bc" and "d".
Fragment cutFragment(const Fragment& f, int from, int to) {
  Fragment result;
  if (to <= from) return result;
  int pos = 0;
  for (std::size_t i = 0; i < f.size() && pos < to; ++i) {
    const NodePtr& child = f[i];
    int end = pos + child->size;
    if (end > from) {
      if (pos < from || end > to) {
        if (child->isText())
          result.push_back(
              cutNode(*child, std::max(0, from - pos), std::min<int>(static_cast<int>(child->text.size()), to - pos)));
        else result.push_back(cutNode(*child, std::max(0, from - pos - 1), std::min(child->contentSize, to - pos - 1)));
      } else {
        result.push_back(child);
      }
    }
    pos = end;
  }
  return result;
}

// --- positions

namespace {

// The child containing `offset` (its index and start), as positions fall between children:
// an offset at a child boundary answers the child after it.
std::pair<int, int> findIndex(const Node& n, int offset) {
  if (offset <= 0) return {0, 0};
  if (offset >= n.contentSize) return {n.childCount(), n.contentSize};
  int pos = 0;
  for (int i = 0; i < n.childCount(); ++i) {
    int end = pos + n.child(i).size;
    if (end >= offset) {
      if (end == offset) return {i + 1, end};
      return {i, pos};
    }
    pos = end;
  }
  return {n.childCount(), pos};
}

}  // namespace

// Descends from the document, recording each ancestor with the child index and the start of its
// content. It stops between two children or inside a text. In a document of paragraphs "ab" and
// "cd", position 6 falls 2 into the second one; its content starts at 5, which leaves textOffset
// 1, just after "c". Positions out of range are clamped. The path points into `doc`, so it is
// valid only while that tree lives.
ResolvedPos resolve(const Node& doc, int pos) {
  ResolvedPos r;
  pos = std::clamp(pos, 0, doc.contentSize);
  r.pos = pos;
  const Node* node = &doc;
  int start = 0;
  int rel = pos;
  for (;;) {
    auto [idx, off] = findIndex(*node, rel);
    r.path.push_back({node, idx, start});
    int rem = rel - off;
    if (rem == 0) break;
    const Node* child = &node->child(idx);
    if (child->isText()) {
      r.textOffset = rem;
      break;
    }
    node = child;
    // One position is the child's opening, so its content starts one later and the remaining
    // offset shrinks by one.
    start = start + off + 1;
    rel = rem - 1;
  }
  return r;
}

// The index of the first child wholly after the position. Above the deepest level, or inside a
// text, the child at index(d) contains the position and has to be passed; between two children
// index(d) already names the next one.
int ResolvedPos::indexAfter(int d) const {
  int i = index(d);
  if (d == depth() && textOffset > 0) return i + 1;
  if (d < depth()) return i + 1;
  return i;
}

// Inside a text this returns a new node with just the part before the position, not the node in
// the tree. At the parent's start there is nothing before, hence null.
NodePtr ResolvedPos::nodeBefore() const {
  const Node& p = parent();
  int i = index(depth());
  if (textOffset > 0) return cutNode(p.child(i), 0, textOffset);
  return i == 0 ? nullptr : p.content[static_cast<std::size_t>(i - 1)];
}

NodePtr ResolvedPos::nodeAfter() const {
  const Node& p = parent();
  int i = index(depth());
  if (i >= p.childCount()) return nullptr;
  if (textOffset > 0) return cutNode(p.child(i), textOffset, p.child(i).size);
  return p.content[static_cast<std::size_t>(i)];
}

// Finds the deepest ancestor whose content also covers `other`, ends included. With paragraphs
// "ab" and "cd", position 2 shares depth 1 with 3 but depth 0 with 6.
int ResolvedPos::sharedDepth(int other) const {
  for (int d = depth(); d > 0; --d)
    if (start(d) <= other && end(d) >= other) return d;
  return 0;
}

Marks ResolvedPos::marks() const {
  const Node& p = parent();
  if (!p.isTextblock() || p.type == NodeType::CodeBlock) return {};
  int i = index(depth());
  // Inside a text its own marks apply; at a boundary the run before wins, so text typed at the end
  // of a bold word stays bold. The run after is used only at the block's start.
  if (textOffset > 0) return p.child(i).marks;
  if (i > 0) return p.child(i - 1).marks;
  if (i < p.childCount()) return p.child(i).marks;
  return {};
}

// Lists the textblocks that overlap or touch the range, each with the start of its content. A
// negative `to` means the end of the document. Touching counts: between two adjacent paragraphs,
// an empty range returns both. The pointers borrow from `doc`.
std::vector<TextblockAt> textblocks(const Node& doc, int from, int to) {
  std::vector<TextblockAt> out;
  if (to < 0) to = doc.contentSize;
  // Iterative walk: (node, content start) pairs.
  std::vector<std::pair<const Node*, int>> stack{{&doc, 0}};
  while (!stack.empty()) {
    auto [n, start] = stack.back();
    stack.pop_back();
    int pos = start;
    std::vector<std::pair<const Node*, int>> kids;
    for (const auto& c : n->content) {
      int end = pos + c->size;
      if (end >= from && pos <= to) {
        if (c->isTextblock()) out.push_back({c.get(), pos + 1});
        else if (!c->isLeaf()) kids.push_back({c.get(), pos + 1});
      }
      pos = end;
    }
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
    // Keep document order: textblocks found at this level before deeper ones are sorted below.
  }
  std::sort(out.begin(), out.end(), [](const TextblockAt& a, const TextblockAt& b) { return a.start < b.start; });
  return out;
}

// Finds the node that starts exactly at `pos`. Inside a text or at the end of a parent the answer
// is null.
const Node* nodeAt(const Node& doc, int pos) {
  ResolvedPos r = resolve(doc, pos);
  if (r.textOffset) return nullptr;
  const Node& p = r.parent();
  int i = r.index(r.depth());
  return i < p.childCount() ? &p.child(i) : nullptr;
}

// --- normalisation

namespace {

NodePtr normaliseNode(const NodePtr& n, int depth);

// Leaves only non-empty inline nodes, with equal neighbours joined; in a code block breaks become
// newlines and marks go. `changed` is only ever set to true, and the caller drops the result if it
// stays false, which keeps the original node.
Fragment normaliseInlines(const Node& block, bool& changed) {
  Fragment out;
  bool code = block.type == NodeType::CodeBlock;
  for (const auto& c : block.content) {
    NodePtr child = c;
    if (code) {
      if (c->type == NodeType::HardBreak) {
        child = makeText("\n");
        changed = true;
      } else if (c->isText() && !c->marks.empty()) {
        child = makeText(c->text);
        changed = true;
      }
    }
    if (!child->isInline()) {
      // A block inside a textblock: keep its text.
      std::string t = child->textContent();
      changed = true;
      if (t.empty()) continue;
      child = makeText(std::move(t));
    }
    if (child->isText() && child->text.empty()) {
      changed = true;
      continue;
    }
    std::size_t before = out.size();
    appendInline(out, child);
    // A text was just checked to be non-empty, so an unchanged count can only mean that it was
    // merged.
    if (out.size() == before) changed = true;  // joined to the previous run
  }
  return out;
}

Fragment normaliseBlocks(const Node& parent, int depth, bool& changed) {
  Fragment out;
  // Loose inline nodes are collected until the next block, so a run of them shares one paragraph.
  // The flush has to come before that block is added, or the order would change.
  Fragment pendingInline;
  auto flushInline = [&] {
    if (pendingInline.empty()) return;
    out.push_back(makeParagraph(std::move(pendingInline)));
    pendingInline.clear();
  };
  for (const auto& c : parent.content) {
    if (c->isInline()) {
      pendingInline.push_back(c);
      changed = true;
      continue;
    }
    flushInline();
    if (c->type == NodeType::Doc) {
      changed = true;
      for (const auto& g : c->content) out.push_back(normaliseNode(g, depth + 1));
      continue;
    }
    if (c->type == NodeType::ListItem) {
      // An item outside a list gets a list of its own.
      changed = true;
      out.push_back(normaliseNode(makeNode(NodeType::BulletList, {c}), depth + 1));
      continue;
    }
    NodePtr n = normaliseNode(c, depth + 1);
    // An unchanged child comes back as the same pointer, so comparing pointers is enough to notice
    // a repair.
    if (n != c) changed = true;
    if (!n) continue;
    out.push_back(n);
  }
  flushInline();
  return out;
}

// Every child a block already seen by the normaliser: only the changed path of a new version
// is looked at again, without copying its siblings.
bool blocksSeen(const Node& n) {
  for (const auto& c : n.content)
    if (!c->normal || c->isInline() || c->type == NodeType::Doc || c->type == NodeType::ListItem) return false;
  return true;
}

// Returns the same pointer when nothing needed repair, a rebuilt node when something did, and null
// for a list left without items. Afterwards a document ends with a paragraph, a quote is not
// empty, a list item starts with a paragraph and a list holds only items.
NodePtr normaliseNode(const NodePtr& n, int depth) {
  if (n->normal) return n;
  bool changed = false;
  NodePtr result = n;
  switch (n->type) {
    case NodeType::Text:
    case NodeType::HardBreak:
    case NodeType::Rule: break;
    case NodeType::Paragraph:
    case NodeType::Heading:
    case NodeType::CodeBlock: {
      Fragment c = normaliseInlines(*n, changed);
      if (changed) result = withContent(*n, std::move(c));
      break;
    }
    case NodeType::Doc:
    case NodeType::Blockquote: {
      if (!n->content.empty() && blocksSeen(*n) &&
          (n->type != NodeType::Doc || n->content.back()->type == NodeType::Paragraph))
        break;
      Fragment c = normaliseBlocks(*n, depth, changed);
      if (c.empty()) {
        c.push_back(makeParagraph());
        changed = true;
      }
      // The closing paragraph leaves a place for the caret after a final list, quote, rule or code
      // block.
      if (n->type == NodeType::Doc && c.back()->type != NodeType::Paragraph) {
        c.push_back(makeParagraph());
        changed = true;
      }
      if (changed) result = withContent(*n, std::move(c));
      break;
    }
    case NodeType::ListItem: {
      if (!n->content.empty() && blocksSeen(*n) && n->content.front()->type == NodeType::Paragraph) break;
      Fragment c = normaliseBlocks(*n, depth, changed);
      if (c.empty() || c.front()->type != NodeType::Paragraph) {
        c.insert(c.begin(), makeParagraph());
        changed = true;
      }
      if (changed) result = withContent(*n, std::move(c));
      break;
    }
    case NodeType::BulletList:
    case NodeType::OrderedList: {
      Fragment c;
      for (const auto& child : n->content) {
        if (child->type == NodeType::ListItem) {
          NodePtr item = normaliseNode(child, depth + 1);
          if (item != child) changed = true;
          c.push_back(item);
          continue;
        }
        changed = true;
        if (child->isList()) {
          // A list directly inside a list joins the item before it (or gets one).
          NodePtr inner = normaliseNode(child, depth + 1);
          if (c.empty()) c.push_back(makeNode(NodeType::ListItem, {makeParagraph()}));
          // Nodes may be shared, so the item gets a copied content list and is rebuilt, then
          // normalised again as a new node. A list holding item "a" and then a list with "b"
          // becomes one item with "a" and the inner list.
          Fragment itemContent = c.back()->content;
          itemContent.push_back(inner);
          c.back() = normaliseNode(withContent(*c.back(), std::move(itemContent)), depth + 1);
          continue;
        }
        Fragment wrapped;
        if (child->isInline()) wrapped.push_back(makeParagraph({child}));
        else wrapped.push_back(child);
        c.push_back(normaliseNode(makeNode(NodeType::ListItem, std::move(wrapped)), depth + 1));
      }
      if (c.empty()) return nullptr;  // a list without items goes
      if (changed) result = withContent(*n, std::move(c));
      break;
    }
  }
  // Set on unchanged nodes too, so the next pass returns at once for every subtree that is reused.
  result->normal = true;
  return result;
}

}  // namespace

// The result is always a document: null gives an empty one, and any other root is wrapped first.
NodePtr normalise(const NodePtr& doc) {
  if (!doc) return normaliseNode(emptyDoc(), 0);
  NodePtr d = doc;
  if (d->type != NodeType::Doc) d = makeDoc({doc});
  return normaliseNode(d, 0);
}

// --- UTF-8

std::string sanitizeUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const utf8::CodePoint c = utf8::decode(s, i);
    if (!c.valid) {
      // One replacement for a bad lead byte and the continuation bytes after it.
      out += "\xEF\xBF\xBD";
      ++i;
      while (i < s.size() && utf8::isContinuation(s[i])) ++i;
      continue;
    }
    // Valid characters are copied byte for byte, except that a zero character is dropped: "a",
    // NUL, "b" gives "ab".
    if (c.value != 0) out.append(s.substr(i, c.length));
    i += c.length;
  }
  return out;
}

// Compares structure and ignores cached data such as the `normal` flag. The pointer test makes
// subtrees shared between two versions cheap to compare.
bool operator==(const Node& a, const Node& b) {
  if (&a == &b) return true;
  if (!a.sameMarkup(b) || a.text != b.text || a.content.size() != b.content.size()) return false;
  for (std::size_t i = 0; i < a.content.size(); ++i)
    if (!(*a.content[i] == *b.content[i])) return false;
  return true;
}

// A compact notation for the tree: a level 2 heading with a bold "x" and no alignment prints as
// h2(b:"x"). Text is not escaped.
std::string debugString(const Node& n) {
  switch (n.type) {
    case NodeType::Text: {
      std::string m;
      if (n.marks.has(kLink)) m += "a(" + n.marks.href + ")";
      if (n.marks.has(kBold)) m += "b";
      if (n.marks.has(kItalic)) m += "i";
      if (n.marks.has(kUnderline)) m += "u";
      if (n.marks.has(kStrike)) m += "s";
      if (n.marks.has(kCode)) m += "c";
      return (m.empty() ? "" : m + ":") + "\"" + n.text + "\"";
    }
    case NodeType::HardBreak: return "br";
    case NodeType::Rule: return "hr";
    default: break;
  }
  // Indexed by the numeric value of the type, so the order must match the enum.
  static const char* names[] = {"doc", "p", "h", "quote", "ul", "ol", "li", "code", "hr", "text", "br"};
  std::string s = names[static_cast<int>(n.type)];
  if (n.type == NodeType::Heading) s += std::to_string(n.level);
  if (n.align != Align::None) s += "@" + std::to_string(static_cast<int>(n.align));
  s += "(";
  for (std::size_t i = 0; i < n.content.size(); ++i) s += (i ? ", " : "") + debugString(*n.content[i]);
  return s + ")";
}

}  // namespace mirelo::richtext
