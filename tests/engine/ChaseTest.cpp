/*
 * Tests that the chase, the messages to send again so that playback from a point finds the right
 * state, holds just what is needed and in song order. Songs are built event by event and read back
 * as a file would be, and engine::ChaseIndex computes steps from two counts: the settings and the
 * system exclusive before the point. The first test compares the steps, written out as hex, with
 * lists made by hand. The second checks that they fit in storage reserved beforehand. The last
 * compares them, on a random song, with the plain walk of chaseFromTheStart.
 */
#include "device/engine/Chase.h"

#include "EngineTestSupport.h"
#include "tests/engine/ChaseReference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <functional>
#include <string>
#include <vector>

namespace {

using enginetest::SongBuilder;

// The chase of `song` before `seconds`, one message a line as hex bytes ("B0 07 64").
std::vector<std::string> chaseBefore(const smf::Song& song, double seconds) {
  const std::uint64_t cut = enginetest::us(seconds);
  // Both counts stop at the first message not before the cut, which relies on the lists being in
  // time order. A message exactly at the point is left out: with the point at 1.0, a control at
  // 1.0 is not chased.
  std::size_t settingEnd = 0;
  while (settingEnd < song.settings.size() && song.settings[settingEnd].timeUs < cut) ++settingEnd;
  std::size_t sysexEnd = 0;
  while (sysexEnd < song.sysex.size() && song.sysex[sysexEnd].timeUs < cut) ++sysexEnd;

  std::vector<engine::ChaseStep> steps;
  engine::ChaseIndex(song).compute(song, settingEnd, sysexEnd, steps);
  std::vector<std::string> lines;
  for (const engine::ChaseStep step : steps) {
    std::string line;
    char hex[4];
    auto add = [&](unsigned value) {
      std::snprintf(hex, sizeof hex, "%02X", value);
      line += (line.empty() ? "" : " ") + std::string(hex);
    };
    // The flag says which list the index refers to. System exclusive bytes lie together in
    // song.sysexData, so a message is found there by its offset and length.
    if (step.sysex) {
      const smf::SysexEvent& e = song.sysex[step.index];
      for (std::uint32_t i = 0; i < e.length; ++i) add(song.sysexData[e.offset + i]);
    } else {
      const smf::ChannelEvent& e = song.settings[step.index];
      add(static_cast<unsigned>(e.status));
      add(static_cast<unsigned>(e.data1));
      // Program change (0xC0) and channel pressure (0xD0) carry one data byte. The mask drops the
      // bit in which they differ, so both give 0xC0 and print as two bytes, such as "D0 1E".
      if ((e.status & 0xE0) != 0xC0) add(static_cast<unsigned>(e.data2));
    }
    lines.push_back(line);
  }
  return lines;
}

// The point is in seconds; the expected lines are in the order in which the chase must send them.
struct ChaseCase {
  const char* name;
  std::function<void(SongBuilder&)> song;
  double point;
  std::vector<std::string> expected;
};

TEST(Chase, KeepsWhatSetsTheStateAtThePointInSongOrder) {
  const std::vector<ChaseCase> cases = {
      {"notes are never chased",
       [](SongBuilder& s) { s.noteOn(0.1, 0, 60).control(0.2, 0, 7, 90).noteOff(0.3, 0, 60).noteOn(0.4, 0, 62); },
       1.0, {"B0 07 5A"}},
      {"a later value of a controller replaces an earlier one, order kept",
       [](SongBuilder& s) { s.control(0.1, 0, 7, 100).control(0.2, 0, 10, 64).control(0.3, 0, 7, 50); },
       1.0, {"B0 0A 40", "B0 07 32"}},
      {"channels are apart",
       [](SongBuilder& s) { s.control(0.1, 0, 7, 100).control(0.2, 1, 7, 80).program(0.3, 9, 0).program(0.4, 1, 40); },
       1.0, {"B0 07 64", "B1 07 50", "C9 00", "C1 28"}},
      {"only messages before the point",
       [](SongBuilder& s) { s.control(0.5, 0, 7, 100).control(1.0, 0, 7, 20).control(5.0, 0, 7, 10); },
       1.0, {"B0 07 64"}},
      {"nothing before the start",
       [](SongBuilder& s) { s.program(0.0, 0, 5).control(0.0, 0, 7, 20); },
       0.0, {}},
      {"the last program keeps the bank select of its time",
       [](SongBuilder& s) {
         // The program at 0.4 needs the bank selected at 0.3 (1 and 4), though bank 0 follows at
         // 0.5 and must be sent after it. The program at 0.2 and its bank 2 are superseded.
         s.control(0.1, 0, 0, 2).program(0.2, 0, 3).control(0.3, 0, 0, 1).control(0.3, 0, 32, 4).program(0.4, 0, 5)
             .control(0.5, 0, 0, 0);
       },
       1.0, {"B0 00 01", "B0 20 04", "C0 05", "B0 00 00"}},
      {"RPN and NRPN messages are kept whole",
       [](SongBuilder& s) {
         // All eleven messages stay: data entry applies to the parameter selected at that moment,
         // so keeping only the last value of controllers 6 or 100 would set the wrong parameters.
         s.control(0.1, 0, 101, 0).control(0.1, 0, 100, 0).control(0.1, 0, 6, 12).control(0.2, 0, 100, 1)
             .control(0.2, 0, 6, 64).control(0.3, 0, 6, 70).control(0.4, 0, 99, 120).control(0.4, 0, 98, 100)
             .control(0.4, 0, 98, 7).control(0.4, 0, 38, 5).control(0.5, 0, 96, 0);
       },
       1.0,
       {"B0 65 00", "B0 64 00", "B0 06 0C", "B0 64 01", "B0 06 40", "B0 06 46", "B0 63 78", "B0 62 64",
        "B0 62 07", "B0 26 05", "B0 60 00"}},
      {"note and sound offs are dropped, controller resets and modes kept",
       [](SongBuilder& s) {
         // The volume before the controller reset (121) stays too, as the reset does not stand in
         // for it; only 123 and 120 go.
         s.control(0.1, 0, 7, 90).control(0.2, 0, 121, 0).control(0.3, 0, 123, 0).control(0.4, 0, 120, 0)
             .control(0.5, 0, 126, 1);
       },
       1.0, {"B0 07 5A", "B0 79 00", "B0 7E 01"}},
      {"bend and pressures keep their last value, key pressure per key",
       [](SongBuilder& s) {
         // Key 61 comes before key 60 because a kept message holds the place of its last
         // occurrence: 0.4 against 0.5.
         s.event(0.1, 0xE0, 0x00, 0x30).event(0.2, 0xE0, 0x10, 0x50).event(0.1, 0xD0, 20).event(0.2, 0xD0, 30)
             .event(0.3, 0xA0, 60, 10).event(0.4, 0xA0, 61, 11).event(0.5, 0xA0, 60, 12);
       },
       1.0, {"E0 10 50", "D0 1E", "A0 3D 0B", "A0 3C 0C"}},
      {"system exclusive stays in place, before channel messages of its time",
       [](SongBuilder& s) {
         // Written after the control at 1.0, the first system exclusive must still come before it.
         s.control(0.5, 0, 7, 90).control(1.0, 0, 10, 30).sysex(1.0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
             .sysex(0.2, {0xF0, 0x41, 0xF7});
       },
       2.0, {"F0 41 F7", "B0 07 5A", "F0 7E 7F 09 01 F7", "B0 0A 1E"}},
  };
  for (const ChaseCase& c : cases) {
    SongBuilder builder;
    c.song(builder);
    const smf::Song song = builder.build();
    EXPECT_EQ(chaseBefore(song, c.point), c.expected) << c.name;
  }
}

TEST(Chase, FillsReservedStorageWithoutAllocating) {
  SongBuilder builder;
  for (int i = 0; i < 200; ++i) {
    const double t = i * 0.01;
    // Channel and controller pairs repeat only after 240 steps, so all 200 controls are distinct
    // and must be kept, which makes the chase long.
    builder.noteOn(t, i % 16, 60).control(t, i % 16, static_cast<std::uint8_t>(i % 120), 1).event(t, 0xA0, 60, 1);
  }
  builder.sysex(1.0, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
  const smf::Song song = builder.build();
  const engine::ChaseIndex index(song, 64);

  std::vector<engine::ChaseStep> steps;
  steps.reserve(index.capacity());
  const engine::ChaseStep* storage = steps.data();
  index.compute(song, song.settings.size(), song.sysex.size(), steps);
  // An unchanged data pointer shows that the vector never grew past the reserved capacity; the
  // next check makes sure that something was written at all.
  EXPECT_EQ(steps.data(), storage);
  EXPECT_FALSE(steps.empty());
}

TEST(Chase, FromACheckpointEqualsTheChaseFromTheStart) {
  // Thousands of random controller, program, bank, bend, pressure and
  // RPN/NRPN messages among notes, several at each instant, and system
  // exclusive now and then, some at the instant of channel messages.
  std::mt19937 random(20261213);
  // Another standard library may draw other values from the same seed, which does not matter: the
  // reference walks the same song.
  const auto pick = [&random](int n) { return static_cast<std::uint8_t>(std::uniform_int_distribution<int>(0, n - 1)(random)); };
  SongBuilder builder;
  const std::uint8_t controllers[] = {0, 1, 6, 7, 10, 32, 38, 64, 96, 98, 99, 100, 101, 120, 121, 123, 126};
  for (int i = 0; i < 20000; ++i) {
    // Integer division puts four draws on each millisecond, so many points fall between messages
    // of one instant.
    const double t = (i / 4) * 0.001;
    const int channel = pick(16);
    switch (pick(8)) {
      case 0: builder.program(t, channel, pick(128)); break;
      case 1: builder.event(t, static_cast<std::uint8_t>(0xE0 | channel), pick(128), pick(128)); break;
      case 2: builder.event(t, static_cast<std::uint8_t>(0xD0 | channel), pick(128)); break;
      // Only four keys, so that the same key often comes again and earlier values have to be
      // dropped.
      case 3: builder.event(t, static_cast<std::uint8_t>(0xA0 | channel), pick(4), pick(128)); break;
      case 4: builder.noteOn(t, channel, pick(128)); break;
      default: builder.control(t, channel, controllers[pick(sizeof controllers)], pick(128)); break;
    }
    if (i % 97 == 0) builder.sysex(t, {0xF0, 0x41, pick(128), 0xF7});
  }
  const smf::Song song = builder.build();

  // A small stride gives hundreds of checkpoints to start from.
  const engine::ChaseIndex index(song, 64);
  std::vector<engine::ChaseStep> steps;
  steps.reserve(index.capacity());
  // Both ends of the song, and points just before, at and just after the stride of 64.
  std::vector<std::size_t> points = {0, 1, 63, 64, 65, 128, song.settings.size() - 1, song.settings.size()};
  for (int i = 0; i < 200; ++i) points.push_back(std::uniform_int_distribution<std::size_t>(0, song.settings.size())(random));
  for (const std::size_t settingEnd : points) {
    // The system exclusive before the point, as the sequencer counts it.
    const std::uint64_t time = settingEnd < song.settings.size() ? song.settings[settingEnd].timeUs : song.lengthUs + 1;
    // At the end of the settings the time is one past the song's length, so that system exclusive
    // at the very last instant counts too.
    std::size_t sysexEnd = 0;
    while (sysexEnd < song.sysex.size() && song.sysex[sysexEnd].timeUs < time) ++sysexEnd;
    // The same vector serves every point, so the chase must replace what the last one left.
    index.compute(song, settingEnd, sysexEnd, steps);
    const auto expected = enginetest::chaseFromTheStart(song, settingEnd, sysexEnd);
    // The sizes must agree first, as the loop below reads expected at each index of steps.
    ASSERT_EQ(steps.size(), expected.size()) << "at setting " << settingEnd;
    for (std::size_t k = 0; k < steps.size(); ++k) {
      ASSERT_EQ(steps[k].sysex, expected[k].sysex) << "at setting " << settingEnd << ", step " << k;
      ASSERT_EQ(steps[k].index, expected[k].index) << "at setting " << settingEnd << ", step " << k;
    }
  }
}

}  // namespace
