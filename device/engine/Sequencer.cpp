#include "device/engine/Sequencer.h"

#include "device/engine/Clock.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <limits>
#include <utility>

#include <pthread.h>

namespace engine {
namespace {

// The vDSO's clock: no system call, nothing that blocks.
std::int64_t monotonicNs() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Events decoded at once by a command, so that the render side has the
// first ones the moment the command returns; the feeder does the rest.
constexpr std::size_t kFeedAtCommand = 16384;
// Events decoded under the feed lock at a time, so that a command waits little.
constexpr std::size_t kFeedBatch = 4096;
// How often the feeder tops the feed up while a song plays. The ring holds
// seconds of even a dense song.
constexpr auto kFeedPeriod = std::chrono::milliseconds(5);
// A note-on more than this late (the feeder fell behind, or a call's budget
// carried it over) is shed rather than started out of time.
constexpr std::int64_t kLateNoteOnFrames = 2048;

bool isNoteOn(const smf::ChannelEvent& e) { return (e.status & 0xF0) == 0x90 && e.data2 != 0; }
bool isNoteOff(const smf::ChannelEvent& e) { return (e.status & 0xF0) == 0x80 || (e.status & 0xF0) == 0x90; }
std::size_t keyOf(const smf::ChannelEvent& e) { return (e.status & 0x0F) * 128u + (e.data1 & 0x7F); }

}  // namespace

Sequencer::Sequencer(fluid_synth_t* synth, Feeding feeding) : synth_(synth), feeding_(feeding) {
  volume_.fill(100);
  expression_.fill(127);
  if (feeding_ == Feeding::Thread) feeder_ = std::thread([this] { feedAhead(); });
}

Sequencer::~Sequencer() {
  if (!feeder_.joinable()) return;
  {
    std::lock_guard lock(feedMutex_);
    feederQuits_ = true;
  }
  feedWake_.notify_one();
  feeder_.join();
}

void Sequencer::feedAhead() {
  // The song's mapping answers a fault (its file cut short) with zeros, by a
  // signal handler: here, on our own thread, that signal must get through.
  sigset_t bus;
  sigemptyset(&bus);
  sigaddset(&bus, SIGBUS);
  pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
  std::unique_lock lock(feedMutex_);
  while (!feederQuits_) {
    if (feed_.fill(kFeedBatch)) {
      // Lets a command in between batches.
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    } else if (!feed_.complete() && transport() == Transport::Playing) {
      feedWake_.wait_for(lock, kFeedPeriod);
    } else {
      // Every command that moves the song wakes it.
      feedWake_.wait(lock);
    }
  }
}

void Sequencer::wakeFeeder() {
  if (feeding_ == Feeding::Thread) feedWake_.notify_one();
}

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
    std::lock_guard feeding(feedMutex_);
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
  wakeFeeder();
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
  {
    std::lock_guard feeding(feedMutex_);
    std::lock_guard lock(mutex_);
    moveTo(from);
    std::swap(chase_, nextChase_);
    // Cuts what may still ring out from the end of the song.
    silencePending_ = true;
    chasePending_ = true;
    transport_ = Transport::Playing;
    publish();
  }
  wakeFeeder();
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
  {
    std::lock_guard feeding(feedMutex_);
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
  wakeFeeder();
}

void Sequencer::moveTo(std::int64_t frame) {
  position_ = frame;
  const std::uint64_t fromUs = firstUsAtFrame(frame);
  song_.stream.seek(fromUs);
  feed_.restart(&song_.stream, song_.song.source.get(), fromUs);
  feed_.fill(kFeedAtCommand);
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
  if (feeding_ == Feeding::Inline) {
    std::lock_guard feeding(feedMutex_);
    while (feed_.fill(EventFeed::kCapacity)) {
    }
  }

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

  CallBudget budget = CallBudget::of(frames, noteOnFraction_);
  shedThisCall_ = 0;
  if (transport_ == Transport::Playing) planNoteOns(position_ + frames, budget);
  const std::int64_t end = endFrame();
  int done = 0;
  bool overBudget = false;
  while (transport_ == Transport::Playing && done < frames) {
    // Past the budget, what is still due waits for the next call.
    if (!overBudget) overBudget = !playDueEvents(budget);
    if (position_ >= end) {
      // The song ends with its last event; its last notes ring out.
      release();
      transport_ = Transport::Stopped;
      position_ = end;
      break;
    }
    const std::int64_t until = std::min(overBudget ? position_ + (frames - done) : nextEventFrame(), end);
    const int run = static_cast<int>(std::min<std::int64_t>(frames - done, until - position_));
    synthesize(left + done, right + done, run);
    done += run;
    position_ += run;
  }
  publish();
  if (done < frames) synthesize(left + done, right + done, frames - done);
  if (shedThisCall_ > 0) shedNoteOns_.fetch_add(shedThisCall_, std::memory_order_relaxed);
}

std::int64_t Sequencer::endFrame() const noexcept {
  const std::uint64_t cut = feed_.cutUs();
  return cut == EventFeed::kNoCut ? length_ : std::min(length_, framesFromUs(cut));
}

void Sequencer::silence() noexcept {
  // The reset returns all 16 channels to their defaults (pedals up,
  // controllers, programs), but only releases the voices; all sound off then
  // cuts every voice, sustained or releasing, in FluidSynth's next 64-frame
  // block. (The reverb's remains of the cut, some -75 dBFS, fade on.) Channel defaults are the state a
  // chase expects: wherever play resumes, it restores the song's state.
  fluid_synth_system_reset(synth_);
  fluid_synth_all_sounds_off(synth_, -1);
  volume_.fill(100);
  expression_.fill(127);
  sounding_.reset();
  // FluidSynth first hands out the rest of the block it rendered last, which
  // still holds the voices just cut; after a halt with nothing rendered since
  // (an output that stopped taking sound), that rest would start the next
  // sound with a click. And the cut itself takes effect only in the next
  // block it renders: until then the voices count as sounding, and a
  // note-off (the release at the end of a song of no length) would bring
  // them back. Both are rendered here and dropped.
  const int rest = static_cast<int>((kSynthBlock - synthesized_ % kSynthBlock) % kSynthBlock);
  std::fill(dropped_.begin(), dropped_.end(), 0.0f);
  synthesize(dropped_.data(), dropped_.data(), rest + static_cast<int>(kSynthBlock));
}

void Sequencer::release() noexcept {
  // Pedals up first, so that the note-offs release every voice, sustained or
  // not, into its release phase, and the reverb rings on.
  for (int channel = 0; channel < fluid_synth_count_midi_channels(synth_); ++channel) {
    fluid_synth_cc(synth_, channel, 64, 0);
    fluid_synth_cc(synth_, channel, 66, 0);
  }
  fluid_synth_all_notes_off(synth_, -1);
  sounding_.reset();
}

void Sequencer::sendChase() noexcept {
  for (const ChaseStep step : chase_) {
    if (step.sysex)
      send(song_.song.sysex[step.index]);
    else
      send(song_.song.settings[step.index]);
  }
}

void Sequencer::planNoteOns(std::int64_t callEnd, const CallBudget& budget) noexcept {
  // The note-ons this call will meet, as far as it may read: where there are
  // more than it may start, the quietest are shed.
  shedding_.clear();
  const std::size_t queued = std::min<std::size_t>(feed_.queued(), static_cast<std::size_t>(budget.reads));
  std::int64_t noteOns = 0;
  for (std::size_t i = 0; i < queued; ++i) {
    const smf::ChannelEvent& event = feed_.at(i);
    if (framesFromUs(event.timeUs) >= callEnd) break;
    if (!isNoteOn(event)) continue;
    const std::size_t channel = event.status & 0x0F;
    shedding_.count(NoteOnShedding::loudness(event.data2 & 0x7F, volume_[channel], expression_[channel]));
    ++noteOns;
  }
  shedding_.plan(noteOns > budget.noteOns ? budget.noteOns : noteOns);
}

bool Sequencer::playDueEvents(CallBudget& budget) noexcept {
  const auto& sysex = song_.song.sysex;
  for (;;) {
    const smf::ChannelEvent* event = feed_.queued() > 0 ? &feed_.at(0) : nullptr;
    const bool eventDue = event != nullptr && framesFromUs(event->timeUs) <= position_;
    const bool sysexDue = nextSysex_ < sysex.size() && framesFromUs(sysex[nextSysex_].timeUs) <= position_;
    if (!eventDue && !sysexDue) return true;
    if (budget.reads <= 0) return false;
    // System exclusive goes before channel messages of the same time.
    if (sysexDue && (!eventDue || sysex[nextSysex_].timeUs <= event->timeUs)) {
      if (budget.sends <= 0) return false;
      send(sysex[nextSysex_++]);
      --budget.sends;
    } else if (isNoteOn(*event)) {
      playNoteOn(*event, budget);
      feed_.pop();
    } else if (isNoteOff(*event) && !sounding_.test(keyOf(*event))) {
      // Its note was shed, or has ended already: nothing to end.
      feed_.pop();
    } else {
      if (budget.sends <= 0) return false;
      send(*event);
      --budget.sends;
      feed_.pop();
    }
    --budget.reads;
  }
}

void Sequencer::playNoteOn(const smf::ChannelEvent& event, CallBudget& budget) noexcept {
  const std::size_t channel = event.status & 0x0F;
  const int loudness = NoteOnShedding::loudness(event.data2 & 0x7F, volume_[channel], expression_[channel]);
  const bool inTime = position_ - framesFromUs(event.timeUs) <= kLateNoteOnFrames;
  if (!inTime || budget.noteOns <= 0 || !shedding_.keep(loudness)) {
    ++shedThisCall_;
    return;
  }
  send(event);
  --budget.noteOns;
}

std::int64_t Sequencer::nextEventFrame() const noexcept {
  std::int64_t next = std::numeric_limits<std::int64_t>::max();
  const auto& sysex = song_.song.sysex;
  if (feed_.queued() > 0) next = framesFromUs(feed_.at(0).timeUs);
  if (nextSysex_ < sysex.size()) next = std::min(next, framesFromUs(sysex[nextSysex_].timeUs));
  return next;
}

void Sequencer::send(const smf::ChannelEvent& event) noexcept {
  const int channel = static_cast<int>(event.status & 0x0F);
  const int data1 = static_cast<int>(event.data1 & 0x7F);
  const int data2 = static_cast<int>(event.data2 & 0x7F);
  switch (event.status & 0xF0) {
    case 0x80:
      fluid_synth_noteoff(synth_, channel, data1);
      sounding_.reset(keyOf(event));
      break;
    case 0x90:
      fluid_synth_noteon(synth_, channel, data1, data2);  // velocity 0 is a note-off
      sounding_.set(keyOf(event), data2 != 0);
      break;
    case 0xA0: fluid_synth_key_pressure(synth_, channel, data1, data2); break;
    case 0xB0:
      fluid_synth_cc(synth_, channel, data1, data2);
      if (data1 == 7) volume_[static_cast<std::size_t>(channel)] = static_cast<std::uint8_t>(data2);
      if (data1 == 11) expression_[static_cast<std::size_t>(channel)] = static_cast<std::uint8_t>(data2);
      break;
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
