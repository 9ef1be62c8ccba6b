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

// A format 1 file of `tracks` tracks of one note each (more than the 65535 a
// header can count: its count says 65535). Track i plays a quarter note
// from the (i % 1000)-th quarter, so a thousand tracks start at each of a
// thousand instants over about four minutes.
std::vector<std::uint8_t> oneNoteTracks(std::size_t tracks);

}  // namespace bench
