#pragma once

#include "device/engine/CallMeter.h"
#include "device/engine/Chase.h"
#include "device/engine/EventFeed.h"
#include "device/engine/NotePlan.h"
#include "device/engine/SongFeed.h"
#include "device/engine/SongTunings.h"
#include "device/smf/EventStream.h"
#include "device/smf/Song.h"

#include <fluidsynth.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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
// The feed side (SongFeed) decodes the song's channel events from its file
// ahead of the play position: a thread of its own (Feeding::Thread, for a
// sound output's thread), or the render call itself (Feeding::Inline, for
// offline renders on an ordinary thread). The render side calls render().
//
// The audio thread's contract, which render() keeps with Feeding::Thread:
// - it reads only memory that the sequencer owns and that is in place before
//   it runs: the feed's ring, the song's system exclusive and chase, its own
//   state. Never the song's file or its mapping, never the UI's data;
// - it never allocates, blocks, waits, logs or does I/O: it takes the state
//   with try_lock, and when a command holds it for that moment it renders
//   the synthesizer without advancing the song;
// - its clock never outruns the feed: where it reaches what was decoded
//   before the song's end, it holds the song (the synthesizer sounds on),
//   counts an underrun and wakes the feeder;
// - live, it starts what the machine can start within three quarters of
//   real time (NotePlan): any chord up to the synthesizer's polyphony, and
//   in denser music the loudest, the quietest shed and counted, and fewer
//   where the output's lead runs down; never the clock, another message or
//   the end of a started note. Offline every note starts;
// - no correctness rests on a signal handler: other libraries' threads
//   (libpulse's) block signals.
// The render side is the only one that talks to the synthesizer, but for
// load(), which creates the song's tunings (SongTunings) while the render
// side renders nothing; so FluidSynth runs without its API mutex.
//
// A command that moves the song reads what it needs from the file first
// (cue()), outside any lock the sound thread waits on, and then hands it over
// (play(Cue), seek(Cue)) in a moment.
//
// Each event sounds at its own frame: render() splits its buffer at event
// frames, so FluidSynth applies an event at the start of its first 64-frame
// block at or after that frame; no drift, at most one block late.
class Sequencer {
public:
  using Feeding = SongFeed::Feeding;

  // Offline renders with Feeding::Inline; live, with a budget measured on
  // the render thread's CPU time, with Feeding::Thread.
  explicit Sequencer(fluid_synth_t* synth, Feeding feeding = Feeding::Inline);
  // Live, with the cost of each call as `meter` gives it (tests model a
  // machine with it); `meter` outlives the sequencer.
  Sequencer(fluid_synth_t* synth, Feeding feeding, CallMeter& meter);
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

  // What a move to a frame (clamped to the song) needs: its first events,
  // decoded from the file, and its chase. Every cue is handed to play() or
  // seek() before anything else is asked of the sequencer: until then the
  // feed waits for it.
  class Cue {
  public:
    std::int64_t frame() const { return frame_; }

  private:
    friend class Sequencer;
    SongFeed::Cue feed_;
    std::int64_t frame_ = 0;
  };
  Cue cue(std::int64_t frame);
  // Where play() starts: the position, or the start when at the end.
  std::int64_t startFrame() const;
  // Plays from the cue's frame. The channel state the song has there is
  // sent before the first note.
  void play(Cue cue);
  void play();
  // Halt and keep the position; every sounding note is silenced within one
  // block. Pause, stop and seek also cut what rings out after the end; pause
  // then pauses the ended song, for it may not be heard to its end yet.
  void pause();
  void stop();
  // Moves to the cue's frame; plays on from there when playing.
  void seek(Cue cue);
  // Moves to a frame, clamped to the song; reads the file only when playing.
  void seek(std::int64_t frame);

  Transport transport() const { return publishedTransport_.load(std::memory_order_acquire); }
  // Frames from the start, as far as rendered; the length once the song has ended.
  std::int64_t position() const { return publishedPosition_.load(std::memory_order_acquire); }
  // Frames rendered since the song ended on its own, while nothing has cut
  // its ringing out since; -1 otherwise. An output that writes ahead still
  // holds the song's last frames before these. Read after transport().
  std::int64_t framesPastEnd() const { return publishedPastEnd_.load(std::memory_order_acquire); }
  // Frame of the song's last event.
  std::int64_t length() const { return length_; }
  const smf::Song& song() const { return song_.song; }

  // What the render side has done so far, for benchmarks and tests.
  struct RenderStats {
    std::uint64_t startedNoteOns = 0;   // note-ons sent to the synthesizer
    std::uint64_t shedNoteOns = 0;      // note-ons the machine could not start in time
    std::uint64_t underruns = 0;        // calls that held the song where the feed had not decoded yet
    std::int64_t longestCallNs = 0;     // the longest render call, wall clock
    std::int64_t longestCallFrames = 0; // the frames that call rendered
  };
  RenderStats stats() const;

  // For tests: runs before each batch of events is read from the song's
  // file, on the thread that reads it (the feeder, or a command's cue).
  void beforeEachRead(std::function<void()> hook) { feed_.beforeEachRead(std::move(hook)); }

  // Render side: writes `frames` frames of float stereo into the two buffers.
  // At the end of the song its notes are released and ring out in the
  // following calls, while the transport already is stopped at the length.
  // A song whose file changed while it played ends where it changed.
  // `leadFrames`: the sound an output that writes ahead still holds, unheard,
  // before this call, where its sound flows and it knows; live, a lead that
  // runs down sheds note-ons (NoteBudget).
  void render(float* left, float* right, int frames, std::int64_t leadFrames = NoteBudget::kLeadUnknown) noexcept;

private:
  Sequencer(fluid_synth_t* synth, Feeding feeding, CallMeter* meter);

  // Puts `next` in the song's place and returns the song that was there.
  PreparedSong exchange(PreparedSong next);

  // Control side, holding the lock.
  void moveTo(Cue&& cue);
  void halt(Transport transport);
  // Silences what sounds, or rings out after the end, at the next call.
  void cut();
  void publish();

  // Render side.
  void renderCall(float* left, float* right, int frames, std::int64_t leadFrames) noexcept;
  // Render side, holding the lock.
  void silence() noexcept;
  void release() noexcept;
  void sendChase() noexcept;
  // Plays the due events, of the feed's at most `playable`, which counts down.
  void playDueEvents(EventFeed& feed, std::size_t& playable) noexcept;
  std::int64_t nextEventFrame(const EventFeed& feed) const noexcept;
  std::int64_t endFrame(const EventFeed& feed) const noexcept;
  void send(const smf::ChannelEvent& event) noexcept;
  void send(const smf::SysexEvent& event) noexcept;
  void synthesize(float* left, float* right, int frames) noexcept;
  // Renders at most two blocks of sound that nobody hears.
  void drop(int frames) noexcept;

  std::size_t firstSettingAt(std::int64_t frame) const;
  std::size_t firstSysexAt(std::int64_t frame) const;

  fluid_synth_t* synth_;
  ThreadCpuMeter threadCpu_;
  int deviceId_ = 0;  // the synthesizer's, for the songs' system exclusive

  // Held by the control side while it creates a song's tunings in the
  // synthesizer; the render side then renders nothing rather than wait.
  std::mutex synthMutex_;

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
  SongTunings tunings_;           // created in the synthesizer; render side from then on

  std::vector<ChaseStep> nextChase_;  // control side only: computed by a cue, without the lock

  // Render side: frames taken from the synthesizer so far, and a place for
  // what a halt drops: the rest of its 64-frame block and one more.
  static constexpr std::int64_t kSynthBlock = 64;
  std::int64_t synthesized_ = 0;
  std::int64_t silencedAt_ = 0;  // synthesized_ at the end of the last silence()
  std::int64_t endedAt_ = -1;    // synthesized_ where the song ended on its own; guarded by mutex_
  std::array<float, 2 * kSynthBlock> dropped_{};
  NotePlan notes_;

  std::atomic<std::uint64_t> startedNoteOns_{0};
  std::atomic<std::uint64_t> shedNoteOns_{0};
  std::atomic<std::uint64_t> underruns_{0};
  std::atomic<std::int64_t> longestCallNs_{0};
  std::atomic<std::int64_t> longestCallFrames_{0};

  std::atomic<std::int64_t> publishedPosition_{0};
  std::atomic<Transport> publishedTransport_{Transport::Stopped};
  std::atomic<std::int64_t> publishedPastEnd_{-1};

  // Last, so that its feeder starts once everything it reads is in place,
  // and ends before anything it reads goes.
  SongFeed feed_;
};

}  // namespace engine
