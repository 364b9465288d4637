#pragma once
// The relation dialog of an edge: its label, cable colour and label border colour, or its
// removal. Controlled: the caller holds the values.
#include <functional>
#include <string>

#include "blueprint/model.hpp"
#include "platform/render/element.hpp"

namespace mirelo::blueprint {

struct EdgeLabelDialogProps {
  BlueprintEdge edge;
  std::string value;
  std::function<void(std::string)> onChange;
  std::string cableColor;
  std::string labelBorderColor;
  std::function<void(std::string)> onCableColorChange;
  std::function<void(std::string)> onLabelBorderColorChange;
  std::function<void()> onSave;
  std::function<void()> onCancel;
  std::function<void()> onDeleteConnection;
};
ui::Element EdgeLabelDialog(const EdgeLabelDialogProps& props);

}  // namespace mirelo::blueprint
