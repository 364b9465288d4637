#include "settings/export_section.hpp"

#include "platform/render/ui.hpp"

namespace mirelo::settings {

// Filled in with the layout card and the export card.
ui::Element ManuscriptExportSection(const ManuscriptExportSectionProps&) { return ui::Element(); }

}  // namespace mirelo::settings
