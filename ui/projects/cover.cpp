/*
 * Builds a cover's upload key from the time, the cleaned base name and the detected extension.
 */
#include "projects/cover.hpp"

namespace mirelo::projects {

namespace {
bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}
std::string trimDashes(std::string s) {
  auto b = s.find_first_not_of('-');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of('-') - b + 1);
}
}  // namespace

std::string coverObjectKey(std::int64_t nowMs, std::string_view fileName, const ImageType& type) {
  std::string_view base = fileName.substr(0, fileName.rfind('.'));
  std::string name;
  // "Mi foto (1)" becomes "Mi-foto-1-" here and "Mi-foto-1" once trimmed.
  for (char c : base) {
    if (kept(c)) name += c;
    else if (name.empty() || name.back() != '-') name += '-';
  }
  name = trimDashes(std::move(name));
  // The cut can end on a dash, so the name is trimmed again.
  if (name.size() > 60) name = trimDashes(name.substr(0, 60));
  if (name.empty()) name = "cover";
  return std::to_string(nowMs) + "-" + name + "." + std::string(type.extension);
}

}  // namespace mirelo::projects
