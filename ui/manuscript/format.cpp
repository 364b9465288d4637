/*
 * Turns stored JSON into manuscript formats and keeps each project's format for the session. One
 * reader takes format field names with strict JSON types and returns only the valid fields; the
 * other takes row columns, also accepts numbers held as text and fills gaps with defaults.
 * Snapshots are immutable objects in one shared store: a change builds a new object, by overlay
 * when only some fields are given, and swaps the pointer. Seeding gives way to a snapshot that
 * already exists.
 */
#include "manuscript/format.hpp"

#include <cmath>
#include <cstdlib>

#include "common/text.hpp"

namespace mirelo::manuscript {
namespace {

using store::Json;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Strict about types: a number held as text, such as "1.5", counts as missing here, unlike in
// readAsNumber. NaN counts as missing too.
std::optional<double> number(const Json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  return std::isnan(v) ? std::nullopt : std::optional<double>(v);
}

// parseFloat: leading white space, then the longest decimal number at the start.
std::optional<double> parseLeadingDecimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  // i stays on the sign while j moves past it, so the final substr still holds a minus.
  std::size_t j = i;
  if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
  // For blank text j equals the size, which compare still accepts as a position; the text then
  // ends as "no number" below.
  if (text.compare(j, 8, "Infinity") == 0) return text[i] == '-' ? -INFINITY : INFINITY;
  const std::size_t digitsStart = j;
  while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
  bool any = j > digitsStart;
  if (j < text.size() && text[j] == '.') {
    ++j;
    const std::size_t frac = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // A digit on either side of the point is enough: "5." reads as 5 and ".5" as 0.5, while "."
    // alone gives nothing.
    any = any || j > frac;
  }
  if (!any) return std::nullopt;
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    const std::size_t expStart = k;
    while (k < text.size() && text[k] >= '0' && text[k] <= '9') ++k;
    // The exponent counts only if it has a digit: "2e3px" reads as 2000, while "2em" leaves j
    // before the e and reads as 2.
    if (k > expStart) j = k;
  }
  return std::strtod(text.substr(i, j - i).c_str(), nullptr);
}

}  // namespace

// base is a copy, so the caller's format is untouched.
ManuscriptFormat overlay(ManuscriptFormat base, const PartialManuscriptFormat& f) {
  if (f.pageSize) base.pageSize = *f.pageSize;
  if (f.lineHeight) base.lineHeight = *f.lineHeight;
  if (f.innerMargin) base.innerMargin = *f.innerMargin;
  if (f.outerMargin) base.outerMargin = *f.outerMargin;
  if (f.indentEnabled) base.indentEnabled = *f.indentEnabled;
  if (f.indentValue) base.indentValue = *f.indentValue;
  if (f.espaciadoParrafos) base.espaciadoParrafos = *f.espaciadoParrafos;
  if (f.fontFamily) base.fontFamily = *f.fontFamily;
  if (f.fontSize) base.fontSize = *f.fontSize;
  return base;
}

PartialManuscriptFormat pickManuscriptFormat(const Json& r) {
  PartialManuscriptFormat out;
  if (!r.is_object()) return out;
  if (auto it = r.find("pageSize"); it != r.end() && it->is_string()) {
    const auto& v = it->get_ref<const std::string&>();
    if (v == "A4" || v == "A5") out.pageSize = v;
  }
  // Line height and font size must be above 0; margins, indent and paragraph spacing may also be
  // exactly 0.
  if (auto v = number(r, "lineHeight"); v && *v > 0) out.lineHeight = v;
  if (auto v = number(r, "innerMargin"); v && *v >= 0) out.innerMargin = v;
  if (auto v = number(r, "outerMargin"); v && *v >= 0) out.outerMargin = v;
  if (auto it = r.find("indentEnabled"); it != r.end() && it->is_boolean()) out.indentEnabled = it->get<bool>();
  if (auto v = number(r, "indentValue"); v && *v >= 0) out.indentValue = v;
  if (auto v = number(r, "espaciadoParrafos"); v && *v >= 0) out.espaciadoParrafos = v;
  if (auto it = r.find("fontFamily"); it != r.end() && it->is_string()) {
    std::string family(trimSpace(it->get<std::string>()));
    // A family of white space only is left unset, so an overlay keeps the font below it.
    if (!family.empty()) out.fontFamily = std::move(family);
  }
  if (auto v = number(r, "fontSize"); v && *v > 0) out.fontSize = v;
  return out;
}

std::optional<double> readAsNumber(const Json& value) {
  if (value.is_number()) {
    const double v = value.get<double>();
    return std::isnan(v) ? std::nullopt : std::optional<double>(v);
  }
  if (value.is_null() || value.is_discarded()) return std::nullopt;
  if (value.is_string()) return parseLeadingDecimal(value.get<std::string>());
  if (value.is_boolean()) return std::nullopt;  // "true" / "false"
  return std::nullopt;
}

// Columns are checked one by one, so a bad value costs only its own field.
ManuscriptFormat formatFromProjectRow(const Json& row) {
  ManuscriptFormat f;
  if (!row.is_object()) return f;
  // A missing column becomes JSON null, which both readAsNumber and the is_string checks turn
  // away.
  auto column = [&](const char* key) -> Json {
    auto it = row.find(key);
    return it == row.end() ? Json() : *it;
  };
  if (const Json size = column("canvas_size"); size.is_string() && (size == "A4" || size == "A5"))
    f.pageSize = size.get<std::string>();
  if (auto v = readAsNumber(column("line_height")); v && *v > 0) f.lineHeight = *v;
  if (auto v = readAsNumber(column("inner_margin")); v && *v >= 0) f.innerMargin = *v;
  if (auto v = readAsNumber(column("outer_margin")); v && *v >= 0) f.outerMargin = *v;
  // The switch is derived from the value: 0 stores 0 and turns indenting off, 2 stores 2 and turns
  // it on. A missing or negative value keeps the defaults, 1.25 and off.
  if (auto v = readAsNumber(column("indent_value")); v && *v >= 0) {
    f.indentValue = *v;
    f.indentEnabled = *v > 0;
  }
  if (auto v = readAsNumber(column("paragraph_spacing")); v && *v >= 0) f.espaciadoParrafos = *v;
  if (const Json family = column("font_family"); family.is_string()) {
    std::string t(trimSpace(family.get<std::string>()));
    if (!t.empty()) f.fontFamily = std::move(t);
  }
  if (auto v = readAsNumber(column("font_size")); v && *v > 0) f.fontSize = *v;
  return f;
}

// The returned pointer shares ownership, so a reader's snapshot stays valid and unchanged after a
// later setSnapshot or clearAll.
std::shared_ptr<const ManuscriptFormat> CanvasSessionStore::getSnapshot(const std::string& projectId) const {
  auto it = state().byProjectId.find(projectId);
  return it == state().byProjectId.end() ? nullptr : it->second;
}

void CanvasSessionStore::setSnapshot(const std::string& projectId, const PartialManuscriptFormat& fields) {
  auto old = getSnapshot(projectId);
  // A new object even when no value changes: the state's == compares pointers, so the two states
  // still differ.
  auto next = std::make_shared<const ManuscriptFormat>(overlay(old ? *old : defaultManuscriptFormat, fields));
  update([&](CanvasSessionState& s) { s.byProjectId[projectId] = std::move(next); });
}

// Replaces the snapshot whole; nothing is carried over from the old one.
void CanvasSessionStore::setSnapshot(const std::string& projectId, const ManuscriptFormat& format) {
  auto next = std::make_shared<const ManuscriptFormat>(format);
  update([&](CanvasSessionState& s) { s.byProjectId[projectId] = std::move(next); });
}

void CanvasSessionStore::clearAll() { setState(CanvasSessionState{}); }

// Created on first use and shared by all callers.
CanvasSessionStore& canvasSessionStore() {
  static CanvasSessionStore store;
  return store;
}

ManuscriptFormat currentManuscriptFormat(const std::string& projectId) {
  if (projectId.empty()) return defaultManuscriptFormat;
  auto snapshot = canvasSessionStore().getSnapshot(projectId);
  return snapshot ? *snapshot : defaultManuscriptFormat;
}

void seedCanvasSession(const std::string& projectId, const Json& settings) {
  // An existing snapshot may hold changes made in this session, which older settings must not
  // overwrite.
  if (canvasSessionStore().getSnapshot(projectId)) return;
  canvasSessionStore().setSnapshot(projectId, overlay(defaultManuscriptFormat, pickManuscriptFormat(settings)));
}

}  // namespace mirelo::manuscript
