#pragma once

#include "device/engine/CallBudget.h"
#include "device/engine/Chase.h"
#include "device/engine/EventFeed.h"
#include "device/engine/NoteOnShedding.h"
#include "device/smf/EventStream.h"
#include "device/smf/Song.h"

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <bitset>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace engine {

enum class Transport : std::uint8_t { Stopped, Playing, Paused };

// A song with what playing it needs beside it, made once: load() takes it,
// take() hands it back, so that reopening an unchanged file costs nothing.
// Moves only: the stream reads the song's storage, which a copy would not share.
struct PreparedSong {
  smf::Song song;
  ChaseIndex chase;
  smf::EventStream stream;

  PreparedSong() = default;
  explicit PreparedSong(smf::Song s) : song(std::move(s)), chase(song), stream(song) {}
  PreparedSong(PreparedSong&&) = default;
  PreparedSong& operator=(PreparedSong&&) = default;
};

// Plays one Song through one FluidSynth synthesizer from a sample clock.
//
// Three sides. The control side (one thread: the UI, a tool or a test) loads
// songs and moves the transport; each call has taken effect when it returns.
// The feed side decodes the song's channel events from its file ahead of the
// play position into an EventFeed: a thread of the sequencer's own
// (Feeding::Thread, for a sound output's thread), or the render call itself
// (Feeding::Inline, for offline renders on an ordinary thread). The render
// side calls render().
//
// The audio thread's contract, which render() keeps with Feeding::Thread:
// - it reads only memory that the sequencer owns and that is in place before
//   it runs: the feed's ring, the song's system exclusive and chase, its own
//   state. Never the song's file or its mapping, never the UI's data;
// - it never allocates, blocks, waits, logs or does I/O: it takes the state
//   with try_lock, and when a command holds it for that moment it renders
//   the synthesizer without advancing the song;
// - each call does a bounded amount of work in proportion to its frames
//   (CallBudget), whatever the song holds: where an instant holds more
//   note-ons than that, the quietest are shed and counted; the clock, every
//   other message and the end of every started note are kept (a message
//   that does not fit goes out at the start of the next call);
// - no correctness rests on a signal handler: other libraries' threads
//   (libpulse's) block signals.
// The render side is the only one that talks to the synthesizer.
//
// Each event sounds at its own frame: render() splits its buffer at event
// frames, so FluidSynth applies an event at the start of its first 64-frame
// block at or after that frame; no drift, at most one block late.
class Sequencer {
public:
  enum class Feeding { Inline, Thread };

  explicit Sequencer(fluid_synth_t* synth, Feeding feeding = Feeding::Inline);
  ~Sequencer();
  Sequencer(const Sequencer&) = delete;
  Sequencer& operator=(const Sequencer&) = delete;

  // Control side.

  // Stops whatever plays, takes the song and goes to its start.
  void load(PreparedSong song);
  void load(smf::Song song) { load(PreparedSong(std::move(song))); }
  // Stops and forgets the song.
  void unload();
  // Stops and hands the song back, leaving none.
  PreparedSong take();
  // Plays from the position, or from the start when the position is at the end.
  // The channel state the song has there is sent before the first note.
  void play();
  // Halt and keep the position; every sounding note is silenced within one
  // block. Pause, stop and seek also cut what rings out after the end.
  void pause();
  void stop();
  // Moves to a frame, clamped to the song; plays on from there when playing.
  void seek(std::int64_t frame);

  Transport transport() const { return publishedTransport_.load(std::memory_order_acquire); }
  // Frames from the start, as far as rendered; the length once the song has ended.
  std::int64_t position() const { return publishedPosition_.load(std::memory_order_acquire); }
  // Frame of the song's last event.
  std::int64_t length() const { return length_; }
  const smf::Song& song() const { return song_.song; }

  // What the render side has done so far, for benchmarks and tests.
  struct RenderStats {
    std::uint64_t shedNoteOns = 0;      // note-ons left out to keep a call within its budget
    std::int64_t longestCallNs = 0;     // the longest render call, wall clock
    std::int64_t longestCallFrames = 0; // the frames that call rendered
  };
  RenderStats stats() const;

  // Render side: writes `frames` frames of float stereo into the two buffers.
  // At the end of the song its notes are released and ring out in the
  // following calls, while the transport already is stopped at the length.
  // A song whose file changed while it played ends where it changed.
  void render(float* left, float* right, int frames) noexcept;

private:
  // Puts `next` in the song's place and returns the song that was there.
  PreparedSong exchange(PreparedSong next);

  // Control side, holding both locks.
  void moveTo(std::int64_t frame);
  // Control side, holding the lock.
  void halt(Transport transport);
  void prepareChase(std::int64_t frame);
  void publish();
  void wakeFeeder();

  // Feed side.
  void feedAhead();

  // Render side.
  void renderCall(float* left, float* right, int frames) noexcept;
  // Render side, holding the lock.
  void silence() noexcept;
  void release() noexcept;
  void sendChase() noexcept;
  void planNoteOns(std::int64_t callEnd, const CallBudget& budget) noexcept;
  bool playDueEvents(CallBudget& budget) noexcept;
  void playNoteOn(const smf::ChannelEvent& event, CallBudget& budget) noexcept;
  std::int64_t nextEventFrame() const noexcept;
  std::int64_t endFrame() const noexcept;
  void send(const smf::ChannelEvent& event) noexcept;
  void send(const smf::SysexEvent& event) noexcept;
  void synthesize(float* left, float* right, int frames) noexcept;

  std::size_t firstSettingAt(std::int64_t frame) const;
  std::size_t firstSysexAt(std::int64_t frame) const;

  fluid_synth_t* synth_;
  const Feeding feeding_;

  // Guards the song's stream and the feed's producer side; taken before the
  // lock below, never by the render side but with Feeding::Inline.
  std::mutex feedMutex_;
  std::condition_variable feedWake_;
  bool feederQuits_ = false;
  EventFeed feed_;

  // Guards everything below up to the published values. Only the control
  // side changes the song, so it reads the song without the lock.
  std::mutex mutex_;
  PreparedSong song_;
  std::int64_t length_ = 0;
  std::int64_t position_ = 0;
  std::size_t nextSysex_ = 0;
  Transport transport_ = Transport::Stopped;
  bool silencePending_ = false;
  bool chasePending_ = false;
  std::vector<ChaseStep> chase_;  // read by the render side

  std::vector<ChaseStep> nextChase_;  // control side only: computed without the lock

  // Render side: frames taken from the synthesizer so far, and a place for
  // what a halt drops: the rest of its 64-frame block and one more.
  static constexpr std::int64_t kSynthBlock = 64;
  std::int64_t synthesized_ = 0;
  std::array<float, 2 * kSynthBlock> dropped_{};
  // Render side: what shedding needs to know of the channels and keys.
  std::int64_t noteOnFraction_ = 0;
  NoteOnShedding shedding_;
  std::array<std::uint8_t, 16> volume_{};
  std::array<std::uint8_t, 16> expression_{};
  std::bitset<16 * 128> sounding_;  // keys started and not ended since
  std::uint64_t shedThisCall_ = 0;

  std::atomic<std::uint64_t> shedNoteOns_{0};
  std::atomic<std::int64_t> longestCallNs_{0};
  std::atomic<std::int64_t> longestCallFrames_{0};

  std::atomic<std::int64_t> publishedPosition_{0};
  std::atomic<Transport> publishedTransport_{Transport::Stopped};

  // Last, so that it starts once everything it reads is in place.
  std::thread feeder_;
};

}  // namespace engine
