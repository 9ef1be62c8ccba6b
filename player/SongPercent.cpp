#include "SongPercent.h"

#include <cmath>
#include <limits>

namespace player {

std::int16_t NextSongPercent(std::int16_t current, double elapsedMs, std::int32_t lengthMs,
                             int barMaximum) {
  if (lengthMs <= 0) return current;
  const double exact = elapsedMs / lengthMs * 100;
  if (std::isnan(exact)) return current;
  if (std::isinf(exact)) return exact > 0 ? 100 : 0;
  // The IEEE remainder rounds its quotient to the nearest integer with ties
  // to even, whatever the floating-point rounding mode is.
  const double rounded = exact - std::remainder(exact, 1.0);
  if (rounded > barMaximum || rounded > std::numeric_limits<std::int16_t>::max()) return 100;
  // Only a negative elapsed time gets here below 0; the bar starts at 0.
  if (rounded < 0) return 0;
  return static_cast<std::int16_t>(rounded);
}

}  // namespace player
