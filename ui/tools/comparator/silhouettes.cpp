/*
 * Draws the reference figures as SVG path data and works out where they stand on the chart. The
 * figure sets are built on first use by stretching one half-body template to each view box;
 * fitSilhouette then picks the nearest figure and scales it to a pixel height. chartScale turns
 * the shown heights and the zoom into the drawing's size and ground line, while stepZoom and
 * dragOffset keep user input within limits.
 */
#include "tools/comparator/silhouettes.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/utf8.hpp"

namespace mirelo::tools::comparator {

// The finite test comes first because std::clamp would turn infinity into 600 and let NaN through.
// 20 gives 60.
double clampHeightCm(double height) {
  if (!std::isfinite(height)) return 0;
  return std::clamp(height, 60.0, 600.0);
}

ViewBoxSize viewBoxSize(std::string_view viewBox) {
  double values[4] = {0, 0, 0, 0};
  std::string text(viewBox);
  const char* p = text.c_str();
  for (double& v : values) {
    while (*p == ' ' || *p == ',') ++p;
    char* end = nullptr;
    v = std::strtod(p, &end);
    // Fewer than four numbers give a 0 by 0 size rather than a partial one.
    if (end == p) return {};
    p = end;
  }
  return {values[2], values[3]};
}

namespace {

struct Point {
  double x, y;  // x: from the centre line, as a share of the figure's half width; y: share of the height
};

// The right half of a standing figure, from the neck down to the crotch.
// Built once, mirrored, then stretched to each view box.
std::vector<Point> bodyHalf(bool female, bool child) {
  const double shoulder = female ? 0.66 : 0.76;
  const double waist = female ? 0.42 : 0.54;
  const double hip = female ? 0.66 : 0.6;
  const double neckTop = child ? 0.17 : 0.125;
  const double shoulderY = child ? 0.215 : 0.175;
  // The outline joins these points as listed, down the outer arm and back up its inside, then down
  // the leg and up again. The closing x of 0 lies on the centre line, where both halves meet.
  return {
      {0.14, neckTop},
      {0.15, shoulderY - 0.02},
      {shoulder, shoulderY},
      {0.9, shoulderY + 0.04},
      {0.97, 0.3},
      {1.0, 0.46},
      {0.98, 0.52},
      {0.9, 0.535},
      {0.84, 0.5},
      {0.8, 0.33},
      {waist + 0.04, 0.32},
      {waist, 0.42},
      {hip, 0.5},
      {hip - 0.02, 0.58},
      {0.56, 0.78},
      {0.42, 0.955},
      {0.52, 0.985},
      {0.5, 1.0},
      {0.14, 1.0},
      {0.16, 0.96},
      {0.14, 0.78},
      {0.06, 0.56},
      {0.0, 0.545},
  };
}

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

std::string outline(double w, double h, bool female, bool child) {
  const double half = w / 2;
  const double centre = w / 2;
  // The head: an ellipse at the top, larger for a child.
  const double ry = h * (child ? 0.09 : 0.062);
  // The second limit ties the head's width to its height, so a wide view box doesn't flatten it.
  const double rx = std::min(half * (child ? 0.36 : 0.3), ry * 0.8);
  const double cy = ry + h * 0.003;
  std::string d = "M" + number(centre - rx) + " " + number(cy) + "A" + number(rx) + " " + number(ry) + " 0 1 0 " +
                  number(centre + rx) + " " + number(cy) + "A" + number(rx) + " " + number(ry) + " 0 1 0 " +
                  number(centre - rx) + " " + number(cy) + "Z";
  const std::vector<Point> right = bodyHalf(female, child);
  auto at = [&](const Point& p, double side) {
    return number(centre + side * p.x * half) + " " + number(std::min(h, p.y * h));
  };
  // The right side runs from neck to crotch and the left side back up, giving one closed contour.
  // With w = 159.2, x = 1.0 lands at 159.2 on the right and 0 on the left.
  d += "M" + at(right.front(), 1);
  for (std::size_t i = 1; i < right.size(); ++i) d += "L" + at(right[i], 1);
  for (std::size_t i = right.size(); i-- > 0;) d += "L" + at(right[i], -1);
  d += "Z";
  return d;
}

SilhouetteVariant variant(double height, const char* viewBox, bool female) {
  const ViewBoxSize size = viewBoxSize(viewBox);
  return {height, viewBox, outline(size.width, size.height, female, height < 140)};
}

}  // namespace

// The static lives until the program ends, so pointers into it, as in FittedSilhouette, stay
// valid. Heights below 140 get a child's proportions.
const SilhouetteSets& silhouettesByGender() {
  static const SilhouetteSets sets{
      {
          variant(200, "0 0 159.2 587.6", false),
          variant(190, "0 0 145.7 545.1", false),
          variant(180, "0 0 164.5 507.5", false),
          variant(170, "0 0 206.2 477.9", false),
          variant(160, "0 0 148.5 458.7", false),
          variant(150, "0 0 128.9 413.5", false),
          variant(130, "0 0 142.929 370.936", false),
          variant(115, "0 0 97.99 312.936", false),
          variant(95, "0 0 119.27 282.916", false),
      },
      {
          variant(170, "0 0 138.6 477.8", true),
          variant(160, "0 0 108.7 442.8", true),
          variant(150, "0 0 123.5 420.6", true),
          variant(125, "0 0 97.6 345.5", true),
          variant(90, "0 0 94.8 253.6", true),
      },
  };
  return sets;
}

// The list must not be empty. The strict < keeps the earlier entry on a tie: 165 is 5 from both
// 170 and 160 and gives 170.
const SilhouetteVariant& nearestSilhouette(const std::vector<SilhouetteVariant>& variants, double height) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < variants.size(); ++i)
    if (std::abs(variants[i].height - height) < std::abs(variants[best].height - height)) best = i;
  return variants[best];
}

FittedSilhouette fitSilhouette(std::string_view gender, double heightCm, double heightPx) {
  const auto& sets = silhouettesByGender();
  const SilhouetteVariant& v = nearestSilhouette(gender == "female" ? sets.female : sets.male, heightCm);
  const ViewBoxSize box = viewBoxSize(v.viewBox);
  const double height = std::max(heightPx, 28.0);
  return {&v, box.height > 0 ? height * box.width / box.height : 0, height};
}

ChartScale chartScale(const std::vector<double>& shownHeights, double zoom, double innerWidth, double innerHeight,
                      double maxOffset) {
  ChartScale s;
  double tallest = 400;
  for (double h : shownHeights) tallest = std::max(tallest, clampHeightCm(h));
  // Rounds up to a multiple of 50 and adds 50 of headroom: 400 gives 450, 410 gives 500. Zooming
  // in shrinks the range, not the plot height: 450 at zoom 2.5 is 180, rounded up to 200.
  s.top = std::ceil(tallest / 50) * 50 + 50;
  s.range = std::ceil(s.top / zoom / 50) * 50;
  s.plotHeight = std::max(520.0, innerHeight - kChartTopPad - kChartBottomPad);
  // Keeps 40 cm of the range below the ground line, so with a range of 450 the plot's top edge
  // stands for 410 cm.
  s.ground = kChartTopPad + s.plotHeight - (40 / s.range * s.plotHeight);
  s.height = s.ground + kChartBottomPad;
  if (shownHeights.empty()) {
    s.width = std::max(innerWidth, 216.0);
  } else {
    s.width = std::max(innerWidth, kColumnsLeft + kColumnWidth * static_cast<double>(shownHeights.size()) + 80 +
                                       std::max(0.0, maxOffset));
  }
  return s;
}

// Rounding keeps floating-point errors from building up over repeated steps.
double stepZoom(double zoom, double delta) {
  const double rounded = std::round((zoom + delta) * 100) / 100;
  return std::clamp(rounded, kMinZoom, kMaxZoom);
}

double dragOffset(std::size_t column, double startOffset, double startX, double pointerX, double halfWidth,
                  double drawingWidth) {
  const double c = columnCentre(column);
  const double wanted = c + startOffset + (pointerX - startX);
  const double low = kRulesRightPad + halfWidth;
  const double high = drawingWidth - kRulesRightPad - halfWidth;
  // The lower limit wins when the figure is too wide for the drawing, where low exceeds high and
  // std::clamp would be undefined. In column 0 (centre 116), a start offset of 10 and a 30 px move
  // want 156; if that is within the limits, the result is 40.
  const double held = std::max(low, std::min(wanted, high));
  return held - c;
}

namespace {

// Advance of one character in ems for a semibold sans-serif face, by rough classes; generous so
// that a name said to fit does fit.
double advanceEm(char32_t c) {
  if (c == ' ') return 0.28;
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    // 'I' has to be caught here, before the test for capitals gives it 0.72.
    if (std::string_view("iljI.,:;'|!()[]").find(a) != std::string_view::npos) return 0.3;
    if (std::string_view("frt-").find(a) != std::string_view::npos) return 0.4;
    if (a == 'm' || a == 'w') return 0.88;
    if (a == 'M' || a == 'W') return 0.98;
    if (a >= 'A' && a <= 'Z') return 0.72;
    return 0.6;
  }
  if (c >= 0x2E80) return 1.0;  // CJK and other full-width scripts
  return 0.68;
}

}  // namespace

std::string fitChartLabel(std::string_view name, double maxPx, double fontPx) {
  std::vector<std::pair<std::size_t, double>> ends;  // byte end and width after each character
  double width = 0;
  for (std::size_t i = 0; i < name.size();) {
    const utf8::CodePoint cp = utf8::decode(name, i);
    const std::size_t step = cp.length > 0 ? cp.length : 1;
    width += advanceEm(cp.value) * fontPx;
    i += step;
    ends.emplace_back(i, width);
  }
  if (width <= maxPx) return std::string(name);
  // Reserves one em for the ellipsis. At 10 px "Maria" measures 28.8; with maxPx 25 the room is
  // 15, "M" ends at 9.8 and "Ma" at 15.8, so only "M" is kept. If no character fits, the ellipsis
  // stands alone.
  const double room = maxPx - 1.0 * fontPx;  // the ellipsis
  std::size_t keep = 0;
  for (const auto& [end, w] : ends) {
    if (w > room) break;
    keep = end;
  }
  std::string cut(name.substr(0, keep));
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\xE2\x80\xA6";
}

}  // namespace mirelo::tools::comparator
