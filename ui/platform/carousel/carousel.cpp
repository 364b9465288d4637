/*
 * Shows a row of slides around one active index, which clicks, dots, keys and a drag's release
 * change through `select`. The index is render state, while the drag's progress, the slides' nodes
 * and the centre of the mounted range live in refs that outlast a render. A drag therefore writes
 * transform and z-index straight to the nodes, and its release settles those styles before the
 * state changes. Renders and drags both take their numbers from coverflowPose and slideTransform,
 * so the two ways of placing a slide agree.
 */
#include "platform/carousel/carousel.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "platform/dom/env.hpp"
#include "platform/render/ui.hpp"
#include "platform/store/listeners.hpp"

#ifdef __EMSCRIPTEN__
#include <emscripten/val.h>

#include "platform/dom/browser.hpp"
#endif

namespace mirelo::carousel {

using namespace ui;

namespace {

// Besides tiny values this turns -0.0 into 0: -30 * 0 is -0.0, which would print with a sign.
double tidy(double v) { return std::fabs(v) < 0.001 ? 0.0 : v; }

// Three decimals at most, without trailing zeros: 22.5 goes from "22.500" to "22.5", 300 from
// "300.000" over "300." to "300". The point ends the stripping, so the zeros of 300 itself stay.
std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", tidy(v));
  std::string s = buf;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

// Pointer capture keeps a drag's moves coming when the pointer leaves the carousel.
void capturePointer(dom::NodeId node, double pointerId, bool on) {
#ifdef __EMSCRIPTEN__
  emscripten::val el = dom::nodeValue(node);
  // Asked before releasing, because releasePointerCapture throws for a pointer that is no longer
  // active.
  if (on) el.call<void>("setPointerCapture", emscripten::val(pointerId));
  else if (el.call<bool>("hasPointerCapture", emscripten::val(pointerId)))
    el.call<void>("releasePointerCapture", emscripten::val(pointerId));
#else
  (void)node;
  (void)pointerId;
  (void)on;
#endif
}

// Beyond this many slide widths from the centre a slide is out of sight.
constexpr double kFarSlides = 5;

// One press, from pointerdown to pointerup or pointercancel. `dragging` follows `pressed` once the
// threshold is passed, and `swallowClick` outlives both to catch the click after the release.
// Positions count slides, so 1.5 is midway between slides 1 and 2; startX is in px.
struct DragState {
  bool pressed = false;
  bool dragging = false;
  bool swallowClick = false;
  double startX = 0;
  double startPosition = 0;
  double position = 0;
  double pointerId = 0;
  int mounted = 0;  // the mounted range's centre while dragging
};

// The centre of the range of slides whose content is mounted. The slides follow it on their
// own: moving it (a drag) draws only the slides whose content comes or goes, not the carousel.
struct MountWindow {
  int centre = 0;
  Listeners<> changed;
  void set(int c) {
    if (c == centre) return;
    // Stored before the listeners run, since the slides read the centre back to decide whether
    // they are mounted.
    centre = c;
    changed.notify();
  }
};

// One slide; memoised, so the carousel's own renders draw only the slides that changed.
struct SlideViewProps {
  // Compared by address, not by the slides it points to.
  const std::vector<Slide>* slides = nullptr;  // the carousel's list of this render
  int index = 0;
  int active = 0;
  std::shared_ptr<MountWindow> window;
  int around = -1;  // negative: always mounted
  double width = 300;
  double height = 450;
  // Owned by the carousel's slideRefs; the slide only fills it in.
  NodeRef* node = nullptr;
  Callback<void(int)> select;
  bool operator==(const SlideViewProps&) const = default;
};

struct DotsProps {
  int count = 0;
  int active = 0;
  Callback<void(int)> select;
  bool operator==(const DotsProps&) const = default;
};

}  // namespace

Pose coverflowPose(double d) {
  Pose p;
  p.rotateY = tidy(45 * d);
  p.translateZ = tidy(-250 * std::fabs(d));
  p.shiftX = tidy(-30 * d);
  // std::round takes halves away from zero: midway between two slides d is 0.5 and -0.5, and both
  // get 0. A little to either side the nearer one has 1 and lies on top.
  p.zIndex = 1 - static_cast<int>(std::fabs(std::round(d)));
  return p;
}

// The sign of d is turned because a slide after the centre has a negative d but stands to the
// right: d = -1 at width 300 gives 300 + 30 = 330px. The translation comes before the rotation, so
// it runs along the row and not along the turned slide.
std::string slideTransform(double d, double slideWidth) {
  const Pose p = coverflowPose(d);
  return "translate3d(" + num(-d * slideWidth + p.shiftX) + "px, 0px, " + num(p.translateZ) + "px) rotateY(" +
         num(p.rotateY) + "deg)";
}

namespace {

Element SlideView(const SlideViewProps& p) {
  auto window = p.window;
  const int index = p.index;
  const int around = p.around;
  // The snapshot is a bool, so a moved centre matters to a slide just when that bool flips. With
  // around 3 and the centre going from 0 to 1, slide 4 turns true (|4 - 1| = 3) and slides 0 to 3
  // stay true.
  const bool near = useExternalStore(
      [window](std::function<void()> changed) { return window->changed.add([changed] { changed(); }); },
      [window, index, around] { return around < 0 || std::abs(index - window->centre) <= around; },
      deps(index, around));
  const Slide& slide = (*p.slides)[p.index];
  const double offset = static_cast<double>(p.active - p.index);
  const bool isActive = p.index == p.active;
  auto select = p.select;
  const int i = p.index;
  // The shell and its ref exist even without content, since a drag must be able to place it. The
  // left margin of minus half the width makes the slide's middle the point the transform counts
  // from.
  return div({cls(isActive ? "carousel-slide is-active" : "carousel-slide"), ref(*p.node),
              style("width", num(p.width) + "px"), style("height", num(p.height) + "px"),
              style("margin-left", num(-p.width / 2) + "px"), style("transform", slideTransform(offset, p.width)),
              style("z-index", std::to_string(coverflowPose(offset).zIndex)),
              aria("hidden", isActive ? "false" : "true"), onClickCapture([select, i, isActive](Event& e) {
                // This runs in the capture phase, before the content's own handlers: returning
                // lets the click go on down to them.
                if (isActive) return;
                // A side slide only comes to the centre; its content is not clicked.
                e.stopPropagation();
                // Stops the browser's own action too, such as following a link inside the slide.
                e.preventDefault();
                select(i);
              })},
             {!near          ? Element()
              : slide.render ? slide.render()
                             : slide.content});
}

// The labels count from 1 ("2 / 4") while `select` gets the index from 0. The dots stay out of the
// Tab order, as the arrow keys on the root already reach the slides.
Element Dots(const DotsProps& p) {
  Children dots;
  for (int i = 0; i < p.count; ++i) {
    auto select = p.select;
    dots.push_back(
        button({type("button"), cls(i == p.active ? "carousel-dot is-active" : "carousel-dot"),
                aria("label", std::to_string(i + 1) + " / " + std::to_string(p.count)),
                aria("current", i == p.active ? "true" : "false"), tabIndex(-1), onClick([select, i] { select(i); })}));
  }
  return div({cls("carousel-dots")}, std::move(dots));
}

}  // namespace

Element Carousel(const CarouselProps& props) {
  const int count = static_cast<int>(props.slides.size());
  auto activeState = useState(0);
  // The stored index can lie beyond a list that has shrunk: 2 with two slides left gives 1. The
  // inner max keeps the clamp's bounds in order when there are no slides.
  const int active = std::clamp(*activeState, 0, std::max(0, count - 1));
  auto& mountRef = useRef<std::shared_ptr<MountWindow>>();
  if (!mountRef.current) mountRef.current = std::make_shared<MountWindow>();
  std::shared_ptr<MountWindow> mountWindow = mountRef.current;
  const int around = props.mountedAround;
  auto& root = useRef<dom::NodeId>(dom::kNoNode);
  // Held by pointer, so that growing the vector leaves the addresses given to the slides valid.
  // The vector never shrinks; loops over it must stop at `count`.
  auto& slideRefs = useRef<std::vector<std::unique_ptr<NodeRef>>>();
  auto& drag = useRef<DragState>();
  while (static_cast<int>(slideRefs.current.size()) < count) slideRefs.current.push_back(std::make_unique<NodeRef>());

  const double width = props.slideWidth;
  auto* refs = &slideRefs.current;
  auto* dragState = &drag.current;
  auto onActiveChange = props.onActiveChange;

  auto select = [activeState, mountWindow, onActiveChange, count](int index) {
    if (count == 0) return;
    index = std::clamp(index, 0, count - 1);
    // Set even if the index stays the same, because the range trails a drag: pulled from 0 to 2
    // and straight back, it may still be centred on 1 at the release.
    mountWindow->set(index);
    if (index == *activeState) return;
    activeState.set(index);
    if (onActiveChange) onActiveChange(index);
  };

  // Lays the slides out for a position directly on the page: a drag moves them on every
  // pointer move without rendering anything. Slides far from both the old and the new
  // position are out of sight (clipped) and are left alone.
  auto place = [refs, width, count](double position, double previous) {
    auto& d = dom::document();
    for (int i = 0; i < count && i < static_cast<int>(refs->size()); ++i) {
      dom::NodeId node = (*refs)[i]->current;
      if (node == dom::kNoNode) continue;
      // The old position counts as well: in a jump from 0 to 10, slide 2 is far from the new place
      // but was in sight, and would stay there if skipped.
      if (std::fabs(position - i) > kFarSlides && std::fabs(previous - i) > kFarSlides) continue;
      const double offset = position - i;
      d.setStyle(node, "transform", slideTransform(offset, width));
      d.setStyle(node, "z-index", std::to_string(coverflowPose(offset).zIndex));
    }
  };

  auto rootNode = &root;
  auto onPointerDownH = [dragState, active, mountWindow](Event& e) {
    if (e.string("pointerType") == "mouse" && e.button() != 0) return;
    *dragState = DragState{};
    // The reset above also drops a swallowClick left by a release that no click followed, which
    // would otherwise cost the next plain click.
    dragState->mounted = mountWindow->centre;
    dragState->pressed = true;
    dragState->startX = e.clientX();
    dragState->startPosition = active;
    dragState->position = active;
    dragState->pointerId = e.number("pointerId");
  };
  auto onPointerMoveH = [dragState, rootNode, place, width, count, around, mountWindow](Event& e) {
    if (!dragState->pressed) return;
    const double dx = e.clientX() - dragState->startX;
    if (!dragState->dragging) {
      if (std::fabs(dx) <= kDragThreshold) return;
      dragState->dragging = true;
      // Captured only now: a plain click keeps its own target.
      capturePointer(rootNode->current, dragState->pointerId, true);
      dom::document().setAttribute(rootNode->current, "data-dragging", "true");
    }
    e.preventDefault();
    const double previous = dragState->position;
    // Moving left goes forward: 180 px left from slide 0 at width 300 gives 0 + 180 / 300 = 0.6.
    // The clamp holds the drag at the first and last slide.
    dragState->position = std::clamp(dragState->startPosition - dx / width, 0.0, std::max(0.0, count - 1.0));
    if (dragState->position != previous) place(dragState->position, previous);
    // Content for the slides the drag brings near, one slide a move (a frame holds at most
    // one new slide's content); the transforms stay as placed.
    const int nearest = static_cast<int>(std::lround(dragState->position));
    // The range may trail the position: a move from 0 to 2 sets the centre to 1, the next move to
    // 2. At the release `select` closes what gap is left.
    if (around >= 0 && nearest != dragState->mounted) {
      dragState->mounted += nearest > dragState->mounted ? 1 : -1;
      mountWindow->set(dragState->mounted);
    }
  };
  auto onPointerEnd = [dragState, rootNode, place, select, count](Event& e) {
    if (!dragState->pressed) return;
    dragState->pressed = false;
    // A press that stayed within the threshold ends here, and its click goes through.
    if (!dragState->dragging) return;
    dragState->dragging = false;
    // A cancelled pointer brings no click, so setting the flag then would swallow a later one.
    dragState->swallowClick = e.type() == "pointerup";
    capturePointer(rootNode->current, dragState->pointerId, false);
    dom::document().removeAttribute(rootNode->current, "data-dragging");
    const int settled = std::clamp(static_cast<int>(std::lround(dragState->position)), 0, std::max(0, count - 1));
    // Needed when the drag falls back on the slide it began from: `select` then changes no state,
    // and no render would put the poses back.
    place(settled, dragState->position);
    select(settled);
  };
  // The click that ends a drag goes nowhere.
  auto onClickCaptureH = [dragState](Event& e) {
    // On the root this runs before the slides' own capture handlers, so the click cannot select a
    // side slide either.
    if (!dragState->swallowClick) return;
    dragState->swallowClick = false;
    e.stopPropagation();
    e.preventDefault();
  };

  std::vector<std::function<void()>> activate;
  for (const auto& slide : props.slides) activate.push_back(slide.onActivate);
  auto onKeyDownH = [select, active, rootNode, activate](Event& e) {
    const std::string key = e.key();
    if (key == "ArrowLeft" || key == "ArrowRight") {
      e.preventDefault();
      select(active + (key == "ArrowLeft" ? -1 : 1));
      return;
    }
    // Keys that bubble up from a control inside a slide have another target and are left to that
    // control.
    if ((key == "Enter" || key == " ") && e.target() == rootNode->current && !e.defaultPrevented()) {
      // With no slides active is 0 and the list is empty, so nothing is called.
      if (active < static_cast<int>(activate.size())) {
        e.preventDefault();
        if (activate[active]) activate[active]();
      }
    }
  };

  // `select` is built anew on every render; the memoised slides and dots, whose props are
  // compared, get this wrapper instead.
  auto selectSlide = useEvent([select](int i) { select(i); });
  Children slideEls;
  for (int i = 0; i < count; ++i) {
    // Keys go with the slide, refs with the position: a drag takes ref i for the slide now at i,
    // also after a reordering.
    slideEls.push_back(memo(SlideView, SlideViewProps{&props.slides, i, active, mountWindow, around, width,
                                                      props.slideHeight, slideRefs.current[i].get(), selectSlide})
                           .keyed(props.slides[i].key));
  }

  // A cancelled pointer ends the drag like a release, so the slides never stay between two places.
  return div({cls("carousel" + (props.className.empty() ? std::string() : " " + props.className)), ref(root),
              tabIndex(0), role("region"), aria("roledescription", "carousel"), onPointerDown(onPointerDownH),
              onPointerMove(onPointerMoveH), onPointerUp(onPointerEnd), onPointerCancel(onPointerEnd),
              onClickCapture(onClickCaptureH), onKeyDown(onKeyDownH)},
             {div({cls("carousel-track")}, std::move(slideEls)), memo(Dots, DotsProps{count, active, selectSlide})});
}

}  // namespace mirelo::carousel
