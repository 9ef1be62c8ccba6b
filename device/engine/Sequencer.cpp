#include "device/engine/Sequencer.h"

#include "device/engine/Clock.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>

namespace engine {
namespace {

// How far a cue decodes before the move: more than a sound output writes
// ahead at once (400 ms), so that sound starts on what was decoded.
constexpr std::uint64_t kCueAheadUs = 500'000;

int polyphonyOf(fluid_synth_t* synth) { return synth != nullptr ? fluid_synth_get_polyphony(synth) : 256; }

}  // namespace

Sequencer::Sequencer(fluid_synth_t* synth, Feeding feeding)
    : Sequencer(synth, feeding, feeding == Feeding::Thread ? static_cast<CallMeter*>(&threadCpu_) : nullptr) {}

Sequencer::Sequencer(fluid_synth_t* synth, Feeding feeding, CallMeter& meter) : Sequencer(synth, feeding, &meter) {}

Sequencer::Sequencer(fluid_synth_t* synth, Feeding feeding, CallMeter* meter)
    : synth_(synth), notes_(meter != nullptr ? NotePlan(polyphonyOf(synth), *meter) : NotePlan()), feed_(feeding) {
  if (synth_ != nullptr) fluid_settings_getint(fluid_synth_get_settings(synth_), "synth.device-id", &deviceId_);
}

Sequencer::~Sequencer() = default;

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
  // Neither ring reads the stream of the song that goes.
  SongFeed::Cue nothing = feed_.cue(nullptr, nullptr, 0, 0);
  SongTunings tunings(song.song, deviceId_);
  {
    std::lock_guard synthesizer(synthMutex_);
    tunings.install(synth_);
  }
  {
    std::lock_guard lock(mutex_);
    std::swap(song_, song);
    std::swap(chase_, chase);
    std::swap(tunings_, tunings);
    length_ = length;
    // A new song starts from the synthesizer's defaults.
    cut();
    chasePending_ = false;
    transport_ = Transport::Stopped;
    position_ = 0;
    nextSysex_ = 0;
    feed_.swapIn(std::move(nothing));
    publish();
  }
  nextChase_ = std::move(nextChase);
  return song;
}

Sequencer::Cue Sequencer::cue(std::int64_t frame) {
  Cue cue;
  cue.frame_ = std::clamp<std::int64_t>(frame, 0, length_);
  cue.feed_ = feed_.cue(&song_.stream, song_.song.source.get(), firstUsAtFrame(cue.frame_), kCueAheadUs);
  song_.chase.compute(song_.song, firstSettingAt(cue.frame_), firstSysexAt(cue.frame_), nextChase_);
  return cue;
}

std::int64_t Sequencer::startFrame() const {
  const std::int64_t at = position();
  return at < length_ ? at : 0;
}

void Sequencer::play() {
  if (transport() == Transport::Playing) return;
  play(cue(startFrame()));
}

void Sequencer::play(Cue cue) {
  std::lock_guard lock(mutex_);
  moveTo(std::move(cue));
  transport_ = Transport::Playing;
  publish();
}

void Sequencer::pause() {
  std::lock_guard lock(mutex_);
  // A song that ended on its own may not be heard to its end yet.
  if (transport_ == Transport::Playing || endedAt_ >= 0)
    halt(Transport::Paused);
  else
    cut();
}

void Sequencer::stop() {
  std::lock_guard lock(mutex_);
  halt(Transport::Stopped);
}

void Sequencer::seek(std::int64_t frame) {
  if (transport() == Transport::Playing) {
    seek(cue(frame));
    return;
  }
  // Halted: the next play cues the song where it then is.
  std::lock_guard lock(mutex_);
  cut();
  position_ = std::clamp<std::int64_t>(frame, 0, length_);
  publish();
}

void Sequencer::seek(Cue cue) {
  std::lock_guard lock(mutex_);
  const bool playing = transport_ == Transport::Playing;
  moveTo(std::move(cue));
  // The song may have ended since: then this is a move while stopped.
  chasePending_ = playing;
  publish();
}

void Sequencer::moveTo(Cue&& cue) {
  // Cuts what sounds, or may still ring out from the end of the song.
  cut();
  chasePending_ = true;
  position_ = cue.frame_;
  nextSysex_ = firstSysexAt(position_);
  std::swap(chase_, nextChase_);
  feed_.swapIn(std::move(cue.feed_));
}

void Sequencer::halt(Transport transport) {
  // Also when stopped: the end of the song may still ring out.
  cut();
  chasePending_ = false;
  transport_ = transport;
  publish();
}

void Sequencer::cut() {
  silencePending_ = true;
  endedAt_ = -1;
  publishedPastEnd_.store(-1, std::memory_order_release);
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
  return {startedNoteOns_.load(std::memory_order_relaxed), shedNoteOns_.load(std::memory_order_relaxed), underruns_.load(std::memory_order_relaxed),
          longestCallNs_.load(std::memory_order_relaxed), longestCallFrames_.load(std::memory_order_relaxed)};
}

void Sequencer::render(float* left, float* right, int frames, std::int64_t leadFrames) noexcept {
  if (frames <= 0) return;
  const std::int64_t started = clockNs(CLOCK_MONOTONIC);
  renderCall(left, right, frames, leadFrames);
  const std::int64_t took = clockNs(CLOCK_MONOTONIC) - started;
  if (took > longestCallNs_.load(std::memory_order_relaxed)) {
    longestCallNs_.store(took, std::memory_order_relaxed);
    longestCallFrames_.store(frames, std::memory_order_relaxed);
  }
}

void Sequencer::renderCall(float* left, float* right, int frames, std::int64_t leadFrames) noexcept {
  std::fill_n(left, frames, 0.0f);
  std::fill_n(right, frames, 0.0f);
  const bool inlineFeed = feed_.feeding() == Feeding::Inline;
  if (inlineFeed) feed_.fillInline();

  std::unique_lock synthesizer(synthMutex_, std::try_to_lock);
  // A song's tunings are being created: the song changes the moment that
  // is done, and what sounds now is cut then.
  if (!synthesizer.owns_lock()) return;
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

  EventFeed& feed = feed_.ring();
  const bool playing = transport_ == Transport::Playing;
  notes_.begin(frames, feed, playing ? position_ + frames : position_, leadFrames);
  const std::uint64_t shedBefore = notes_.shed();
  const std::uint64_t startedBefore = notes_.started();
  std::size_t playable = notes_.planned();
  bool held = false;
  int done = 0;
  while (transport_ == Transport::Playing && done < frames) {
    // Read before the events: every event before it is in the ring.
    const std::uint64_t decodedUs = feed.decodedUntilUs();
    playDueEvents(feed, playable);
    const std::int64_t end = endFrame(feed);
    if (position_ >= end) {
      // The song ends with its last event; its last notes ring out.
      release();
      transport_ = Transport::Stopped;
      position_ = end;
      endedAt_ = synthesized_;
      // Before the transport says stopped: its readers then find the end.
      publishedPastEnd_.store(0, std::memory_order_release);
      break;
    }
    // An event decoded since the call's plan is due: its note-on would find
    // no budget granted for it. The song holds for it until the next call.
    if (playable == 0 && feed.queued() > 0 && framesFromUs(feed.at(0).timeUs) <= position_) {
      held = true;
      break;
    }
    const std::int64_t decoded = decodedUs == EventFeed::kNoCut ? end : std::min(end, framesFromUs(decodedUs));
    if (position_ >= decoded) {
      if (inlineFeed) {
        // Offline, the song waits for nothing: decode on and go on. Both
        // locks go while it decodes, as at the call's start: a command holds
        // the feed's lock while it takes the synthesizer's.
        lock.unlock();
        synthesizer.unlock();
        feed_.fillInline();
        synthesizer.lock();
        lock.lock();
        continue;
      }
      // The feeder has not decoded this far: the song holds here, and goes
      // on once it has, rather than run past events it has not seen.
      held = true;
      break;
    }
    const std::int64_t until = std::min(nextEventFrame(feed), decoded);
    const int run = static_cast<int>(std::min<std::int64_t>(frames - done, until - position_));
    synthesize(left + done, right + done, run);
    done += run;
    position_ += run;
  }
  publish();
  if (done < frames) synthesize(left + done, right + done, frames - done);
  if (endedAt_ >= 0) publishedPastEnd_.store(synthesized_ - endedAt_, std::memory_order_release);
  notes_.end(frames);
  if (notes_.started() != startedBefore)
    startedNoteOns_.fetch_add(notes_.started() - startedBefore, std::memory_order_relaxed);
  if (notes_.shed() != shedBefore) shedNoteOns_.fetch_add(notes_.shed() - shedBefore, std::memory_order_relaxed);
  if (held) underruns_.fetch_add(1, std::memory_order_relaxed);
  if (held || (feed.decodedUntilUs() != EventFeed::kNoCut && feed.queued() < EventFeed::kCapacity / 2)) feed_.wake();
}

std::int64_t Sequencer::endFrame(const EventFeed& feed) const noexcept {
  const std::uint64_t cut = feed.cutUs();
  return cut == EventFeed::kNoCut ? length_ : std::min(length_, framesFromUs(cut));
}

void Sequencer::silence() noexcept {
  // The reset returns all 16 channels to their defaults (pedals up,
  // controllers, programs) and clears the reverb and chorus, but only releases
  // the voices; all sound off then cuts every voice, sustained or releasing,
  // in FluidSynth's next 64-frame block. Channel defaults are the state a
  // chase expects: wherever play resumes, it restores the song's state.
  fluid_synth_system_reset(synth_);
  fluid_synth_all_sounds_off(synth_, -1);
  notes_.reset();
  tunings_.resetChannels();
  // Nothing rendered since the last silence: nothing can sound, and the
  // synthesizer is left exactly as a fresh one, so that an offline render
  // starts as it always did.
  if (synthesized_ == silencedAt_) return;
  // FluidSynth first hands out the rest of the block it rendered last, which
  // still holds the voices just cut; after a halt with nothing rendered since
  // (an output that stopped taking sound), that rest would start the next
  // sound with a click. And the cut itself takes effect only in the next
  // block it renders: until then the voices count as sounding, and a
  // note-off (the release at the end of a song of no length) would bring
  // them back. Both are rendered here and dropped.
  const int rest = static_cast<int>((kSynthBlock - synthesized_ % kSynthBlock) % kSynthBlock);
  drop(rest + static_cast<int>(kSynthBlock));
  // The reset clears the reverb's delay lines but not the rest of its state,
  // which fills them again within a few hundred frames: a loud chord rang on
  // at -30 dBFS into the next song. A reset once that has reached the lines
  // clears it; after three, nothing above -150 dBFS was left in any case
  // measured (fonts, chords, the moment of the cut).
  for (int round = 0; round < 3; ++round) {
    for (int block = 0; block < 8; ++block) drop(static_cast<int>(kSynthBlock));
    fluid_synth_system_reset(synth_);
  }
  silencedAt_ = synthesized_;
}

void Sequencer::drop(int frames) noexcept {
  std::fill(dropped_.begin(), dropped_.end(), 0.0f);
  synthesize(dropped_.data(), dropped_.data(), frames);
}

void Sequencer::release() noexcept {
  // Pedals up first, so that the note-offs release every voice, sustained or
  // not, into its release phase, and the reverb rings on.
  for (int channel = 0; channel < fluid_synth_count_midi_channels(synth_); ++channel) {
    fluid_synth_cc(synth_, channel, 64, 0);
    fluid_synth_cc(synth_, channel, 66, 0);
  }
  fluid_synth_all_notes_off(synth_, -1);
  notes_.endAll();
}

void Sequencer::sendChase() noexcept {
  for (const ChaseStep step : chase_) {
    if (step.sysex)
      send(song_.song.sysex[step.index]);
    else
      send(song_.song.settings[step.index]);
  }
}

void Sequencer::playDueEvents(EventFeed& feed, std::size_t& playable) noexcept {
  const auto& sysex = song_.song.sysex;
  for (;;) {
    const smf::ChannelEvent* event = feed.queued() > 0 ? &feed.at(0) : nullptr;
    const bool eventDue = event != nullptr && framesFromUs(event->timeUs) <= position_;
    const bool sysexDue = nextSysex_ < sysex.size() && framesFromUs(sysex[nextSysex_].timeUs) <= position_;
    if (!eventDue && !sysexDue) return;
    // System exclusive goes before channel messages of the same time.
    if (sysexDue && (!eventDue || sysex[nextSysex_].timeUs <= event->timeUs)) {
      send(sysex[nextSysex_++]);
      continue;
    }
    // Decoded after the call's plan: it waits for the next call's, and so
    // does all that comes after it.
    if (playable == 0) return;
    if (NotePlan::isNoteOn(*event) ? notes_.starts(*event, position_)
                                   : !NotePlan::isNoteOff(*event) || notes_.ends(*event))
      send(*event);
    feed.pop();
    --playable;
  }
}

std::int64_t Sequencer::nextEventFrame(const EventFeed& feed) const noexcept {
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  const auto& sysex = song_.song.sysex;
  if (feed.queued() > 0) next = framesFromUs(feed.at(0).timeUs);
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
  notes_.sent(event);
}

void Sequencer::send(const smf::SysexEvent& event) noexcept {
  // Tuning messages go to tunings made before the song played.
  if (tunings_.apply(synth_, static_cast<std::size_t>(&event - song_.song.sysex.data()))) return;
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
