/*
 * Holds the settings icons as SVG path data, together with a helper that turns one into an
 * element. Each constant is a single path string whose M commands start separate strokes, so an
 * icon of several parts still needs one path. Capital letters take absolute coordinates and small
 * letters offsets from the current point. Callers pass a constant to icon(), which hands it to
 * ui::lineIcon with a size and an optional class.
 */
#pragma once
// The settings area's line icons (24 x 24, drawn with the current colour).
#include <string_view>

#include "platform/render/icon.hpp"
#include "platform/render/ui.hpp"

namespace mirelo::settings::icons {

// Reads as three strokes: a shaft from (12,3) down to (12,15), an arrowhead from (7,10) through
// (12,15) to (17,10), and a base line from (5,21) to (19,21).
inline constexpr std::string_view download = "M12 3v12M7 10l5 5 5-5M5 21h14";
// The h.01 pieces are strokes of almost no length that serve as dots. How large they look depends
// on the stroke's width and caps, not on the path.
inline constexpr std::string_view palette =
    "M12 3a9 9 0 1 0 0 18c1.1 0 1.5-.8 1.5-1.5 0-.9-.7-1.2-.7-2 0-.8.7-1.5 1.5-1.5H16a5 5 0 0 0 5-5c0-4.4-4-8-9-8zM7.5 "
    "11.5h.01M10 7.5h.01M14.5 7.5h.01M17 11h.01";
// The first subpath is the hub, a circle of radius 3 around (12,12) made of two half arcs; the
// second is the toothed rim.
inline constexpr std::string_view gear =
    "M12 15a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 "
    "0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 "
    "1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 "
    "0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 "
    "1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 "
    "0 4h-.1a1.7 1.7 0 0 0-1.5 1z";
inline constexpr std::string_view map = "M9 4 3 6v14l6-2 6 2 6-2V4l-6 2-6-2zM9 4v14M15 6v14";
inline constexpr std::string_view trophy =
    "M8 21h8M12 17v4M7 4h10v5a5 5 0 0 1-10 0V4zM7 6H4a3 3 0 0 0 3 4M17 6h3a3 3 0 0 1-3 4";
inline constexpr std::string_view users =
    "M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM22 21v-2a4 4 0 0 0-3-3.9M16 3.1a4 4 0 "
    "0 1 0 7.8";
inline constexpr std::string_view user = "M20 21v-2a4 4 0 0 0-4-4H8a4 4 0 0 0-4 4v2M12 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8z";
// The figure is the same as the first one in `users`, so a change to its shape belongs in both.
// The plus is centred on (19,11).
inline constexpr std::string_view userPlus =
    "M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2M9 11a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM19 8v6M22 11h-6";
inline constexpr std::string_view envelope = "M3 5h18v14H3zM3 6l9 7 9-7";
inline constexpr std::string_view close = "M18 6 6 18M6 6l12 12";
// The ring runs from (12,22) to (12,2) and back, giving radius 10 around the centre and 2 units of
// room for the stroke. alertCircle and circle use the same ring, which keeps the three the same
// size.
inline constexpr std::string_view checkCircle = "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM8 12l3 3 5-6";
inline constexpr std::string_view alertCircle = "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20zM12 8v5M12 16h.01";
// A disc of radius 5 around the centre and eight separate rays.
inline constexpr std::string_view sun =
    "M12 17a5 5 0 1 0 0-10 5 5 0 0 0 0 10zM12 1v2M12 21v2M4.2 4.2l1.4 1.4M18.4 18.4l1.4 1.4M1 12h2M21 12h2M4.2 "
    "19.8l1.4-1.4M18.4 5.6l1.4-1.4";
// The first arc ends at (11.2,3) and the second moves by (9.8,9.8), which leads back to the start
// at (21,12.8). Changing one end alone would leave the outline to be closed by a straight line.
inline constexpr std::string_view moon = "M21 12.8A9 9 0 1 1 11.2 3a7 7 0 0 0 9.8 9.8z";
inline constexpr std::string_view anchor = "M12 8a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM12 22V8M5 12H2a10 10 0 0 0 20 0h-3";
inline constexpr std::string_view cherry =
    "M7 22a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM17 20a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM7 14c0-5 3-9 8-12M17 12c0-4-1-7-2-10";
inline constexpr std::string_view droplets =
    "M7 16.3c2.2 0 4-1.8 4-4 0-1.2-.6-2.3-1.8-3.3L7 6.5 4.8 9c-1.2 1-1.8 2.1-1.8 3.3 0 2.2 1.8 4 4 4zM12.6 6.4 15.5 "
    "3l2.9 3.4a5.5 5.5 0 1 1-5.8 0z";
inline constexpr std::string_view leaf =
    "M11 20A7 7 0 0 1 9.8 6.1C15.5 5 17 4.5 19 2c1 2 2 4.2 2 8 0 5.5-4.8 10-10 10zM2 21c0-3 1.9-5.4 5.1-6";
inline constexpr std::string_view sparkles =
    "M12 3l1.9 5.8L20 11l-6.1 2.2L12 19l-1.9-5.8L4 11l6.1-2.2zM5 3v4M3 5h4M19 17v4M17 19h4";
inline constexpr std::string_view circle = "M12 22a10 10 0 1 0 0-20 10 10 0 0 0 0 20z";
inline constexpr std::string_view scroll =
    "M8 21h12a2 2 0 0 0 2-2v-2H10v2a2 2 0 1 1-4 0V5a2 2 0 0 0-2-2H3a2 2 0 0 0-2 2v3h5M19 17V5a2 2 0 0 0-2-2H4";
inline constexpr std::string_view camera =
    "M23 19a2 2 0 0 1-2 2H3a2 2 0 0 1-2-2V8a2 2 0 0 1 2-2h4l2-3h6l2 3h4a2 2 0 0 1 2 2zM12 17a4 4 0 1 0 0-8 4 4 0 0 0 0 "
    "8z";
// An open arc from (21,12) round to (14.8,3.4), without a closing z: the gap is what makes a
// rotation visible. The path itself does not move, so any spinning has to come from styling, for
// example a class given through extraClass.
inline constexpr std::string_view loader = "M21 12a9 9 0 1 1-6.2-8.6";

// An icon of `size` pixels; decorative (hidden from assistive technology).
inline ui::Element icon(std::string_view path, int size = 18, std::string extraClass = {}) {
  // Scaling is left to `size`; the path data keeps its own coordinates, so one constant serves all
  // sizes.
  return ui::lineIcon(path, {.size = size, .className = extraClass});
}

}  // namespace mirelo::settings::icons
