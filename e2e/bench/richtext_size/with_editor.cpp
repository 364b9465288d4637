// Size probe: the same page with the rich-text editor and every command it offers.
#include "platform/dom/browser.hpp"
#include "platform/render/ui.hpp"
#include "platform/bridge/bridge.hpp"
#include "platform/richtext/editor.hpp"
using namespace mirelo;
using namespace mirelo::ui;
// Shows a click counter next to a rich-text editor, with one click handler that calls the editor's
// commands in turn, so the code behind them is referenced by the program. The label also reads the
// toolbar state and whether the editor is empty, and main mounts the component under the element
// with id root.
Element App() {
  auto s = useState(0);
  richtext::RichTextEditor& ed = richtext::useRichTextEditor({"Start", true});
  richtext::ToolbarState t = richtext::useToolbarState(ed);
  // The handler runs after App has returned: s is held by copy, and ed refers to the editor the
  // hook returned, not to a local of App.
  return div({onClick([s, &ed] {
               s.set(*s + 1);
               ed.toggleBold();
               ed.toggleItalic();
               ed.toggleStrike();
               ed.toggleUnderline();
               ed.toggleCode();
               ed.toggleHeading(2);
               ed.toggleBlockquote();
               ed.toggleBulletList();
               ed.toggleOrderedList();
               ed.toggleCodeBlock();
               ed.insertRule();
               ed.insertLineBreak();
               ed.insertText("x");
               ed.setAlignment(richtext::Align::Center);
               ed.clearFormatting();
               ed.undo();
               ed.redo();
               ed.setParagraph();
               ed.setContent(ed.html());
               ed.setEditable(!ed.isEditable());
               ed.focus();
               ed.setPlaceholder("x");
             })},
             {std::to_string(*s) + (t.bold ? "b" : "") + (ed.isEmpty() ? "e" : ""), richtext::richTextArea(ed)});
}
int main() {
  if (bridge::isDesktopHost()) bridge::invoke("x");
  dom::installBrowserEnv();
  // Static, so the root is not destroyed when main returns, as a local would be.
  static Root root(dom::document().byId("root"));
  root.render(component(App));
}
