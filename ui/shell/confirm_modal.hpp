#pragma once
// The shared confirmation dialog shown before every deletion. It never closes itself: the
// caller keeps what waits for confirmation and passes isOpen from it.
#include <functional>
#include <optional>
#include <string>

#include "platform/render/element.hpp"

namespace mirelo::shell {

struct ConfirmModalProps {
  bool isOpen = false;
  std::string title;
  std::string message;
  std::optional<std::string> confirmLabel;  // nothing: "common.confirm"
  std::optional<std::string> cancelLabel;   // nothing: "common.cancel"
  bool danger = true;
  int zIndex = 9999;
  std::function<void()> onConfirm;
  std::function<void()> onCancel;
};

ui::Element ConfirmModal(const ConfirmModalProps& props);

inline ui::Element confirmModal(ConfirmModalProps props) { return ui::component(ConfirmModal, std::move(props)); }

}  // namespace mirelo::shell
