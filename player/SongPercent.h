#pragma once

#include <cstdint>

namespace player {

// The last computed playback position in percent, shared by the whole
// program: set by each status update while playing and by Stop, read when
// the progress bar takes the focus. 0 at start.
inline std::int16_t SongPercent = 0;

// The percentage that elapsedMs is of lengthMs, rounded to the nearest
// integer with halves to even, and set to 100 when it is above
// barMaximum (signed, strictly) or does not fit a 16-bit integer.
// A length of 0 or less cannot be divided by: the current value stays.
std::int16_t NextSongPercent(std::int16_t current, double elapsedMs, std::int32_t lengthMs,
                             int barMaximum);

}  // namespace player
