#pragma once
// The keyboard shortcuts, by key, physical key and modifiers. Letters match the key in any
// case (or the physical key when the layout gives no Latin letter); digits match the physical
// key, so Ctrl+Shift+7 and Ctrl+Alt+1 work on every layout.
#include <cstdint>
#include <string_view>

namespace mirelo::richtext {

enum class KeyAction : std::uint8_t {
  None,
  Bold,
  Italic,
  Underline,
  Strike,
  Code,
  Heading1,
  Heading2,
  Heading3,
  Heading4,
  Heading5,
  Heading6,
  Paragraph,
  Blockquote,
  OrderedList,
  BulletList,
  CodeBlock,
  AlignLeft,
  AlignCenter,
  AlignRight,
  AlignJustify,
  LineBreak,
  Undo,
  Redo,
};

struct KeyPress {
  std::string_view key;   // KeyboardEvent.key
  std::string_view code;  // KeyboardEvent.code
  bool ctrl = false;      // Ctrl, or Cmd on a Mac keyboard
  bool shift = false;
  bool alt = false;
};

KeyAction shortcutFor(const KeyPress& k);

}  // namespace mirelo::richtext
