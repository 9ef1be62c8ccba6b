#include "device/smf/MergeInPlayOrder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace {

// Tracks of settings with the ticks a case gives them, timed at 120 BPM and
// 480 ticks a quarter note (1 tick is 1041 or 1042 us).
struct MergeCase {
  const char* name;
  std::vector<std::size_t> lengths;  // settings per track
  std::uint64_t tickRange;           // ticks advance by 0..tickRange-1 (0: all at tick 0)
};

struct Merged {
  std::uint64_t timeUs;
  std::size_t track, index;
  bool operator==(const Merged&) const = default;
};

// What the merge must equal: every track's settings laid end to end in track
// order, stably sorted by time, which is how they were ordered before the merge.
std::vector<Merged> stablySorted(const std::vector<std::vector<smf::TickedSetting>>& tracks, const smf::SongTiming& timing) {
  std::vector<Merged> all;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (std::size_t i = 0; i < tracks[t].size(); ++i) all.push_back({timing.of(t).toUs(tracks[t][i].tick), t, i});
  }
  std::stable_sort(all.begin(), all.end(), [](const Merged& a, const Merged& b) { return a.timeUs < b.timeUs; });
  return all;
}

TEST(MergeInPlayOrder, EqualsAStableSortOfTheTracksLaidEndToEnd) {
  const std::size_t split = smf::detail::kSplitItems;
  const std::vector<MergeCase> cases = {
      {"few items, one thread", {3, 0, 5, 1}, 3},
      {"tracks side by side, split on two threads", {split / 4, split / 4, split / 4, split / 4, 7}, 3},
      // The split falls at the middle of the long track: the short ones are
      // cut there by time, not by their own middles.
      {"one long track among short ones", {10, split, 300, 0, 2000, 1}, 4},
      {"every item at one instant", {split / 3, split / 3, split / 3, 5}, 0},
      {"seventeen tracks, some empty", {9000, 0, 9000, 9000, 0, 9000, 9000, 9000, 9000, 9000, 0, 9000, 9000, 1, 9000, 9000, 9000}, 2},
      {"one track", {split + 3}, 5},
  };
  std::mt19937 random(20261214);
  for (const MergeCase& c : cases) {
    std::vector<std::vector<smf::TickedSetting>> tracks;
    for (const std::size_t length : c.lengths) {
      std::vector<smf::TickedSetting>& track = tracks.emplace_back();
      std::uint64_t tick = 0;
      for (std::size_t i = 0; i < length; ++i) {
        if (c.tickRange > 0) tick += std::uniform_int_distribution<std::uint64_t>(0, c.tickRange - 1)(random);
        track.push_back({tick, 0xB0, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(i / 128 % 128)});
      }
    }
    std::vector<smf::Track> songTracks(tracks.size());
    smf::Scan noTempo;
    noTempo.tracks.resize(tracks.size());
    const smf::SongTiming timing(1, smf::Division{}, songTracks, noTempo);

    // Each item carries its track and index, so that the order of equal times shows.
    const auto merged = smf::mergeInPlayOrder<Merged>(
        tracks.size(),
        [&tracks](std::size_t t) { return smf::TrackShare<std::vector<smf::TickedSetting>>{&tracks[t], 0, tracks[t].size()}; },
        timing,
        [&tracks](const smf::TickedSetting& s, std::uint64_t us) {
          for (std::size_t t = 0;; ++t) {
            if (!tracks[t].empty() && &s >= tracks[t].data() && &s < tracks[t].data() + tracks[t].size())
              return Merged{us, t, static_cast<std::size_t>(&s - tracks[t].data())};
          }
        });
    const auto expected = stablySorted(tracks, timing);
    ASSERT_EQ(merged.size(), expected.size()) << c.name;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      ASSERT_EQ(merged[i], expected[i]) << c.name << ", item " << i << ": track " << merged[i].track << " item "
                                        << merged[i].index << " where track " << expected[i].track << " item "
                                        << expected[i].index << " belongs";
    }
  }
}

}  // namespace
