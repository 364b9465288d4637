#pragma once
// The interface's line icons: SVG paths on a 24-unit grid, stroked (by default in the text's
// colour), hidden from assistive technology.
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/render/ui.hpp"

namespace mirelo::ui {

struct IconStyle {
  int size = 18;                             // width and height in px
  std::string_view stroke = "currentColor";  // line colour
  std::string_view strokeWidth = "2";
  bool roundCaps = true;  // round line caps and joins
  std::string_view className;
  bool noShrink = false;  // keeps its width in a flex row
};

inline Element lineIcon(std::initializer_list<std::string_view> paths, const IconStyle& s = {}) {
  const std::string px = std::to_string(s.size);
  Children children;
  for (std::string_view d : paths) children.push_back(svgEl("path", {attr("d", std::string(d))}));
  return svgEl("svg",
               {when(!s.className.empty(), cls(std::string(s.className))), attr("width", px), attr("height", px),
                attr("viewBox", "0 0 24 24"), attr("fill", "none"), attr("stroke", std::string(s.stroke)),
                attr("stroke-width", std::string(s.strokeWidth)), when(s.roundCaps, attr("stroke-linecap", "round")),
                when(s.roundCaps, attr("stroke-linejoin", "round")), attr("aria-hidden", "true"),
                when(s.noShrink, style("flex-shrink", "0"))},
               std::move(children));
}
inline Element lineIcon(std::string_view path, const IconStyle& s = {}) { return lineIcon({path}, s); }

}  // namespace mirelo::ui
