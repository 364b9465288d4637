// Copy, cut, paste, and dragging text within the editor or dropping it in.
#include "platform/richtext/view.hpp"

#include "platform/dom/env.hpp"
#include "platform/richtext/commands.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::richtext {

namespace cmd = commands;

// Works inside the deepest node that holds both ends of the selection. Positions are made relative
// to that node's content: if it starts at 10, a selection of 12 to 15 cuts 2 to 5. An empty
// selection gives an empty fragment, which callers take as nothing to copy.
Fragment EditorView::selectionSlice() const {
  const EditorState& s = m_editor.state();
  int from = s.selection.from(), to = s.selection.to();
  if (from >= to) return {};
  ResolvedPos f = resolve(*s.doc, from);
  int d = f.sharedDepth(to);
  const Node& parent = f.node(d);
  Fragment cut = cutFragment(parent.content, from - f.start(d), to - f.start(d));
  // A cut through a list yields bare items, so they go back into a list of the same kind.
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
  // Cancelled even with nothing selected, so the browser never cuts from the page by itself.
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
    // When the command refuses the parsed HTML, the plain text below gets its turn.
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
  // Cleared before any early return, or a later drop from elsewhere would pass for a move.
  m_dragging = false;
  if (!m_editor.isEditable()) return;
  auto at = posFromDom(m_dom.caretAtPoint(e.clientX(), e.clientY()));
  const EditorState& s = m_editor.state();
  // A point that maps to no position falls back to the selection's head.
  int drop = at ? *at : s.selection.head;
  std::string html = e.transferData("text/html");
  std::string text = e.transferData("text/plain");
  NodePtr doc = html.empty() ? nullptr : readHtml(html);
  if (!doc && text.empty()) return;
  // Both edges count: with 5 to 9 dragged, a drop at 5 or 9 changes nothing.
  if (moving && drop >= m_dragFrom && drop <= m_dragTo) return;  // onto itself
  int from = m_dragFrom, to = m_dragTo;
  runInput([&](const EditorState& st, Transaction& tr) {
    int target = drop;
    if (moving) {
      // One step: the text leaves its place and lands at the drop point.
      if (!tr.deleteRange(from, to)) return false;
      // The drop point was measured before the deletion. With 5 to 9 taken out of one paragraph, a
      // drop at 12 becomes 8, while one at 3 stays.
      target = tr.map(drop, drop >= to ? 1 : -1);
      if (drop > from && drop < to) target = from;
    }
    // The paste commands read the document and caret from the state they get, so it must match the
    // transaction after the deletion.
    EditorState mid = st;
    mid.doc = tr.doc();
    mid.selection = validSelection(*tr.doc(), Selection::caret(target));
    tr.setSelection(mid.selection);
    // If the paste is refused, runInput dispatches nothing and the dragged text stays where it
    // was.
    if (doc) return cmd::pasteDoc(mid, tr, doc);
    return cmd::pasteText(mid, tr, text);
  });
}

}  // namespace mirelo::richtext
