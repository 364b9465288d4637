#pragma once
// The furniture floating around the chapter editor's page: the chapters panel, the two notes
// panels, the floating toolbar and the control island, each drawn into the document's body at
// its layout position.
#include <array>
#include <memory>
#include <string>

#include "manuscript/editor_core.hpp"
#include "manuscript/editor_view.hpp"
#include "manuscript/layout.hpp"
#include "platform/i18n/i18n.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/theme.hpp"

namespace mirelo::manuscript {

// Element refs and the one-resize-at-a-time flag of a screen's furniture.
struct FurnitureRefs {
  ui::NodeRef* chapters = nullptr;
  ui::NodeRef* notes = nullptr;
  ui::NodeRef* chapterNotes = nullptr;
  ui::NodeRef* toolbar = nullptr;
  ui::NodeRef* island = nullptr;
  std::shared_ptr<bool> resizing;
};

struct FurnitureProps {
  std::shared_ptr<EditorCore> core;
  std::shared_ptr<ChapterMenus> menus;
  std::shared_ptr<EditorLayoutState> layout;
  FurnitureRefs refs;
  bool canEdit = false;
  std::string localeName;
};

ui::Element ChaptersPanel(const FurnitureProps& p, const i18n::Translator& t);
ui::Element ProjectNotesPanel(const FurnitureProps& p, const i18n::Translator& t);
ui::Element ChapterNotesPanel(const FurnitureProps& p, const i18n::Translator& t);

struct SheetState {
  const SheetColour* sheet = nullptr;  // the current theme's, if it has one
  bool on = false;
  std::function<void()> toggle;
};
ui::Element ControlIsland(const FurnitureProps& p, const SheetState& sheet, const i18n::Translator& t);

// The toolbar where it stands: in the strip (with its drag handle) while it has no position,
// else a fixed element for the portal and an empty space for the strip.
struct PlacedToolbar {
  ui::Element inStrip;
  ui::Element floating;
};
PlacedToolbar placeToolbar(const FurnitureProps& p, ui::Element menuBar);

}  // namespace mirelo::manuscript
