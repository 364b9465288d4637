#pragma once
// The comparator's reference figures and the chart's geometry: pure functions of the shown
// heights, the zoom and the measured chart area.
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::tools::comparator {

// A finite number held to 60..600; anything not finite gives 0.
double clampHeightCm(double height);

struct SilhouetteVariant {
  double height;        // reference height in cm
  std::string viewBox;  // "0 0 W H"
  std::string path;     // one standing outline, feet on the bottom edge
};

struct ViewBoxSize {
  double width = 0;
  double height = 0;
  bool operator==(const ViewBoxSize&) const = default;
};
ViewBoxSize viewBoxSize(std::string_view viewBox);

struct SilhouetteSets {
  std::vector<SilhouetteVariant> male;    // nine, tallest first
  std::vector<SilhouetteVariant> female;  // five, tallest first
};
const SilhouetteSets& silhouettesByGender();

// The first variant with the smallest distance: ties go to the taller one.
const SilhouetteVariant& nearestSilhouette(const std::vector<SilhouetteVariant>& variants, double height);

struct FittedSilhouette {
  const SilhouetteVariant* variant = nullptr;
  double width = 0;
  double height = 0;
};
// The female set for "female", the male set otherwise; at least 28 px high.
FittedSilhouette fitSilhouette(std::string_view gender, double heightCm, double heightPx);

// --- the chart
inline constexpr double kChartTopPad = 24;
inline constexpr double kChartBottomPad = 34;
inline constexpr double kRulesLeft = 52;
inline constexpr double kRulesRightPad = 24;
inline constexpr double kColumnsLeft = 56;
inline constexpr double kColumnWidth = 120;
inline constexpr double kMinZoom = 0.6;
inline constexpr double kMaxZoom = 2.5;

struct ChartScale {
  double top = 0;         // T
  double range = 0;       // R
  double plotHeight = 0;  // P
  double ground = 0;      // G
  double width = 0;
  double height = 0;  // G + 34
  // The y of a height in cm.
  double y(double heightCm) const { return ground - heightCm / range * plotHeight; }
};
// shownHeights: the stored heights of the shown characters; maxOffset: the largest drag offset
// among them.
ChartScale chartScale(const std::vector<double>& shownHeights, double zoom, double innerWidth, double innerHeight,
                      double maxOffset);
// The column centre of the i-th shown character without its offset.
inline double columnCentre(std::size_t i) {
  return kColumnsLeft + kColumnWidth * static_cast<double>(i) + kColumnWidth / 2;
}
// A name as it fits under its figure: whole when its estimated width at `fontPx` (semibold) stays
// within `maxPx`, else cut to fit with a trailing ellipsis. The chart draws SVG text, which
// neither wraps nor cuts itself, so neighbouring names would print over each other.
std::string fitChartLabel(std::string_view name, double maxPx, double fontPx);
// The label room of a column: its width less a small gap on each side.
inline constexpr double kLabelWidth = kColumnWidth - 12;
// Zoom after a step, rounded to two decimals and held to 0.6..2.5.
double stepZoom(double zoom, double delta);
// The offset a drag gives: the wanted centre held inside the drawing.
double dragOffset(std::size_t column, double startOffset, double startX, double pointerX, double halfWidth,
                  double drawingWidth);

}  // namespace mirelo::tools::comparator
