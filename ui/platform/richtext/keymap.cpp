/*
 * Maps a key press to an editor action by testing modifier combinations from the most specific to
 * plain Ctrl. Letters and digits are first reduced to one character by two helpers, with 0 for no
 * match, so that each combination needs just a small lookup.
 */
#include "platform/richtext/keymap.hpp"

#include <cstdint>

namespace mirelo::richtext {

namespace {

// The Latin letter of the key, or of the physical key when the layout gives none.
char letterOf(const KeyPress& k) {
  // A non-Latin letter takes more than one byte in UTF-8, so it fails this test and the physical
  // key decides: Cyrillic "и" on KeyB gives 'b'.
  if (k.key.size() == 1) {
    char c = k.key[0];
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') return c;
  }
  if (k.code.size() == 4 && k.code.substr(0, 3) == "Key") {
    char c = k.code[3];
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
  }
  return 0;
}

char digitOf(const KeyPress& k) {
  if (k.code.size() == 6 && k.code.substr(0, 5) == "Digit") return k.code[5];
  if (k.code.size() == 7 && k.code.substr(0, 6) == "Numpad" && k.code[6] >= '0' && k.code[6] <= '9') return k.code[6];
  return 0;
}

}  // namespace

KeyAction shortcutFor(const KeyPress& k) {
  // Tested before the Ctrl check, because Shift+Enter has to work without Ctrl.
  if (k.key == "Enter" && (k.shift || k.ctrl) && !k.alt) return KeyAction::LineBreak;
  if (!k.ctrl) return KeyAction::None;
  char digit = digitOf(k);
  if (k.alt && !k.shift) {
    // Relies on Heading1 to Heading6 being consecutive: '3' - '1' is 2, which gives Heading3.
    if (digit >= '1' && digit <= '6')
      return static_cast<KeyAction>(static_cast<int>(KeyAction::Heading1) + (digit - '1'));
    if (digit == '0') return KeyAction::Paragraph;
    if (letterOf(k) == 'c') return KeyAction::CodeBlock;
    return KeyAction::None;
  }
  if (k.alt) return KeyAction::None;
  if (k.shift) {
    if (digit == '7') return KeyAction::OrderedList;
    if (digit == '8') return KeyAction::BulletList;
    switch (letterOf(k)) {
      case 's': return KeyAction::Strike;
      case 'b': return KeyAction::Blockquote;
      case 'l': return KeyAction::AlignLeft;
      case 'e': return KeyAction::AlignCenter;
      case 'r': return KeyAction::AlignRight;
      case 'j': return KeyAction::AlignJustify;
      case 'z': return KeyAction::Redo;
      default: return KeyAction::None;
    }
  }
  switch (letterOf(k)) {
    case 'b': return KeyAction::Bold;
    case 'i': return KeyAction::Italic;
    case 'u': return KeyAction::Underline;
    case 'e': return KeyAction::Code;
    case 'z': return KeyAction::Undo;
    case 'y': return KeyAction::Redo;
    default: return KeyAction::None;
  }
}

}  // namespace mirelo::richtext
