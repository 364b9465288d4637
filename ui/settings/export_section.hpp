#pragma once
// The settings dialog's "exportar" section: the manuscript layout card and the Word export.
#include <functional>
#include <optional>
#include <string>

#include "manuscript/format.hpp"
#include "platform/render/element.hpp"

namespace mirelo::settings {

struct ManuscriptExportSectionProps {
  std::optional<std::string> projectId;
  // The format fields the dialog loaded from the project's row; nothing while none is loaded.
  std::optional<manuscript::PartialManuscriptFormat> canvasSettings;
  // defaultManuscriptFormat overlaid with canvasSettings.
  manuscript::ManuscriptFormat effectiveCanvasSettings;
  // Held by the dialog, so switching sections during an export keeps the button disabled.
  bool isExporting = false;
  std::function<void(bool)> setIsExporting;
  bool isAccentTheme = false;
  // Asks the dialog to load canvasSettings again.
  std::function<void()> onAfterCanvasProjectUpdate;
};

ui::Element ManuscriptExportSection(const ManuscriptExportSectionProps& props);

}  // namespace mirelo::settings
