#pragma once
// The sign-in screen, drawn as a closed book that opens when the pointer reaches it: sign-in
// by e-mail or user name, sign-up, the password-reset e-mail and the new password of a
// recovery session. A successful sign-in is noticed by the shell through the client's events.
#include <functional>

#include "platform/render/element.hpp"

namespace mirelo::shell {

struct AuthScreenProps {
  bool isRecoveringPassword = false;
  std::function<void(bool)> setIsRecoveringPassword;  // may be empty
};

ui::Element AuthScreen(const AuthScreenProps& props);

}  // namespace mirelo::shell
