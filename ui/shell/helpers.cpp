#include "shell/helpers.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/backend/client.hpp"
#include "platform/backend/storage.hpp"
#include "platform/i18n/i18n.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/dom/env.hpp"
#include "shell/page.hpp"

namespace mirelo::shell {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// decodeURIComponent: nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (!utf8::isValid(out)) return std::nullopt;
  return out;
}

// Named entities an editor's HTML carries; unknown names stay as written.
struct NamedEntity {
  std::string_view name;
  std::uint32_t cp;
};
constexpr std::array<NamedEntity, 24> kEntities{{
    {"nbsp", 0xA0},    {"amp", '&'},      {"lt", '<'},        {"gt", '>'},       {"quot", '"'},     {"apos", '\''},
    {"ensp", 0x2002},  {"emsp", 0x2003},  {"thinsp", 0x2009}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"hellip", 0x2026},
    {"laquo", 0xAB},   {"raquo", 0xBB},   {"iexcl", 0xA1},    {"iquest", 0xBF},  {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"shy", 0xAD},      {"zwnj", 0x200C},  {"zwj", 0x200D},   {"copy", 0xA9},
}};

std::string decodeEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    std::size_t semi = s.find(';', i + 1);
    if (semi == std::string_view::npos || semi - i > 12) {
      out += s[i];
      continue;
    }
    std::string_view body = s.substr(i + 1, semi - i - 1);
    std::optional<std::uint32_t> cp;
    if (body.size() >= 2 && body[0] == '#') {
      bool hex = body[1] == 'x' || body[1] == 'X';
      std::string_view digits = body.substr(hex ? 2 : 1);
      if (!digits.empty()) {
        std::uint32_t v = 0;
        bool ok = true;
        for (char c : digits) {
          int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
          if (d < 0 || v > 0x10FFFF) {
            ok = false;
            break;
          }
          v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
        }
        if (ok) cp = v;
      }
    } else {
      for (const auto& e : kEntities)
        if (e.name == body) cp = e.cp;
    }
    if (!cp) {
      out += s[i];
      continue;
    }
    utf8::append(out, *cp == 0 ? utf8::kReplacement : *cp);
    i = semi;
  }
  return out;
}

bool isBlockTag(std::string_view tag) {
  // The tag's name: after "<" and an optional "/", up to white space, "/" or ">".
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  std::size_t start = i;
  while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i]))) ++i;
  std::string name = lower(tag.substr(start, i - start));
  static constexpr std::array<std::string_view, 23> kBlocks{
      "p",  "h1", "h2", "h3", "h4",    "h5", "h6", "li",    "blockquote", "pre",     "div",    "td",
      "th", "br", "ul", "ol", "table", "tr", "hr", "thead", "tbody",      "section", "article"};
  for (auto b : kBlocks)
    if (b == name) return true;
  return false;
}

}  // namespace

bool isReadOnlyRole(std::string_view role) {
  std::string r = lower(role);
  return r == "viewer" || r == "reader" || r == "lector";
}

std::optional<StorageObject> parseStoragePublicUrl(std::string_view address) {
  std::size_t at = address.find(kStoragePublicMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(at + kStoragePublicMarker.size());
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  rest = trimSpace(rest);
  if (rest.empty()) return std::nullopt;
  std::string decoded = percentDecode(rest).value_or(std::string(rest));
  std::size_t slash = decoded.find('/');
  if (slash == std::string::npos) return std::nullopt;
  StorageObject object{std::string(trimSpace(std::string_view(decoded).substr(0, slash))),
                       std::string(trimSpace(std::string_view(decoded).substr(slash + 1)))};
  if (object.bucket.empty() || object.path.empty()) return std::nullopt;
  return object;
}

async::Future<void> deleteSupabaseFile(std::optional<std::string> address) {
  if (!address) co_return;
  std::string trimmed(trimSpace(*address));
  if (trimmed.empty() || trimmed.find(kStoragePublicMarker) == std::string::npos) co_return;
  auto object = parseStoragePublicUrl(trimmed);
  if (!object) co_return page::consoleWarn("deleteSupabaseFile: no se pudo parsear la URL", trimmed);
  auto removing = backend::backendClient().storage(object->bucket).remove({object->path});
  const Result<Json> answer = co_await removing;
  if (!answer)
    page::consoleWarn("deleteSupabaseFile:", answer.error().message + " " + object->bucket + " " + object->path);
}

namespace {

// The rule written plainly: tags out (block tags leave a space), entities decoded, then the
// pieces between white space counted. The fast pass below hands the rare texts it cannot read
// the same way (an entity broken by a tag, bytes that are not UTF-8) to this one.
std::size_t countWordsPlain(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      text += html[i++];
      continue;
    }
    std::size_t close = html.find('>', i);
    std::size_t end = close == std::string_view::npos ? html.size() : close + 1;
    if (isBlockTag(html.substr(i, end - i))) text += ' ';
    i = end;
  }
  std::string decoded = decodeEntities(text);
  std::size_t words = 0;
  bool inWord = false;
  for (std::size_t i = 0; i < decoded.size();) {
    const utf8::CodePoint c = utf8::decode(decoded, i);
    i += c.length;
    if (isScriptSpace(c.value)) {
      inWord = false;
    } else if (!inWord) {
      inWord = true;
      ++words;
    }
  }
  return words;
}

bool asciiSpace(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// isBlockTag without building the lower-cased name.
bool blockTagName(std::string_view tag) {
  std::size_t i = 1;
  if (i < tag.size() && tag[i] == '/') ++i;
  const std::size_t start = i;
  while (i < tag.size() && std::isalnum(static_cast<unsigned char>(tag[i]))) ++i;
  const std::size_t n = i - start;
  if (n == 0 || n > 10) return false;
  char name[10];
  for (std::size_t k = 0; k < n; ++k)
    name[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(tag[start + k])));
  const std::string_view v(name, n);
  switch (n) {
    case 1: return v == "p";
    case 2:
      return (v[0] == 'h' && v[1] >= '1' && v[1] <= '6') || v == "li" || v == "td" || v == "th" || v == "br" ||
             v == "ul" || v == "ol" || v == "tr" || v == "hr";
    case 3: return v == "pre" || v == "div";
    case 5: return v == "table" || v == "thead" || v == "tbody";
    case 7: return v == "section" || v == "article";
    case 10: return v == "blockquote";
    default: return false;
  }
}

// The code point an entity stands for (the one decodeEntities writes), or nothing.
std::optional<char32_t> entityAt(std::string_view body) {
  std::optional<std::uint32_t> cp;
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : digits) {
      const int d = hex ? hexValue(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0 || v > 0x10FFFF) return std::nullopt;
      v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    }
    cp = v;
  } else {
    for (const auto& e : kEntities)
      if (e.name == body) cp = e.cp;
  }
  if (!cp) return std::nullopt;
  char32_t value = *cp;
  if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = utf8::kReplacement;
  return value;
}

}  // namespace

// Byte classes of the one pass: ASCII letters and spaces run in tight loops.
enum ByteClass : unsigned char { kLetter, kSpace, kTag, kEntity, kWide };
constexpr std::array<unsigned char, 256> kByteClass = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = b >= 0x80 ? kWide : kLetter;
  for (int b : {' ', '\t', '\n', '\v', '\f', '\r'}) table[b] = kSpace;
  table['<'] = kTag;
  table['&'] = kEntity;
  return table;
}();

std::size_t countWords(std::string_view html) {
  // One pass, nothing copied: the count of a whole manuscript is read on every save.
  const std::size_t n = html.size();
  const auto* s = reinterpret_cast<const unsigned char*>(html.data());
  std::size_t words = 0;
  bool inWord = false;
  auto letter = [&] {
    if (!inWord) {
      inWord = true;
      ++words;
    }
  };
  for (std::size_t i = 0; i < n;) {
    const unsigned char cls = kByteClass[s[i]];
    if (cls <= kSpace) {
      // Letters and spaces without a branch: a word boundary is not a guess.
      const bool isLetter = cls == kLetter;
      words += static_cast<std::size_t>(isLetter && !inWord);
      inWord = isLetter;
      ++i;
      continue;
    }
    switch (cls) {
      case kTag: {
        const void* close = std::memchr(s + i, '>', n - i);
        const std::size_t end = close ? static_cast<std::size_t>(static_cast<const unsigned char*>(close) - s) + 1 : n;
        if (blockTagName(html.substr(i, end - i))) inWord = false;
        i = end;
        break;
      }
      case kEntity: {
        // The first ";" or "<" within reach: a tag there could hide the entity's end.
        std::size_t j = i + 1;
        while (j < n && j - i <= 12 && s[j] != ';' && s[j] != '<') ++j;
        if (j < n && j - i <= 12 && s[j] == '<') return countWordsPlain(html);
        std::optional<char32_t> cp;
        if (j < n && j - i <= 12 && s[j] == ';') cp = entityAt(html.substr(i + 1, j - i - 1));
        if (!cp) {
          letter();
          ++i;
        } else {
          if (isScriptSpace(*cp)) inWord = false;
          else letter();
          i = j + 1;
        }
        break;
      }
      default: {
        const utf8::CodePoint cp = utf8::decode(html, i);
        if (!cp.valid) return countWordsPlain(html);
        if (isScriptSpace(cp.value)) inWord = false;
        else letter();
        i += cp.length;
      }
    }
  }
  return words;
}

std::string formatErrorMessage(const Error& error) {
  if (!error.message.empty()) return error.message;
  Json obj = Json::object();
  obj["message"] = error.message;
  obj["details"] = error.details;
  obj["hint"] = error.hint;
  obj["code"] = error.code;
  return formatErrorMessage(obj);
}

std::string formatErrorMessage(const Json& value) {
  if (value.is_object()) {
    std::string joined;
    for (const char* field : {"message", "details", "hint"}) {
      auto it = value.find(field);
      if (it == value.end() || !it->is_string()) continue;
      const auto& text = it->get_ref<const std::string&>();
      if (text.empty()) continue;
      if (!joined.empty()) joined += " \xE2\x80\x94 ";
      joined += text;
    }
    if (!joined.empty()) return joined;
    auto code = value.find("code");
    if (code != value.end() && code->is_string() && !code->get_ref<const std::string&>().empty())
      return "C\xC3\xB3"
             "digo: " +
             code->get<std::string>();
  } else if (value.is_string() && !value.get_ref<const std::string&>().empty()) {
    return value.get<std::string>();
  }
  if (value.is_discarded()) return "Error desconocido";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string uploadErrorText(const Error& error) {
  switch (backend::storageRefusal(error)) {
    case backend::StorageRefusal::TooLarge: return i18n::t("common.err_upload_too_large");
    case backend::StorageRefusal::WrongType: return i18n::t("common.err_image_type");
    case backend::StorageRefusal::Denied: return i18n::t("common.err_upload_denied");
    case backend::StorageRefusal::MissingBucket: return i18n::t("common.err_upload_no_bucket");
    case backend::StorageRefusal::Other: break;
  }
  return formatErrorMessage(error);
}

void playChime() { page::playTwoToneChime(); }

std::int64_t readStoredPositiveInt(const dom::Storage& storage, std::string_view key, std::int64_t fallback) {
  std::optional<std::string> stored = storage.getItem(key);
  if (!stored) return fallback;
  // parseInt(text, 10): leading white space, an optional sign, then the digits.
  std::string_view s = *stored;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
    ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  std::size_t start = i;
  double value = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
  if (i == start || negative || !std::isfinite(value) || value <= 0) return fallback;
  // Beyond what a whole number here can hold is no sensible setting.
  if (value > static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2)) return fallback;
  return static_cast<std::int64_t>(value);
}

std::int64_t readStoredPositiveInt(std::string_view key, std::int64_t fallback) {
  if (!dom::env().storage) return fallback;
  return readStoredPositiveInt(dom::localStorage(), key, fallback);
}

}  // namespace mirelo::shell
