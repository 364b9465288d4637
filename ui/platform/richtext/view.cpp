#include "platform/richtext/view.hpp"

#include <algorithm>

#include "platform/core/utf8.hpp"
#include "platform/dom/env.hpp"
#include "platform/richtext/commands.hpp"
#include "platform/richtext/html.hpp"
#include "platform/richtext/keymap.hpp"

namespace mirelo::richtext {

namespace cmd = commands;
using dom::DomPoint;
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

// ---------------------------------------------------------------- set-up

EditorView::EditorView(RichTextEditor& editor, NodeId root) : m_editor(editor), m_dom(dom::document()), m_root(root) {
  std::string cls = m_dom.attribute(root, "class").value_or("");
  std::string own = editor.className();
  if ((" " + cls + " ").find(" " + own + " ") == std::string::npos)
    m_dom.setAttribute(root, "class", cls.empty() ? own : cls + " " + own);
  m_dom.setAttribute(root, "role", "textbox");
  m_dom.setAttribute(root, "aria-multiline", "true");
  m_dom.setAttribute(root, "translate", "no");
  m_dom.setStyle(root, "white-space", "pre-wrap");
  m_dom.setStyle(root, "word-wrap", "break-word");
  setEditable(editor.isEditable());
  listen(root, "keydown", &EditorView::onKeyDown);
  listen(root, "beforeinput", &EditorView::onBeforeInput);
  listen(root, "input", &EditorView::onInput);
  listen(root, "compositionstart", &EditorView::onCompositionStart);
  listen(root, "compositionend", &EditorView::onCompositionEnd);
  listen(root, "paste", &EditorView::onPaste);
  listen(root, "copy", &EditorView::onCopy);
  listen(root, "cut", &EditorView::onCut);
  listen(root, "dragstart", &EditorView::onDragStart);
  listen(root, "dragend", &EditorView::onDragEnd);
  listen(root, "drop", &EditorView::onDrop);
  listen(root, "focus", &EditorView::onFocus);
  listen(root, "blur", &EditorView::onBlur);
  listen(root, "click", &EditorView::onClick);
  listen(root, "mousedown", &EditorView::onPointer);
  listen(root, "mouseup", &EditorView::onPointer);
  listen(dom::kDocument, "selectionchange", &EditorView::onSelectionChange);
  renderAll();
  m_observer = m_dom.observeMutations(root, dom::MutationOptions{.childList = true, .subtree = true, .characterData = true},
                                      [this](const std::vector<dom::MutationRecord>& records) { onMutations(records); });
}

EditorView::~EditorView() {
  if (m_frame) dom::scheduler().cancelAnimationFrame(m_frame);
  if (m_selectionTimer) dom::scheduler().clearTimeout(m_selectionTimer);
  if (m_finishTimer) dom::scheduler().clearTimeout(m_finishTimer);
  for (auto id : m_listeners) m_dom.removeListener(id);
  if (m_observer) m_dom.unobserveMutations(m_observer);
  m_observer = 0;
  clearAll();
}

void EditorView::listen(NodeId node, const char* type, void (EditorView::*fn)(dom::Event&)) {
  m_listeners.push_back(m_dom.addListener(node, type, false, [this, fn](dom::Event& e) { (this->*fn)(e); }));
}

void EditorView::setEditable(bool editable) {
  m_dom.setAttribute(m_root, "contenteditable", editable ? "true" : "false");
  m_dom.setAttribute(m_root, "spellcheck", "true");
  refreshPlaceholder();
}

void EditorView::focus() {
  m_dom.focus(m_root);
  m_writtenDoc = nullptr;
  writeSelection();
}

bool EditorView::hasFocus() const { return m_dom.activeElement() == m_root; }

namespace {
std::vector<std::string>& seenInput() {
  static std::vector<std::string> log;
  return log;
}
}  // namespace

const std::vector<std::string>& EditorView::inputLog() { return seenInput(); }

void EditorView::note(std::string what) {
  auto& log = seenInput();
  if (std::find(log.begin(), log.end(), what) == log.end() && log.size() < 200) log.push_back(std::move(what));
}

// ---------------------------------------------------------------- drawing

void EditorView::renderAll() {
  m_writtenDoc = nullptr;
  clearAll();
  m_dom.setText(m_root, "");  // and whatever else the page put there
  m_top = std::make_unique<VNode>();
  m_top->node = m_editor.state().doc;
  m_top->el = m_top->content = m_root;
  m_where[m_root] = {m_top.get(), -1};
  for (const auto& c : m_top->node->content) {
    auto kid = build(c, m_top.get());
    m_dom.insertBefore(m_root, kid->el, kNoNode);
    m_top->kids.push_back(std::move(kid));
  }
  m_placeholderEl = kNoNode;
  refreshPlaceholder();
  dropOwnMutations();
}

void EditorView::clearAll() {
  if (!m_top) return;
  for (auto& k : m_top->kids) destroy(*k, true);
  m_top.reset();
  m_where.clear();
  m_placeholderEl = kNoNode;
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
    const char* tag = bit == kCode ? "code" : bit == kStrike ? "s" : bit == kUnderline ? "u" : bit == kItalic ? "em" : bit == kBold ? "strong" : "a";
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

void EditorView::destroy(VNode& vn, bool detach) {
  if (detach) m_dom.remove(vn.el);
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
  while (suf < n - pre && suf < m - pre && old[n - 1 - suf]->node == next[m - 1 - suf] && !old[n - 1 - suf]->dirty) ++suf;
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
      m_dom.insertBefore(vn.content, fresh->el, anchor);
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

void EditorView::update(const EditorState& prev) {
  const EditorState& s = m_editor.state();
  bool redraw = !m_top;
  if (m_top && !m_composing && !m_finishPending && !m_queueRead) {
    // A change of the page not read back before this one: the model's version is drawn.
    bool unplaced = false;
    for (VNode* vn : touchedBlocks(takeMutations(), unplaced)) markDirty(vn);
    redraw = unplaced;
  }
  if (redraw) {
    renderAll();
  } else if (prev.doc != s.doc || m_top->dirty) {
    m_top->dirty = false;
    patch(*m_top, s.doc);
    dropOwnMutations();
  }
  refreshPlaceholder();
  if (m_writeSelection && m_scroll && hasFocus()) {
    // After input the page's selection is written, and the caret scrolled into view, in the
    // next frame before it is drawn: written or measured now, the browser would lay the whole
    // page out inside the keystroke.
    m_selectionPending = true;
    m_scrollPending = true;
    if (!m_frame) {
      m_frame = dom::scheduler().requestAnimationFrame([this](double) {
        m_frame = 0;
        flushSelection();
        if (!m_scrollPending) return;
        m_scrollPending = false;
        if (m_top && hasFocus()) m_dom.scrollIntoView(domFromPos(m_editor.state().selection.head));
      });
    }
    // A page whose frames are held back (a hidden window) still gets its caret.
    if (!m_selectionTimer) {
      m_selectionTimer = dom::scheduler().setTimeout([this] {
        m_selectionTimer = 0;
        flushSelection();
      }, 100);
    }
  } else if (m_writeSelection) {
    m_selectionPending = false;
    writeSelection();
  }
  m_writeSelection = true;
  m_scroll = false;
}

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
      for (int i = 0; i < p.offset && i < static_cast<int>(vn->leaves.size()); ++i) pos += vn->leaves[static_cast<std::size_t>(i)].node->size;
      return pos;
    }
    return p.offset == 0 ? start : start + n.contentSize;
  }
  if (n.type == NodeType::Rule) {
    int before = contentStart(vn) - 1;
    return p.offset == 0 ? before : before + 1;
  }
  int pos = contentStart(vn);
  if (!exact) return pos;
  for (int i = 0; i < p.offset && i < static_cast<int>(vn->kids.size()); ++i) pos += vn->kids[static_cast<std::size_t>(i)]->node->size;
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

const EditorView::VNode* EditorView::textblockAt(NodeId node) const {
  bool exact = true;
  auto loc = locate(node, exact);
  if (!loc || !loc->vn->node->isTextblock()) return nullptr;
  return loc->vn;
}

// ---------------------------------------------------------------- input

bool EditorView::syncSelection() {
  // Reading the page's selection right after a change makes the browser lay the page out
  // inside the keystroke: read only when something may have moved it since it was last seen.
  if (!m_selectionStale) return true;
  m_selectionStale = false;
  auto sel = readSelection();
  if (!sel) return false;
  const EditorState& s = m_editor.state();
  if (*sel == s.selection) return true;
  Transaction tr(s);
  tr.setSelection(*sel);
  m_writeSelection = false;
  m_editor.dispatch(tr);
  m_writeSelection = true;
  return true;
}

bool EditorView::runInput(const std::function<bool(const EditorState&, Transaction&)>& command, bool typingShortcut) {
  (void)typingShortcut;
  if (!m_editor.isEditable()) return false;
  const EditorState& s = m_editor.state();
  Transaction tr(s);
  if (!command(s, tr)) return false;
  m_scroll = true;
  // Input handlers read the page's own changes first: nothing can have come since.
  m_queueRead = true;
  bool ok = m_editor.dispatch(tr);
  m_queueRead = false;
  m_scroll = false;
  return ok;
}

std::optional<std::pair<int, int>> EditorView::targetRange(dom::Event& e) const {
  auto ranges = e.targetRanges();
  if (ranges.empty()) return std::nullopt;
  auto a = posFromDom(ranges.front().start);
  auto b = posFromDom(ranges.back().end);
  if (!a || !b) return std::nullopt;
  return std::make_pair(std::min(*a, *b), std::max(*a, *b));
}

void EditorView::onKeyDown(dom::Event& e) {
  {
    std::string k = e.key();
    if (k.rfind("Arrow", 0) == 0 || k == "Home" || k == "End" || k == "PageUp" || k == "PageDown" || e.ctrlKey() || e.metaKey()) {
      // The browser moves the caret from where the page has it: that must be the model's.
      flushSelection();
      m_selectionStale = true;
    }
  }
  if (m_composing || e.flag("isComposing") || e.number("keyCode") == 229) {
    m_imeKeyAt = dom::scheduler().monotonic();
    return;
  }
  if (!m_editor.isEditable()) return;
  std::string key = e.key(), code = e.string("code");
  KeyPress k{key, code, e.ctrlKey() || e.metaKey(), e.shiftKey(), e.altKey()};
  KeyAction a = shortcutFor(k);
  if (a == KeyAction::None) return;
  e.preventDefault();
  readPending();
  syncSelection();
  using C = std::function<bool(const EditorState&, Transaction&)>;
  auto markCmd = [](std::uint8_t m) -> C { return [m](const EditorState& s, Transaction& tr) { return cmd::toggleMark(s, tr, m); }; };
  auto alignCmd = [](Align al) -> C { return [al](const EditorState& s, Transaction& tr) { return cmd::setAlignment(s, tr, al); }; };
  switch (a) {
    case KeyAction::Bold: runInput(markCmd(kBold)); break;
    case KeyAction::Italic: runInput(markCmd(kItalic)); break;
    case KeyAction::Underline: runInput(markCmd(kUnderline)); break;
    case KeyAction::Strike: runInput(markCmd(kStrike)); break;
    case KeyAction::Code: runInput(markCmd(kCode)); break;
    case KeyAction::Heading1:
    case KeyAction::Heading2:
    case KeyAction::Heading3:
    case KeyAction::Heading4:
    case KeyAction::Heading5:
    case KeyAction::Heading6: {
      int level = static_cast<int>(a) - static_cast<int>(KeyAction::Heading1) + 1;
      runInput([level](const EditorState& s, Transaction& tr) { return cmd::toggleHeading(s, tr, level); });
      break;
    }
    case KeyAction::Paragraph: runInput(cmd::setParagraph); break;
    case KeyAction::Blockquote: runInput(cmd::toggleBlockquote); break;
    case KeyAction::OrderedList:
      runInput([](const EditorState& s, Transaction& tr) { return cmd::toggleList(s, tr, NodeType::OrderedList); });
      break;
    case KeyAction::BulletList:
      runInput([](const EditorState& s, Transaction& tr) { return cmd::toggleList(s, tr, NodeType::BulletList); });
      break;
    case KeyAction::CodeBlock: runInput(cmd::toggleCodeBlock); break;
    case KeyAction::AlignLeft: runInput(alignCmd(Align::Left)); break;
    case KeyAction::AlignCenter: runInput(alignCmd(Align::Center)); break;
    case KeyAction::AlignRight: runInput(alignCmd(Align::Right)); break;
    case KeyAction::AlignJustify: runInput(alignCmd(Align::Justify)); break;
    case KeyAction::LineBreak: runInput(cmd::insertLineBreak); break;
    case KeyAction::Undo: m_editor.undo(); break;
    case KeyAction::Redo: m_editor.redo(); break;
    case KeyAction::None: break;
  }
  note("shortcut");
}

void EditorView::onBeforeInput(dom::Event& e) {
  std::string kind = e.inputType();
  note("beforeinput:" + kind + (e.flag("cancelable") ? "" : " (not cancelable)"));
  if (kind == "insertFromComposition") return onCommit(e);
  bool composingKind = kind == "insertCompositionText" || kind == "deleteCompositionText";
  // Anything else lands a composition still waiting for its finish first (the last
  // insertCompositionText of an older WebKit, after compositionend, still belongs to it).
  bool afterComposition = m_finishPending;
  if (!composingKind) readPending();
  if (!m_editor.isEditable()) {
    e.preventDefault();
    return;
  }
  if (m_composing || e.flag("isComposing")) return;  // the browser's; read back at the end
  if (composingKind) {
    // After the composition ended (an older WebKit sends these then): the text lands from compositionend.
    if (m_finishPending) e.preventDefault();
    return;
  }
  m_landed.clear();
  if (afterComposition && (kind == "insertParagraph" || kind == "insertLineBreak")) {
    e.preventDefault();  // the Enter that ended a composition
    return;
  }
  syncSelection();
  const EditorState& s = m_editor.state();
  auto atTextblockEdge = [&](bool start) {
    if (!s.selection.empty()) return false;
    ResolvedPos r = resolve(*s.doc, s.selection.head);
    return r.parent().isTextblock() && r.parentOffset() == (start ? 0 : r.parent().contentSize);
  };
  if (kind == "insertText") {
    std::string data = e.data();
    e.preventDefault();
    if (data.empty()) return;
    const EditorState before = s;
    bool fired = false;
    if (runInput([&](const EditorState& st, Transaction& tr) { return cmd::typeText(st, tr, data, &fired); }) && fired) {
      // What Backspace puts back: the text as typed, before the shortcut took it.
      Transaction typed(before);
      cmd::insertText(before, typed, data);
      m_beforeShortcut = before.apply(typed);
      m_shortcutDoc = m_editor.state().doc;
    }
    return;
  }
  if (kind == "insertReplacementText") {
    e.preventDefault();
    std::string data = e.data();
    if (data.empty()) data = e.inputTransferData("text/plain");
    auto range = targetRange(e);
    runInput([&](const EditorState& st, Transaction& tr) {
      int from = range ? range->first : st.selection.from();
      int to = range ? range->second : st.selection.to();
      if (from != to && !tr.deleteRange(from, to)) return false;
      int at = tr.selection().head;
      if (from == to) at = from;
      return tr.insertText(data, at, at, resolve(*tr.doc(), at).marks());
    });
    return;
  }
  if (kind == "insertParagraph") {
    e.preventDefault();
    if (dom::scheduler().monotonic() - m_imeKeyAt < 30) return;
    bool fired = false;
    const EditorState before = s;
    if (runInput([&](const EditorState& st, Transaction& tr) { return cmd::typeEnter(st, tr, &fired); }) && fired) {
      m_beforeShortcut = before;
      m_shortcutDoc = m_editor.state().doc;
    }
    return;
  }
  if (kind == "insertLineBreak") {
    e.preventDefault();
    runInput(cmd::insertLineBreak);
    return;
  }
  if (kind == "deleteContentBackward" || kind == "deleteContentForward" || kind.rfind("deleteWord", 0) == 0 ||
      kind.rfind("deleteSoftLine", 0) == 0 || kind.rfind("deleteHardLine", 0) == 0 || kind == "deleteEntireSoftLine" ||
      kind == "deleteContent" || kind == "deleteByCut") {
    e.preventDefault();
    bool backward = kind.find("Backward") != std::string::npos || kind == "deleteContent" || kind == "deleteByCut" ||
                    kind == "deleteEntireSoftLine";
    if (backward && m_shortcutDoc && m_shortcutDoc == s.doc) {
      // Backspace right after a typing shortcut: the typed characters come back.
      EditorState back = m_beforeShortcut;
      m_shortcutDoc.reset();
      runInput([&](const EditorState& st, Transaction& tr) {
        if (!tr.step(replaceDocStep(*st.doc, *back.doc))) return false;
        tr.setSelection(back.selection);
        return true;
      });
      return;
    }
    if (!s.selection.empty()) {
      runInput(cmd::deleteSelection);
      return;
    }
    if (atTextblockEdge(backward)) {
      runInput(backward ? cmd::backspace : cmd::deleteForward);
      return;
    }
    // Target ranges count from the page's caret; while the model's is not written yet they
    // are not trusted and one character goes.
    auto range = m_selectionPending ? std::nullopt : targetRange(e);
    if (range && range->first < range->second) {
      runInput([&](const EditorState&, Transaction& tr) { return tr.deleteRange(range->first, range->second); });
      return;
    }
    runInput(backward ? cmd::backspace : cmd::deleteForward);
    return;
  }
  if (kind == "historyUndo" || kind == "historyRedo") {
    e.preventDefault();
    if (kind == "historyUndo") m_editor.undo();
    else m_editor.redo();
    return;
  }
  if (kind == "formatBold" || kind == "formatItalic" || kind == "formatUnderline" || kind == "formatStrikeThrough") {
    e.preventDefault();
    std::uint8_t m = kind == "formatBold" ? kBold : kind == "formatItalic" ? kItalic : kind == "formatUnderline" ? kUnderline : kStrike;
    runInput([m](const EditorState& st, Transaction& tr) { return cmd::toggleMark(st, tr, m); });
    return;
  }
  // Paste and drop arrive as their own events; other formatting and list kinds would change the
  // page in ways the model does not know: all cancelled. Anything else is read back.
  if (kind.rfind("insertFrom", 0) == 0 || kind == "deleteByDrag" || kind.rfind("format", 0) == 0 ||
      kind == "insertOrderedList" || kind == "insertUnorderedList" || kind == "insertHorizontalRule" || kind == "insertLink") {
    e.preventDefault();
  }
}

void EditorView::onCommit(dom::Event& e) {
  // WebKitGTK commits an input method's text as insertFromComposition (flagged as composing)
  // after a compositionend without data, in a task of its own: before or after the deferred
  // finish runs. The text lands here, once, as the composition's one change.
  std::string data = e.data();
  bool own = e.flag("cancelable");
  if (own) e.preventDefault();
  if (m_composing || m_finishPending) {
    // The composition ends with this text, now: a later finish would find none and draw the
    // block over it. A commit we cannot cancel is the browser's, read back at its input.
    m_composing = false;
    m_composed = !own ? std::string() : data.empty() ? m_composed : data;
    m_finishPending = true;
    finishComposition();
    if (!own) m_landed.clear();
    return;
  }
  readPending();
  // Text that already landed from compositionend is not put in again.
  bool landed = !m_landed.empty() && data == m_landed;
  m_landed.clear();
  if (!own || landed || data.empty() || !m_editor.isEditable()) return;
  runInput([&data](const EditorState& st, Transaction& tr) {
    int from = st.selection.from();
    Marks marks = st.storedMarks ? *st.storedMarks : resolve(*st.doc, from).marks();
    return tr.insertText(data, from, st.selection.to(), marks);
  });
}

void EditorView::onInput(dom::Event& e) {
  note("input:" + e.inputType());
  if (m_composing || m_finishPending) return;
  // A commit is flagged as composing, but the composition is over.
  if (e.flag("isComposing") && e.inputType() != "insertFromComposition") return;
  readBack(takeMutations(), true);
}

std::vector<dom::MutationRecord> EditorView::takeMutations() {
  return m_observer ? m_dom.takeMutations(m_observer) : std::vector<dom::MutationRecord>{};
}

void EditorView::dropOwnMutations() {
  if (m_observer) m_dom.takeMutations(m_observer, true);
}

void EditorView::onMutations(const std::vector<dom::MutationRecord>& records) {
  // During a composition the page is the browser's; its block is drawn afresh at the end.
  if (m_composing || m_finishPending || !m_top) return;
  readBack(records, false);
}

void EditorView::readPending() {
  // A composition's text still waiting for its deferred finish lands before anything else.
  if (m_finishPending) finishComposition();
  if (m_composing || !m_top || !m_observer) return;
  auto records = takeMutations();
  if (!records.empty()) readBack(records, false);
}

void EditorView::markDirty(VNode* vn) {
  for (VNode* v = vn; v; v = v->parent) v->dirty = true;
}

std::vector<EditorView::VNode*> EditorView::touchedBlocks(const std::vector<dom::MutationRecord>& records, bool& unplaced) {
  std::vector<VNode*> blocks;
  for (const auto& r : records) {
    if (r.target == kNoNode) continue;  // in a subtree already taken out of the page
    bool exact = true;
    auto loc = locate(r.target, exact);
    if (!loc || !loc->vn->node->isTextblock()) {
      // Between blocks (or outside the editor's own elements): no block holds it.
      unplaced = true;
      continue;
    }
    if (std::find(blocks.begin(), blocks.end(), loc->vn) == blocks.end()) blocks.push_back(loc->vn);
  }
  return blocks;
}

void EditorView::readBack(const std::vector<dom::MutationRecord>& records, bool caretBlock) {
  if (!m_top) return;
  bool unplaced = false;
  std::vector<VNode*> blocks = touchedBlocks(records, unplaced);
  if (caretBlock) {
    // After an input event the block under the caret is read too (whatever the records say).
    dom::DomSelection sel = m_dom.documentSelection();
    const VNode* vn = sel.present ? textblockAt(sel.focus.node) : nullptr;
    if (sel.anchorAdopted) m_dom.release(sel.anchor.node);
    if (sel.focusAdopted && sel.focus.node != sel.anchor.node) m_dom.release(sel.focus.node);
    if (!vn) unplaced = true;
    else if (std::find(blocks.begin(), blocks.end(), vn) == blocks.end()) blocks.push_back(const_cast<VNode*>(vn));
  }
  auto redrawAll = [this] {
    // A change we cannot place (or one the writer may not make): the page goes back to the model.
    renderAll();
    writeSelection();
  };
  if ((unplaced || !blocks.empty()) && !m_editor.isEditable()) return redrawAll();
  if (blocks.empty()) {
    if (unplaced) redrawAll();
    return;
  }
  const EditorState& s = m_editor.state();
  // From the last block to the first, so the positions of those still to read stay put.
  std::vector<std::pair<int, VNode*>> order;
  for (VNode* vn : blocks) order.emplace_back(contentStart(vn) - 1, vn);
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Transaction tr(s);
  int head = s.selection.head;
  bool caretMoved = false;
  for (const auto& [before, vn] : order) {
    const Node& old = *vn->node;
    NodePtr next = readBlock(*vn);
    markDirty(vn);
    if (*next == old) continue;  // the same text in other elements: drawn again from the model
    if (!tr.step(replaceStep(before, before + old.size, {next}))) return redrawAll();
    int delta = next->size - old.size;
    if (head > before + old.size - 1) {
      head += delta;
    } else if (head > before) {
      head = std::clamp(head + delta, before + 1, before + 1 + next->contentSize);
      caretMoved = true;
    }
  }
  if (caretMoved || caretBlock) tr.setSelection(Selection::caret(head));
  if (tr.docChanged()) {
    m_editor.dispatch(tr);
  } else if (!unplaced) {
    // Nothing new in them: the touched blocks are drawn again.
    m_top->dirty = true;
    update(s);
  }
  // What no block holds goes (after the blocks that hold changes were read).
  if (unplaced) redrawAll();
}

NodePtr EditorView::readBlock(const VNode& vn) const {
  const Node& old = *vn.node;
  Fragment inl;
  if (old.type == NodeType::CodeBlock) {
    std::string text = m_dom.textContent(vn.content);
    if (!text.empty()) inl.push_back(makeText(sanitizeUtf8(text)));
  } else {
    NodePtr parsed = readHtml("<p>" + m_dom.innerHtml(vn.content) + "</p>");
    for (std::size_t i = 0; i < parsed->content.size(); ++i) {
      const NodePtr& b = parsed->content[i];
      if (!b->isTextblock()) continue;
      if (!inl.empty() && b->contentSize > 0) inl.push_back(makeBreak());
      for (const auto& c : b->content) appendInline(inl, c);
    }
  }
  return withContent(old, std::move(inl));
}

void EditorView::onCompositionStart(dom::Event&) {
  note("compositionstart");
  readPending();
  m_landed.clear();
  flushSelection();
  if (!m_editor.isEditable()) return;
  syncSelection();
  const EditorState& s = m_editor.state();
  if (!s.selection.empty()) runInput(cmd::deleteSelection);
  m_composing = true;
  m_compFrom = m_editor.state().selection.head;
}

void EditorView::onCompositionEnd(dom::Event& e) {
  note(m_finishPending ? "compositionend (again)" : "compositionend");
  if (!m_composing) {
    // WebKit's second compositionend carries the text its first one lacked.
    if (m_finishPending && m_composed.empty()) m_composed = e.data();
    return;
  }
  m_composing = false;
  m_composed = e.data();
  m_finishPending = true;
  // The last input may come before or after this event: the text lands once they are done.
  if (!m_finishTimer) {
    m_finishTimer = dom::scheduler().setTimeout([this] {
      m_finishTimer = 0;
      finishComposition();
    }, 0);
  }
}

void EditorView::finishComposition() {
  if (m_finishTimer) {
    dom::scheduler().clearTimeout(m_finishTimer);
    m_finishTimer = 0;
  }
  if (!m_finishPending) return;
  m_finishPending = false;
  if (!m_top) return;
  const EditorState& s = m_editor.state();
  // The block the browser composed in is drawn afresh from the model.
  ResolvedPos r = resolve(*s.doc, m_compFrom);
  const VNode* vn = m_top.get();
  for (int d = 0; d < r.depth() && vn; ++d) {
    std::size_t i = static_cast<std::size_t>(r.index(d));
    vn = i < vn->kids.size() ? vn->kids[i].get() : nullptr;
  }
  if (vn) {
    const_cast<VNode*>(vn)->dirty = true;
    for (VNode* p = vn->parent; p; p = p->parent) p->dirty = p->dirty || false;
  }
  std::string text = m_composed;
  m_composed.clear();
  m_landed = m_editor.isEditable() ? text : std::string();
  if (text.empty() || !m_editor.isEditable()) {
    if (vn) {
      VNode* v = const_cast<VNode*>(vn);
      patchLeaves(*v, v->node);
      dropOwnMutations();
    }
    writeSelection();
    return;
  }
  int at = m_compFrom;
  Marks marks = s.storedMarks ? *s.storedMarks : resolve(*s.doc, at).marks();
  Transaction tr(s);
  if (!tr.insertText(text, at, at, marks)) {
    renderAll();
    return;
  }
  m_scroll = true;
  m_editor.dispatch(tr);
  m_scroll = false;
}

Fragment EditorView::selectionSlice() const {
  const EditorState& s = m_editor.state();
  int from = s.selection.from(), to = s.selection.to();
  if (from >= to) return {};
  ResolvedPos f = resolve(*s.doc, from);
  int d = f.sharedDepth(to);
  const Node& parent = f.node(d);
  Fragment cut = cutFragment(parent.content, from - f.start(d), to - f.start(d));
  if (parent.isList()) return {withContent(parent, cut)};
  return cut;
}

void EditorView::onCopy(dom::Event& e) {
  // The page may not have reported a selection made just before the shortcut yet.
  syncSelection();
  Fragment f = selectionSlice();
  if (f.empty()) return;
  e.preventDefault();
  e.setClipboardData("text/html", writeFragmentHtml(f));
  e.setClipboardData("text/plain", writePlainText(f));
}

void EditorView::onCut(dom::Event& e) {
  readPending();
  syncSelection();
  Fragment f = selectionSlice();
  e.preventDefault();
  if (f.empty()) return;
  e.setClipboardData("text/html", writeFragmentHtml(f));
  e.setClipboardData("text/plain", writePlainText(f));
  runInput(cmd::deleteSelection);
}

void EditorView::onPaste(dom::Event& e) {
  e.preventDefault();
  readPending();
  if (!m_editor.isEditable()) return;
  syncSelection();
  std::string html = e.clipboardData("text/html");
  if (!html.empty()) {
    NodePtr doc = readHtml(html);
    if (runInput([&doc](const EditorState& s, Transaction& tr) { return cmd::pasteDoc(s, tr, doc); })) return;
  }
  std::string text = e.clipboardData("text/plain");
  if (!text.empty()) runInput([&text](const EditorState& s, Transaction& tr) { return cmd::pasteText(s, tr, text); });
}

void EditorView::onDragStart(dom::Event& e) {
  syncSelection();
  Fragment f = selectionSlice();
  if (f.empty()) return;
  e.setTransferData("text/html", writeFragmentHtml(f));
  e.setTransferData("text/plain", writePlainText(f));
  m_dragging = true;
  m_dragFrom = m_editor.state().selection.from();
  m_dragTo = m_editor.state().selection.to();
}

void EditorView::onDragEnd(dom::Event&) { m_dragging = false; }

void EditorView::onDrop(dom::Event& e) {
  e.preventDefault();
  readPending();
  bool moving = m_dragging && !e.ctrlKey() && !e.altKey();
  m_dragging = false;
  if (!m_editor.isEditable()) return;
  auto at = posFromDom(m_dom.caretAtPoint(e.clientX(), e.clientY()));
  const EditorState& s = m_editor.state();
  int drop = at ? *at : s.selection.head;
  std::string html = e.transferData("text/html");
  std::string text = e.transferData("text/plain");
  NodePtr doc = html.empty() ? nullptr : readHtml(html);
  if (!doc && text.empty()) return;
  if (moving && drop >= m_dragFrom && drop <= m_dragTo) return;  // onto itself
  int from = m_dragFrom, to = m_dragTo;
  runInput([&](const EditorState& st, Transaction& tr) {
    int target = drop;
    if (moving) {
      // One step: the text leaves its place and lands at the drop point.
      if (!tr.deleteRange(from, to)) return false;
      target = tr.map(drop, drop >= to ? 1 : -1);
      if (drop > from && drop < to) target = from;
    }
    EditorState mid = st;
    mid.doc = tr.doc();
    mid.selection = validSelection(*tr.doc(), Selection::caret(target));
    tr.setSelection(mid.selection);
    if (doc) return cmd::pasteDoc(mid, tr, doc);
    return cmd::pasteText(mid, tr, text);
  });
}

void EditorView::onPointer(dom::Event&) {
  flushSelection();
  m_selectionStale = true;
}

void EditorView::onFocus(dom::Event&) {
  writeSelection();
  m_editor.notifyFocus(true);
}

void EditorView::onBlur(dom::Event&) {
  readPending();
  m_editor.notifyFocus(false);
}

void EditorView::onClick(dom::Event& e) {
  if (e.button() != 0) return;
  bool exact = true;
  auto loc = locate(e.target(), exact);
  if (!loc || loc->leaf < 0) return;
  const Leaf& leaf = loc->vn->leaves[static_cast<std::size_t>(loc->leaf)];
  if (!leaf.node->marks.has(kLink)) return;
  openLink(leaf.node->marks.href);
}

void EditorView::onSelectionChange(dom::Event&) {
  // While the model's selection waits to be written, the page's is the one our own change left
  // behind: not the writer's.
  if (m_composing || m_finishPending || !hasFocus() || m_selectionPending) return;
  m_selectionStale = false;
  auto sel = readSelection();
  if (!sel) return;
  const EditorState& s = m_editor.state();
  if (*sel == s.selection) return;
  Transaction tr(s);
  tr.setSelection(*sel);
  m_writeSelection = false;
  m_editor.dispatch(tr);
  m_writeSelection = true;
}

}  // namespace mirelo::richtext
