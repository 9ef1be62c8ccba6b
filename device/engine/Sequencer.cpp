#include "device/engine/Sequencer.h"

#include "device/engine/Clock.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

namespace engine {
namespace {

// The vDSO's clock: no system call, nothing that blocks.
std::int64_t monotonicNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

Sequencer::Sequencer(fluid_synth_t* synth) : synth_(synth) {}

void Sequencer::load(PreparedSong song) {
  // The previous song is freed here, outside the lock.
  exchange(std::move(song));
}

void Sequencer::unload() { exchange(PreparedSong{}); }

PreparedSong Sequencer::take() { return exchange(PreparedSong{}); }

PreparedSong Sequencer::exchange(PreparedSong song) {
  // Everything that allocates happens here, before the lock: the render side
  // then only ever reads within these buffers.
  const std::size_t capacity = song.chase.capacity();
  std::vector<ChaseStep> chase;
  std::vector<ChaseStep> nextChase;
  chase.reserve(capacity);
  nextChase.reserve(capacity);
  const std::int64_t length = framesFromUs(song.song.lengthUs);
  {
    std::lock_guard lock(mutex_);
    std::swap(song_, song);
    std::swap(chase_, chase);
    length_ = length;
    // A new song starts from the synthesizer's defaults.
    silencePending_ = true;
    chasePending_ = false;
    transport_ = Transport::Stopped;
    moveTo(0);
    publish();
  }
  nextChase_ = std::move(nextChase);
  return song;
}

void Sequencer::play() {
  std::int64_t from = 0;
  {
    std::lock_guard lock(mutex_);
    if (transport_ == Transport::Playing) return;
    from = position_ < length_ ? position_ : 0;
  }
  // Not playing, so the render side leaves the position alone meanwhile.
  prepareChase(from);
  std::lock_guard lock(mutex_);
  moveTo(from);
  std::swap(chase_, nextChase_);
  // Cuts what may still ring out from the end of the song.
  silencePending_ = true;
  chasePending_ = true;
  transport_ = Transport::Playing;
  publish();
}

void Sequencer::pause() {
  std::lock_guard lock(mutex_);
  if (transport_ == Transport::Playing)
    halt(Transport::Paused);
  else
    silencePending_ = true;  // what rings out after the end
}

void Sequencer::stop() {
  std::lock_guard lock(mutex_);
  halt(Transport::Stopped);
}

void Sequencer::seek(std::int64_t frame) {
  frame = std::clamp<std::int64_t>(frame, 0, length_);
  const bool playing = transport() == Transport::Playing;
  if (playing) prepareChase(frame);
  std::lock_guard lock(mutex_);
  silencePending_ = true;
  // The song may have ended since: then this is a move while stopped.
  if (playing && transport_ == Transport::Playing) {
    std::swap(chase_, nextChase_);
    chasePending_ = true;
  }
  moveTo(frame);
  publish();
}

void Sequencer::moveTo(std::int64_t frame) {
  position_ = frame;
  song_.stream.seek(firstUsAtFrame(frame));
  nextSysex_ = firstSysexAt(frame);
}

void Sequencer::halt(Transport transport) {
  // Also when stopped: the end of the song may still ring out.
  silencePending_ = true;
  chasePending_ = false;
  transport_ = transport;
  publish();
}

void Sequencer::prepareChase(std::int64_t frame) {
  song_.chase.compute(song_.song, firstSettingAt(frame), firstSysexAt(frame), nextChase_);
}

void Sequencer::publish() {
  publishedPosition_.store(position_, std::memory_order_release);
  publishedTransport_.store(transport_, std::memory_order_release);
}

std::size_t Sequencer::firstSettingAt(std::int64_t frame) const {
  const auto& settings = song_.song.settings;
  const auto it = std::partition_point(settings.begin(), settings.end(),
                                       [frame](const smf::ChannelEvent& e) { return framesFromUs(e.timeUs) < frame; });
  return static_cast<std::size_t>(it - settings.begin());
}

std::size_t Sequencer::firstSysexAt(std::int64_t frame) const {
  const auto& sysex = song_.song.sysex;
  const auto it = std::partition_point(sysex.begin(), sysex.end(),
                                       [frame](const smf::SysexEvent& e) { return framesFromUs(e.timeUs) < frame; });
  return static_cast<std::size_t>(it - sysex.begin());
}

Sequencer::RenderStats Sequencer::stats() const {
  return {shedNoteOns_.load(std::memory_order_relaxed), longestCallNs_.load(std::memory_order_relaxed),
          longestCallFrames_.load(std::memory_order_relaxed)};
}

void Sequencer::render(float* left, float* right, int frames) noexcept {
  if (frames <= 0) return;
  const std::int64_t started = monotonicNs();
  renderCall(left, right, frames);
  const std::int64_t took = monotonicNs() - started;
  if (took > longestCallNs_.load(std::memory_order_relaxed)) {
    longestCallNs_.store(took, std::memory_order_relaxed);
    longestCallFrames_.store(frames, std::memory_order_relaxed);
  }
}

void Sequencer::renderCall(float* left, float* right, int frames) noexcept {
  std::fill_n(left, frames, 0.0f);
  std::fill_n(right, frames, 0.0f);

  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    // A command is being handed over: let the sounding voices go on, and
    // advance the song at the next call.
    synthesize(left, right, frames);
    return;
  }
  if (silencePending_) {
    silence();
    silencePending_ = false;
  }
  if (chasePending_) {
    sendChase();
    chasePending_ = false;
  }

  int done = 0;
  while (transport_ == Transport::Playing && done < frames) {
    playDueEvents();
    if (position_ >= length_) {
      // The song ends with its last event; its last notes ring out.
      release();
      transport_ = Transport::Stopped;
      position_ = length_;
      break;
    }
    const std::int64_t until = std::min(nextEventFrame(), length_);
    const int run = static_cast<int>(std::min<std::int64_t>(frames - done, until - position_));
    synthesize(left + done, right + done, run);
    done += run;
    position_ += run;
  }
  publish();
  if (done < frames) synthesize(left + done, right + done, frames - done);
}

void Sequencer::silence() noexcept {
  // The reset returns all 16 channels to their defaults (pedals up,
  // controllers, programs) and clears the reverb and chorus, but only releases
  // the voices; all sound off then cuts every voice, sustained or releasing,
  // before FluidSynth's next 64-frame block. Channel defaults are the state a
  // chase expects: wherever play resumes, it restores the song's state.
  fluid_synth_system_reset(synth_);
  fluid_synth_all_sounds_off(synth_, -1);
  // FluidSynth first hands out the rest of the block it rendered last, which
  // still holds the voices just cut; after a halt with nothing rendered since
  // (an output that stopped taking sound), that rest would start the next
  // sound with a click. It is dropped.
  const int rest = static_cast<int>((kSynthBlock - synthesized_ % kSynthBlock) % kSynthBlock);
  if (rest > 0) {
    std::fill(dropped_.begin(), dropped_.end(), 0.0f);
    synthesize(dropped_.data(), dropped_.data(), rest);
  }
}

void Sequencer::release() noexcept {
  // Pedals up first, so that the note-offs release every voice, sustained or
  // not, into its release phase, and the reverb rings on.
  for (int channel = 0; channel < fluid_synth_count_midi_channels(synth_); ++channel) {
    fluid_synth_cc(synth_, channel, 64, 0);
    fluid_synth_cc(synth_, channel, 66, 0);
  }
  fluid_synth_all_notes_off(synth_, -1);
}

void Sequencer::sendChase() noexcept {
  for (const ChaseStep step : chase_) {
    if (step.sysex)
      send(song_.song.sysex[step.index]);
    else
      send(song_.song.settings[step.index]);
  }
}

void Sequencer::playDueEvents() noexcept {
  const auto& sysex = song_.song.sysex;
  for (;;) {
    const smf::ChannelEvent* event = song_.stream.next();
    const bool eventDue = event != nullptr && framesFromUs(event->timeUs) <= position_;
    const bool sysexDue = nextSysex_ < sysex.size() && framesFromUs(sysex[nextSysex_].timeUs) <= position_;
    if (!eventDue && !sysexDue) return;
    // System exclusive goes before channel messages of the same time.
    if (sysexDue && (!eventDue || sysex[nextSysex_].timeUs <= event->timeUs)) {
      send(sysex[nextSysex_++]);
    } else {
      send(*event);
      song_.stream.pop();
    }
  }
}

std::int64_t Sequencer::nextEventFrame() noexcept {
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  const auto& sysex = song_.song.sysex;
  if (const smf::ChannelEvent* event = song_.stream.next()) next = framesFromUs(event->timeUs);
  if (nextSysex_ < sysex.size()) next = std::min(next, framesFromUs(sysex[nextSysex_].timeUs));
  return next;
}

void Sequencer::send(const smf::ChannelEvent& event) noexcept {
  const int channel = static_cast<int>(event.status & 0x0F);
  const int data1 = static_cast<int>(event.data1 & 0x7F);
  const int data2 = static_cast<int>(event.data2 & 0x7F);
  switch (event.status & 0xF0) {
    case 0x80: fluid_synth_noteoff(synth_, channel, data1); break;
    case 0x90: fluid_synth_noteon(synth_, channel, data1, data2); break;  // velocity 0 is a note-off
    case 0xA0: fluid_synth_key_pressure(synth_, channel, data1, data2); break;
    case 0xB0: fluid_synth_cc(synth_, channel, data1, data2); break;
    case 0xC0: fluid_synth_program_change(synth_, channel, data1); break;
    case 0xD0: fluid_synth_channel_pressure(synth_, channel, data1); break;
    case 0xE0: fluid_synth_pitch_bend(synth_, channel, data1 | (data2 << 7)); break;
    default: break;
  }
}

void Sequencer::send(const smf::SysexEvent& event) noexcept {
  const auto& data = song_.song.sysexData;
  if (event.offset > data.size() || event.length > data.size() - event.offset) return;
  const std::uint8_t* bytes = data.data() + event.offset;
  std::size_t length = event.length;
  // FluidSynth takes a message's body, without its F0 and F7 framing. An
  // escape that is not a whole system exclusive message (a continuation or
  // real-time bytes) has nothing FluidSynth could take.
  if (length == 0 || bytes[0] != 0xF0) return;
  ++bytes;
  --length;
  if (length > 0 && bytes[length - 1] == 0xF7) --length;
  if (length == 0 || length > static_cast<std::size_t>(std::numeric_limits<int>::max())) return;
  fluid_synth_sysex(synth_, reinterpret_cast<const char*>(bytes), static_cast<int>(length), nullptr, nullptr,
                    nullptr, 0);
}

void Sequencer::synthesize(float* left, float* right, int frames) noexcept {
  // Reverb and chorus are mixed into the same two buffers as the dry sound.
  float* out[2] = {left, right};
  fluid_synth_process(synth_, frames, 2, out, 2, out);
  synthesized_ += frames;
}

}  // namespace engine
