#pragma once
// The settings dialog's own sections. They are views: the dialog holds their state and hands
// it down with the handlers that change it.
#include <functional>
#include <optional>
#include <string>

#include "platform/render/ui.hpp"

namespace mirelo::settings {

// The user name and avatar read from the account's metadata.
struct AccountMetadata {
  std::string username;
  std::optional<std::string> avatarUrl;
  bool avatarImgFailed = false;
  bool operator==(const AccountMetadata&) const = default;
};

}  // namespace mirelo::settings
