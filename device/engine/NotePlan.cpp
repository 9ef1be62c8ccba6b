/*
 * Decides which note-ons of a render call start and which are shed. begin() looks ahead over the
 * queued events due in the call, counts their note-ons by loudness and turns the budget's grant
 * into a threshold, which starts() then applies to one note-on at a time. sent() must follow the
 * events in order, since it keeps the volume, expression and sounding keys that later decisions
 * read, and end() reports the call's cost back to the budget.
 */
#include "device/engine/NotePlan.h"

#include "device/engine/Clock.h"

#include <limits>

namespace engine {
namespace {

// A note-on more than this late (a command or the feed held the song) is
// shed rather than started out of time.
constexpr std::int64_t kLateNoteOnFrames = 2048;

}  // namespace

// The started and shed totals run on across a reset.
void NotePlan::reset() noexcept {
  volume_ = defaultVolume();
  expression_ = defaultExpression();
  sounding_.reset();
}

int NotePlan::loudness(const smf::ChannelEvent& noteOn) const {
  const std::size_t channel = noteOn.status & 0x0F;
  return NoteOnShedding::loudness(noteOn.data2 & 0x7F, volume_[channel], expression_[channel]);
}

void NotePlan::begin(int frames, const EventFeed& feed, std::int64_t callEnd, std::int64_t leadFrames) noexcept {
  started_ = 0;
  messages_ = 0;
  if (meter_ != nullptr) meter_->begin();
  if (!budget_) {
    granted_ = std::numeric_limits<std::int64_t>::max();
    planned_ = std::numeric_limits<std::size_t>::max();
    shedding_.plan(granted_);
    return;
  }
  // The call's note-ons by loudness, with the volume and expression that
  // will be in force when each is due, and on how many frames they fall.
  std::array<std::uint8_t, 16> volume = volume_;
  // Copies, because the scan runs ahead of what was sent: starts() must still see the values of
  // its own moment.
  std::array<std::uint8_t, 16> expression = expression_;
  shedding_.clear();
  std::int64_t noteOns = 0;
  std::int64_t instants = 0;
  std::int64_t lastFrame = -1;
  const std::size_t queued = feed.queued();
  planned_ = 0;
  for (; planned_ < queued; ++planned_) {
    const smf::ChannelEvent& event = feed.at(planned_);
    const std::int64_t frame = framesFromUs(event.timeUs);
    if (frame >= callEnd) break;
    const std::size_t channel = event.status & 0x0F;
    if ((event.status & 0xF0) == 0xB0 && (event.data1 & 0x7F) == 7) volume[channel] = event.data2 & 0x7F;
    if ((event.status & 0xF0) == 0xB0 && (event.data1 & 0x7F) == 11) expression[channel] = event.data2 & 0x7F;
    if (!isNoteOn(event)) continue;
    shedding_.count(NoteOnShedding::loudness(event.data2 & 0x7F, volume[channel], expression[channel]));
    ++noteOns;
    // Note-ons on frames 10, 10 and 25 make two instants, and the grant is at most the polyphony
    // for each.
    if (frame != lastFrame) ++instants;
    lastFrame = frame;
  }
  granted_ = budget_->grant(frames, instants, leadFrames);
  shedding_.plan(std::min(noteOns, granted_));
}

bool NotePlan::starts(const smf::ChannelEvent& noteOn, std::int64_t position) noexcept {
  const bool inTime = position - framesFromUs(noteOn.timeUs) <= kLateNoteOnFrames;
  // keep() uses up a place at the threshold loudness, so it is asked last: a late note-on must not
  // take one.
  if (!inTime || started_ >= granted_ || !shedding_.keep(loudness(noteOn))) {
    ++shed_;
    return false;
  }
  ++started_;
  ++startedTotal_;
  return true;
}

void NotePlan::sent(const smf::ChannelEvent& event) noexcept {
  const std::size_t channel = event.status & 0x0F;
  if (!isNoteOn(event)) ++messages_;
  switch (event.status & 0xF0) {
    case 0x80: sounding_.reset(keyOf(event)); break;
    // Velocity 0 ends the note, so it clears the key.
    case 0x90: sounding_.set(keyOf(event), event.data2 != 0); break;
    case 0xB0:
      if ((event.data1 & 0x7F) == 7) volume_[channel] = event.data2 & 0x7F;
      if ((event.data1 & 0x7F) == 11) expression_[channel] = event.data2 & 0x7F;
      break;
    default: break;
  }
}

void NotePlan::end(int frames) noexcept {
  // The budget and the meter are set together, so the meter needs no check here.
  if (budget_) budget_->spent(frames, started_, meter_->end(frames, started_, messages_));
}

}  // namespace engine
