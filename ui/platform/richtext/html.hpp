#pragma once
// The stored HTML of a document, and reading HTML (stored, pasted or dropped) into one.
//
// The reader is a single forward pass over the text with a heap stack: linear time, no
// recursion, whatever the nesting. It builds nothing but the schema: no element, attribute,
// style or address outside it survives, and nothing is ever handed to a browser as markup.
#include <string>
#include <string_view>

#include "platform/richtext/model.hpp"

namespace mirelo::richtext {

// The document in the stored format; an empty document is "<p></p>".
std::string writeHtml(const Node& doc);
// Blocks (or inline content, written as one paragraph) of a fragment: what copy puts on the
// clipboard.
std::string writeFragmentHtml(const Fragment& content);
// Plain text of a fragment: blocks separated by a blank line, hard breaks as line breaks.
std::string writePlainText(const Fragment& content);

// Reads HTML into a normalised document.
NodePtr readHtml(std::string_view html);

// A link address as the schema keeps it: http, https and mailto only (checked after white
// space and control characters are removed, in any case); "www.example.org/x" gets
// "http://"; anything else answers "".
std::string safeLinkAddress(std::string_view raw);
// Whether `word` reads as a web address typed in text (http://, https:// or www. followed by a
// host with a dot).
bool looksLikeWebAddress(std::string_view word);

// Escapes text for HTML content (&, <, >, no-break space) or an attribute (also ").
void escapeHtml(std::string& out, std::string_view text, bool attribute);

}  // namespace mirelo::richtext
