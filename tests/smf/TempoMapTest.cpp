/*
 * Checks the conversion from song ticks to microseconds, for header divisions in ticks per quarter
 * and in SMPTE frames. Cases build a map from a division, add tempo changes where needed and
 * compare the times it gives with values worked out by hand; one sweep compares them with 128-bit
 * arithmetic instead. Times round down and stop at kMaxTimeUs.
 */
#include "device/smf/TempoMap.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using smf::Division;
using smf::kMaxTimeUs;
using smf::TempoMap;

// 480 ticks per quarter: 120 BPM until 480, 240 BPM until 960, 60 BPM after.
TempoMap threeTempos() {
  TempoMap map(Division::fromHeader(480));
  map.setTempo(480, 250000);
  map.setTempo(960, 1000000);
  return map;
}

TEST(TempoMap, AnchorsEachSegmentAtItsChange) {
  const TempoMap map = threeTempos();
  // Tick 720 lies 240 ticks past the change at 480, itself at 500000 us: 500000 + 240 * 250000 /
  // 480 = 625000.
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0, 0}, {240, 250000}, {480, 500000}, {720, 625000}, {960, 750000}, {1440, 1750000}};
  for (const auto& [tick, us] : expected) EXPECT_EQ(map.toUs(tick), us) << tick;
  EXPECT_EQ(map.lastTempo(), 1000000u);
}

TEST(TempoMap, CursorGivesTheSameTimesForwardAndBack) {
  const TempoMap map = threeTempos();
  std::size_t segment = 0;
  // One segment variable serves all the calls, while the ticks jump back (5000 to 10) and repeat
  // (700), so the result must not depend on the tick asked for before.
  for (std::uint64_t tick : {0, 100, 480, 481, 959, 960, 5000, 10, 700, 700, 2000, 0}) {
    EXPECT_EQ(map.toUs(tick, segment), map.toUs(tick)) << tick;
  }
}

TEST(TempoMap, RoundsDownAndAnchorsOnTheRoundedTime) {
  TempoMap map(Division::fromHeader(480));
  EXPECT_EQ(map.toUs(1), 1041u);  // 500000 / 480 = 1041.67
  // From here a tick lasts 480 / 480 = 1 us, so tick 2 falls at 1041 + 1.
  map.setTempo(1, 480);
  EXPECT_EQ(map.toUs(2), 1042u);
}

TEST(TempoMap, LaterChangeAtTheSameTickReplacesTheEarlier) {
  TempoMap map(Division::fromHeader(480));
  map.setTempo(480, 1000000);
  map.setTempo(480, 250000);
  EXPECT_EQ(map.toUs(960), 750000u);
  EXPECT_EQ(map.lastTempo(), 250000u);
}

TEST(TempoMap, SmpteTimeIgnoresTempo) {
  // The high byte 0xE7 is -25 as a signed byte and the low byte 0x28 is 40: 1000 ticks a second,
  // 1000 us each.
  TempoMap map(Division::fromHeader(0xE728));  // 25 fps x 40
  map.setTempo(0, 1000000);
  EXPECT_EQ(map.toUs(1), 1000u);
  EXPECT_EQ(map.toUs(2500), 2500000u);
}

TEST(TempoMap, StartsWhereItIsTold) {
  TempoMap map(Division::fromHeader(480), 1000000, 250000);
  EXPECT_EQ(map.toUs(0), 1000000u);
  EXPECT_EQ(map.toUs(480), 1250000u);
}

TEST(TempoMap, ClampsAtTheLargestTime) {
  TempoMap slow(Division::fromHeader(1), 0, 0xFFFFFF);
  EXPECT_EQ(slow.toUs(65535), std::uint64_t{65535} * 0xFFFFFF);
  EXPECT_EQ(slow.toUs(std::uint64_t{1} << 20), kMaxTimeUs);
  EXPECT_EQ(slow.toUs(~std::uint64_t{0}), kMaxTimeUs);  // the product leaves 64 bits
  TempoMap late(Division::fromHeader(480), kMaxTimeUs - 10);
  EXPECT_EQ(late.toUs(480), kMaxTimeUs);
}

TEST(TempoMap, RoundsDownExactlyForEveryTimeBase) {
  // Checked against plain 128-bit arithmetic at ticks of every magnitude.
  __extension__ typedef unsigned __int128 Wide;
  std::uint64_t seed = 88172645463325252u;
  const auto nextTick = [&seed] {
    // An xorshift step with a fixed seed gives the same ticks on each run; the shift by 0 to 63
    // bits then spreads them over all magnitudes.
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed >> (seed % 64);
  };
  for (unsigned word : {1, 3, 96, 480, 0x7FFF, 0xE728, 0xE301, 0xE3FF, 0x80FF, 0xE201}) {
    const Division d = Division::fromHeader(static_cast<std::uint16_t>(word));
    for (std::uint32_t tempo : {0u, 1u, 250000u, 500000u, 0xFFFFFFu}) {
      const TempoMap map(d, 0, tempo);
      const bool dropFrame = d.framesPerSecond == 29;
      // 29 stands for 30000/1001 frames a second, so both sides are scaled by 30000 to keep the
      // fraction in whole numbers.
      const Wide numerator = d.smpte() ? (dropFrame ? 1001000000 : 1000000) : tempo;
      const Wide denominator =
          d.smpte() ? Wide{dropFrame ? 30000u : d.framesPerSecond} * d.ticksPerFrame : d.ticksPerQuarter;
      for (int i = 0; i < 2000; ++i) {
        const std::uint64_t tick = i < 100 ? static_cast<std::uint64_t>(i) : nextTick();
        const Wide exact = Wide{tick} * numerator / denominator;
        const std::uint64_t expected = exact > kMaxTimeUs ? kMaxTimeUs : static_cast<std::uint64_t>(exact);
        ASSERT_EQ(map.toUs(tick), expected) << word << " " << tempo << " " << tick;
      }
    }
  }
}

TEST(TempoMap, ReadsTheHeaderDivision) {
  struct Case {
    std::uint16_t word;
    int ticksPerQuarter, framesPerSecond, ticksPerFrame;
  };
  // A zero word falls back to 480 ticks per quarter, and so does 0xE200, whose zero ticks per
  // frame would otherwise become a divisor.
  for (const Case& c : {Case{96, 96, 0, 0}, Case{0x7FFF, 0x7FFF, 0, 0}, Case{0, 480, 0, 0},
                        Case{0xE728, 480, 25, 40}, Case{0xE350, 480, 29, 80}, Case{0x8001, 480, 128, 1},
                        Case{0xE200, 480, 0, 0}}) {
    const Division d = Division::fromHeader(c.word);
    EXPECT_EQ(d.ticksPerQuarter, c.ticksPerQuarter) << c.word;
    EXPECT_EQ(d.framesPerSecond, c.framesPerSecond) << c.word;
    EXPECT_EQ(d.ticksPerFrame, c.ticksPerFrame) << c.word;
  }
}

}  // namespace
