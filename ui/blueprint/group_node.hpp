#pragma once
// The frame's node component and the dialog that asks what happens to a frame's contents.
#include <functional>
#include <string>

#include "platform/canvas/canvas.hpp"

namespace mirelo::blueprint {

ui::Element GroupNode(const canvas::NodeProps& props);

struct GroupDeleteDialogProps {
  bool isOpen = false;
  std::string title;
  std::string message;
  std::string keepContentsLabel;
  std::string deleteAllLabel;
  std::string cancelLabel;
  std::function<void()> onKeepContents;
  std::function<void()> onDeleteAll;
  std::function<void()> onCancel;
};
ui::Element GroupDeleteDialog(const GroupDeleteDialogProps& props);

}  // namespace mirelo::blueprint
