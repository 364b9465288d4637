#pragma once
// The wiki's section screens: one machinery (WikiSection) driven by a section's description,
// and the eight named sections on it.
#include <string>

#include "platform/render/element.hpp"
#include "wiki/sections.hpp"

namespace mirelo::wiki {

struct SectionProps {
  std::string projectId;
  bool readOnly = false;
  bool operator==(const SectionProps&) const = default;
};

struct WikiSectionProps {
  const SectionSpec* spec = nullptr;
  std::string projectId;
  bool readOnly = false;
  bool operator==(const WikiSectionProps&) const = default;
};

ui::Element WikiSection(const WikiSectionProps& props);

ui::Element CharactersSection(const SectionProps& props);
ui::Element LocationsSection(const SectionProps& props);
ui::Element PowerSystemsSection(const SectionProps& props);
ui::Element FactionsSection(const SectionProps& props);
ui::Element BestiarySection(const SectionProps& props);
ui::Element FloraSection(const SectionProps& props);
ui::Element ArtifactsSection(const SectionProps& props);
ui::Element FreeNotesSection(const SectionProps& props);

}  // namespace mirelo::wiki
