#include "device/smf/MergeInPlayOrder.h"
#include "device/smf/SmfReader.h"
#include "tests/smf/PlayOrder.h"
#include "tools/smfgen/SmfWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A song large enough that the reader splits its counting pass (over a
// mebibyte and a quarter of a million events), built so that the play order
// can be worked out here independently: 16 tracks of back-to-back notes, a note-off and the
// next note-on at every even tick on every track, a controller at every other
// note on every track at once (enough that two threads share their merge, and
// that many meet where it is split), a tempo change half-way. At 500 ticks a quarter note, 1 tick is 1000 us and
// 500 us after the change.
constexpr int kTracks = 16;
constexpr std::uint64_t kNotes = 12'000;
constexpr std::uint64_t kTempoChangeTick = kNotes;  // half-way: notes sit 2 ticks apart

std::uint64_t microseconds(std::uint64_t tick) {
  return tick < kTempoChangeTick ? tick * 1000 : kTempoChangeTick * 1000 + (tick - kTempoChangeTick) * 500;
}

int key(std::uint64_t note, int track) { return 36 + static_cast<int>((note + track) % 48); }
bool hasController(std::uint64_t note) { return note % 2 == 1; }

struct Expected {
  std::uint64_t timeUs;
  int status;
  int data1;
};

// At each instant every other event comes first, track by track in file
// order, then the note-ons, track by track.
std::vector<Expected> expectedEvents() {
  std::vector<Expected> events;
  for (std::uint64_t note = 0; note <= kNotes; ++note) {
    const std::uint64_t time = microseconds(note * 2);
    for (int track = 0; track < kTracks; ++track) {
      if (note > 0) events.push_back({time, 0x80 | track, key(note - 1, track)});
      if (note < kNotes && hasController(note)) events.push_back({time, 0xB0 | track, 7});
    }
    if (note == kNotes) break;
    for (int track = 0; track < kTracks; ++track) events.push_back({time, 0x90 | track, key(note, track)});
  }
  return events;
}

std::vector<std::uint8_t> largeSongBytes() {
  std::vector<smfgen::TrackWriter> tracks(kTracks);
  tracks[0].tempo(0, 500'000).tempo(kTempoChangeTick, 250'000);
  for (int track = 0; track < kTracks; ++track) {
    for (std::uint64_t note = 0; note < kNotes; ++note) {
      if (hasController(note)) tracks[track].controller(note * 2, track, 7, 100);
      tracks[track].note(note * 2, 2, track, key(note, track), 1 + static_cast<int>(note % 127));
    }
  }
  return smfgen::writeSmf(tracks, 1, 500);
}

TEST(LargeSong, SplitCountingPassPlaysInTheOrderWorkedOut) {
  const auto bytes = largeSongBytes();
  ASSERT_GT(bytes.size(), std::size_t{1} << 20);
  const smf::LoadResult result = smf::readSong(bytes);
  ASSERT_TRUE(result.ok()) << result.error.reason;

  const auto expected = expectedEvents();
  ASSERT_GT(expected.size(), std::size_t{1} << 18);
  const auto played = smftest::playOrder(result.song);
  ASSERT_EQ(played.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const smf::ChannelEvent& e = played[i];
    ASSERT_EQ(e.timeUs, expected[i].timeUs) << "event " << i;
    ASSERT_EQ(e.status, expected[i].status) << "event " << i;
    ASSERT_EQ(e.data1, expected[i].data1) << "event " << i;
  }

  // The settings a chase reads: the play order without its notes.
  std::vector<Expected> settings;
  for (const Expected& e : expected) {
    if ((e.status & 0xF0) == 0xB0) settings.push_back(e);
  }
  ASSERT_GE(settings.size(), smf::detail::kSplitItems);
  ASSERT_EQ(result.song.settings.size(), settings.size());
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const smf::ChannelEvent& e = result.song.settings[i];
    ASSERT_EQ(e.timeUs, settings[i].timeUs) << "setting " << i;
    ASSERT_EQ(e.status, settings[i].status) << "setting " << i;
  }
  EXPECT_EQ(result.song.tracks, kTracks);
  EXPECT_EQ(result.song.lengthUs, microseconds(kNotes * 2));
}

}  // namespace
