#pragma once

#include <cstdint>

namespace engine {

// How many note-ons a live render call may start, so that rendering takes
// no more than a fixed share of real time on this machine, whatever the song.
//
// Render side only. A credit of CPU time: each call adds its share of the
// time its sound lasts and takes off the CPU time it really spent (measured
// by the caller). A call may start as many note-ons as the credit left after
// its synthesis pays for, at what a note-on costs here. Both costs are
// learnt from the calls themselves, so a faster machine plays more notes and
// a slower one sheds more. The credit holds at least the cost of a whole
// chord of the synthesizer's polyphony, so any such chord starts in the call
// where it is due, however short the call.
class NoteBudget {
public:
  // Half of real time: the rest is for the machine's other work, and keeps
  // a real-time thread far from rtkit's limit on its CPU time.
  static constexpr double kShare = 0.5;

  explicit NoteBudget(int polyphony) : polyphony_(polyphony), creditNs_(capacityNs(0)) {}

  // At the start of a call of `frames`: the note-ons it may start.
  std::int64_t grant(int frames) noexcept;
  // At its end: what it started and the CPU time it took.
  void spent(int frames, std::int64_t noteOns, std::int64_t cpuNs) noexcept;

  double nsPerFrame() const { return nsPerFrame_; }
  double nsPerNoteOn() const { return nsPerNoteOn_; }

private:
  double capacityNs(int frames) const { return polyphony_ * nsPerNoteOn_ + frames * nsPerFrame_; }

  int polyphony_;
  // Until measured: about three times what this machine's render costs at
  // full polyphony, so that a first dense instant is not over-granted.
  double nsPerFrame_ = 2500;
  double nsPerNoteOn_ = 10000;
  double creditNs_;
};

}  // namespace engine
