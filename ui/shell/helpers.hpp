#pragma once
// Small pieces every screen shares, written once so that every screen behaves the same.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/async/future.hpp"
#include "common/result.hpp"
#include "platform/dom/storage.hpp"

namespace mirelo::shell {

using Json = nlohmann::json;

// "viewer", "reader" and "lector" in any case are read-only; every other role may edit.
bool isReadOnlyRole(std::string_view role);

// The marker that both recognises a public storage address and separates bucket and path.
inline constexpr std::string_view kStoragePublicMarker = "/storage/v1/object/public/";

struct StorageObject {
  std::string bucket;
  std::string path;
  bool operator==(const StorageObject&) const = default;
};
std::optional<StorageObject> parseStoragePublicUrl(std::string_view address);

// Removes the stored file behind a public address. Never fails: addresses that are not
// storage addresses are left alone silently, everything else ends in a console warning.
async::Future<void> deleteSupabaseFile(std::optional<std::string> address);

// Words of an HTML text: tags are removed; a tag that opens or closes a block (paragraph,
// heading, list item, quote, pre, div, table cell, list, table row) and a line break separate
// words, inline tags do not; character entities are decoded; the pieces between runs of
// white space (the script language's white-space set) are counted. The one rule of every
// counter: the editor, the statistics, the stored high-water marks and the totals.
std::size_t countWords(std::string_view html);

// One line of text for a failure.
std::string formatErrorMessage(const Error& error);
std::string formatErrorMessage(const Json& value);

// One line for a refused or failed upload in the interface's language (too large, not a
// picture, not allowed, no bucket); any other failure keeps its own text.
std::string uploadErrorText(const Error& error);

// Two short tones; never fails, never logs.
void playChime();

// A positive whole number from local storage (its leading digits, as parseInt reads them),
// else the fallback.
std::int64_t readStoredPositiveInt(const dom::Storage& storage, std::string_view key, std::int64_t fallback);
std::int64_t readStoredPositiveInt(std::string_view key, std::int64_t fallback);

}  // namespace mirelo::shell
