/*
 * Plain text and size rules decide what the account section shows and what its uploads are called,
 * and one chain of storage calls cleans the avatar folder. An upload runs its bytes through
 * checkAvatar, builds a file name with avatarExtension and avatarFileName, and at the end hands
 * that bare name to pruneOldAvatars as the one to keep. Apart from the pruning, the functions keep
 * no state and reach no backend.
 */
#include "settings/account.hpp"

#include <cctype>
#include <memory>

#include "platform/backend/client.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace mirelo::settings {

std::string displayUsername(std::string_view username, const std::optional<std::string>& email,
                            std::string_view fallback) {
  std::string name(trimSpace(username));
  if (!name.empty()) return name;
  if (email) {
    const auto at = email->find('@');
    // The part before '@' is returned untrimmed, even when it is empty; only an address without
    // '@' goes on to the trimmed whole and then to the fallback.
    if (at != std::string::npos) return email->substr(0, at);
    std::string e(trimSpace(*email));
    if (!e.empty()) return e;
  }
  return std::string(fallback);
}

std::string avatarInitial(std::string_view username, const std::optional<std::string>& email,
                          std::string_view fallback) {
  std::string name(trimSpace(username));
  if (!name.empty()) return utf8::firstCharacterUpper(name);
  if (email && !email->empty()) return utf8::firstCharacterUpper(*email);
  return utf8::firstCharacterUpper(fallback);
}

AvatarCheck checkAvatar(std::string_view bytes) {
  AvatarCheck check;
  check.type = detectImageType(bytes);
  // An empty errorKey means accepted, and then type is set, which the upload relies on when it
  // dereferences it. Exactly 5242880 bytes still passes.
  if (!check.type) check.errorKey = "settings.user.avatar_invalid";
  else if (static_cast<double>(bytes.size()) > avatarMaxBytes) check.errorKey = "settings.user.avatar_too_large";
  return check;
}

std::string avatarExtension(std::string_view fileName, std::string_view contentType) {
  const auto dot = fileName.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext;
    for (char ch : fileName.substr(dot + 1)) {
      const char low = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Other characters are dropped and do not end the suffix: "photo.JP-G" gives "jpg", while
      // "notes.backup" gives six letters and falls through to the content type.
      if ((low >= 'a' && low <= 'z') || (low >= '0' && low <= '9')) ext.push_back(low);
    }
    if (!ext.empty() && ext.size() <= 5) return ext;
  }
  auto has = [&](std::string_view part) { return contentType.find(part) != std::string_view::npos; };
  if (has("png")) return "png";
  if (has("jpeg") || has("jpg")) return "jpg";
  if (has("webp")) return "webp";
  if (has("gif")) return "gif";
  return "img";
}

std::string avatarFileName(std::string_view userId, std::int64_t epochMs, std::string_view extension) {
  return "avatar-" + std::string(userId) + "-" + std::to_string(epochMs) + "." + std::string(extension);
}

bool passwordCanSave(std::string_view newPassword, std::string_view confirmPassword) {
  return utf8::characterCount(newPassword) >= 6 && utf8::characterCount(confirmPassword) >= 6 &&
         newPassword == confirmPassword;
}

std::string cleanAttachmentName(std::string_view name) {
  std::string clean;
  for (char ch : name) {
    const unsigned char u = static_cast<unsigned char>(ch);
    // Working byte by byte is enough here, since every byte of a multi-byte UTF-8 character is
    // 0x80 or above and passes unchanged.
    clean.push_back(ch == '/' || ch == '\\' || u < 0x20 || u == 0x7F ? '_' : ch);
  }
  if (clean.empty()) return "adjunto";
  constexpr std::size_t kMax = 100;
  if (utf8::characterCount(clean) <= kMax) return clean;
  const auto dot = clean.rfind('.');
  std::string ext = dot != std::string::npos && dot > 0 ? clean.substr(dot) : std::string();
  // An extension of 100 or more would leave no room for the name or make the subtraction below
  // wrap. A 120-character name ending in ".pdf" keeps its first 96 characters plus those 4.
  if (utf8::characterCount(ext) >= kMax) ext.clear();
  return utf8::firstCharacters(clean, kMax - utf8::characterCount(ext)) + ext;
}

std::string supportAttachmentPath(std::string_view userId, std::int64_t epochMs, std::string_view fileName) {
  return std::string(userId) + "/" + std::to_string(epochMs) + "_" + cleanAttachmentName(fileName);
}

std::vector<std::string> avatarsToPrune(const nlohmann::json& listing, std::string_view userId, std::string_view keep) {
  std::vector<std::string> paths;
  if (!listing.is_array()) return paths;
  for (const auto& entry : listing) {
    if (!entry.is_object()) continue;
    auto name = entry.find("name");
    auto id = entry.find("id");
    if (name == entry.end() || !name->is_string() || id == entry.end() || id->is_null()) continue;
    const std::string n = name->get<std::string>();
    if (n.empty() || n == keep) continue;
    paths.push_back(std::string(userId) + "/" + n);
  }
  return paths;
}

async::Future<void> pruneOldAvatars(const std::string& userId, const std::string& keep) {
  // The callbacks hold copies of the promise, as they may run after this function returns. Each
  // path resolves it, including a failed listing or removal, so an awaiting caller always
  // continues.
  async::Promise<void> done;
  backend::backendClient()
      .storage(std::string(avatarsBucket))
      .list(userId, backend::ListOptions{100, 0, "name", true}, [done, userId, keep](Result<nlohmann::json> r) {
        if (!r) return done.resolve();
        auto paths = avatarsToPrune(r.value(), userId, keep);
        if (paths.empty()) return done.resolve();
        backend::backendClient().storage(std::string(avatarsBucket)).remove(paths, [done](Result<nlohmann::json>) {
          done.resolve();
        });
      });
  return done.future();
}

}  // namespace mirelo::settings
