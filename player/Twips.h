#pragma once

namespace player {

// The window's layout and its saved place are given in twips, 15 to a pixel.
inline constexpr double kTwipsPerPixel = 15.0;

}  // namespace player
