// The page's input as transactions: keys, beforeinput, composition, focus and selection, and
// reading back what the browser changed on its own.
#include "platform/richtext/view.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "platform/dom/env.hpp"
#include "platform/richtext/commands.hpp"
#include "platform/richtext/html.hpp"
#include "platform/richtext/keymap.hpp"
#include "platform/richtext/links.hpp"

namespace mirelo::richtext {

namespace cmd = commands;
using dom::kNoNode;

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
    if (k.rfind("Arrow", 0) == 0 || k == "Home" || k == "End" || k == "PageUp" || k == "PageDown" || e.ctrlKey() ||
        e.metaKey()) {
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
  auto markCmd = [](std::uint8_t m) -> C {
    return [m](const EditorState& s, Transaction& tr) { return cmd::toggleMark(s, tr, m); };
  };
  auto alignCmd = [](Align al) -> C {
    return [al](const EditorState& s, Transaction& tr) { return cmd::setAlignment(s, tr, al); };
  };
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
    if (runInput([&](const EditorState& st, Transaction& tr) { return cmd::typeText(st, tr, data, &fired); }) &&
        fired) {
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
    std::uint8_t m = kind == "formatBold"        ? kBold
                     : kind == "formatItalic"    ? kItalic
                     : kind == "formatUnderline" ? kUnderline
                                                 : kStrike;
    runInput([m](const EditorState& st, Transaction& tr) { return cmd::toggleMark(st, tr, m); });
    return;
  }
  // Paste and drop arrive as their own events; other formatting and list kinds would change the
  // page in ways the model does not know: all cancelled. Anything else is read back.
  if (kind.rfind("insertFrom", 0) == 0 || kind == "deleteByDrag" || kind.rfind("format", 0) == 0 ||
      kind == "insertOrderedList" || kind == "insertUnorderedList" || kind == "insertHorizontalRule" ||
      kind == "insertLink") {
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

std::vector<EditorView::VNode*> EditorView::touchedBlocks(const std::vector<dom::MutationRecord>& records,
                                                          bool& unplaced) {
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
    m_finishTimer = dom::scheduler().setTimeout(
        [this] {
          m_finishTimer = 0;
          finishComposition();
        },
        0);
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
