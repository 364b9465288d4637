/*
 * Turns marked test strings into editor states and back. Parsing swaps the visible marks for
 * private-use characters, reads the HTML, then finds and removes them one at a time to learn the
 * selection. Showing does the reverse on its own reference to the document: it inserts the
 * characters at the selection, writes the HTML and swaps the visible marks back in. Both
 * directions depend on order, because a marker still in the text shifts what follows it by three
 * bytes.
 */
#include "notation.hpp"

#include "platform/richtext/html.hpp"

namespace mirelo::richtext::testing {

namespace {

// Private-use characters stand for the markers while the HTML is read.
const std::string kAnchor = "\xEE\x80\x80";
const std::string kHead = "\xEE\x80\x81";
const std::string kCaret = "\xEE\x80\x82";

// The search goes on after the inserted text, so a replacement is not scanned again. The text to
// find must not be empty.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  for (std::size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
    s.replace(i, from.size(), to);
  return s;
}

// Finds and removes a marker; answers its position or -1.
int takeMarker(NodePtr& doc, const std::string& marker) {
  for (const auto& tb : textblocks(*doc)) {
    int pos = tb.start;
    for (const auto& c : tb.node->content) {
      if (c->isText()) {
        std::size_t at = c->text.find(marker);
        if (at != std::string::npos) {
          int p = pos + static_cast<int>(at);
          // Positions count bytes, so the byte offset found in the text can be used directly. The
          // function returns at once because the loop walks the document that was just replaced.
          NodePtr next = replaceStep(p, p + static_cast<int>(marker.size()), {}).apply(*doc);
          doc = next;
          return p;
        }
      }
      pos += c->size;
    }
  }
  return -1;
}

}  // namespace

EditorState parse(std::string_view marked) {
  std::string html = replaceAll(replaceAll(replaceAll(std::string(marked), "[", kAnchor), "]", kHead), "|", kCaret);
  NodePtr doc = readHtml(html);
  int caret = takeMarker(doc, kCaret);
  int anchor = takeMarker(doc, kAnchor);
  int head = takeMarker(doc, kHead);
  // The anchor was measured with the head's marker still in the text. In "<p>]a[b</p>" it is found
  // at 5 and the head at 1, so the anchor becomes 5 - 3 = 2, right after "a".
  if (anchor >= 0 && head >= 0 && head < anchor) anchor -= static_cast<int>(kHead.size());
  EditorState s;
  s.doc = normalise(doc);
  if (caret >= 0) s.selection = Selection::caret(caret);
  else if (anchor >= 0 && head >= 0) s.selection = Selection::text(anchor, head);
  else s.selection = validSelection(*s.doc, Selection::caret(0));
  return s;
}

std::string show(const NodePtr& doc) { return writeHtml(*doc); }

std::string show(const EditorState& state) {
  NodePtr doc = state.doc;
  const Selection& sel = state.selection;
  if (sel.kind == Selection::Kind::Node) {
    std::string html = writeHtml(*doc);
    return "{hr}" + html;
  }
  // A marker takes the marks of the text it belongs to: the start of a range those after it,
  // the end and a caret those before it.
  auto insert = [&](int pos, const std::string& marker) {
    ResolvedPos r = resolve(*doc, pos);
    NodePtr before = r.nodeBefore(), after = r.nodeAfter();
    bool opening = marker == kAnchor ? sel.anchor < sel.head : marker == kHead ? sel.head < sel.anchor : false;
    // At the edge of a block one side has no node, so the other side's marks are used; without
    // inline text on either side the marker is plain.
    NodePtr src = opening ? (after ? after : before) : (before ? before : after);
    Marks m = src && src->isInline() ? src->marks : Marks{};
    NodePtr next = replaceStep(pos, pos, {makeText(marker, m)}).apply(*doc);
    if (next) doc = next;
  };
  if (sel.empty()) {
    insert(sel.head, kCaret);
  } else if (sel.anchor > sel.head) {
    insert(sel.anchor, kAnchor);
    insert(sel.head, kHead);
  } else {
    // The later end goes in first, so the earlier position stays valid. With anchor 2 and head 3,
    // inserting the anchor first would put position 3 inside its three bytes.
    insert(sel.head, kHead);
    insert(sel.anchor, kAnchor);
  }
  std::string html = writeHtml(*doc);
  return replaceAll(replaceAll(replaceAll(html, kAnchor, "["), kHead, "]"), kCaret, "|");
}

}  // namespace mirelo::richtext::testing
