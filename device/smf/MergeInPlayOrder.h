#pragma once

// What the counting pass collected from each track (settings, system
// exclusive), timed and merged into one array in play order.

#include "device/smf/CountingPass.h"
#include "device/smf/HugePages.h"
#include "device/smf/SideBySide.h"
#include "device/smf/SongTiming.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace smf {

namespace detail {

// Reads one track's share with the times of its items. A track's items come
// in its order, which is time order, so each share is already sorted.
template <class Items>
struct TimedShare {
  TrackShare<Items> share;
  const TempoMap* map;
  std::size_t segment = SIZE_MAX;  // found by a search at the first item read

  std::uint64_t timeOf(std::size_t i) { return map->toUs((*share.items)[i].tick, segment); }
  // The first item at or after `timeUs`.
  std::size_t firstFrom(std::uint64_t timeUs) const {
    std::size_t low = share.begin, high = share.end;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      if (map->toUs((*share.items)[mid].tick) < timeUs)
        low = mid + 1;
      else
        high = mid;
    }
    return low;
  }
};

// Merges the shares into `out` by a tree of losers over their fronts: by
// time, at equal times by share (shares are in track order), and within a
// share in its order, which is what a stable sort by time of the shares laid
// end to end would give. Each item takes one comparison per level of the
// tree, made without branches.
template <class Out, class Items, class Make>
void mergeShares(std::vector<TimedShare<Items>> shares, Out* out, const Make& make) {
  struct Front {
    std::uint64_t timeUs;  // past every time an item can have once its share is used up
    std::size_t share;
  };
  const auto before = [](const Front& a, const Front& b) {
    return a.timeUs < b.timeUs || (a.timeUs == b.timeUs && a.share < b.share);
  };
  const auto frontOf = [&shares](std::size_t s) {
    TimedShare<Items>& share = shares[s];
    return Front{share.share.begin < share.share.end ? share.timeOf(share.share.begin) : ~std::uint64_t{0}, s};
  };
  std::size_t total = 0;
  for (const TimedShare<Items>& share : shares) total += share.share.end - share.share.begin;
  if (total == 0) return;
  // Leaves are shares, padded to a power of two; node n (from 1) keeps the
  // loser of the match of its children, node 0 the winner of all.
  const std::size_t leaves = std::bit_ceil(shares.size());
  std::vector<Front> tree(leaves);
  {
    std::vector<Front> winners(2 * leaves);
    for (std::size_t s = 0; s < leaves; ++s)
      winners[leaves + s] = s < shares.size() ? frontOf(s) : Front{~std::uint64_t{0}, s};
    for (std::size_t n = leaves - 1; n >= 1; --n) {
      const bool left = before(winners[2 * n], winners[2 * n + 1]);
      winners[n] = winners[2 * n + !left];
      tree[n] = winners[2 * n + left];
    }
    tree[0] = winners[1];
  }
  for (std::size_t i = 0; i < total; ++i) {
    const std::size_t s = tree[0].share;
    TimedShare<Items>& share = shares[s];
    *out++ = make((*share.share.items)[share.share.begin], tree[0].timeUs);
    ++share.share.begin;
    Front next = frontOf(s);
    for (std::size_t n = (leaves + s) / 2; n >= 1; n /= 2) {
      const Front loser = tree[n];
      const bool wins = before(loser, next);
      tree[n] = wins ? next : loser;
      next = wins ? loser : next;
    }
    tree[0] = next;
  }
}

// Above this many items two threads share the merge.
inline constexpr std::size_t kSplitItems = std::size_t{1} << 16;

}  // namespace detail

// Each track's share (`shareOf(t)`, a TrackShare), timed by the song's tempo
// maps and merged by time: at equal times track by track, and within a track
// in file order, which is play order. `make(item, us)` gives what the array
// holds. A large array is merged on two threads, each taking the items
// before or from one time, so that no instant is split between them.
template <class Out, class ShareOf, class Make>
std::vector<Out, LargeArrayAllocator<Out>> mergeInPlayOrder(std::size_t tracks, const ShareOf& shareOf,
                                                             const SongTiming& timing, const Make& make) {
  using Items = std::remove_cvref_t<decltype(*shareOf(0).items)>;
  std::vector<detail::TimedShare<Items>> shares;
  std::size_t total = 0;
  std::size_t longest = 0;  // the share with the most items
  for (std::size_t t = 0; t < tracks; ++t) {
    const TrackShare<Items> share = shareOf(t);
    if (share.begin == share.end) continue;
    total += share.end - share.begin;
    shares.push_back({share, &timing.of(t)});
    const auto sizeOf = [](const detail::TimedShare<Items>& s) { return s.share.end - s.share.begin; };
    if (sizeOf(shares.back()) > sizeOf(shares[longest])) longest = shares.size() - 1;
  }
  // Its elements are left unwritten until the merge writes them.
  std::vector<Out, LargeArrayAllocator<Out>> merged(total);
  if (total < detail::kSplitItems) {
    detail::mergeShares(std::move(shares), merged.data(), make);
    return merged;
  }
  // Split at the time of the middle item of the longest share: about half
  // the items when the tracks play side by side, and exact whatever the split.
  const detail::TimedShare<Items>& middle = shares[longest];
  const std::uint64_t splitUs = middle.map->toUs((*middle.share.items)[(middle.share.begin + middle.share.end) / 2].tick);
  std::vector<detail::TimedShare<Items>> from = shares;
  std::size_t before = 0;
  for (std::size_t s = 0; s < shares.size(); ++s) {
    shares[s].share.end = from[s].share.begin = shares[s].firstFrom(splitUs);
    before += shares[s].share.end - shares[s].share.begin;
  }
  Out* const out = merged.data();
  sideBySide([&] { detail::mergeShares(std::move(from), out + before, make); },
             [&] { detail::mergeShares(std::move(shares), out, make); });
  return merged;
}

}  // namespace smf
