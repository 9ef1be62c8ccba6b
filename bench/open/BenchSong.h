#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// A format 1 file of `notes` notes spread over `tracks` tracks (one channel
// each, the tenth drums), with overlapping notes of varied length, a
// controller now and then and tempo changes every few bars in the first
// track: a stand-in for a large real song. The same arguments give the same
// bytes.
std::vector<std::uint8_t> benchSong(std::size_t notes, int tracks = 16);

}  // namespace bench
