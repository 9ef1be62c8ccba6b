#pragma once

#include "device/engine/CallMeter.h"
#include "device/engine/Clock.h"

#include <algorithm>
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
// a slower one sheds more. The credit holds a reserve, and at least the cost
// of a whole chord of the synthesizer's polyphony: any such chord starts in
// the call where it is due, however short the call, and a song that fits the
// share over time loses nothing to a call that stalled or to calls that
// happen to hold two chords. No instant starts more than the polyphony: the
// synthesizer could not sound them together.
//
// The sound the output holds ahead of what is heard (its lead) is what
// covers a call that takes longer than its sound: where the output says it,
// the reserve is at most half of it, and a call may spend twice its share.
// CPU time does not see a thread that waits for the core while other work
// runs: its calls take longer than their CPU time says, and the lead runs
// down. Where the lead is short, a call costs what it took of the clock, if
// more, and the credit may owe a reserve, so that a busy while of the
// machine sheds the quietest notes rather than leave a gap in the sound.
class NoteBudget {
public:
  // Three quarters of real time: the rest is for the machine's other work
  // (the feeder, the window, the sound server), and the thread waits for
  // the output between calls, so rtkit's limit on a real-time thread's CPU
  // time without a wait is never near. Half shed a quarter of the note-ons
  // of a song that this machine plays whole at 60 % of a core. Nine tenths
  // started nearly every note of a song too dense to play whole, but the
  // sound server then ran dry several times a minute while, by the output's
  // reckoning, it still held hundreds of milliseconds of ours: what the
  // server itself needs, no lead of ours sees.
  static constexpr double kShare = 0.75;
  // How far the render may run beyond its share for a while: well within
  // the 400 ms the sound output holds, and far from rtkit's 200 ms.
  static constexpr double kReserveNs = 100e6;
  // An output's lead under this is short: half of what the sound output
  // means to hold.
  static constexpr std::int64_t kShortLeadFrames = kSampleRate / 5;
  // An output that does not know its lead, or whose sound is not flowing yet.
  static constexpr std::int64_t kLeadUnknown = -1;

  explicit NoteBudget(int polyphony) : polyphony_(polyphony), creditNs_(std::max(chordNs(0), kReserveNs)) {}

  // At the start of a call of `frames` whose note-ons fall on `instants`
  // distinct frames, with `leadFrames` of sound held by the output ahead of
  // this call: the note-ons it may start.
  std::int64_t grant(int frames, std::int64_t instants, std::int64_t leadFrames = kLeadUnknown) noexcept;
  // At its end: what it started and what it cost.
  void spent(int frames, std::int64_t noteOns, CallCost cost) noexcept;

  double nsPerFrame() const { return nsPerFrame_; }
  double nsPerNoteOn() const { return nsPerNoteOn_; }

private:
  double chordNs(int frames) const { return polyphony_ * nsPerNoteOn_ + frames * nsPerFrame_; }

  int polyphony_;
  // Until measured: about three times what this machine's render costs at
  // full polyphony, so that a first dense instant is not over-granted.
  double nsPerFrame_ = 2500;
  double nsPerNoteOn_ = 10000;
  double creditNs_;
  bool shortLead_ = false;  // this call's
};

}  // namespace engine
