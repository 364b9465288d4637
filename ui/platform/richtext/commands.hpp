#pragma once
// Commands on the model. Each takes the state and a transaction made from it, adds its steps
// and selection, and answers whether it applies; when it answers false the transaction is to
// be dropped.
#include <string_view>

#include "platform/richtext/transform.hpp"

namespace mirelo::richtext::commands {

using Command = bool (*)(const EditorState&, Transaction&);

// --- marks
bool toggleMark(const EditorState& s, Transaction& tr, std::uint8_t mark);
// Links [from, to) to `href` (already a safe address).
bool setLink(const EditorState& s, Transaction& tr, int from, int to, const std::string& href);
bool markActive(const EditorState& s, std::uint8_t mark);

// --- blocks
bool setParagraph(const EditorState& s, Transaction& tr);
bool toggleHeading(const EditorState& s, Transaction& tr, int level);
bool toggleCodeBlock(const EditorState& s, Transaction& tr);
bool toggleBlockquote(const EditorState& s, Transaction& tr);
bool toggleList(const EditorState& s, Transaction& tr, NodeType listType);
bool setAlignment(const EditorState& s, Transaction& tr, Align align);
bool clearFormatting(const EditorState& s, Transaction& tr);
bool insertRule(const EditorState& s, Transaction& tr);
bool insertLineBreak(const EditorState& s, Transaction& tr);
// Inserts text at the selection with the marks at the cursor (no typing shortcuts).
bool insertText(const EditorState& s, Transaction& tr, std::string_view text);
Align alignmentAt(const EditorState& s);
bool inBlock(const EditorState& s, NodeType type, int level = 0);

// --- block edges
bool enter(const EditorState& s, Transaction& tr);
bool backspace(const EditorState& s, Transaction& tr);
bool deleteForward(const EditorState& s, Transaction& tr);
bool deleteSelection(const EditorState& s, Transaction& tr);
bool selectAll(const EditorState& s, Transaction& tr);

// --- typing. Inserts what the writer typed and then runs the typing shortcuts and autolinks;
// `shortcut` tells whether a typing shortcut fired (Backspace right after it undoes it).
bool typeText(const EditorState& s, Transaction& tr, std::string_view text, bool* shortcut = nullptr);
// Enter as typed: a pending autolink, "```" + Enter, then `enter`.
bool typeEnter(const EditorState& s, Transaction& tr, bool* shortcut = nullptr);

// --- paste
// Inserts a parsed document at the selection (one paragraph goes inline).
bool pasteDoc(const EditorState& s, Transaction& tr, const NodePtr& doc);
// Plain text: each line a paragraph (blank lines dropped), addresses linked; in a code block
// as is; one address onto selected text links the selection.
bool pasteText(const EditorState& s, Transaction& tr, std::string_view text);

// The position where `target` starts in `doc` (found by identity), or -1.
int positionOf(const Node& doc, const Node* target);
// Offsets in the document's text (blocks counted one apart), to keep a place in the text when
// the nodes change.
int textOffsetOf(const Node& doc, int pos);
int posAtTextOffset(const Node& doc, int offset);

}  // namespace mirelo::richtext::commands
