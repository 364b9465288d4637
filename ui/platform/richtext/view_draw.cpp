// Drawing the model into the page and patching only what a transaction changed.
#include "platform/richtext/view.hpp"

#include <algorithm>

#include "platform/dom/env.hpp"

namespace mirelo::richtext {

using dom::kNoNode;
using dom::NodeId;

namespace {

const char* blockTag(const Node& n) {
  switch (n.type) {
    case NodeType::Paragraph: return "p";
    case NodeType::Heading: {
      static const char* h[] = {"h1", "h1", "h2", "h3", "h4", "h5", "h6"};
      return h[std::min<int>(n.level, 6)];
    }
    case NodeType::Blockquote: return "blockquote";
    case NodeType::BulletList: return "ul";
    case NodeType::OrderedList: return "ol";
    case NodeType::ListItem: return "li";
    case NodeType::CodeBlock: return "pre";
    case NodeType::Rule: return "hr";
    default: return "div";
  }
}

const char* alignValue(Align a) {
  switch (a) {
    case Align::Left: return "left";
    case Align::Center: return "center";
    case Align::Right: return "right";
    case Align::Justify: return "justify";
    default: return "";
  }
}

bool sameShape(const Node& a, const Node& b) { return a.type == b.type && a.marks == b.marks; }

}  // namespace

// ---------------------------------------------------------------- drawing

void EditorView::renderAll() {
  m_writtenDoc = nullptr;
  clearAll();
  m_dom.setText(m_root, "");  // and whatever else the page put there
  m_top = std::make_unique<VNode>();
  m_top->node = m_editor.state().doc;
  m_top->el = m_top->content = m_root;
  m_where[m_root] = {m_top.get(), -1};
  const Fragment& blocks = m_top->node->content;
  const bool chunked = blocks.size() > 2 * kChunkBlocks;
  std::size_t inChunk = 0;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto kid = build(blocks[i], m_top.get());
    if (chunked) {
      // A chunk ends between two paragraphs where it can: margins do not meet across its edge.
      const bool between =
          i > 0 && blocks[i]->type == NodeType::Paragraph && blocks[i - 1]->type == NodeType::Paragraph;
      if (m_chunks.empty() || (inChunk >= kChunkBlocks && between) || inChunk >= 2 * kChunkBlocks) {
        newChunk();
        inChunk = 0;
      }
      ++inChunk;
    }
    insertKid(*m_top, kid->el, kNoNode);
    m_top->kids.push_back(std::move(kid));
  }
  m_placeholderEl = kNoNode;
  refreshPlaceholder();
  dropOwnMutations();
}

void EditorView::clearAll() {
  if (!m_top) return;
  for (auto& k : m_top->kids) destroy(*k, true);
  for (auto& [chunk, count] : m_chunks) {
    m_dom.remove(chunk);
    m_dom.release(chunk);
  }
  m_chunks.clear();
  m_top.reset();
  m_where.clear();
  m_placeholderEl = kNoNode;
}

NodeId EditorView::newChunk() {
  NodeId chunk = m_dom.createElement("div");
  m_dom.setAttribute(chunk, "class", m_editor.className() + "-chunk");
  m_dom.insertBefore(m_root, chunk, kNoNode);
  m_chunks.emplace_back(chunk, 0);
  m_where[chunk] = {m_top.get(), kChunk};
  return chunk;
}

void EditorView::insertKid(VNode& parent, NodeId el, NodeId anchor) {
  if (&parent != m_top.get() || m_chunks.empty()) {
    m_dom.insertBefore(parent.content, el, anchor);
    return;
  }
  // Into the chunk of the block it goes before, else at the end of the last chunk.
  NodeId chunk = anchor != kNoNode ? m_dom.parent(anchor) : m_chunks.back().first;
  m_dom.insertBefore(chunk, el, anchor);
  for (auto& c : m_chunks)
    if (c.first == chunk) ++c.second;
}

void EditorView::detach(VNode& vn) {
  if (vn.parent != m_top.get() || m_chunks.empty()) {
    m_dom.remove(vn.el);
    return;
  }
  NodeId chunk = m_dom.parent(vn.el);
  m_dom.remove(vn.el);
  for (auto it = m_chunks.begin(); it != m_chunks.end(); ++it) {
    if (it->first != chunk) continue;
    if (--it->second == 0) {
      // An empty chunk would be a place for the caret that no block holds.
      m_where.erase(chunk);
      m_dom.remove(chunk);
      m_dom.release(chunk);
      m_chunks.erase(it);
    }
    return;
  }
}

std::unique_ptr<EditorView::VNode> EditorView::build(const NodePtr& node, VNode* parent) {
  auto vn = std::make_unique<VNode>();
  vn->node = node;
  vn->parent = parent;
  vn->el = m_dom.createElement(blockTag(*node));
  vn->content = vn->el;
  m_where[vn->el] = {vn.get(), -1};
  if (node->type == NodeType::CodeBlock) {
    vn->content = m_dom.createElement("code");
    m_dom.insertBefore(vn->el, vn->content, kNoNode);
    m_where[vn->content] = {vn.get(), -1};
  }
  if (node->align != Align::None) setBlockAttrs(*vn);
  if (node->isTextblock()) {
    buildLeaves(*vn);
  } else if (!node->isLeaf()) {
    for (const auto& c : node->content) {
      auto kid = build(c, vn.get());
      m_dom.insertBefore(vn->content, kid->el, kNoNode);
      vn->kids.push_back(std::move(kid));
    }
  }
  return vn;
}

void EditorView::setBlockAttrs(VNode& vn) {
  const Node& n = *vn.node;
  if (n.type != NodeType::Paragraph && n.type != NodeType::Heading) return;
  if (n.align == Align::None) m_dom.removeStyle(vn.el, "text-align");
  else m_dom.setStyle(vn.el, "text-align", alignValue(n.align));
}

EditorView::Leaf EditorView::makeLeaf(const NodePtr& inl, VNode& vn, int index) {
  Leaf leaf;
  leaf.node = inl;
  leaf.inner = inl->isText() ? m_dom.createText(inl->text) : m_dom.createElement("br");
  m_where[leaf.inner] = {&vn, index};
  NodeId outer = leaf.inner;
  static const std::uint8_t order[] = {kCode, kStrike, kUnderline, kItalic, kBold, kLink};  // innermost first
  for (std::uint8_t bit : order) {
    if (!inl->marks.has(bit)) continue;
    const char* tag = bit == kCode        ? "code"
                      : bit == kStrike    ? "s"
                      : bit == kUnderline ? "u"
                      : bit == kItalic    ? "em"
                      : bit == kBold      ? "strong"
                                          : "a";
    NodeId el = m_dom.createElement(tag);
    if (bit == kLink) {
      m_dom.setAttribute(el, "href", inl->marks.href);
      m_dom.setAttribute(el, "target", "_blank");
      m_dom.setAttribute(el, "rel", "noopener noreferrer nofollow");
    }
    m_dom.insertBefore(el, outer, kNoNode);
    m_where[el] = {&vn, index};
    outer = el;
  }
  leaf.outer = outer;
  return leaf;
}

void EditorView::buildLeaves(VNode& vn) {
  int i = 0;
  for (const auto& c : vn.node->content) {
    Leaf leaf = makeLeaf(c, vn, i++);
    m_dom.insertBefore(vn.content, leaf.outer, kNoNode);
    vn.leaves.push_back(std::move(leaf));
  }
  updateFiller(vn);
}

void EditorView::updateFiller(VNode& vn) {
  bool need = vn.leaves.empty() || vn.leaves.back().node->type == NodeType::HardBreak;
  if (need && !vn.filler) {
    vn.filler = m_dom.createElement("br");
    m_dom.setAttribute(vn.filler, "data-filler", "");
    m_dom.insertBefore(vn.content, vn.filler, kNoNode);
    m_where[vn.filler] = {&vn, -2};
  } else if (!need && vn.filler) {
    m_where.erase(vn.filler);
    m_dom.remove(vn.filler);
    m_dom.release(vn.filler);
    vn.filler = kNoNode;
  } else if (need && vn.filler) {
    // Keep it last.
    m_dom.insertBefore(vn.content, vn.filler, kNoNode);
  }
}

void EditorView::dropLeaves(VNode& vn) {
  for (auto& leaf : vn.leaves) {
    NodeId n = leaf.inner;
    // Walk from the text up to the outermost mark element, forgetting each.
    while (true) {
      m_where.erase(n);
      NodeId up = n == leaf.outer ? kNoNode : m_dom.parent(n);
      m_dom.release(n);
      if (up == kNoNode) break;
      n = up;
    }
  }
  vn.leaves.clear();
  if (vn.filler) {
    m_where.erase(vn.filler);
    m_dom.release(vn.filler);
    vn.filler = kNoNode;
  }
}

void EditorView::destroy(VNode& vn, bool detachIt) {
  if (detachIt) detach(vn);
  dropLeaves(vn);
  for (auto& k : vn.kids) destroy(*k, false);
  vn.kids.clear();
  if (m_placeholderEl == vn.el) m_placeholderEl = kNoNode;
  m_where.erase(vn.el);
  if (vn.content != vn.el) {
    m_where.erase(vn.content);
    m_dom.release(vn.content);
  }
  m_dom.release(vn.el);
}

bool EditorView::compatible(const Node& a, const Node& b) { return a.type == b.type && a.level == b.level; }

void EditorView::patch(VNode& vn, const NodePtr& next) {
  if (vn.node == next && !vn.dirty) return;
  if (vn.node->isTextblock()) {
    const Align was = vn.node->align;
    patchLeaves(vn, next);
    vn.node = next;
    if (next->align != was) setBlockAttrs(vn);
    return;
  }
  vn.node = next;
  if (!next->isLeaf()) patchKids(vn, next->content);
}

namespace {
// Whether `b` took over content of `a` unchanged (a block split or joined at an edge keeps
// its other children as they were): then `a`'s element is the one to keep for `b`.
bool sharesContent(const Node& a, const Node& b) {
  if (a.content.empty() || b.content.empty()) return false;
  const NodePtr& af = a.content.front();
  const NodePtr& al = a.content.back();
  return b.content.front() == af || b.content.front() == al || b.content.back() == af || b.content.back() == al;
}
}  // namespace

void EditorView::patchKids(VNode& vn, const Fragment& next) {
  auto& old = vn.kids;
  std::size_t n = old.size(), m = next.size();
  std::size_t pre = 0;
  while (pre < n && pre < m && old[pre]->node == next[pre] && !old[pre]->dirty) ++pre;
  std::size_t suf = 0;
  while (suf < n - pre && suf < m - pre && old[n - 1 - suf]->node == next[m - 1 - suf] && !old[n - 1 - suf]->dirty)
    ++suf;
  if (pre == n && pre == m) return;
  std::vector<std::unique_ptr<VNode>> kids;
  kids.reserve(m);
  for (std::size_t i = 0; i < pre; ++i) kids.push_back(std::move(old[i]));
  NodeId suffixAnchor = suf ? old[n - suf]->el : kNoNode;
  const std::size_t newEnd = m - suf;
  std::size_t j = pre;  // the next new block to place
  auto buildBefore = [&](std::size_t upTo, NodeId anchor) {
    for (; j < upTo; ++j) {
      auto fresh = build(next[j], &vn);
      insertKid(vn, fresh->el, anchor);
      kids.push_back(std::move(fresh));
    }
  };
  // Each old block in the changed middle keeps its element for the new block that took its
  // content (Enter at a block's start keeps the text where it is and adds an empty block
  // before it), else for the next new block of its kind; the rest are built or removed.
  // (Looked for a few blocks ahead: a change replacing many blocks pairs them in order.)
  constexpr std::size_t kLookAhead = 8;
  const std::size_t oldEnd = n - suf;
  for (std::size_t i = pre; i < oldEnd; ++i) {
    std::unique_ptr<VNode> o = std::move(old[i]);
    std::size_t match = newEnd;
    for (std::size_t k = j; k < newEnd && k < j + kLookAhead; ++k) {
      if (compatible(*o->node, *next[k]) && sharesContent(*o->node, *next[k])) {
        match = k;
        break;
      }
    }
    if (match == newEnd && j < newEnd && compatible(*o->node, *next[j])) {
      // Unless a later old block took this one's content (Backspace joining an empty block
      // into the next keeps the next one's text).
      bool later = false;
      for (std::size_t k = i + 1; k < oldEnd && k < i + 1 + kLookAhead && !later; ++k)
        later = compatible(*old[k]->node, *next[j]) && sharesContent(*old[k]->node, *next[j]);
      if (!later) match = j;
    }
    if (match == newEnd) {
      destroy(*o, true);
      continue;
    }
    buildBefore(match, o->el);
    patch(*o, next[j]);
    o->dirty = false;
    kids.push_back(std::move(o));
    ++j;
  }
  buildBefore(newEnd, suffixAnchor);
  for (std::size_t i = n - suf; i < n; ++i) kids.push_back(std::move(old[i]));
  old = std::move(kids);
}

void EditorView::patchLeaves(VNode& vn, const NodePtr& next) {
  const Fragment& inl = next->content;
  bool same = !vn.dirty && inl.size() == vn.leaves.size();
  for (std::size_t i = 0; same && i < inl.size(); ++i)
    if (!sameShape(*vn.leaves[i].node, *inl[i])) same = false;
  if (same) {
    // Only texts changed: a typed character changes one text node.
    for (std::size_t i = 0; i < inl.size(); ++i) {
      Leaf& leaf = vn.leaves[i];
      if (leaf.node != inl[i] && leaf.node->text != inl[i]->text) m_dom.setText(leaf.inner, inl[i]->text);
      leaf.node = inl[i];
    }
    return;
  }
  if (vn.dirty) {
    // The page changed this block behind our back: nothing in it can be trusted.
    m_writtenDoc = nullptr;  // the page's selection sat in the nodes that go
    dropLeaves(vn);
    m_dom.setInnerHtml(vn.content, "");
    vn.dirty = false;
  } else {
    // Removed before their handles are given up.
    for (auto& leaf : vn.leaves) m_dom.remove(leaf.outer);
    if (vn.filler) m_dom.remove(vn.filler);
    dropLeaves(vn);
  }
  int i = 0;
  for (const auto& c : inl) {
    Leaf leaf = makeLeaf(c, vn, i++);
    m_dom.insertBefore(vn.content, leaf.outer, kNoNode);
    vn.leaves.push_back(std::move(leaf));
  }
  vn.node = next;
  updateFiller(vn);
}

void EditorView::refreshPlaceholder() {
  if (!m_top) return;
  const Node& doc = *m_editor.state().doc;
  bool show = m_editor.isEditable() && !m_editor.placeholder().empty() && doc.childCount() == 1 &&
              doc.child(0).type == NodeType::Paragraph && doc.child(0).contentSize == 0;
  NodeId el = show && !m_top->kids.empty() ? m_top->kids[0]->el : kNoNode;
  if (m_placeholderEl && m_placeholderEl != el) {
    m_dom.removeAttribute(m_placeholderEl, "class");
    m_dom.removeAttribute(m_placeholderEl, "data-placeholder");
  }
  if (el) {
    m_dom.setAttribute(el, "class", "editor-placeholder");
    m_dom.setAttribute(el, "data-placeholder", m_editor.placeholder());
  }
  m_placeholderEl = el;
}

}  // namespace mirelo::richtext
