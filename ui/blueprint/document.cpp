/*
 * Translates boards between their stored JSON and typed nodes and edges, and derives the text
 * shown on chapter cards. Reading rebuilds each entry from known fields: types, colours, sizes and
 * numbers are checked, and what fails is dropped or replaced by a default. Writing goes the other
 * way and filters the styles again, since they may have changed in memory. Chapter HTML passes
 * through htmlToPlainText and chapterPreviewText before applyChapterRows puts it on the cards. The
 * functions share no mutable state, so they can be called in any order; besides their arguments
 * they use the translations and, for a write, the clock.
 */
#include "blueprint/document.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "platform/dom/env.hpp"
#include "platform/i18n/i18n.hpp"

namespace mirelo::blueprint {

namespace {

using i18n::t;

// Types whose data is read by cardData. A type added here must be in kKnownTypes too, or
// toBlueprintNodes turns it into "default" before its data is read.
const char* kCardTypes[] = {"characterNode", "locationNode", "powerNode", "factionNode", "bestiaryNode",
                            "floraNode",     "artifactNode", "noteNode",  "chapterNode"};
const char* kKnownTypes[] = {"characterNode", "locationNode", "powerNode", "factionNode", "bestiaryNode",
                             "floraNode",     "artifactNode", "noteNode",  "chapterNode", "postItNode",
                             "imageNode",     "youtubeNode",  "group",     "default"};

bool isCardType(const std::string& type) {
  for (const char* c : kCardTypes)
    if (type == c) return true;
  return false;
}

bool isKnownType(const std::string& type) {
  for (const char* c : kKnownTypes)
    if (type == c) return true;
  return false;
}

// Texts come back without quotes, null as nothing and 42 as "42". Other values become their JSON
// text, with invalid UTF-8 replaced instead of raising an exception.
std::string asText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return {};
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number_unsigned()) return std::to_string(v.get<unsigned long long>());
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// An absent key and a stored null both give an empty text, so callers need one test for the two.
std::string field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? std::string() : asText(*it);
}

// Number() of a stored value: numbers as they are, numeric texts parsed, booleans 0/1.
std::optional<double> toNumber(const Json& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
  // Null and blank text count as 0. A caller for which a missing value is not zero has to test for
  // it separately, as applyChapterRows does.
  if (v.is_null()) return 0.0;
  if (v.is_string()) {
    std::string s = trimText(v.get<std::string>(), SpaceSet::AsciiAndNoBreak);
    if (s.empty()) return 0.0;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    // The whole text must be a number: "12" passes and "12px" does not. The finite test turns away
    // "inf" and "nan", which strtod accepts.
    if (end && *end == '\0' && std::isfinite(d)) return d;
  }
  return std::nullopt;
}

// The strict counterpart of toNumber: a numeric text or a boolean gives nothing.
std::optional<double> finite(const Json& v) {
  if (v.is_number() && std::isfinite(v.get<double>())) return v.get<double>();
  return std::nullopt;
}

// A size from style: a finite number from 0, or a text holding one.
std::optional<double> sizeValue(const Json& v) {
  if (v.is_number()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d >= 0) return d;
    return std::nullopt;
  }
  if (v.is_string()) {
    std::string s = trimText(v.get<std::string>(), SpaceSet::AsciiAndNoBreak);
    // "120px" is read as 120. A bare "px" is too short to be cut and then fails to parse, and
    // other units such as "12em" fail as well.
    if (s.size() > 2 && s.substr(s.size() - 2) == "px") s = s.substr(0, s.size() - 2);
    if (s.empty()) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end && *end == '\0' && std::isfinite(d) && d >= 0) return d;
  }
  return std::nullopt;
}

// Keeps width, height and zIndex and drops any other style key. A size stays in its stored form,
// so "120px" remains a text.
Json safeNodeStyle(const Json& stored) {
  Json out = Json::object();
  if (!stored.is_object()) return out;
  for (const char* k : {"width", "height"}) {
    auto it = stored.find(k);
    if (it == stored.end()) continue;
    if (it->is_number() && sizeValue(*it)) out[k] = *it;
    else if (it->is_string() && sizeValue(*it)) out[k] = *it;
  }
  // The layer must be a whole number: 3.0 is kept as 3, while 2.5 is left out.
  auto z = stored.find("zIndex");
  if (z != stored.end() && z->is_number() && std::isfinite(z->get<double>()) &&
      z->get<double>() == std::floor(z->get<double>()))
    out["zIndex"] = static_cast<long long>(z->get<double>());
  return out;
}

// Starts from a complete default and replaces one property at a time, so an edge has a stroke and
// a width whatever was stored.
Json safeEdgeStyle(const Json& stored) {
  Json out = {{"strokeWidth", 2}, {"stroke", std::string(defaultEdgeColor)}};
  if (!stored.is_object()) return out;
  auto s = stored.find("stroke");
  if (s != stored.end() && s->is_string() && isSafeColor(s->get<std::string>())) out["stroke"] = *s;
  auto w = stored.find("strokeWidth");
  if (w != stored.end()) {
    // A numeric text is accepted and becomes a number: "3" gives 3. A width of 25 is out of range
    // and leaves the default 2.
    if (auto n = toNumber(*w); n && *n >= 0 && *n <= 20) out["strokeWidth"] = *n;
  }
  return out;
}

// Builds the data anew from a fixed set of keys, so unknown ones do not survive a load.
Json cardData(const Json& data, const std::string& type) {
  Json out = Json::object();
  // Always a text: a stored 42 becomes "42", which applyChapterRows needs because it looks
  // chapters up by text.
  out["wikiId"] = field(data, "wikiId");
  if (data.contains("kind")) out["kind"] = data["kind"];
  auto label = data.find("label");
  // A missing or null label gets the translated placeholder, while an empty text is kept as it is.
  out["label"] = label == data.end() || label->is_null() ? t("wiki.common.unnamed") : asText(*label);
  for (const char* k : {"subtitle", "previewText"})
    if (data.contains(k) && data[k].is_string()) out[k] = data[k];
  if (data.contains("imageUrl") && (data["imageUrl"].is_string() || data["imageUrl"].is_null()))
    out["imageUrl"] = data["imageUrl"];
  std::string kind = field(data, "kind");
  // A finite imagePositionYPercent wins. Otherwise the field belonging to the card's kind is
  // taken, so a location with image_pos_y 30 gets 30.
  if (auto p = finite(data.value("imagePositionYPercent", Json()))) out["imagePositionYPercent"] = *p;
  else if (kind == "character" && data.contains("image_pos_x") && data["image_pos_x"].is_number())
    out["imagePositionYPercent"] = data["image_pos_x"];
  else if (kind == "location" && data.contains("image_pos_y") && data["image_pos_y"].is_number())
    out["imagePositionYPercent"] = data["image_pos_y"];
  (void)type;
  return out;
}

// Expects an object and a type already checked by toBlueprintNodes. The last return serves
// "default" and marks the node as an idea.
Json readData(const Json& stored, const std::string& type) {
  if (isCardType(type)) return cardData(stored, type);
  if (type == "postItNode") {
    Json out = {{"title", stored.contains("title") && stored["title"].is_string() ? stored["title"] : Json("")},
                {"text", stored.contains("text") && stored["text"].is_string() ? stored["text"] : Json("")}};
    // A refused colour leaves the key out altogether, so later code sees a note without a colour
    // of its own.
    if (stored.contains("backgroundColor") && stored["backgroundColor"].is_string() &&
        isSafeColor(stored["backgroundColor"].get<std::string>()))
      out["backgroundColor"] = stored["backgroundColor"];
    return out;
  }
  if (type == "imageNode")
    return {
        {"imageUrl", stored.contains("imageUrl") && stored["imageUrl"].is_string() ? stored["imageUrl"] : Json("")}};
  if (type == "youtubeNode") {
    std::string id =
        stored.contains("videoId") && stored["videoId"].is_string() ? stored["videoId"].get<std::string>() : "";
    // An id of the wrong form becomes an empty text, and the node itself stays on the board.
    return {{"videoId", isYoutubeId(id) ? id : ""}};
  }
  auto label = stored.find("label");
  if (type == "group")
    return {
        {"label", label == stored.end() || label->is_null() ? t("wiki.blueprint.group_default_name") : asText(*label)}};
  return {{"label", label == stored.end() || label->is_null() ? t("wiki.blueprint.idea") : asText(*label)},
          {"kind", "idea"}};
}

// Takes the first value above zero. Sizes like "280px" count, and a zero is passed over although
// sizeValue accepts it.
std::optional<double> firstPositive(std::initializer_list<Json> values) {
  for (const Json& v : values) {
    std::optional<double> n;
    if (v.is_number()) n = v.get<double>();
    else if (v.is_string()) n = sizeValue(v);
    if (n && std::isfinite(*n) && *n > 0) return n;
  }
  return std::nullopt;
}

// The cast matters: a negative char, as in UTF-8 text, would be undefined behaviour in isxdigit.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

bool isSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Accepts three forms: a hex colour, rgb() or rgba(), and a single word of letters. The word is
// not looked up in a list of colour names.
bool isSafeColor(std::string_view text) {
  std::string s = trimText(text, SpaceSet::AsciiAndNoBreak);
  if (s.empty() || s.size() > 64) return false;
  if (s[0] == '#') {
    std::size_t n = s.size() - 1;
    // The CSS hex lengths: three or six digits, or four or eight with transparency.
    if (n != 3 && n != 4 && n != 6 && n != 8) return false;
    for (std::size_t i = 1; i < s.size(); ++i)
      if (!isHex(s[i])) return false;
    return true;
  }
  std::string l = asciiLower(s);
  if (l.rfind("rgb(", 0) == 0 || l.rfind("rgba(", 0) == 0) {
    if (l.back() != ')') return false;
    // Checks what stands between the brackets: in "rgb(1, 2, 3)" that is the seven characters "1,
    // 2, 3". A nested function or a semicolon fails here.
    for (char c : l.substr(l.find('(') + 1, l.size() - l.find('(') - 2))
      if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == ',' || c == ' ' || c == '%')) return false;
    return true;
  }
  // With letters alone, "red" passes, while anything with brackets, quotes or spaces does not.
  for (char c : s)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

// Checks the form only: eleven characters out of ASCII letters, digits, underscore and hyphen.
bool isYoutubeId(std::string_view text) {
  if (text.size() != 11) return false;
  for (char c : text)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return false;
  return true;
}

// Looks at the scheme alone, in any letter case; the rest of the address is not examined.
bool isWebAddress(std::string_view text) {
  std::string l = asciiLower(trimText(text, SpaceSet::AsciiAndNoBreak));
  return l.rfind("http://", 0) == 0 || l.rfind("https://", 0) == 0;
}

std::vector<BlueprintNode> toBlueprintNodes(const Json& stored) {
  std::vector<BlueprintNode> out;
  if (!stored.is_array()) return out;
  // Counts the nodes kept so far. It gives the place and the number of nodes that were stored
  // without a position or data.
  std::size_t n = 0;
  for (const Json& entry : stored) {
    // An entry without an id is left out and not counted.
    if (!entry.is_object() || !entry.contains("id")) continue;
    BlueprintNode node;
    node.id = asText(entry["id"]);
    const Json& pos = entry.value("position", Json());
    if (pos.is_object() && pos.contains("x") && pos.contains("y")) {
      // A coordinate that cannot be read as a number becomes 0, and the other one is kept.
      node.position.x = toNumber(pos["x"]).value_or(0);
      node.position.y = toNumber(pos["y"]).value_or(0);
    } else {
      // Nodes without a position are laid out four to a row: the sixth, with n 5, lands at x 260
      // and y 200.
      node.position.x = 80.0 + static_cast<double>(n % 4) * 180.0;
      node.position.y = 80.0 + static_cast<double>(n / 4) * 120.0;
    }
    std::string type = entry.contains("type") && entry["type"].is_string() ? entry["type"].get<std::string>() : "";
    node.type = isKnownType(type) ? type : "default";
    const Json& rawData = entry.value("data", Json());
    // Data that is not an object is replaced by a numbered label, counted from 1. Types that have
    // no label then fall back to their own defaults in readData.
    Json data = rawData.is_object() ? rawData : Json{{"label", t("wiki.blueprint.node_numbered", {{"n", n + 1}})}};
    node.data = readData(data, node.type);
    if (entry.contains("style")) node.style = safeNodeStyle(entry["style"]);
    if (auto w = finite(entry.value("width", Json()))) node.width = w;
    if (auto h = finite(entry.value("height", Json()))) node.height = h;
    if (entry.contains("parentNode") && entry["parentNode"].is_string())
      node.parentNode = entry["parentNode"].get<std::string>();
    if (auto z = finite(entry.value("zIndex", Json()))) node.zIndex = z;
    if (entry.contains("selectable") && entry["selectable"].is_boolean())
      node.selectable = entry["selectable"].get<bool>();
    if (entry.contains("draggable") && entry["draggable"].is_boolean()) node.draggable = entry["draggable"].get<bool>();
    // Set from the type and not read from the row, so a group gets its handle even when none was
    // stored.
    if (node.type == "group") node.dragHandle = ".group-drag-handle";
    if (node.type == "chapterNode") {
      // A chapter card needs both sizes. With a width of 300 and no height, the style gets 300 by
      // 200; with neither, 280 by 200.
      Json style = node.style.is_object() ? node.style : Json::object();
      auto w = firstPositive({entry.value("width", Json()), style.value("width", Json())});
      auto h = firstPositive({entry.value("height", Json()), style.value("height", Json())});
      if (!w || !h) {
        style["width"] = w.value_or(280);
        style["height"] = h.value_or(200);
        node.style = style;
      }
    }
    out.push_back(std::move(node));
    ++n;
  }
  return sortNodesByDepth(std::move(out));
}

std::vector<BlueprintEdge> toBlueprintEdges(const Json& stored) {
  std::vector<BlueprintEdge> out;
  if (!stored.is_array()) return out;
  // Position used in made-up ids, so that two edges between the same nodes, both stored without an
  // id, still differ: "e-a-b-0" and "e-a-b-1".
  std::size_t r = 0;
  for (const Json& entry : stored) {
    if (!entry.is_object() || !entry.contains("source") || !entry.contains("target")) continue;
    BlueprintEdge e;
    std::string source = asText(entry["source"]), target = asText(entry["target"]);
    const Json& id = entry.value("id", Json());
    e.id = id.is_string() && !id.get<std::string>().empty() ? id.get<std::string>()
                                                            : "e-" + source + "-" + target + "-" + std::to_string(r);
    e.source = source;
    e.target = target;
    // The stored type is not read: every edge is drawn in this one form.
    e.type = "smoothstep";
    e.animated = entry.value("animated", Json()).is_boolean() && entry["animated"].get<bool>();
    e.style = safeEdgeStyle(entry.value("style", Json()));
    if (entry.contains("sourceHandle") && entry["sourceHandle"].is_string())
      e.sourceHandle = entry["sourceHandle"].get<std::string>();
    if (entry.contains("targetHandle") && entry["targetHandle"].is_string())
      e.targetHandle = entry["targetHandle"].get<std::string>();
    const Json& label = entry.value("label", Json());
    if (label.is_string() && !trimText(label.get<std::string>(), SpaceSet::AsciiAndNoBreak).empty()) {
      // Used for the label's border unless the stored label background has an acceptable stroke
      // colour.
      std::string border(defaultEdgeColor);
      const Json& bg = entry.value("labelBgStyle", Json());
      if (bg.is_object() && bg.contains("stroke") && bg["stroke"].is_string() &&
          isSafeColor(bg["stroke"].get<std::string>()))
        border = bg["stroke"].get<std::string>();
      // The label's look is built again from these two colours; the stored label styles are not
      // copied.
      e = applyEdgeLabel(trimText(label.get<std::string>(), SpaceSet::AsciiAndNoBreak), e,
                         EdgeColours{e.style["stroke"].get<std::string>(), border});
    }
    e = normalizeEdgeHandles(std::move(e));
    // Raised before the test for empty ends, so an edge dropped there still uses up a number.
    ++r;
    if (e.source.empty() || e.target.empty()) continue;
    out.push_back(std::move(e));
  }
  return out;
}

Json nodesToJson(const std::vector<BlueprintNode>& nodes) {
  Json out = Json::array();
  for (const BlueprintNode& n : nodes) {
    Json j = {
        {"id", n.id}, {"type", n.type}, {"position", {{"x", n.position.x}, {"y", n.position.y}}}, {"data", n.data}};
    // Filtered on writing too, because a style may have been changed since it was read.
    Json style = safeNodeStyle(n.style);
    if (!style.empty()) j["style"] = style;
    // Unset optional values are left out instead of written as null. The selection is not written
    // at all.
    if (n.width) j["width"] = *n.width;
    if (n.height) j["height"] = *n.height;
    if (!n.parentNode.empty()) j["parentNode"] = n.parentNode;
    if (n.zIndex) j["zIndex"] = *n.zIndex;
    if (n.selectable) j["selectable"] = *n.selectable;
    if (n.draggable) j["draggable"] = *n.draggable;
    if (!n.dragHandle.empty()) j["dragHandle"] = n.dragHandle;
    out.push_back(std::move(j));
  }
  return out;
}

Json edgesToJson(const std::vector<BlueprintEdge>& edges) {
  Json out = Json::array();
  for (const BlueprintEdge& e : edges) {
    Json j = {{"id", e.id},     {"source", e.source},     {"target", e.target},
              {"type", e.type}, {"animated", e.animated}, {"style", safeEdgeStyle(e.style)}};
    if (e.sourceHandle) j["sourceHandle"] = *e.sourceHandle;
    if (e.targetHandle) j["targetHandle"] = *e.targetHandle;
    // The label's styles are written only together with a label, so removing a label also removes
    // them from the row.
    if (e.label) {
      j["label"] = *e.label;
      if (!e.labelStyle.is_null()) j["labelStyle"] = e.labelStyle;
      if (!e.labelBgStyle.is_null()) j["labelBgStyle"] = e.labelBgStyle;
      if (e.labelBgPadding) j["labelBgPadding"] = {(*e.labelBgPadding)[0], (*e.labelBgPadding)[1]};
      if (e.labelBgBorderRadius) j["labelBgBorderRadius"] = *e.labelBgBorderRadius;
    }
    out.push_back(std::move(j));
  }
  return out;
}

// The row's new lists and time stamp in one object. The time comes from this client's clock, and
// loadBoard reads the same field back as the version.
Json blueprintWrite(const std::vector<BlueprintNode>& nodes, const std::vector<BlueprintEdge>& edges) {
  return {{"nodes", nodesToJson(nodes)}, {"edges", edgesToJson(edges)}, {"updated_at", dom::isoNow()}};
}

namespace {

// `text` at `at` begins with `word` in any letter case.
bool startsWithNoCase(std::string_view text, std::size_t at, std::string_view word) {
  // The length test keeps the loop inside the text. The word must be given in lower case, because
  // only the text's letters are lowered.
  if (at + word.size() > text.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(text[at + k])) != word[k]) return false;
  return true;
}

// Where the nearest "</name" (any letter case) from `from` starts; npos without one.
std::size_t findClosingTag(std::string_view text, std::size_t from, std::string_view name) {
  // Each miss moves on by two characters, past the "</" just examined, so the search always
  // advances.
  for (std::size_t k = text.find("</", from); k != std::string_view::npos; k = text.find("</", k + 2))
    if (startsWithNoCase(text, k + 2, name)) return k;
  return std::string_view::npos;
}

const char* entityText(std::string_view name) {
  // The lengths must match as well, so "lt" does not also accept a longer name that begins with
  // it.
  auto is = [&](std::string_view w) { return name.size() == w.size() && startsWithNoCase(name, 0, w); };
  if (is("lt")) return "<";
  if (is("gt")) return ">";
  if (is("amp")) return "&";
  if (is("quot")) return "\"";
  if (is("#39") || is("apos")) return "'";
  // Given as an ordinary space, so the writer folds it with the white space around it.
  if (is("nbsp")) return " ";
  return nullptr;
}

// Folds runs of white space into one space and leaves out leading and trailing space, counting
// the characters written.
struct PlainWriter {
  std::string out;
  std::size_t characters = 0;
  // White space seen but not yet written. It is written when a visible character follows, so "  a
  // \n b " gives "a b" and a trailing space never appears.
  bool space = false;
  void put(char c) {
    if (isSpace(static_cast<unsigned char>(c))) {
      space = true;
      return;
    }
    if (space && !out.empty()) {
      out += ' ';
      ++characters;
    }
    space = false;
    out += c;
    // Continuation bytes are not counted, so a two-byte "é" is one character.
    if (!utf8::isContinuation(c)) ++characters;
  }
  void put(std::string_view text) {
    for (char c : text) put(c);
  }
};

}  // namespace

// One pass: style and script blocks and tags become spaces, entities are decoded (their text is
// never read again as markup), white space folds. With a limit it stops once more than `limit`
// characters are out, so a preview does not read a whole chapter.
std::string htmlToPlainText(std::string_view html, std::size_t limit) {
  PlainWriter w;
  // Four bytes is the longest UTF-8 character. The case without a limit is handled apart because
  // multiplying npos would overflow.
  w.out.reserve(std::min(html.size(), limit == std::string::npos ? html.size() : limit * 4 + 8));
  std::size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    // Stops at the start of a character, never inside one, and only after the limit has been
    // passed. That surplus tells chapterPreviewText that there was more text.
    if (w.characters > limit && !utf8::isContinuation(c)) break;
    if (c == '<') {
      bool block = false;
      for (std::string_view name : {std::string_view("style"), std::string_view("script")}) {
        // The name must end here: "<style>" and "<style type=...>" open a block, "<styled>" does
        // not.
        const std::size_t after = i + 1 + name.size();
        if (!startsWithNoCase(html, i + 1, name) ||
            !(after >= html.size() || html[after] == '>' || isSpace(static_cast<unsigned char>(html[after]))))
          continue;
        std::size_t close = findClosingTag(html, after, name);
        // Without a closing tag only the opening tag is removed below, and the text after it is
        // kept.
        if (close != std::string_view::npos) {
          std::size_t gt = html.find('>', close);
          i = gt == std::string_view::npos ? html.size() : gt + 1;
          // A space in place of the markup keeps the words on both sides apart; the writer folds
          // it if there is one already.
          w.put(' ');
          block = true;
        }
        break;
      }
      if (block) continue;
      std::size_t gt = html.find('>', i + 1);
      // A "<" with no ">" anywhere after it is no tag and is written as text.
      if (gt != std::string_view::npos) {
        w.put(' ');
        i = gt + 1;
        continue;
      }
    } else if (c == '&') {
      std::size_t semi = html.find(';', i + 1);
      // A semicolon further away belongs to later text, so the "&" is then kept as a plain
      // character.
      if (semi != std::string_view::npos && semi - i <= 12) {
        std::string_view name = html.substr(i + 1, semi - i - 1);
        if (const char* text = entityText(name)) {
          w.put(text);
          i = semi + 1;
          continue;
        }
        if (name.size() > 1 && name[0] == '#') {
          // Both numeric forms are read: "&#233;" and "&#xE9;" each give "é".
          const bool hex = name[1] == 'x' || name[1] == 'X';
          std::string digits(name.substr(hex ? 2 : 1));
          bool ok = !digits.empty();
          for (char d : digits) ok = ok && (hex ? isHex(d) : std::isdigit(static_cast<unsigned char>(d)) != 0);
          if (ok) {
            std::string ch;
            const unsigned long cp = std::strtoul(digits.c_str(), nullptr, hex ? 16 : 10);
            // Zero and numbers beyond the last Unicode code point become the replacement
            // character. A number too large for strtoul comes back as its maximum and ends here
            // too.
            utf8::append(ch, cp == 0 || cp > 0x10FFFF ? utf8::kReplacement : static_cast<char32_t>(cp));
            w.put(ch);
            i = semi + 1;
            continue;
          }
        }
      }
    }
    w.put(c);
    ++i;
  }
  return std::move(w.out);
}

std::string chapterPreviewText(const Json& html) {
  if (!html.is_string()) return {};
  // Only as much of the chapter as the preview can show is read.
  std::string plain = htmlToPlainText(html.get<std::string>(), 2500);
  if (plain.empty()) return {};
  // Exactly 2500 characters are shown whole. Beyond that the text is cut, and trimmed so that no
  // space stands before the ellipsis.
  if (utf8::characterCount(plain) > 2500)
    return trimText(utf8::firstCharacters(plain, 2500), SpaceSet::AsciiAndNoBreak) + "…";
  return plain;
}

// A node matches by its own id or by one of three ids in its data. They are compared as text, so a
// stored 42 matches "42".
bool nodeReferencesSource(const Json& node, std::string_view sourceId) {
  if (!node.is_object()) return false;
  if (field(node, "id") == sourceId) return true;
  const Json& data = node.value("data", Json());
  if (!data.is_object()) return false;
  for (const char* k : {"wikiId", "refId", "id"}) {
    auto it = data.find(k);
    // A null is skipped because it would read as an empty text and match an empty sourceId.
    if (it == data.end() || it->is_null()) continue;
    if (asText(*it) == sourceId) return true;
  }
  return false;
}

bool nodeReferencesSource(const BlueprintNode& node, std::string_view sourceId) {
  // Wraps the typed node in the stored shape, so that one set of matching rules serves both forms.
  return nodeReferencesSource(Json{{"id", node.id}, {"data", node.data}}, sourceId);
}

bool hasChapterCard(const std::vector<BlueprintNode>& nodes) {
  for (const auto& n : nodes)
    if (n.type == "chapterNode" || (n.data.is_object() && n.data.value("kind", Json()) == "chapter")) return true;
  return false;
}

// Works on a copy and returns it, so the caller can compare the result with the list it passed in.
std::vector<BlueprintNode> applyChapterRows(const std::vector<BlueprintNode>& nodes, const Json& rows) {
  if (!rows.is_array()) return nodes;
  struct Info {
    std::string title, subtitle, preview;
  };
  std::map<std::string, Info> chapters;
  for (const Json& row : rows) {
    if (!row.is_object()) continue;
    std::string id = field(row, "id");
    if (id.empty()) continue;
    Info info;
    info.title = trimText(field(row, "title"), SpaceSet::AsciiAndNoBreak);
    // The extra tests are needed because toNumber reads a missing or null order as 0, which would
    // show as "#1".
    if (auto o = toNumber(row.value("order_index", Json()));
        o && row.contains("order_index") && !row["order_index"].is_null()) {
      // Stored orders count from zero: 0 shows as "#1", and 1.5 as "#2.5".
      double v = *o + 1;
      info.subtitle = "#" + (v == std::floor(v) ? std::to_string(static_cast<long long>(v)) : Json(v).dump());
    }
    info.preview = chapterPreviewText(row.value("content", Json()));
    // If two rows carry the same id, the later one wins.
    chapters[id] = std::move(info);
  }
  std::vector<BlueprintNode> out = nodes;
  for (auto& n : out) {
    bool chapter = n.type == "chapterNode" || (n.data.is_object() && n.data.value("kind", Json()) == "chapter");
    if (!chapter || !n.data.is_object()) continue;
    const Json& wikiId = n.data.value("wikiId", Json());
    if (!wikiId.is_string() || wikiId.get<std::string>().empty()) continue;
    auto it = chapters.find(wikiId.get<std::string>());
    // A card whose chapter is not among the rows keeps its present text.
    if (it == chapters.end()) continue;
    std::string oldLabel = field(n.data, "label");
    // A chapter with a blank title does not wipe the label already on the card.
    std::string label = it->second.title.empty() ? oldLabel : it->second.title;
    // Skipping equal cards keeps the list equal to the old one. Otherwise a card without a
    // subtitle would gain an empty one and count as changed.
    if (label == oldLabel && it->second.subtitle == field(n.data, "subtitle") &&
        it->second.preview == field(n.data, "previewText"))
      continue;
    n.data["label"] = label;
    n.data["subtitle"] = it->second.subtitle;
    n.data["previewText"] = it->second.preview;
  }
  return out;
}

}  // namespace mirelo::blueprint
