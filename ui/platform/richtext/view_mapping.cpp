// Mapping between the page's points and the model's positions, and the page's selection.
#include "platform/richtext/view.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "platform/dom/env.hpp"

namespace mirelo::richtext {

using dom::DomPoint;
using dom::kNoNode;
using dom::NodeId;

// ---------------------------------------------------------------- mapping

int EditorView::contentStart(const VNode* vn) const {
  if (vn == m_top.get()) return 0;
  const VNode* p = vn->parent;
  int pos = contentStart(p);
  for (const auto& k : p->kids) {
    if (k.get() == vn) break;
    pos += k->node->size;
  }
  return pos + 1;
}

std::optional<EditorView::Loc> EditorView::locate(NodeId node, bool& exact) const {
  exact = true;
  for (int steps = 0; node != kNoNode && steps < 64; ++steps) {
    auto it = m_where.find(node);
    if (it != m_where.end()) return it->second;
    exact = false;
    node = m_dom.parent(node);
  }
  return std::nullopt;
}

std::optional<int> EditorView::posFromDom(DomPoint p) const {
  if (!m_top || p.node == kNoNode) return std::nullopt;
  bool exact = true;
  auto loc = locate(p.node, exact);
  if (!loc) return std::nullopt;
  const VNode* vn = loc->vn;
  const Node& n = *vn->node;
  if (n.isTextblock()) {
    int start = contentStart(vn);
    if (loc->leaf == -2) return start + n.contentSize;
    if (loc->leaf >= 0) {
      int leafStart = start;
      for (int i = 0; i < loc->leaf; ++i) leafStart += vn->leaves[static_cast<std::size_t>(i)].node->size;
      const Leaf& leaf = vn->leaves[static_cast<std::size_t>(loc->leaf)];
      if (!exact) return leafStart + leaf.node->size;
      if (p.node == leaf.inner && leaf.node->isText()) return leafStart + utf8::utf16ToByte(leaf.node->text, p.offset);
      return p.offset == 0 ? leafStart : leafStart + leaf.node->size;
    }
    if (!exact) return start + n.contentSize;
    if (p.node == vn->content) {
      int pos = start;
      for (int i = 0; i < p.offset && i < static_cast<int>(vn->leaves.size()); ++i)
        pos += vn->leaves[static_cast<std::size_t>(i)].node->size;
      return pos;
    }
    return p.offset == 0 ? start : start + n.contentSize;
  }
  if (n.type == NodeType::Rule) {
    int before = contentStart(vn) - 1;
    return p.offset == 0 ? before : before + 1;
  }
  int pos = contentStart(vn);
  std::size_t upTo = static_cast<std::size_t>(std::max(0, p.offset));
  if (vn == m_top.get() && !m_chunks.empty()) {
    // Top-level points count chunks (on the root) or blocks (in a chunk).
    NodeId at = p.node;
    int offset = p.offset;
    if (!exact) {
      // Inside something the page put there: its chunk's start, or the document's start.
      while (at != kNoNode && !m_where.count(at)) at = m_dom.parent(at);
      offset = 0;
    }
    upTo = topIndex(at, offset);
  } else if (!exact) {
    return pos;
  }
  for (std::size_t i = 0; i < upTo && i < vn->kids.size(); ++i) pos += vn->kids[i]->node->size;
  return pos;
}

DomPoint EditorView::domFromPos(int pos) const {
  if (!m_top) return {};
  const Node& doc = *m_editor.state().doc;
  ResolvedPos r = resolve(doc, pos);
  const VNode* vn = m_top.get();
  for (int d = 0; d < r.depth(); ++d) {
    std::size_t i = static_cast<std::size_t>(r.index(d));
    if (i >= vn->kids.size()) return {m_root, 0};
    vn = vn->kids[i].get();
  }
  if (vn == m_top.get() && !m_chunks.empty()) return topPoint(static_cast<std::size_t>(r.index(0)));
  if (!vn->node->isTextblock()) return {vn->content, r.index(r.depth())};
  int offset = r.parentOffset();
  int acc = 0;
  for (std::size_t i = 0; i < vn->leaves.size(); ++i) {
    const Leaf& leaf = vn->leaves[i];
    int size = leaf.node->size;
    if (leaf.node->isText() && offset >= acc && offset <= acc + size)
      return {leaf.inner, utf8::byteToUtf16(leaf.node->text, offset - acc)};
    if (!leaf.node->isText() && offset == acc) return {vn->content, static_cast<int>(i)};
    acc += size;
  }
  return {vn->content, static_cast<int>(vn->leaves.size())};
}

std::optional<Selection> EditorView::readSelection() const {
  dom::DomSelection s = m_dom.documentSelection();
  if (!s.present) return std::nullopt;
  auto a = posFromDom(s.anchor);
  auto f = posFromDom(s.focus);
  if (s.anchorAdopted) m_dom.release(s.anchor.node);
  if (s.focusAdopted && s.focus.node != s.anchor.node) m_dom.release(s.focus.node);
  if (!a || !f) return std::nullopt;
  const Node& doc = *m_editor.state().doc;
  // A rule alone between its two sides is selected as a node.
  int from = std::min(*a, *f), to = std::max(*a, *f);
  if (to == from + 1) {
    const Node* n = nodeAt(doc, from);
    if (n && n->type == NodeType::Rule) return Selection::node(from, 1);
  }
  return validSelection(doc, Selection::text(*a, *f));
}

void EditorView::flushSelection() {
  if (!m_selectionPending) return;
  m_selectionPending = false;
  writeSelection();
}

void EditorView::writeSelection() {
  if (!m_top || !hasFocus()) return;
  const Selection& sel = m_editor.state().selection;
  DomPoint a, f;
  if (sel.kind == Selection::Kind::Node) {
    a = domFromPos(sel.from());
    f = {a.node, a.offset + 1};
  } else {
    a = domFromPos(sel.anchor);
    f = sel.empty() ? a : domFromPos(sel.head);
  }
  // Without reading it back (that would lay the page out): after a change of the document
  // the page's selection may sit in replaced nodes, so it is always written then.
  const NodePtr& doc = m_editor.state().doc;
  if (doc == m_writtenDoc && a == m_writtenAnchor && f == m_writtenFocus && !m_selectionStale) return;
  m_writtenDoc = doc;
  m_writtenAnchor = a;
  m_writtenFocus = f;
  m_dom.setDocumentSelection(a, f);
}

std::size_t EditorView::topIndex(NodeId chunkOrRoot, int offset) const {
  const std::size_t upTo = static_cast<std::size_t>(std::max(0, offset));
  std::size_t index = 0;
  for (std::size_t c = 0; c < m_chunks.size(); ++c) {
    if (chunkOrRoot == m_root && c >= upTo) break;
    if (m_chunks[c].first == chunkOrRoot) return index + std::min(upTo, m_chunks[c].second);
    index += m_chunks[c].second;
  }
  return index;
}

DomPoint EditorView::topPoint(std::size_t index) const {
  std::size_t first = 0;
  for (const auto& [chunk, count] : m_chunks) {
    if (index < first + count) return {chunk, static_cast<int>(index - first)};
    first += count;
  }
  if (m_chunks.empty()) return {m_root, static_cast<int>(index)};
  return {m_chunks.back().first, static_cast<int>(m_chunks.back().second)};
}

const EditorView::VNode* EditorView::textblockAt(NodeId node) const {
  bool exact = true;
  auto loc = locate(node, exact);
  if (!loc || !loc->vn->node->isTextblock()) return nullptr;
  return loc->vn;
}

}  // namespace mirelo::richtext
