#pragma once

// A song's channel events as the sequencer meets them, gathered into one
// array for tests to look at.

#include "device/smf/EventStream.h"
#include "device/smf/Song.h"

#include <cstdint>
#include <vector>

namespace smftest {

// Every channel event at or after `fromUs`, in play order.
inline std::vector<smf::ChannelEvent> playOrder(const smf::Song& song, std::uint64_t fromUs = 0) {
  smf::EventStream stream(song);
  stream.seek(fromUs);
  std::vector<smf::ChannelEvent> out;
  while (const smf::ChannelEvent* e = stream.next()) {
    out.push_back(*e);
    stream.pop();
  }
  return out;
}

}  // namespace smftest
