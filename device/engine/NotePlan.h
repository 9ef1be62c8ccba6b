#pragma once

#include "device/engine/CallMeter.h"
#include "device/engine/EventFeed.h"
#include "device/engine/NoteBudget.h"
#include "device/engine/NoteOnShedding.h"
#include "device/smf/Song.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>

namespace engine {

// Which of a render call's note-ons start, and what the render knows of the
// channels and keys to decide it. Render side only (the sequencer's render
// call, holding its lock).
//
// Offline every note-on starts. Live, a call starts what its NoteBudget
// grants; where its note-ons are more, the quietest are shed (never a
// note's end, never another message) and counted. Loudness is the velocity
// scaled by the channel's volume and expression as they are when the note
// is due, in the plan as in the decision.
class NotePlan {
public:
  // Offline: every note-on starts.
  NotePlan() = default;
  // Live, within what the machine can do, as `meter` measures it.
  NotePlan(int polyphony, CallMeter& meter) : budget_(NoteBudget(polyphony)), meter_(&meter) {}

  // The synthesizer was reset: channels at their defaults, nothing sounds.
  void reset() noexcept;
  // Every note was ended.
  void endAll() noexcept { sounding_.reset(); }

  // At the start of a call of `frames`, before which the feed's events up to
  // `callEnd` (exclusive) are due, with `leadFrames` of sound held by the
  // output (NoteBudget): plans which note-ons start.
  void begin(int frames, const EventFeed& feed, std::int64_t callEnd, std::int64_t leadFrames) noexcept;
  // How many of the feed's events this call may play: those the plan saw.
  // Events decoded while the call renders wait for the next call's plan.
  std::size_t planned() const noexcept { return planned_; }
  // Whether a due note-on starts now, at `position`.
  bool starts(const smf::ChannelEvent& noteOn, std::int64_t position) noexcept;
  // Whether a note-off ends a note that sounds (not one shed or ended).
  bool ends(const smf::ChannelEvent& noteOff) const noexcept { return sounding_.test(keyOf(noteOff)); }
  // An event was sent to the synthesizer.
  void sent(const smf::ChannelEvent& event) noexcept;
  // At the end of the call.
  void end(int frames) noexcept;

  // Note-ons started and shed so far.
  std::uint64_t started() const { return startedTotal_; }
  std::uint64_t shed() const { return shed_; }

  static bool isNoteOn(const smf::ChannelEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 != 0; }
  static bool isNoteOff(const smf::ChannelEvent& e) { return (e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90; }

private:
  static std::size_t keyOf(const smf::ChannelEvent& e) { return (e.status & 0x0F) * 128u + (e.data1 & 0x7F); }
  int loudness(const smf::ChannelEvent& noteOn) const;

  std::optional<NoteBudget> budget_;
  CallMeter* meter_ = nullptr;
  NoteOnShedding shedding_;
  std::int64_t granted_ = 0;
  std::size_t planned_ = 0;  // this call's events
  std::int64_t started_ = 0;   // this call
  std::int64_t messages_ = 0;  // this call: sent, note-ons aside
  std::uint64_t startedTotal_ = 0;
  std::uint64_t shed_ = 0;
  std::array<std::uint8_t, 16> volume_ = defaultVolume();
  std::array<std::uint8_t, 16> expression_ = defaultExpression();
  std::bitset<16 * 128> sounding_;  // keys started and not ended since

  static constexpr std::array<std::uint8_t, 16> defaultVolume() {
    std::array<std::uint8_t, 16> a{};
    a.fill(100);
    return a;
  }
  static constexpr std::array<std::uint8_t, 16> defaultExpression() {
    std::array<std::uint8_t, 16> a{};
    a.fill(127);
    return a;
  }
};

}  // namespace engine
