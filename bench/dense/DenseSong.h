#pragma once

#include <cstdint>
#include <filesystem>

namespace densebench {

// Songs as black-MIDI files are written: 16 tracks, each on its own channel,
// striking 8-note chords on a common grid, every chord held until the next
// one, so that the music is never silent. Ticks are 0.1 ms (5000 a quarter
// note at the default tempo). The files are written track by track, so that
// even 100 M notes need memory for one track only. The same arguments give
// the same bytes.

inline constexpr int kTracks = 16;
inline constexpr int kChordNotes = 8;
inline constexpr std::uint64_t kTicksPerSecond = 10'000;

// `notes` notes (rounded down to whole chords, at least one per track) spread
// evenly over `seconds`. The notes written, or 0 when the file cannot be
// written whole. Throws std::invalid_argument when the chords would fall
// closer than one tick.
std::uint64_t writeDenseSong(const std::filesystem::path& path, std::uint64_t notes, int seconds);

// A song of kInstantSongSeconds of chords struck four times a second, with
// `notes` note-ons at one instant, kInstantAtSeconds in, each held 0.4 s (off
// the chords' grid): the clock after the instant shows whether the player kept up. The
// notes written, or 0 when the file cannot be written whole.
inline constexpr int kInstantSongSeconds = 20;
inline constexpr int kInstantAtSeconds = 5;
std::uint64_t writeInstantSong(const std::filesystem::path& path, std::uint64_t notes);

}  // namespace densebench
