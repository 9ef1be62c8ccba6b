#include "device/engine/Clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// A seek to a frame starts the song's events at this time: none before it
// may fall at or after the frame, and it must.
TEST(Clock, FirstUsAtFrameIsTheEarliestTimeFallingAtOrAfterTheFrame) {
  std::vector<std::int64_t> frames = {-5, 0, 1, 2, 22, 23, 44, 441, 44100, 44101, (std::int64_t{1} << 40) / 22};
  std::mt19937_64 random(3);
  for (int i = 0; i < 2000; ++i) frames.push_back(std::uniform_int_distribution<std::int64_t>(1, 1'000'000'000)(random));
  for (const std::int64_t frame : frames) {
    const std::uint64_t us = engine::firstUsAtFrame(frame);
    if (frame <= 0) {
      EXPECT_EQ(us, 0u);
      continue;
    }
    EXPECT_GE(engine::framesFromUs(us), frame) << frame;
    EXPECT_LT(engine::framesFromUs(us - 1), frame) << frame;
  }
}

}  // namespace
