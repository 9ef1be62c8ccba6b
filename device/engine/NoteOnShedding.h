#pragma once

// Which note-ons of a render call are started when the call holds more than
// its budget: the loudest, the quietest are shed. Loudness is the velocity
// scaled by the channel's volume and expression, in 128 steps.

#include <array>
#include <cstdint>
#include <limits>

namespace engine {

class NoteOnShedding {
public:
  static int loudness(int velocity, int volume, int expression) {
    return velocity * volume * expression / (127 * 127);
  }

  // Before the call: counts its due note-ons by loudness.
  void clear() { counts_.fill(0); }
  void count(int loudness) { ++counts_[static_cast<std::size_t>(loudness)]; }
  // Sets the threshold so that at most `budget` of the counted note-ons pass:
  // every note-on louder than it, and the first ones at it.
  void plan(std::int64_t budget) {
    threshold_ = 0;
    atThreshold_ = std::numeric_limits<std::int64_t>::max();
    std::int64_t louder = 0;
    for (int level = 127; level >= 0; --level) {
      const std::int64_t here = counts_[static_cast<std::size_t>(level)];
      if (louder + here > budget) {
        threshold_ = level;
        atThreshold_ = budget - louder;
        return;
      }
      louder += here;
    }
  }
  // During the call: whether a note-on of this loudness is started.
  bool keep(int loudness) {
    if (loudness > threshold_) return true;
    if (loudness < threshold_ || atThreshold_ <= 0) return false;
    --atThreshold_;
    return true;
  }

private:
  std::array<std::int64_t, 128> counts_{};
  int threshold_ = 0;
  std::int64_t atThreshold_ = std::numeric_limits<std::int64_t>::max();
};

}  // namespace engine
