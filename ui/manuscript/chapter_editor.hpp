#pragma once
// The chapter editor: one project's manuscript, one chapter at a time, on a page drawn in the
// project's manuscript format, saved as the writer types.
#include <cstddef>
#include <map>
#include <utility>
#include <vector>
#include <string>

#include "platform/render/ui.hpp"
#include "platform/richtext/editor.hpp"
#include "shell/ports.hpp"

namespace mirelo::manuscript {

inline constexpr double kAutosaveDelayMs = 500;
inline constexpr double kLiveCountDelayMs = 200;
inline constexpr double kProjectEditedDelayMs = 800;
inline constexpr double kToastHideMs = 1000;
inline constexpr double kProjectNotesDelayMs = 1000;
inline constexpr double kChapterNotesDelayMs = 1500;

// The screen of the workspace tab "canvas"; the project id comes from the route.
ui::Element ChapterEditorScreen(const shell::ChapterEditorScreenProps& props);

// The same with what the workspace already knows.
struct ChapterEditorProps {
  std::string projectId;
  std::string userId;
  shell::ProjectAccess access = shell::ProjectAccess::Loading;
  bool operator==(const ChapterEditorProps&) const = default;
};
ui::Element ChapterEditor(const ChapterEditorProps& props);

// The formatting toolbar over an editor.
struct EditorMenuBarProps {
  richtext::RichTextEditor* editor = nullptr;
  bool operator==(const EditorMenuBarProps&) const = default;
};
ui::Element EditorMenuBar(const EditorMenuBarProps& props);

// Words of a document counted per top-level block; the blocks an edit left shared at the
// document's start and end keep their figures. Equals countWords of the document's HTML.
class BlockWordCounter {
 public:
  std::size_t count(const richtext::Fragment& blocks);

 private:
  std::vector<std::pair<richtext::NodePtr, std::size_t>> m_blocks;
  std::size_t m_total = 0;
};

// Registers the area with the shell.
void installManuscriptArea();

}  // namespace mirelo::manuscript
