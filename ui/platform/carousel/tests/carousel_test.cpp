// The carousel as a writer uses it: clicks, drags, dots and keys, and where the slides stand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/carousel/carousel.hpp"
#include "platform/render/ui.hpp"
#include "platform/testing/screen.hpp"

namespace mirelo::carousel {
namespace {

using namespace ui;
using dom::NodeId;

// Each distance is checked as a pose and as CSS text, on both sides of the centre, since the signs
// of shift and turn flip while the depth and the stacking do not.
TEST(Coverflow, PoseFollowsTheDistanceFromTheCentre) {
  struct Case {
    double d;
    Pose pose;
    const char* transform;
  };
  // At 0.5 and width 300, x is -150 - 15 = -165 and the stacking 1 - 1 = 0. The last row has every
  // component under 0.001, which must come out as a plain 0 without a sign.
  const Case cases[] = {
      {0, {0, 0, 0, 1}, "translate3d(0px, 0px, 0px) rotateY(0deg)"},
      {0.5, {-15, -125, 22.5, 0}, "translate3d(-165px, 0px, -125px) rotateY(22.5deg)"},
      {-0.5, {15, -125, -22.5, 0}, "translate3d(165px, 0px, -125px) rotateY(-22.5deg)"},
      {1, {-30, -250, 45, 0}, "translate3d(-330px, 0px, -250px) rotateY(45deg)"},
      {-1, {30, -250, -45, 0}, "translate3d(330px, 0px, -250px) rotateY(-45deg)"},
      {2, {-60, -500, 90, -1}, "translate3d(-660px, 0px, -500px) rotateY(90deg)"},
      {-2, {60, -500, -90, -1}, "translate3d(660px, 0px, -500px) rotateY(-90deg)"},
      {0.000001, {0, 0, 0, 1}, "translate3d(0px, 0px, 0px) rotateY(0deg)"},
  };
  for (const auto& c : cases) {
    // Exact comparison works here because these distances give products a double holds exactly, or
    // values taken to 0. The distance is printed to tell which row failed.
    EXPECT_EQ(coverflowPose(c.d), c.pose) << c.d;
    EXPECT_EQ(slideTransform(c.d, 300), c.transform) << c.d;
  }
}

// The log is a pointer, so handlers made in any render write to the test's own list.
struct Recorder {
  std::vector<std::string>* log;
  int count;
  int mountedAround = -1;
};

// Builds slides whose button logs "click" and whose onActivate logs "activate", so a test can tell
// which way an action came.
Element Slides(const Recorder& r) {
  std::vector<Slide> slides;
  for (int i = 0; i < r.count; ++i) {
    auto* log = r.log;
    const std::string name = "card " + std::to_string(i);
    slides.push_back({"s" + std::to_string(i),
                      button({type("button"), onClick([log, name] { log->push_back("click " + name); })}, {name}),
                      [log, name] { log->push_back("activate " + name); }});
  }
  // The empty braces leave onActiveChange unset; the tests read the active slide from the page
  // instead.
  return carousel({std::move(slides), "test-carousel", 300, 450, {}, r.mountedAround});
}

class CarouselTest : public ::testing::Test {
 protected:
  // A second call on the same screen updates the carousel and keeps its state, which the shrinking
  // test depends on.
  void show(int count, int mountedAround = -1) {
    screen.render(component(Slides, Recorder{&log, count, mountedAround}));
    screen.flush();
  }
  std::vector<NodeId> slides() { return screen.allByClass("carousel-slide"); }
  // Found by class in the page, not from the carousel's state; -1 when no slide is active, as with
  // an empty list.
  int active() {
    auto s = slides();
    for (std::size_t i = 0; i < s.size(); ++i)
      if (screen.hasClass(s[i], "is-active")) return static_cast<int>(i);
    return -1;
  }
  // Gives kNoNode for a slide whose content is not mounted, which the mounting test uses as its
  // probe.
  NodeId card(int i) { return screen.byRole("button", "card " + std::to_string(i)); }
  NodeId root() { return screen.byClass("carousel"); }

  testkit::Screen screen;
  std::vector<std::string> log;
};

TEST_F(CarouselTest, StartsOnTheFirstSlideWithItsPoseAndOneDotEach) {
  show(3);
  EXPECT_EQ(active(), 0);
  auto s = slides();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(screen.style(s[0], "transform"), slideTransform(0, 300));
  EXPECT_EQ(screen.style(s[1], "transform"), slideTransform(-1, 300));
  // Slide 2 is two widths after the centre: 1 - 2 = -1.
  EXPECT_EQ(screen.style(s[2], "z-index"), "-1");
  EXPECT_EQ(screen.allByClass("carousel-dot").size(), 3u);
  EXPECT_TRUE(screen.hasClass(screen.allByClass("carousel-dot")[0], "is-active"));
}

TEST_F(CarouselTest, ASideClickCentresTheSlideAndOnlyTheSecondReachesIt) {
  show(3);
  screen.click(card(2));
  EXPECT_EQ(active(), 2);
  // The click landed on the card's button, yet its handler did not run: the side slide caught it
  // first.
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(screen.style(slides()[2], "transform"), slideTransform(0, 300));
  // Slide 0 now lies two places before the centre, hence a positive distance.
  EXPECT_EQ(screen.style(slides()[0], "transform"), slideTransform(2, 300));
  screen.click(card(2));
  EXPECT_EQ(log, std::vector<std::string>{"click card 2"});
}

TEST_F(CarouselTest, ADragMovesTheSlidesAndSettlesOnTheNearestWithoutAClick) {
  show(4);
  NodeId c0 = card(0);
  screen.pointer(c0, "pointerdown", 500, 100);
  screen.pointer(c0, "pointermove", 497, 100);  // within the threshold: not yet a drag
  EXPECT_EQ(screen.style(slides()[0], "transform"), slideTransform(0, 300));
  screen.pointer(c0, "pointermove", 320, 100);  // 180 px left: 0.6 slides on
  EXPECT_EQ(screen.style(slides()[0], "transform"), slideTransform(0.6, 300));
  // Slide 1 stands at 0.6 - 1 = -0.4.
  EXPECT_EQ(screen.style(slides()[1], "transform"), slideTransform(-0.4, 300));
  EXPECT_EQ(screen.attribute(root(), "data-dragging"), "true");
  EXPECT_EQ(active(), 0) << "nothing re-rendered during the drag";
  screen.pointer(c0, "pointerup", 320, 100);
  // Card 0 is on a side slide by now, so a click that got through would select it again; slide 1
  // staying active shows that it was swallowed.
  screen.fire(c0, {.type = "click"});  // the browser's click after the release
  EXPECT_EQ(active(), 1);
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(screen.style(slides()[1], "transform"), slideTransform(0, 300));
  EXPECT_EQ(screen.attribute(root(), "data-dragging"), std::nullopt);

  // A short drag settles back on the same slide, its poses restored.
  screen.pointer(card(1), "pointerdown", 500, 100);
  // 60 px to the right gives 1 - 60 / 300 = 0.8, which rounds back to 1. The active index does not
  // change, so the pose checked below comes from the release's direct placing.
  screen.pointer(card(1), "pointermove", 560, 100);
  screen.pointer(card(1), "pointerup", 560, 100);
  EXPECT_EQ(active(), 1);
  EXPECT_EQ(screen.style(slides()[1], "transform"), slideTransform(0, 300));
  // Beyond the ends the drag stops at the last slide.
  screen.pointer(card(1), "pointerdown", 900, 100);
  // 2900 px left would lead to about 10.7; the clamp holds it at 3.
  screen.pointer(card(1), "pointermove", -2000, 100);
  screen.pointer(card(1), "pointerup", -2000, 100);
  EXPECT_EQ(active(), 3);
  // A plain press and release is a click.
  screen.pointer(card(3), "pointerdown", 500, 100);
  // 2 px stays within the threshold. The drags above were released without a click, so the press
  // before this line must also clear their pending swallow.
  screen.pointer(card(3), "pointerup", 502, 100);
  screen.click(card(3));
  EXPECT_EQ(log, std::vector<std::string>{"click card 3"});
}

TEST_F(CarouselTest, DotsJumpToTheirSlide) {
  show(4);
  screen.click(screen.allByClass("carousel-dot")[3]);
  EXPECT_EQ(active(), 3);
  EXPECT_TRUE(screen.hasClass(screen.allByClass("carousel-dot")[3], "is-active"));
  EXPECT_FALSE(screen.hasClass(screen.allByClass("carousel-dot")[0], "is-active"));
  // Jumping by a dot touches no card.
  EXPECT_TRUE(log.empty());
}

TEST_F(CarouselTest, KeysMoveTheActiveSlideAndActOnIt) {
  show(3);
  screen.focus(root());
  struct Step {
    const char* key;
    int active;
    std::vector<std::string> log;
  };
  // The steps build on one another, and each row holds the whole log so far. The first ArrowLeft
  // and the third ArrowRight run against the ends and change nothing.
  const Step steps[] = {
      {"ArrowLeft", 0, {}},
      {"ArrowRight", 1, {}},
      {"ArrowRight", 2, {}},
      {"ArrowRight", 2, {}},
      {"Enter", 2, {"activate card 2"}},
      {"ArrowLeft", 1, {"activate card 2"}},
      {" ", 1, {"activate card 2", "activate card 1"}},
  };
  for (const auto& s : steps) {
    screen.press(root(), s.key);
    EXPECT_EQ(active(), s.active) << s.key;
    EXPECT_EQ(log, s.log) << s.key;
  }
  // Keys pressed on a slide's own control are that control's.
  screen.press(card(1), "Enter");
  // Still the two entries from the steps: the key's target was the button, not the root, so
  // onActivate was not called.
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(CarouselTest, OnlySlidesNearTheCentreHoldTheirContentAndADragLeavesFarOnesAlone) {
  show(20, 3);
  // Looks for every card by name; the ones found are those whose content is mounted.
  auto mounted = [&] {
    std::vector<int> out;
    for (int i = 0; i < 20; ++i)
      if (card(i) != dom::kNoNode) out.push_back(i);
    return out;
  };
  // The shells are there for all slides, whatever is mounted.
  EXPECT_EQ(slides().size(), 20u);
  EXPECT_EQ(mounted(), (std::vector<int>{0, 1, 2, 3}));
  // Kept to compare with after the drag, which should not write to a slide this far away.
  const std::string farPose = screen.style(slides()[19], "transform");
  NodeId c0 = card(0);
  screen.pointer(c0, "pointerdown", 900, 100);
  screen.pointer(c0, "pointermove", 300, 100);              // two slides on: the mounted range follows,
  EXPECT_EQ(mounted(), (std::vector<int>{0, 1, 2, 3, 4}));  // one slide a move
  // The slides stand at the full two-slide distance although the mounted range has moved by one.
  EXPECT_EQ(screen.style(slides()[2], "transform"), slideTransform(0, 300));
  // One more pixel hardly changes the position (about 2.003), but any move lets the range take its
  // next step, here from 1 to 2.
  screen.pointer(c0, "pointermove", 299, 100);
  EXPECT_EQ(mounted(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
  screen.pointer(c0, "pointermove", 298, 100);
  EXPECT_EQ(mounted(), (std::vector<int>{0, 1, 2, 3, 4, 5})) << "caught up";
  EXPECT_EQ(screen.style(slides()[19], "transform"), farPose) << "out of sight: not touched";
  screen.pointer(c0, "pointerup", 298, 100);
  EXPECT_EQ(active(), 2);
  screen.click(screen.allByClass("carousel-dot")[15]);
  // A jump sets the range at once instead of step by step: 15 - 3 to 15 + 3.
  EXPECT_EQ(mounted(), (std::vector<int>{12, 13, 14, 15, 16, 17, 18}));
  // Slide 19 was left alone by the drag and gets its new pose from the render: 15 - 19 = -4.
  EXPECT_EQ(screen.style(slides()[19], "transform"), slideTransform(-4, 300));
}

// Slides whose content is made on mounting; each making is counted.
Element CountedSlides(const Recorder& r) {
  std::vector<Slide> slides;
  for (int i = 0; i < r.count; ++i) {
    auto* log = r.log;
    const std::string name = "card " + std::to_string(i);
    // With content empty and onActivate null, what shows comes from this function, and its log
    // entry counts how often it runs.
    slides.push_back({"s" + std::to_string(i), Element(), nullptr, [log, name] {
                        log->push_back("made " + name);
                        return button({type("button")}, {name});
                      }});
  }
  return carousel({std::move(slides), "test-carousel", 300, 450, {}, r.mountedAround});
}

TEST_F(CarouselTest, ADragMakesOnlyTheContentItBringsNear) {
  screen.render(component(CountedSlides, Recorder{&log, 20, 3}));
  screen.flush();
  EXPECT_EQ(log, (std::vector<std::string>{"made card 0", "made card 1", "made card 2", "made card 3"}));
  // Cleared so that what follows holds just what the drag makes.
  log.clear();
  NodeId c0 = card(0);
  screen.pointer(c0, "pointerdown", 900, 100);
  screen.pointer(c0, "pointermove", 800, 100);
  EXPECT_TRUE(log.empty()) << "a third of a slide: nothing new comes near";
  // 450 px is 1.5 slides, and the nearest slide rounds to 2. The range still moves one step, to 1,
  // so card 4 is made and card 5 is not.
  screen.pointer(c0, "pointermove", 450, 100);
  EXPECT_EQ(log, std::vector<std::string>{"made card 4"}) << "the mounted slides are not made again";
  screen.pointer(c0, "pointerup", 450, 100);
}

TEST_F(CarouselTest, ShrinkingTheListKeepsTheActiveSlideInRange) {
  show(3);
  screen.click(card(2));
  // The stored index stays 2 while the list has two slides; the render clamps it to 1.
  show(2);
  EXPECT_EQ(active(), 1);
  // An empty list must render as well, without slides.
  show(0);
  EXPECT_TRUE(slides().empty());
}

}  // namespace
}  // namespace mirelo::carousel
