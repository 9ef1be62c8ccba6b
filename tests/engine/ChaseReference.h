#pragma once

// The chase as a plain backward walk from the point to the song's start, the
// way it was first computed: the reference that the chase from checkpoints
// must equal, in the tests and in the fuzz target.

#include "device/engine/Chase.h"
#include "device/smf/Song.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstddef>
#include <vector>

namespace enginetest {

// The last message of each setting is met first; system exclusive comes
// before channel messages of its time.
inline std::vector<engine::ChaseStep> chaseFromTheStart(const smf::Song& song, std::size_t settingEnd, std::size_t sysexEnd) {
  struct Seen {
    std::bitset<128> controller, keyPressure;
    bool program = false, bend = false, pressure = false;
  };
  std::array<Seen, 16> seen{};
  const auto first = [](auto&& flag) {
    const bool was = flag;
    flag = true;
    return !was;
  };
  std::vector<engine::ChaseStep> out;
  for (std::size_t e = settingEnd, s = sysexEnd; e > 0 || s > 0;) {
    if (s > 0 && (e == 0 || song.settings[e - 1].timeUs < song.sysex[s - 1].timeUs)) {
      out.push_back({static_cast<std::uint32_t>(--s), true});
      continue;
    }
    const smf::ChannelEvent& event = song.settings[--e];
    Seen& channel = seen[event.status & 0x0F];
    const auto data1 = static_cast<std::size_t>(event.data1 & 0x7F);
    bool needed = false;
    switch (event.status & 0xF0) {
      case 0xA0: needed = first(channel.keyPressure[data1]); break;
      case 0xB0: {
        constexpr std::array<std::size_t, 14> kept = {6, 38, 96, 97, 98, 99, 100, 101, 121, 122, 124, 125, 126, 127};
        needed = std::find(kept.begin(), kept.end(), data1) != kept.end() ||
                 (data1 != 120 && data1 != 123 && first(channel.controller[data1]));
        break;
      }
      case 0xC0:
        needed = first(channel.program);
        if (needed) channel.controller[0] = channel.controller[32] = false;  // the bank of the program's time
        break;
      case 0xD0: needed = first(channel.pressure); break;
      case 0xE0: needed = first(channel.bend); break;
      default: break;
    }
    if (needed) out.push_back({static_cast<std::uint32_t>(e), false});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace enginetest
