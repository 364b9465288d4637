#pragma once
// The account and contact sections' rules: names shown, avatar checks and paths, the password
// rule, the support attachment's path, and the avatar folder's pruning.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "platform/core/image_type.hpp"

namespace mirelo::settings {

inline constexpr std::string_view avatarsBucket = "avatars";
inline constexpr std::string_view supportAttachmentsBucket = "support_attachments";
inline constexpr double avatarMaxBytes = 5242880;              // 5 MiB
inline constexpr double supportAttachmentMaxBytes = 10485760;  // the bucket's limit, 10 MiB

std::string displayUsername(std::string_view username, const std::optional<std::string>& email,
                            std::string_view fallback);
// Empty when there is none (the section then shows "?").
std::string avatarInitial(std::string_view username, const std::optional<std::string>& email,
                          std::string_view fallback);

// What a chosen avatar file is: the picture type from its leading bytes, or the catalog key of
// the refusal ("settings.user.avatar_invalid", "settings.user.avatar_too_large").
struct AvatarCheck {
  std::optional<ImageType> type;
  std::string errorKey;
};
AvatarCheck checkAvatar(std::string_view bytes);

// The name's last suffix (lower case, a-z and 0-9 only) when 1 to 5 long, else from the type.
std::string avatarExtension(std::string_view fileName, std::string_view contentType);
std::string avatarFileName(std::string_view userId, std::int64_t epochMs, std::string_view extension);

// True when Save may send: both at least 6 characters and equal.
bool passwordCanSave(std::string_view newPassword, std::string_view confirmPassword);

// The attachment's name for its path: slashes, backslashes and control characters become "_";
// at most 100 characters, keeping the extension; "adjunto" when nothing is left.
std::string cleanAttachmentName(std::string_view name);
std::string supportAttachmentPath(std::string_view userId, std::int64_t epochMs, std::string_view fileName);

// The paths of the user's older avatars in a folder listing (entries with an id, a name, not
// the one to keep).
std::vector<std::string> avatarsToPrune(const nlohmann::json& listing, std::string_view userId, std::string_view keep);
// Lists the user's avatar folder and removes the older files; never fails.
async::Future<void> pruneOldAvatars(const std::string& userId, const std::string& keep);

}  // namespace mirelo::settings
