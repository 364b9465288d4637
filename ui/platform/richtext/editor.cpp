/*
 * Holds one document state and funnels its replacements through replaceState, which swaps the
 * state, updates the mounted view and then tells subscribers. Formatting commands reach it by way
 * of run, which builds a transaction, and dispatch, which records history; undo, redo and
 * setContent build a whole state and go there directly. The view comes and goes with mount and
 * unmount while document, history and subscriptions stay in the editor. The component helpers at
 * the end tie that lifetime to rendering: one keeps an editor across renders, one mounts it into
 * an element, and one redraws a toolbar when its state differs.
 */
#include "platform/richtext/editor.hpp"

#include "platform/bridge/bridge.hpp"
#include "platform/dom/env.hpp"
#include "platform/richtext/commands.hpp"
#include "platform/richtext/html.hpp"
#include "platform/richtext/view.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>
#endif

namespace mirelo::richtext {

namespace cmd = commands;

// m_editable reads m_options, not the moved-from parameter, so m_options has to stay declared
// before it in the class.
RichTextEditor::RichTextEditor(EditorOptions options)
    : m_options(std::move(options)), m_editable(m_options.editable), m_state(EditorState::create(emptyDoc())) {}

// The view holds a reference to this editor, so it goes first, while the subscribers and the other
// members still exist.
RichTextEditor::~RichTextEditor() { m_view.reset(); }

// A clock given through setClock wins over the scheduler's; with neither, the time is a constant
// 0.
double RichTextEditor::now() const {
  if (m_now) return m_now();
  dom::Scheduler* s = dom::env().scheduler;
  return s ? s->monotonic() : 0;
}

void RichTextEditor::mount(dom::NodeId element) {
  // Mounting again into the same element keeps the existing view; a different element gets a new
  // view built from the current state.
  if (m_view && m_view->root() == element) return;
  m_view.reset();
  if (element == dom::kNoNode) return;
  m_view = std::make_unique<EditorView>(*this, element);
}

void RichTextEditor::unmount() { m_view.reset(); }

dom::NodeId RichTextEditor::element() const { return m_view ? m_view->root() : dom::kNoNode; }

void RichTextEditor::setContent(std::string_view html) {
  NodePtr doc = readHtml(html);
  EditorState next;
  next.doc = doc;
  int offset = 0;
  bool focused = hasFocus();
  // The caret is carried over as a text offset, measured in the old document before it is
  // replaced, because node positions need not match between the two. Without focus the caret goes
  // to the start.
  if (focused) offset = cmd::textOffsetOf(*m_state.doc, m_state.selection.head);
  next.selection = validSelection(*doc, Selection::caret(focused ? cmd::posAtTextOffset(*doc, offset) : 0));
  // Another text: what could be undone belongs to the one before.
  m_history.clear();
  // Passing false holds back Change, but Selection still fires because the document pointer
  // differs. The history is already empty by then, so a toolbar asking canUndo from that callback
  // gets the new answer.
  replaceState(std::move(next), false);
}

const std::string& RichTextEditor::html() const {
  // The cache is keyed on the document pointer, so moving the selection costs no rewrite. The
  // returned reference is to the cache itself: a later call after an edit overwrites the text, so
  // copy it to keep it.
  if (m_htmlDoc != m_state.doc) {
    m_html = writeHtml(*m_state.doc);
    m_htmlDoc = m_state.doc;
  }
  return m_html;
}

// A lone empty heading or list does not count as empty; the single block has to be a paragraph.
bool RichTextEditor::isEmpty() const {
  const Node& d = *m_state.doc;
  return d.childCount() == 1 && d.child(0).type == NodeType::Paragraph && d.child(0).contentSize == 0;
}

const Fragment& RichTextEditor::blocks() const { return m_state.doc->content; }

void RichTextEditor::setEditable(bool editable) {
  if (m_editable == editable) return;
  m_editable = editable;
  if (m_view) m_view->setEditable(editable);
  // Editability is part of ToolbarState, so toolbars are told through the selection topic though
  // the selection stays put.
  emit(Topic::Selection);
}

void RichTextEditor::focus() {
  if (m_view) m_view->focus();
}

bool RichTextEditor::hasFocus() const { return m_view && m_view->hasFocus(); }

void RichTextEditor::setPlaceholder(std::string text) {
  if (m_options.placeholder == text) return;
  m_options.placeholder = std::move(text);
  if (m_view) m_view->refreshPlaceholder();
}

bool RichTextEditor::run(const std::function<bool(const EditorState&, Transaction&)>& command) {
  if (!m_editable) return false;
  // Must come before the transaction is made: reading pending input can replace m_state, and a
  // transaction made earlier would start from an outdated document.
  if (m_view) m_view->readPending();
  Transaction tr(m_state);
  if (!command(m_state, tr)) return false;
  return dispatch(tr);
}

bool RichTextEditor::toggleMark(MarkBit mark) {
  return run([mark](const EditorState& s, Transaction& tr) { return cmd::toggleMark(s, tr, mark); });
}
bool RichTextEditor::setParagraph() { return run(cmd::setParagraph); }
bool RichTextEditor::toggleHeading(int level) {
  return run([level](const EditorState& s, Transaction& tr) { return cmd::toggleHeading(s, tr, level); });
}
bool RichTextEditor::toggleBlockquote() { return run(cmd::toggleBlockquote); }
bool RichTextEditor::toggleBulletList() {
  return run([](const EditorState& s, Transaction& tr) { return cmd::toggleList(s, tr, NodeType::BulletList); });
}
bool RichTextEditor::toggleOrderedList() {
  return run([](const EditorState& s, Transaction& tr) { return cmd::toggleList(s, tr, NodeType::OrderedList); });
}
bool RichTextEditor::toggleCodeBlock() { return run(cmd::toggleCodeBlock); }
bool RichTextEditor::insertRule() { return run(cmd::insertRule); }
bool RichTextEditor::insertLineBreak() { return run(cmd::insertLineBreak); }
bool RichTextEditor::insertText(std::string_view text) {
  std::string t = sanitizeUtf8(text);
  return run([&t](const EditorState& s, Transaction& tr) { return cmd::insertText(s, tr, t); });
}
bool RichTextEditor::setAlignment(Align align) {
  return run([align](const EditorState& s, Transaction& tr) { return cmd::setAlignment(s, tr, align); });
}
bool RichTextEditor::clearFormatting() { return run(cmd::clearFormatting); }

bool RichTextEditor::undo() {
  if (!m_editable) return false;
  if (m_view) m_view->readPending();
  // Undo bypasses dispatch, so stepping back is not itself recorded as a new edit. It still
  // reports Change, since the content differs for a host that saves it.
  auto s = m_history.undo(m_state);
  if (!s) return false;
  replaceState(std::move(*s), true);
  return true;
}

bool RichTextEditor::redo() {
  if (!m_editable) return false;
  if (m_view) m_view->readPending();
  auto s = m_history.redo(m_state);
  if (!s) return false;
  replaceState(std::move(*s), true);
  return true;
}

bool RichTextEditor::isMarkActive(MarkBit mark) const { return cmd::markActive(m_state, mark); }
bool RichTextEditor::isAlignActive(Align align) const { return cmd::alignmentAt(m_state) == align; }
// The level matters for headings only; the other kinds ignore it.
bool RichTextEditor::isBlockActive(BlockKind kind, int level) const {
  switch (kind) {
    case BlockKind::Paragraph: return cmd::inBlock(m_state, NodeType::Paragraph);
    case BlockKind::Heading: return cmd::inBlock(m_state, NodeType::Heading, level);
    case BlockKind::Blockquote: return cmd::inBlock(m_state, NodeType::Blockquote);
    case BlockKind::BulletList: return cmd::inBlock(m_state, NodeType::BulletList);
    case BlockKind::OrderedList: return cmd::inBlock(m_state, NodeType::OrderedList);
    case BlockKind::CodeBlock: return cmd::inBlock(m_state, NodeType::CodeBlock);
  }
  return false;
}
bool RichTextEditor::canUndo() const { return m_history.canUndo(); }
bool RichTextEditor::canRedo() const { return m_history.canRedo(); }

bool RichTextEditor::dispatch(Transaction& tr) {
  EditorState next = m_state.apply(tr);
  // Steps alone are not enough: a transaction that ends on the same document pointer counts as
  // unchanged, so it adds no history and no Change.
  bool changed = tr.docChanged() && next.doc != m_state.doc;
  // A read-only editor still accepts selection moves, and document changes marked silent.
  if (changed && !m_editable && !tr.silent) return false;
  // Recording comes before replaceState because it needs the state as it was before the edit.
  if (changed && tr.addToHistory) m_history.record(m_state, next.selection, now(), tr.joinHistory);
  replaceState(std::move(next), changed && !tr.silent);
  return true;
}

void RichTextEditor::replaceState(EditorState next, bool changed) {
  // The old state is kept so the view can compare it with the new one, which is already in m_state
  // when the view and the callbacks read it.
  EditorState prev = std::move(m_state);
  m_state = std::move(next);
  if (m_view) m_view->update(prev);
  if (changed) emit(Topic::Change);
  // Stored marks are compared for presence first, then by value, so neither optional is read while
  // empty. The last test catches silent edits and setContent, where changed is false.
  if (changed || !(prev.selection == m_state.selection) ||
      prev.storedMarks.has_value() != m_state.storedMarks.has_value() ||
      (prev.storedMarks && !(*prev.storedMarks == *m_state.storedMarks)) || prev.doc != m_state.doc)
    emit(Topic::Selection);
}

void RichTextEditor::notifyFocus(bool focused) { emit(focused ? Topic::Focus : Topic::Blur); }

int RichTextEditor::subscribe(Topic topic, Callback fn) {
  // Ids only grow and the map is ordered by id, so callbacks run in the order they subscribed.
  int id = m_nextSubscriber++;
  m_subscribers.emplace(id, std::make_pair(topic, std::move(fn)));
  return id;
}
int RichTextEditor::onChange(Callback fn) { return subscribe(Topic::Change, std::move(fn)); }
int RichTextEditor::onSelectionChange(Callback fn) { return subscribe(Topic::Selection, std::move(fn)); }
int RichTextEditor::onFocus(Callback fn) { return subscribe(Topic::Focus, std::move(fn)); }
int RichTextEditor::onBlur(Callback fn) { return subscribe(Topic::Blur, std::move(fn)); }
void RichTextEditor::unsubscribe(int id) { m_subscribers.erase(id); }

void RichTextEditor::emit(Topic topic) {
  // A callback may unsubscribe (itself or others): call on a copy of the ids.
  std::vector<int> ids;
  for (const auto& [id, sub] : m_subscribers)
    if (sub.first == topic) ids.push_back(id);
  for (int id : ids) {
    // Looked up again each time: if ids 1, 2 and 3 are listed and 1 unsubscribes 2, the lookup for
    // 2 fails and 3 still runs. A subscriber added meanwhile waits for the next event.
    auto it = m_subscribers.find(id);
    if (it != m_subscribers.end()) {
      // Copied because a callback that unsubscribes itself erases the stored function while it is
      // still running.
      Callback fn = it->second.second;
      fn();
    }
  }
}

// ---------------------------------------------------------------- links

namespace {
// A function-local static is built on first use, so an opener can be set even during static
// initialisation.
std::function<void(const std::string&)>& linkOpener() {
  static std::function<void(const std::string&)> fn;
  return fn;
}
}  // namespace

void setLinkOpener(std::function<void(const std::string&)> opener) { linkOpener() = std::move(opener); }

// An installed opener takes precedence everywhere. Without one, a desktop host does nothing and a
// browser build opens a new tab that gets neither an opener handle nor a referrer.
void openLink(const std::string& href) {
  if (linkOpener()) {
    linkOpener()(href);
    return;
  }
  if (bridge::isDesktopHost()) return;
#ifdef __EMSCRIPTEN__
  emscripten::val::global("window").call<void>("open", href, std::string("_blank"), std::string("noopener,noreferrer"));
#endif
}

// ---------------------------------------------------------------- components

RichTextEditor& useRichTextEditor(const EditorOptions& options) {
  // Only the placeholder follows later renders; editable and className are taken from the first
  // one, so use setEditable to change the former afterwards.
  auto& holder = ui::useRef<std::shared_ptr<RichTextEditor>>();
  if (!holder.current) holder.current = std::make_shared<RichTextEditor>(options);
  else holder.current->setPlaceholder(options.placeholder);
  return *holder.current;
}

namespace {

// The editor is borrowed, so it must outlive the area that shows it.
struct AreaProps {
  RichTextEditor* editor;
  ui::Props props;
};

ui::Element RichTextArea(const AreaProps& p) {
  ui::NodeRef& node = ui::useRef<dom::NodeId>();
  RichTextEditor* editor = p.editor;
  // Mounting waits for the effect because the element's id is known only once it has been created.
  // Passing another editor runs the cleanup for the old one before the new one mounts.
  ui::useEffect(
      [&node, editor] {
        editor->mount(node.current);
        return ui::Cleanup([editor] { editor->unmount(); });
      },
      ui::deps(editor));
  ui::Props props = p.props;
  props.push_back(ui::ref(node));
  props.push_back(ui::cls(editor->className()));
  return ui::unmanaged("div", std::move(props));
}

}  // namespace

ui::Element richTextArea(RichTextEditor& editor, ui::Props props) {
  return ui::component(RichTextArea, AreaProps{&editor, std::move(props)});
}

ToolbarState toolbarState(const RichTextEditor& editor) {
  ToolbarState t;
  t.editable = editor.isEditable();
  t.bold = editor.isMarkActive(kBold);
  t.italic = editor.isMarkActive(kItalic);
  t.underline = editor.isMarkActive(kUnderline);
  t.strike = editor.isMarkActive(kStrike);
  t.code = editor.isMarkActive(kCode);
  t.align = cmd::alignmentAt(editor.state());
  t.canUndo = editor.canUndo();
  t.canRedo = editor.canRedo();
  return t;
}

ToolbarState useToolbarState(RichTextEditor& editor) {
  auto shown = ui::useState(toolbarState(editor));
  RichTextEditor* ed = &editor;
  ui::useEffect(
      [ed, shown] {
        auto check = [ed, shown] {
          ToolbarState t = toolbarState(*ed);
          // Typing fires both topics, yet seldom redraws: the first letter may turn canUndo from
          // false to true, while further letters in the same formatting give an equal state and
          // set nothing.
          if (!(t == *shown)) shown.set(t);
        };
        int a = ed->onSelectionChange(check);
        int b = ed->onChange(check);
        return ui::Cleanup([ed, a, b] {
          ed->unsubscribe(a);
          ed->unsubscribe(b);
        });
      },
      ui::deps(ed));
  // Read afresh instead of from shown, which serves to trigger the redraw, so a render for some
  // other reason also gets current values.
  return toolbarState(editor);
}

}  // namespace mirelo::richtext
