// Pasting a parsed document or plain text at the selection.
#include "platform/richtext/commands.hpp"

#include <algorithm>

#include "common/utf8.hpp"
#include "platform/richtext/commands_detail.hpp"
#include "platform/richtext/html.hpp"

namespace mirelo::richtext::commands {

using namespace detail;

// Places the blocks of `doc` at the caret, deleting a selected range first in the same
// transaction. It takes one of three routes: plain text into a code block, inline content for a
// single textblock, or a split of the target around the pasted blocks. pasteText ends here too
// once it has built its paragraphs.
bool pasteDoc(const EditorState& s, Transaction& tr, const NodePtr& doc) {
  if (!doc) return false;
  if (!s.selection.empty() && !deleteSelection(s, tr)) return false;
  // Read from the transaction, not from `s`, because the deletion may have moved the caret.
  int at = tr.selection().head;
  ResolvedPos r = resolve(*tr.doc(), at);
  const Node& tb = r.parent();
  if (!tb.isTextblock()) return false;
  Fragment blocks = doc->content;
  // A trailing empty paragraph added by normalisation is not part of what was copied.
  if (blocks.size() > 1 && blocks.back()->type == NodeType::Paragraph && blocks.back()->contentSize == 0)
    blocks.pop_back();
  if (tb.type == NodeType::CodeBlock) {
    std::string text;
    for (std::size_t i = 0; i < blocks.size(); ++i) text += (i ? "\n" : "") + blocks[i]->textContent();
    return tr.insertText(text, at, at, {});
  }
  // A lone paragraph or heading gives only its inline content, so the target keeps its own type.
  // Without the removal of the trailing paragraph above, a copied heading would count as two
  // blocks and split the target.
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
  // Only a paragraph merges into the head, which keeps the target's type; a pasted heading, list
  // or code block stays a block of its own.
  if (blocks.front()->type == NodeType::Paragraph) {
    Fragment c = headBlock->content;
    for (const auto& n : blocks.front()->content) appendInline(c, n);
    headBlock = withContent(tb, c);
    first = 1;
  }
  // An empty head is dropped, so a list pasted into an empty paragraph leaves no blank line above
  // it. Inside a list item it stays, because an item has to begin with a paragraph.
  if (headBlock->contentSize > 0 || first == 1 || r.node(d - 1).type == NodeType::ListItem) nodes.push_back(headBlock);
  for (std::size_t k = first; k < last; ++k) nodes.push_back(blocks[k]);
  int caretOffset = 0;
  NodePtr tailBlock;
  if (first < last && blocks[last - 1]->type == NodeType::Paragraph && last - 1 >= first) {
    Fragment c = blocks[last - 1]->content;
    // Measured before the tail is added, so the caret lands between the pasted and the old text.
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
  // For X and Y pasted as paragraphs into <p>a|b</p>, `before` is 0 and <p>aX</p> has size 4; 1
  // more enters the last block and 1 passes Y, giving caret 6.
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
  if (!s.selection.empty() && s.selection.kind == Selection::Kind::Text &&
      trimmed.find_first_of(" \t\n") == std::string::npos && looksLikeWebAddress(trimmed)) {
    std::string href = safeLinkAddress(trimmed);
    if (!href.empty() && setLink(s, tr, s.selection.from(), s.selection.to(), href)) {
      // Marks take up no positions, so the old selection still covers the same text.
      tr.setSelection(s.selection);
      return true;
    }
  }
  Fragment blocks;
  std::size_t start = 0;
  // The extra pass at i == norm.size() ends the last line, which may have no newline after it.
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
  // Blank text is refused before the transaction is touched, so a selection survives it.
  if (blocks.empty()) return false;
  return pasteDoc(s, tr, makeDoc(std::move(blocks)));
}

}  // namespace mirelo::richtext::commands
