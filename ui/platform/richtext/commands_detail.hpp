#pragma once
// Helpers the commands share with the typing rules (input_rules.cpp) and paste (paste.cpp);
// internal to richtext/.
#include "platform/richtext/transform.hpp"

namespace mirelo::richtext::commands::detail {

bool isSpaceChar(char c);
Marks stripLink(Marks m);
// The marks typed text takes at `pos`: those before it, but not a link whose end this is.
Marks typingMarks(const EditorState& s, int pos);
// Replaces the node at depth d of `r` (d >= 1) with `nodes`.
bool replaceNodeAt(Transaction& tr, const ResolvedPos& r, int d, Fragment nodes);

}  // namespace mirelo::richtext::commands::detail
