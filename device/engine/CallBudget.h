#pragma once

// How much one render call may do, in proportion to the frames it renders,
// so that no song, however dense, makes a call take more than a fixed share
// of the time its sound lasts. Measured on a 2-core x86-64 at 44.1 kHz with
// FluidSynth's 256 voices: a note-on costs about 3 us (7.5 us on a loaded
// machine) when it steals a voice, any other message about 1.5 us, reading
// an event from the feed a few ns, and synthesizing a full synthesizer about
// 0.85 us a frame (of 22.7 us). With the rates below a call spends at most
// about a third of its duration, loaded machine or not twice that.

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace engine {

struct CallBudget {
  // Note-ons started per frame, in 1024ths: half a note-on a frame is 22,050
  // a second, more than the synthesizer's 256 voices can hold for even 12 ms
  // each. A fraction left at the end of a call carries to the next one.
  static constexpr std::int64_t kNoteOnsPer1024Frames = 512;
  // Other messages sent to the synthesizer per frame (note-offs among them).
  static constexpr std::int64_t kSendsPerFrame = 2;
  // Events read from the feed per frame: a whole instant of 100,000 notes
  // goes in one call of 512 frames.
  static constexpr std::int64_t kReadsPerFrame = 256;

  std::int64_t noteOns = 0;
  std::int64_t sends = 0;
  std::int64_t reads = 0;

  // The budget of a call of `frames`, with the fraction of a note-on that
  // the call before left (in 1024ths, below 1024), which it updates.
  static CallBudget of(int frames, std::int64_t& noteOnFraction) {
    const std::int64_t credit = noteOnFraction + std::int64_t{frames} * kNoteOnsPer1024Frames;
    noteOnFraction = credit % 1024;
    return {credit / 1024, std::int64_t{frames} * kSendsPerFrame, std::int64_t{frames} * kReadsPerFrame};
  }
};

}  // namespace engine
