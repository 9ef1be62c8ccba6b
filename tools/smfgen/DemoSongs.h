#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace smfgen {

// A short piece of our own, as the bytes of a format 1 file.
struct DemoSong {
  std::string fileName;  // e.g. "demo-waltz.mid"
  std::vector<std::uint8_t> bytes;
};

// The demo songs that ship beside the player: each 20 to 40 seconds long,
// several instruments on their own channels, drums on channel 10 and one
// tempo change.
std::vector<DemoSong> demoSongs();

}  // namespace smfgen
