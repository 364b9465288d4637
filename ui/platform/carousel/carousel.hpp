#pragma once
// A cover-flow carousel of fixed-size slides. The active slide sits in the centre; the others
// turn towards it and recede. A click on a side slide brings it to the centre (the click goes
// no further); clicks reach a slide's content only while it is the active one. Slides can be
// dragged with mouse, touch or pen (a press that travels more than a few pixels is a drag and
// never a click; the release settles on the nearest slide); a row of dots jumps to a slide;
// while the carousel holds the focus, Left and Right move the active slide, and Enter or
// Space on the carousel itself acts as the active slide's click (onActivate).
//
// It knows nothing of what its slides show. The active slide starts at the first slide each
// time the carousel is built.
#include <functional>
#include <string>
#include <vector>

#include "platform/render/element.hpp"

namespace mirelo::carousel {

struct Slide {
  std::string key;  // keeps the slide's node and state when the list changes
  ui::Element content;
  std::function<void()> onActivate;  // Enter / Space while the slide is active
  // Makes the content when the slide is mounted (instead of `content`): slides out of sight
  // cost nothing.
  std::function<ui::Element()> render;
};

struct CarouselProps {
  std::vector<Slide> slides;
  std::string className;  // added to the carousel's root
  double slideWidth = 300;
  double slideHeight = 450;
  // Told when the active slide changes (a click, a dot, a key or a drag's release).
  std::function<void(int)> onActiveChange;
  // Slides whose content is mounted on each side of the centre; the others are empty shells
  // (they are out of sight). Negative: all. A drag moves the mounted range along.
  int mountedAround = -1;
};

ui::Element Carousel(const CarouselProps& props);
inline ui::Element carousel(CarouselProps props) { return ui::component(Carousel, std::move(props)); }

// Where a slide stands when its centre lies d slide widths from the carousel's centre (d > 0
// before the centre, d < 0 after it): turned 45·d degrees about the vertical axis, 250·|d| px
// away from the viewer, 30·|d| px further from the centre; stacked 1 − |round(d)|. Components
// below 0.001 are 0.
struct Pose {
  double shiftX = 0;      // px, added to the slide's own place in the row
  double translateZ = 0;  // px
  double rotateY = 0;     // deg
  int zIndex = 1;
  bool operator==(const Pose&) const = default;
};
Pose coverflowPose(double d);
// The CSS transform of a slide d slide widths from the centre, its place in the row included.
std::string slideTransform(double d, double slideWidth);

// Movement beyond which a press is a drag (px).
inline constexpr double kDragThreshold = 6;

}  // namespace mirelo::carousel
