// The editor's view: set-up, the editor's calls (update, editable, focus) and the input log.
// Drawing is in view_draw.cpp, position mapping in view_mapping.cpp, input and composition in
// view_input.cpp, the clipboard and drops in view_clipboard.cpp.
#include "platform/richtext/view.hpp"

#include <algorithm>

#include "platform/dom/env.hpp"

namespace mirelo::richtext {

using dom::NodeId;

// ---------------------------------------------------------------- set-up

EditorView::EditorView(ViewHost& editor, NodeId root) : m_editor(editor), m_dom(dom::document()), m_root(root) {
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
  m_observer =
      m_dom.observeMutations(root, dom::MutationOptions{.childList = true, .subtree = true, .characterData = true},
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

void EditorView::update(const EditorState& prev) {
  const EditorState& s = m_editor.state();
  bool redraw = !m_top;
  if (m_top && !m_composing && !m_finishPending && !m_queueRead) {
    // A change of the page not read back before this one: the model's version is drawn.
    bool unplaced = false;
    for (VNode* vn : touchedBlocks(takeMutations(), unplaced)) markDirty(vn);
    redraw = unplaced;
  }
  // A document grown long (or set) without chunks is drawn again, once, in chunks; one grown
  // short again, without them.
  const std::size_t blocks = s.doc->content.size();
  if (m_top && !m_composing && !m_finishPending &&
      (m_chunks.empty() ? blocks > 2 * kChunkBlocks : blocks < kChunkBlocks / 2))
    redraw = true;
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
      m_selectionTimer = dom::scheduler().setTimeout(
          [this] {
            m_selectionTimer = 0;
            flushSelection();
          },
          100);
    }
  } else if (m_writeSelection) {
    m_selectionPending = false;
    writeSelection();
  }
  m_writeSelection = true;
  m_scroll = false;
}

}  // namespace mirelo::richtext
