#pragma once
// The settings dialog's "exportar" section: the manuscript layout card and the Word export. A
// view with its writes and the export; what it shows (the loaded format, the running export) is
// held by the section's registration (settings_sections.hpp) while the dialog stays open.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "manuscript/format.hpp"
#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/render/element.hpp"

namespace mirelo::manuscript {

struct ManuscriptExportSectionProps {
  std::optional<std::string> projectId;
  // The format fields loaded from the project's row; nothing while none is loaded.
  std::optional<PartialManuscriptFormat> canvasSettings;
  // defaultManuscriptFormat overlaid with canvasSettings.
  ManuscriptFormat effectiveCanvasSettings;
  // Held while the dialog is open, so switching sections during an export keeps the button
  // disabled.
  bool isExporting = false;
  std::function<void(bool)> setIsExporting;
  bool isAccentTheme = false;
  // Asks for canvasSettings to be loaded again.
  std::function<void()> onAfterCanvasProjectUpdate;
};

ui::Element ManuscriptExportSection(const ManuscriptExportSectionProps& props);

// The format fields of a project's row (canvas_size, line_height, ..., font_size); the ones
// missing or out of range are left unset.
PartialManuscriptFormat canvasSettingsFromRow(const nlohmann::json& row);

// The format the layout card shows and the export uses: the project's snapshot, else the
// defaults overlaid with the valid fields of what the dialog loaded.
ManuscriptFormat shownManuscriptFormat(const std::optional<std::string>& projectId, const ManuscriptFormat& effective);

struct WordExportFile {
  std::string bytes;
  std::string fileName;
};
// Reads the project's chapters (by order_index) and title and builds the document; fails when
// the chapters cannot be read or there are none ("No hay capítulos para exportar.").
async::Future<Result<WordExportFile>> wordManuscriptExport(const std::string& projectId,
                                                           const ManuscriptFormat& format);

// The whole export behind the button: flush pending writes, build, then the host's save dialog
// and file write, or a browser download outside the host; alerts and isExporting as they go.
async::Future<void> exportManuscript(std::optional<std::string> projectId, ManuscriptFormat format,
                                     std::function<void(bool)> setIsExporting);

// Writes one format column of the project's row. Writes of one column go out one at a time: a
// change made during a write waits (replacing an older waiting value) and is registered as a
// pending write, so the row ends with the last value.
void updateProjectConfig(const std::string& projectId, const std::string& column, double value,
                         std::function<void()> onAfterCanvasProjectUpdate);
void updateProjectConfig(const std::string& projectId, const std::string& column, const std::string& value,
                         std::function<void()> onAfterCanvasProjectUpdate);

}  // namespace mirelo::manuscript
