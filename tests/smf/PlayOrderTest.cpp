#include "device/smf/SmfReader.h"
#include "tests/smf/PlayOrder.h"
#include "tools/smfgen/SmfWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <span>
#include <vector>

namespace {

// Songs of many tracks written from a list of events, whose play order is
// worked out here from that list alone: by time, note-ons after the other
// events of their instant, then track, then the order within the track.
struct Planned {
  std::uint64_t tick;
  int status, data1, data2;
};

struct Played {
  std::uint64_t timeUs;
  bool noteOn;
  std::size_t track, index;
  int status, data1, data2;
};

struct PlayCase {
  const char* name;
  int format;
  std::uint16_t division;
  std::uint64_t tempoChangeTick;  // the tempo halves there (format 1 only); 0 for none
};

// 1 tick is 1 ms in every case: 500 ticks a quarter at 120 BPM, or 25 frames of 40 ticks.
std::uint64_t microseconds(const PlayCase& c, std::uint64_t tick) {
  if (c.tempoChangeTick == 0 || tick < c.tempoChangeTick) return tick * 1000;
  return c.tempoChangeTick * 1000 + (tick - c.tempoChangeTick) * 500;
}

// Hundreds of tracks that start and end at scattered times, two of them long
// enough to hold checkpoints; many events share their instant across tracks.
std::vector<std::vector<Planned>> plannedSong(std::mt19937& random) {
  const auto pick = [&random](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<std::vector<Planned>> tracks(300);
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const int events = t < 2 ? 10'000 : pick(0, 40);
    std::uint64_t tick = static_cast<std::uint64_t>(pick(0, 3000));
    for (int i = 0; i < events; ++i) {
      tick += static_cast<std::uint64_t>(pick(0, 3) * 4);  // often the same tick as before, or as other tracks
      const int channel = pick(0, 15);
      switch (pick(0, 5)) {
        case 0: tracks[t].push_back({tick, 0xB0 | channel, pick(0, 119), pick(0, 127)}); break;
        case 1: tracks[t].push_back({tick, 0xC0 | channel, pick(0, 127), 0}); break;
        case 2: tracks[t].push_back({tick, 0x80 | channel, pick(0, 127), 0}); break;
        default: tracks[t].push_back({tick, 0x90 | channel, pick(0, 127), pick(0, 3) == 0 ? 0 : 100}); break;
      }
    }
  }
  return tracks;
}

std::vector<std::uint8_t> bytesOf(const PlayCase& c, const std::vector<std::vector<Planned>>& planned) {
  std::vector<smfgen::TrackWriter> writers(planned.size());
  if (c.tempoChangeTick != 0) writers[0].tempo(0, 500'000).tempo(c.tempoChangeTick, 250'000);
  for (std::size_t t = 0; t < planned.size(); ++t) {
    for (const Planned& e : planned[t]) {
      const int channel = e.status & 0x0F;
      switch (e.status & 0xF0) {
        case 0x80: writers[t].noteOff(e.tick, channel, e.data1); break;
        case 0x90: writers[t].noteOn(e.tick, channel, e.data1, e.data2); break;
        case 0xB0: writers[t].controller(e.tick, channel, e.data1, e.data2); break;
        default: writers[t].programChange(e.tick, channel, e.data1); break;
      }
    }
  }
  return smfgen::writeSmf(writers, c.format, c.division);
}

std::vector<Played> expectedOrder(const PlayCase& c, const std::vector<std::vector<Planned>>& planned) {
  std::vector<Played> order;
  std::uint64_t trackStartUs = 0;  // format 2: each track starts where the one before ends
  for (std::size_t t = 0; t < planned.size(); ++t) {
    std::uint64_t endTick = 0;
    for (std::size_t i = 0; i < planned[t].size(); ++i) {
      const Planned& e = planned[t][i];
      const std::uint64_t us = c.format == 2 ? trackStartUs + e.tick * 1000 : microseconds(c, e.tick);
      order.push_back({us, (e.status & 0xF0) == 0x90 && e.data2 != 0, t, i, e.status, e.data1, e.data2});
      endTick = e.tick;
    }
    trackStartUs += endTick * 1000;
  }
  std::sort(order.begin(), order.end(), [](const Played& a, const Played& b) {
    if (a.timeUs != b.timeUs) return a.timeUs < b.timeUs;
    if (a.noteOn != b.noteOn) return b.noteOn;
    return a.track != b.track ? a.track < b.track : a.index < b.index;
  });
  return order;
}

void expectSameOrder(std::span<const smf::ChannelEvent> played, const std::vector<Played>& expected,
                     std::size_t from, const char* what) {
  ASSERT_EQ(played.size(), expected.size() - from) << what;
  for (std::size_t i = 0; i < played.size(); ++i) {
    const Played& e = expected[from + i];
    ASSERT_EQ(played[i].timeUs, e.timeUs) << what << ", event " << from + i;
    ASSERT_EQ(played[i].status, static_cast<unsigned>(e.status)) << what << ", event " << from + i;
    ASSERT_EQ(played[i].data1, static_cast<unsigned>(e.data1)) << what << ", event " << from + i;
    ASSERT_EQ(played[i].data2, static_cast<unsigned>(e.data2)) << what << ", event " << from + i;
  }
}

TEST(PlayOrder, FromAnyTimeEqualsTheOrderWorkedOutFromTheEvents) {
  const std::vector<PlayCase> cases = {
      {"format 1, tempo halved half-way", 1, 500, 4000},
      {"format 1, SMPTE 25 frames of 40 ticks", 1, 0xE728, 0},
      {"format 2, tracks one after another", 2, 500, 0},
  };
  std::mt19937 random(20261213);
  for (const PlayCase& c : cases) {
    const auto planned = plannedSong(random);
    const smf::LoadResult r = smf::readSong(bytesOf(c, planned));
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error.reason;
    const auto expected = expectedOrder(c, planned);

    expectSameOrder(smftest::playOrder(r.song), expected, 0, c.name);

    // A seek lands on the first event at or after its time, on an instant
    // shared by many tracks as well as between instants.
    std::vector<std::uint64_t> times = {0, 1, expected.back().timeUs, expected.back().timeUs + 1};
    for (int i = 0; i < 40; ++i) {
      const std::uint64_t at = expected[std::uniform_int_distribution<std::size_t>(0, expected.size() - 1)(random)].timeUs;
      times.push_back(at);
      times.push_back(at + 1);
    }
    for (const std::uint64_t t : times) {
      const auto first = std::partition_point(expected.begin(), expected.end(), [t](const Played& e) { return e.timeUs < t; });
      expectSameOrder(smftest::playOrder(r.song, t), expected, static_cast<std::size_t>(first - expected.begin()), c.name);
    }

    // The settings a chase reads are the play order without its notes.
    std::vector<Played> settings;
    std::copy_if(expected.begin(), expected.end(), std::back_inserter(settings),
                 [](const Played& e) { return (e.status & 0xE0) != 0x80; });
    expectSameOrder(r.song.settings, settings, 0, c.name);
  }
}

TEST(PlayOrder, OneStreamSeeksBackAndForth) {
  std::mt19937 random(7);
  const PlayCase c{"format 1", 1, 500, 0};
  const auto planned = plannedSong(random);
  const smf::LoadResult r = smf::readSong(bytesOf(c, planned));
  ASSERT_TRUE(r.ok());
  const auto expected = expectedOrder(c, planned);
  smf::EventStream stream(r.song);
  for (int round = 0; round < 30; ++round) {
    const std::size_t first = std::uniform_int_distribution<std::size_t>(0, expected.size() - 1)(random);
    const std::uint64_t t = expected[first].timeUs;
    stream.seek(t);
    const auto at = std::partition_point(expected.begin(), expected.end(), [t](const Played& e) { return e.timeUs < t; });
    // A few hundred events from there, as playing would take them.
    for (auto e = at; e != expected.end() && e - at < 300; ++e) {
      const smf::ChannelEvent* next = stream.next();
      ASSERT_NE(next, nullptr);
      ASSERT_EQ(next->timeUs, e->timeUs);
      ASSERT_EQ(next->status, static_cast<unsigned>(e->status));
      ASSERT_EQ(next->data1, static_cast<unsigned>(e->data1));
      stream.pop();
    }
  }
}

}  // namespace
