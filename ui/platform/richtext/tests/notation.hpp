#pragma once
// Documents written compactly for tests: our HTML with the selection marked in the text.
// "|" is a caret, "[" the anchor and "]" the head of a text selection ("<p>a[b]c</p>").
#include <string>
#include <string_view>

#include "platform/richtext/transform.hpp"

namespace mirelo::richtext::testing {

EditorState parse(std::string_view marked);
// The state's HTML with its selection marked the same way (a node selection shows as "{hr}").
std::string show(const EditorState& state);
std::string show(const NodePtr& doc);

}  // namespace mirelo::richtext::testing
